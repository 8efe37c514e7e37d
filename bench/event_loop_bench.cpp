// How long the real main frame's event loop keeps an event waiting, with N
// simulated controllers at low-speed USB timing, polled on the GUI thread
// (mode=sync, as before worker threads) and on worker threads
// (mode=threaded). Each case runs in a child process of its own: a sampler
// thread posts an event every few milliseconds and the loop notes how late
// it ran; a click on a relay toggle is timed until the controller has
// switched; the state reads on the bus count the polls; at the end the
// "Rescan" button is pressed and the loop's delay is sampled until the
// panels are attached again. The start is sampled as well: from the loop's
// first turn until every panel is built and has shown its first polls.
//
// Run under a display, e.g.:  xvfb-run -a build/bench/event_loop_bench [seconds]
// Prints, per case:
//   event_loop devices=N mode=M max_ms=X p99_ms=Y polls_per_s=Z
// (polls_per_s: the least polled controller's polls per second, from the
// time between its first and last poll of the measurement), then the
// same figures with every controller behind one shared hub
// (event_loop_shared_bus ...), the click, rescan and start figures.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/tglbtn.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_settings.h"
#include "polling_timer.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "startup.h"
#include "vevezuveru_gui.h"
#include "zel_devlist.h"
#include "zel_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSampleEveryMs = 4;
constexpr int kClickEveryMs = 500;
constexpr int kFirstId = 0x3000;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t at = static_cast<size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[std::min(at, values.size() - 1)];
}

std::vector<zelsim::DeviceRef> PlugControllers(int count)
{
    std::vector<zelsim::DeviceRef> refs;
    for (int i = 0; i < count; ++i) {
        zelsim::ControllerSpec spec;
        spec.deviceId = kFirstId + i;
        spec.version = 3100000;
        spec.hwConfig = 0x460000F4; // input module in slot 0, output module in slot 1
        spec.sensors = {zelsim::MakeDemoSensor(static_cast<unsigned char>(i), 0x0191)};
        refs.push_back(zelsim::PlugController(spec));
    }
    return refs;
}

// Events the sampler posted and how late the loop ran each one. Shared with
// the posted calls, which may run after the measurement (or never, when the
// loop is starved).
struct Samples {
    std::mutex mutex;
    std::vector<Clock::time_point> posted;
    std::vector<double> delays; // -1 until the loop ran it

    size_t Post()
    {
        std::lock_guard<std::mutex> lock(mutex);
        posted.push_back(Clock::now());
        delays.push_back(-1);
        return posted.size() - 1;
    }
    void Ran(size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        delays[i] = Ms(Clock::now() - posted[i]);
    }
    // The delays from sample `from` on; one still waiting counts with its
    // age now (a lower bound). `waiting` gets how many were still waiting.
    std::vector<double> From(size_t from, int *waiting)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<double> out;
        *waiting = 0;
        for (size_t i = from; i < delays.size(); ++i) {
            if (delays[i] < 0) {
                ++*waiting;
                out.push_back(Ms(Clock::now() - posted[i]));
            } else {
                out.push_back(delays[i]);
            }
        }
        return out;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return posted.size();
    }
};

// Posts one timed event to the loop every few milliseconds until `stop`.
void Sample(const std::shared_ptr<Samples> &samples, const std::atomic<bool> &stop)
{
    auto next = Clock::now();
    while (!stop) {
        const size_t i = samples->Post();
        zelApplication->CallAfter([samples, i] { samples->Ran(i); });
        next += std::chrono::milliseconds(kSampleEveryMs);
        std::this_thread::sleep_until(next);
    }
}

// Runs `fn` on the GUI thread and waits for it, at most `timeoutMs`; false
// when the loop did not get to it in time (it may still run later).
bool OnGuiThread(std::function<void()> fn, int timeoutMs = 20000)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    zelApplication->CallAfter([fn = std::move(fn), done] {
        fn();
        *done = true;
    });
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!*done && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return *done;
}

// The polls one controller answered: the state reads on its bus.
struct Polls {
    int count = 0;
    Clock::time_point first, last;

    // Polls per second from the time between the first and the last poll,
    // so that where the measurement starts and ends does not round a
    // controller polled 15 times in 20 s down to 14; `wall` seconds when
    // there are too few polls for that.
    double PerSecond(double wall) const
    {
        const double span = std::chrono::duration<double>(last - first).count();
        return count >= 2 && span > 0 ? (count - 1) / span : count / wall;
    }
};

Polls StateReads(zelsim::DeviceRef dev)
{
    Polls polls;
    for (const zelsim::Transfer &t : zelsim::Transcript(dev)) {
        if (t.op != zelsim::Op::GetFeature || t.reportId != 3 || t.result <= 0)
            continue;
        if (polls.count++ == 0)
            polls.first = t.at;
        polls.last = t.at;
    }
    return polls;
}

constexpr int kClickTimeoutMs = 2000;

// Clicks relay line 0 of the first controller and waits until the
// controller holds the new state; the time from the click being posted
// (kClickTimeoutMs when it never arrived).
double TimeOneClick(zelsim::DeviceRef dev, bool on)
{
    const auto posted = Clock::now();
    zelApplication->CallAfter([on] {
        wxWindow *panel = dynamic_cast<SingleDevicePanel *>(
            zelApplication->GetDeviceListView()->GetCtrlset(kFirstId));
        auto *toggle =
            panel ? dynamic_cast<wxToggleButton *>(panel->FindWindow(ID_OUTPUT_FIRST)) : nullptr;
        if (!toggle)
            return;
        toggle->SetValue(on);
        wxCommandEvent event(wxEVT_TOGGLEBUTTON, toggle->GetId());
        event.SetEventObject(toggle);
        event.SetInt(on ? 1 : 0);
        toggle->GetEventHandler()->ProcessEvent(event);
    });
    while (zelsim::OutputOn(dev, 0) != on) {
        if (Clock::now() - posted > std::chrono::milliseconds(kClickTimeoutMs))
            return kClickTimeoutMs;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return Ms(Clock::now() - posted);
}

// One case, in this process: the program as RunZelMonitor starts it, with
// or without worker threads.
int RunCase(int devices, bool threaded, bool sharedBus, int seconds)
{
    zelsim::SetLatency(zelsim::LowSpeedLatency());
    zelsim::SetSharedBus(sharedBus);
    const std::vector<zelsim::DeviceRef> refs = PlugControllers(devices);
    const char *prefix = sharedBus ? "event_loop_shared_bus" : "event_loop";
    const char *mode = threaded ? "threaded" : "sync";

    char settingsPath[] = "/tmp/zel_event_loop_bench_XXXXXX";
    const int fd = mkstemp(settingsPath);
    if (fd >= 0)
        close(fd);
    settings_load(settingsPath);
    ZelDevList *deviceList = new ZelDevList;
    // The program reads the hub from sysfs; here the simulator tells it.
    deviceList->SetSegmentLookup(zelsim::HubOf);
    zelApplication = new VevEzuveruGui(deviceList);
    wxApp::SetInstance(zelApplication);
    zelPollingTimer = new PollingTimer(deviceList, ZEL_POLL_INTERVAL_MS);
    zelApplication->SetPollingTimer(zelPollingTimer);
    if (threaded)
        zelPollingTimer->RunOnWorkers();
    zelPollingTimer->Start(ZEL_POLL_INTERVAL_MS, wxTIMER_CONTINUOUS);

    std::thread driver([&] {
        // The start is sampled too, from the loop's first turn (the frame
        // is up, the first rescan runs): attaching every panel and the
        // panels' first polls.
        OnGuiThread([] {});
        auto startSamples = std::make_shared<Samples>();
        std::atomic<bool> startStop{false};
        const auto startBegin = Clock::now();
        std::thread startSampler(Sample, startSamples, std::cref(startStop));
        // Until the first rescan has attached every panel (at most 20 s:
        // a starved loop never gets to say), then a few polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (bool rescanning = true; rescanning;) {
            if (!OnGuiThread([&] { rescanning = deviceList->IsRescanning(); }))
                break;
        }
        // Every panel has shown its first polls (which lay the panels out
        // anew, once) and the loop has caught up.
        const auto warmUpEnd = Clock::now() + std::chrono::seconds(20);
        auto polledTwice = [&] {
            for (zelsim::DeviceRef dev : refs)
                if (StateReads(dev).count < 2)
                    return false;
            return true;
        };
        while (!polledTwice() && Clock::now() < warmUpEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        OnGuiThread([] {});
        const double startMs = Ms(Clock::now() - startBegin);
        startStop = true;
        startSampler.join();
        int startWaiting = 0;
        const std::vector<double> startDelays = startSamples->From(0, &startWaiting);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        for (zelsim::DeviceRef dev : refs)
            zelsim::ClearTranscript(dev);
        auto samples = std::make_shared<Samples>();
        std::atomic<bool> stop{false};
        const auto start = Clock::now();
        std::thread sampler(Sample, samples, std::cref(stop));
        std::vector<double> clicks;
        bool on = true;
        while (Clock::now() - start < std::chrono::seconds(seconds)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kClickEveryMs));
            clicks.push_back(TimeOneClick(refs[0], on));
            on = !on;
        }
        stop = true;
        sampler.join();
        const double wall = Ms(Clock::now() - start) / 1000;
        double fewest = -1;
        long total = 0;
        for (zelsim::DeviceRef dev : refs) {
            const Polls polls = StateReads(dev);
            total += polls.count;
            const double rate = polls.PerSecond(wall);
            fewest = fewest < 0 ? rate : std::min(fewest, rate);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the last samples' turn
        int waiting = 0;
        std::vector<double> delays = samples->From(0, &waiting);

        // A rescan pressed by the user, sampled until it has attached again.
        const size_t rescanFrom = samples->Count();
        stop = false;
        std::thread rescanSampler(Sample, samples, std::cref(stop));
        const auto rescanStart = Clock::now();
        OnGuiThread([] {
            wxCommandEvent event(wxEVT_BUTTON, wxID_REFRESH);
            zelApplication->ProcessEvent(event);
        });
        for (bool rescanning = true; rescanning;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!OnGuiThread([&] { rescanning = deviceList->IsRescanning(); }))
                break;
        }
        const double rescanMs = Ms(Clock::now() - rescanStart);
        stop = true;
        rescanSampler.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int rescanWaiting = 0;
        std::vector<double> rescanDelays = samples->From(rescanFrom, &rescanWaiting);

        std::printf("%s devices=%d mode=%s max_ms=%.1f p99_ms=%.1f polls_per_s=%.2f\n", prefix,
                    devices, mode, Percentile(delays, 1.0), Percentile(delays, 0.99), fewest);
        std::printf("%s_detail devices=%d mode=%s p50_ms=%.2f samples=%zu never_ran=%d "
                    "mean_polls_per_s=%.2f"
                    " click_p50_ms=%.1f click_max_ms=%.1f rescan_max_ms=%.1f rescan_took_ms=%.0f"
                    " start_max_ms=%.1f start_took_ms=%.0f\n",
                    prefix, devices, mode, Percentile(delays, 0.5), delays.size(), waiting,
                    static_cast<double>(total) / refs.size() / wall, Percentile(clicks, 0.5),
                    Percentile(clicks, 1.0), Percentile(rescanDelays, 1.0), rescanMs,
                    Percentile(startDelays, 1.0), startMs);
        std::fflush(stdout);
        // A starved loop would never close the frame; the figures are out.
        std::remove(settingsPath);
        std::_Exit(0);
    });

    char name[] = "event_loop_bench";
    char *toolkitArgv[] = {name, nullptr};
    int toolkitArgc = 1;
    wxEntry(toolkitArgc, toolkitArgv);
    driver.join();
    std::remove(settingsPath);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A child: event_loop_bench --case DEVICES sync|threaded own|shared SECONDS
    if (argc == 6 && std::strcmp(argv[1], "--case") == 0)
        return RunCase(std::atoi(argv[2]), std::strcmp(argv[3], "threaded") == 0,
                       std::strcmp(argv[4], "shared") == 0, std::atoi(argv[5]));

    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::printf("low-speed timing (10 ms per 64-byte report), poll period %d ms, %d s per case, "
                "an event posted every %d ms\n",
                ZEL_POLL_INTERVAL_MS, seconds, kSampleEveryMs);
    std::fflush(stdout);
    int failures = 0;
    for (const char *bus : {"own", "shared"}) {
        for (int devices : {1, 8, 64}) {
            for (const char *mode : {"sync", "threaded"}) {
                std::string command = std::string(argv[0]) + " --case " + std::to_string(devices) +
                                      " " + mode + " " + bus + " " + std::to_string(seconds);
                failures += std::system(command.c_str()) != 0;
            }
        }
    }
    return failures ? 1 : 0;
}
