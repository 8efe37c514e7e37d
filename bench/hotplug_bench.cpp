// How soon a replugged controller is noticed, on emulated kernel hidraw
// controllers (umockdev): from the moment its devices are added (umockdev
// sends their add uevents at once) until the subject has it.
//
//   hotplug_bench [runs]
//
// prints one line per subject:
//   hotplug program=NAME replug_to_event_ms_p50=.. p99=.. runs=..
// for the watch on udev's events (`watch`) and on its sysfs look alone
// (`watch-look`, as where udev is absent; each replug follows a look that
// found the unplug, so its figure is the look's worst case), and
//   hotplug program=NAME replug_to_first_transfer_ms_p50=.. p99=.. runs=..
//     transfers_per_idle_minute=.. info_rereads_per_idle_minute=..
//     polls_per_idle_minute=.. watch_baseline_ms_p50=..
// for the shipped zel-monitor (needs a display: run under xvfb-run),
// `zelctl watch --json` and zel-mqtt (on a private mosquitto), each on its
// own defaults. The replug figure runs until the controller answers its
// first report on the new node (the transcript's time of that ioctl), so it
// holds the watch's settle and the program's open and identification; the
// watch's own figure from the same run stands beside it.
//
// Idle transfers: 8 controllers attached and idle for ZEL_BENCH_IDLE_S
// seconds (default 20), counted from each controller's transcript and
// scaled to a minute. Polls are the state and extra-state reads; every 25th
// poll also reads the info report again, by which polling notices a module
// change made by another program: those are counted apart
// (info_rereads_per_idle_minute). Everything else (an open, any other read,
// any command) is transfers_per_idle_minute, the figure that should be 0.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hidraw_emulation.h"
#include "hotplug_watch.h"
#include "local_broker.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Something that notices plugs.
struct Subject {
    std::string program;
    bool uevents; // the emulation announces unplugs too
    std::function<void()> start;
    // Blocks until the subject has (true) or has not (false) the device on
    // `node`; gives when it noticed, or nullopt on giving up.
    std::function<std::optional<Clock::time_point>(zelhidraw::DeviceRef dev,
                                                   const std::string &node, bool present)>
        waitFor;
    std::function<void()> stop;
};

// The watch itself, woken on its thread, as its owner would be.
class WatchSubject {
public:
    explicit WatchSubject(bool events)
    {
        options.where.udevRunDir = "/nonexistent/udev"; // the emulated kernel runs no udev
        options.udevEvents = events;
    }

    Subject Make(const std::string &program, bool uevents)
    {
        return {program, uevents, [this] { Start(); },
                [this](zelhidraw::DeviceRef, const std::string &node, bool present) {
                    return WaitFor(node, present) ? std::optional<Clock::time_point>(Clock::now())
                                                  : std::nullopt;
                },
                [this] { watch.reset(); }};
    }

private:
    void Start()
    {
        watch = std::make_unique<HotplugWatch>(options);
        watch->Start([this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++wakes;
            woken.notify_all();
        });
        std::lock_guard<std::mutex> lock(mutex);
        held.clear();
        for (const HidrawNode &node : watch->Present())
            held[node.path] = true;
    }

    bool WaitFor(const std::string &node, bool present)
    {
        const Clock::time_point deadline = Clock::now() + 10s;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            const unsigned seen = wakes;
            lock.unlock();
            for (const HotplugChange &change : watch->TakeChanges())
                held[change.node.path] = change.kind == HotplugChange::Kind::Added;
            lock.lock();
            if (held[node] == present)
                return true;
            if (!woken.wait_until(lock, deadline, [&] { return wakes != seen; }))
                return false;
        }
    }

    HotplugWatch::Options options;
    std::unique_ptr<HotplugWatch> watch;
    std::mutex mutex;
    std::condition_variable woken;
    unsigned wakes = 0;
    std::map<std::string, bool> held;
};

// One of the shipped programs in a child process, seen through the
// controllers' transcripts.
class ProgramSubject {
public:
    ProgramSubject(zelhidraw::EmulatedHidraw &hidraw, const std::string &program,
                   const std::string &folder)
        : hidraw(hidraw), program(program), folder(folder)
    {
    }

    Subject Make()
    {
        return {program, true, [this] { Start(); },
                [this](zelhidraw::DeviceRef dev, const std::string &, bool present) {
                    return WaitFor(dev, present);
                },
                [this] { Stop(); }};
    }

    void Start()
    {
        std::vector<std::string> environment = hidraw.PreloadEnvironment();
        std::vector<std::string> argv;
        const std::string settings = folder + "/monitor.rc";
        fclose(fopen(settings.c_str(), "a"));
        if (program == "zel-monitor") {
            environment.push_back("NO_AT_BRIDGE=1");
            argv = {ZEL_MONITOR_PROGRAM, settings};
        } else if (program == "zelctl-watch") {
            argv = {ZELCTL_PROGRAM, "watch", "--json", "--settings", settings};
        } else {
            broker = std::make_unique<LocalBroker>();
            if (!broker->Start())
                fprintf(stderr, "hotplug program=%s: mosquitto did not start\n", program.c_str());
            const std::string config = folder + "/zel-mqtt.conf";
            FILE *f = fopen(config.c_str(), "w");
            fprintf(f, "[bridge]\nhost_part = hidraw\nrescan = 0\nsettings = %s\n",
                    settings.c_str());
            fclose(f);
            argv = {ZEL_MQTT_PROGRAM, "--config", config, "--broker",
                    "127.0.0.1:" + std::to_string(broker->Port())};
        }
        pid = fork();
        if (pid == 0) {
            for (const std::string &setting : environment)
                putenv(strdup(setting.c_str()));
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            std::vector<char *> args;
            for (const std::string &arg : argv)
                args.push_back(const_cast<char *>(arg.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }

    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            const Clock::time_point end = Clock::now() + 10s;
            while (waitpid(pid, &status, WNOHANG) != pid) {
                if (Clock::now() > end) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
        }
        pid = -1;
        broker.reset();
    }

    // Present: the time of the first report the controller answered on its
    // current node. Gone: once a transfer on the old node failed (the
    // program's poll at the removal), or after 2 s.
    std::optional<Clock::time_point> WaitFor(zelhidraw::DeviceRef dev, bool present)
    {
        const Clock::time_point since = present ? hidraw.NodeAddedAt(dev) : Clock::now();
        const Clock::time_point end = Clock::now() + (present ? 10s : 2s);
        while (Clock::now() < end) {
            for (const zelhidraw::Transfer &t : hidraw.Transcript(dev)) {
                if (t.at < since)
                    continue;
                if (present && t.result >= 0 &&
                    (t.op == zelhidraw::Ioctl::GetFeature || t.op == zelhidraw::Ioctl::SetFeature))
                    return t.at;
                if (!present && t.result < 0)
                    return t.at;
            }
            std::this_thread::sleep_for(2ms);
        }
        if (present)
            return std::nullopt;
        return Clock::now();
    }

    zelhidraw::EmulatedHidraw &hidraw;
    const std::string program, folder;
    std::unique_ptr<LocalBroker> broker;
    pid_t pid = -1;
};

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index =
        static_cast<size_t>(std::lround(fraction * static_cast<double>(values.size() - 1)));
    return values[std::min(index, values.size() - 1)];
}

// The replug figures, p50 and p99 in ms; empty when a plug was not noticed.
std::vector<double> MeasureReplug(zelhidraw::EmulatedHidraw &hidraw, const Subject &subject,
                                  int runs)
{
    hidraw.SendRemoveUevents(subject.uevents);
    zelsim::ControllerSpec spec;
    spec.deviceId = 0x1e61;
    const zelhidraw::DeviceRef dev = hidraw.PlugController(spec);
    subject.start();
    std::vector<double> ms;
    bool ok = subject.waitFor(dev, hidraw.NodePath(dev), true).has_value();
    for (int run = 0; ok && run < runs; ++run) {
        const std::string old = hidraw.NodePath(dev);
        hidraw.Unplug(dev);
        ok = subject.waitFor(dev, old, false).has_value();
        hidraw.Replug(dev);
        const std::optional<Clock::time_point> noticed =
            subject.waitFor(dev, hidraw.NodePath(dev), true);
        ok = ok && noticed;
        if (noticed)
            ms.push_back(
                std::chrono::duration<double, std::milli>(*noticed - hidraw.NodeAddedAt(dev))
                    .count());
    }
    subject.stop();
    hidraw.Unplug(dev);
    if (!ok) {
        fprintf(stderr, "hotplug program=%s: a plug was not noticed within 10 s\n",
                subject.program.c_str());
        return {};
    }
    return {Percentile(ms, 0.5), Percentile(ms, 0.99)};
}

struct IdleCounts {
    double polls = 0, infoRereads = 0, other = 0; // per minute
};

// 8 idle controllers attached to the program for `seconds`.
std::optional<IdleCounts> MeasureIdle(zelhidraw::EmulatedHidraw &hidraw, ProgramSubject &subject,
                                      int seconds)
{
    hidraw.SendRemoveUevents(true);
    std::vector<zelhidraw::DeviceRef> devs;
    for (int i = 0; i < 8; ++i) {
        zelsim::ControllerSpec spec;
        spec.deviceId = static_cast<uint16_t>(0x2000 + i);
        spec.hwConfig = 0x460000F4; // an input module in slot 0
        devs.push_back(hidraw.PlugController(spec));
    }
    subject.Start();
    bool ok = true;
    for (zelhidraw::DeviceRef dev : devs)
        ok = ok && subject.WaitFor(dev, true).has_value();
    IdleCounts counts;
    if (ok) {
        std::this_thread::sleep_for(3s); // past the start's reads
        const Clock::time_point from = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const Clock::time_point to = Clock::now();
        const double scale = 60.0 / std::chrono::duration<double>(to - from).count();
        for (zelhidraw::DeviceRef dev : devs) {
            for (const zelhidraw::Transfer &t : hidraw.Transcript(dev)) {
                if (t.at < from || t.at >= to)
                    continue;
                const bool get = t.op == zelhidraw::Ioctl::GetFeature;
                if (get &&
                    (t.reportId == zelsim::kReportState || t.reportId == zelsim::kReportExtra))
                    counts.polls += scale;
                else if (get && t.reportId == zelsim::kReportInfo)
                    counts.infoRereads += scale;
                else
                    counts.other += scale;
            }
        }
    }
    subject.Stop();
    for (zelhidraw::DeviceRef dev : devs)
        hidraw.Unplug(dev);
    if (!ok) {
        fprintf(stderr, "hotplug program=%s: not every controller was attached within 10 s\n",
                subject.program.c_str());
        return std::nullopt;
    }
    return counts;
}

// The watch reads the emulated sysfs and hears the emulated uevents only
// under umockdev's preload: start again under it.
void RunUnderPreload(char **argv)
{
    const char *preload = getenv("LD_PRELOAD");
    if (preload && strstr(preload, "umockdev"))
        return;
    std::vector<char *> args = {const_cast<char *>("umockdev-wrapper")};
    for (char **arg = argv; *arg; ++arg)
        args.push_back(*arg);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    perror("umockdev-wrapper");
    exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    RunUnderPreload(argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    const char *idleText = getenv("ZEL_BENCH_IDLE_S");
    const int idleSeconds = idleText ? std::max(1, atoi(idleText)) : 20;
    zelhidraw::EmulatedHidraw hidraw;
    char folder[] = "/tmp/zel_hotplug_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        perror("mkdtemp");
        return 2;
    }

    bool ok = true;
    double watchP50 = 0;
    WatchSubject onEvents(true), onLook(false);
    for (const Subject &subject :
         {onEvents.Make("watch", true), onLook.Make("watch-look", false)}) {
        const int n = subject.uevents ? runs : std::max(1, runs / 3);
        const std::vector<double> figures = MeasureReplug(hidraw, subject, n);
        if (figures.empty()) {
            ok = false;
            continue;
        }
        if (subject.program == "watch")
            watchP50 = figures[0];
        printf("hotplug program=%s replug_to_event_ms_p50=%.1f p99=%.1f runs=%d\n",
               subject.program.c_str(), figures[0], figures[1], n);
        fflush(stdout);
    }

    for (const char *program : {"zel-monitor", "zelctl-watch", "zel-mqtt"}) {
        if (strcmp(program, "zel-monitor") == 0 && !getenv("DISPLAY")) {
            printf("hotplug program=zel-monitor skipped: no display (run under xvfb-run)\n");
            continue;
        }
        ProgramSubject subject(hidraw, program, folder);
        const int n = std::max(1, runs / 3);
        const std::vector<double> figures = MeasureReplug(hidraw, subject.Make(), n);
        const std::optional<IdleCounts> idle = MeasureIdle(hidraw, subject, idleSeconds);
        if (figures.empty() || !idle) {
            ok = false;
            continue;
        }
        printf("hotplug program=%s replug_to_first_transfer_ms_p50=%.1f p99=%.1f runs=%d "
               "transfers_per_idle_minute=%.1f info_rereads_per_idle_minute=%.1f "
               "polls_per_idle_minute=%.1f "
               "watch_baseline_ms_p50=%.1f\n",
               program, figures[0], figures[1], n, idle->other, idle->infoRereads, idle->polls,
               watchP50);
        fflush(stdout);
    }
    std::string cleanup = std::string("rm -rf ") + folder;
    if (system(cleanup.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", folder);
    return ok ? 0 : 1;
}
