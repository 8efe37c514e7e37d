// How soon a replugged controller is noticed, on emulated kernel hidraw
// controllers (umockdev): from the moment its devices are added (umockdev
// sends their add uevents at once) until the subject has it.
//
//   hotplug_bench [runs]
//
// prints one line per subject:
//   hotplug program=NAME replug_to_event_ms_p50=.. p99=.. runs=..
// Subjects today: the watch on udev's events (`watch`) and on its sysfs look
// alone (`watch-look`, as where udev is absent; each replug follows a look
// that found the unplug, so its figure is the look's worst case). A program joins as one
// more Subject: its start, a wait until it holds the node, and its end.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hidraw_bench.h"
#include "hotplug_watch.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Something that notices plugs.
struct Subject {
    std::string program;
    bool uevents; // the emulation announces unplugs too
    std::function<void()> start;
    // Blocks until the subject has (true) or has not (false) the node;
    // false on giving up.
    std::function<bool(const std::string &node, bool present)> waitFor;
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
                [this](const std::string &node, bool present) { return WaitFor(node, present); },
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

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

bool Measure(zelhidraw::HidrawBench &bench, const Subject &subject, int runs)
{
    bench.SendRemoveUevents(subject.uevents);
    zelsim::ControllerSpec spec;
    spec.deviceId = 0x1e61;
    const zelhidraw::DeviceRef dev = bench.PlugController(spec);
    subject.start();
    std::vector<double> ms;
    bool ok = subject.waitFor(bench.NodePath(dev), true);
    for (int run = 0; ok && run < runs; ++run) {
        const std::string old = bench.NodePath(dev);
        bench.Unplug(dev);
        ok = subject.waitFor(old, false);
        bench.Replug(dev);
        ok = ok && subject.waitFor(bench.NodePath(dev), true);
        const Clock::time_point noticed = Clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(noticed - bench.NodeAddedAt(dev)).count());
    }
    subject.stop();
    bench.Unplug(dev);
    if (!ok) {
        fprintf(stderr, "hotplug program=%s: a plug was not noticed within 10 s\n", subject.program.c_str());
        return false;
    }
    printf("hotplug program=%s replug_to_event_ms_p50=%.1f p99=%.1f runs=%d\n", subject.program.c_str(),
           Percentile(ms, 0.5), Percentile(ms, 0.99), runs);
    fflush(stdout);
    return true;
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
    zelhidraw::HidrawBench bench;

    WatchSubject onEvents(true), onLook(false);
    const Subject subjects[] = {
        onEvents.Make("watch", true),
        onLook.Make("watch-look", false),
    };
    bool ok = true;
    for (const Subject &subject : subjects)
        ok = Measure(bench, subject, subject.uevents ? runs : std::max(1, runs / 3)) && ok;
    return ok ? 0 : 1;
}
