// A timed run of the real program on 8 simulated controllers: the CPU time
// the whole process spends per second of running while nothing changes and
// while every controller's inputs change on every tick, and its resident
// memory. The idle case is measured twice more, with the polls recorded into
// the history (as always; the history windows closed) and, as its baseline,
// without: `history_idle controllers=8 window=closed cpu_pct=X
// baseline_cpu_pct=Y`. The simulated transfers take no time here, so the figures are the
// program's own work (a real bus adds waiting, not CPU time).
//
// Run under a display, e.g.:  xvfb-run -a build/bench/gui_bench [seconds]
#include <sys/resource.h>

#include <wx/event.h>
#include <wx/frame.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "history_recording.h"
#include "startup.h"
#include "vevezuveru_gui.h"
#include "zel_devlist.h"
#include "zel_sim.h"

namespace {

constexpr int kControllers = 8;
constexpr int kTickMs = 200;

std::atomic<bool> programUp{false};

// Notes, on the GUI thread, when the main frame is up and the loop idles.
class NoteWhenUp : public wxEventFilter {
public:
    NoteWhenUp() { wxEvtHandler::AddFilter(this); }
    int FilterEvent(wxEvent &event) override
    {
        if (!programUp && event.GetEventType() == wxEVT_IDLE && zelApplication &&
            zelApplication->GetMainFrame())
            programUp = true;
        return Event_Skip;
    }
};

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long ResidentKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    }
    return -1;
}

// CPU share of one core over `seconds`, while `step` runs once per tick.
template <class Step> double Measure(int seconds, Step step)
{
    auto start = std::chrono::steady_clock::now();
    double cpuStart = CpuSeconds();
    auto next = start;
    int tick = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        step(tick++);
        next += std::chrono::milliseconds(kTickMs);
        std::this_thread::sleep_until(next);
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (CpuSeconds() - cpuStart) / wall;
}

std::vector<zelsim::DeviceRef> PlugBench()
{
    std::vector<zelsim::DeviceRef> refs;
    for (int i = 0; i < kControllers; ++i) {
        zelsim::ControllerSpec spec;
        spec.deviceId = 0x3000 + i;
        spec.version = 3100000;
        spec.hwConfig = 0x460000F4; // input module in slot 0, output module in slot 1
        const zelsim::Sensor sensor = zelsim::MakeDemoSensor(static_cast<unsigned char>(i), 0x0191);
        spec.sensors = {sensor, sensor};
        spec.sensors[1].rom[5] = 0x17;
        refs.push_back(zelsim::PlugController(spec));
    }
    return refs;
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    // The settings file and the window's place (XDG_STATE_HOME) in a folder
    // of the run's own, not in the user's.
    char folder[] = "/tmp/zel_gui_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_STATE_HOME", folder, 1);
    const std::vector<zelsim::DeviceRef> bench = PlugBench();
    new NoteWhenUp;

    std::thread driver([&] {
        while (!programUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::seconds(2)); // first polls, layout

        double idle = Measure(seconds, [](int) {});
        double busy = Measure(seconds, [&](int tick) {
            for (zelsim::DeviceRef dev : bench)
                zelsim::SetInput(dev, tick % 4, (tick / 4) % 2 == 0);
        });
        // The same idle run without recording, then with it again.
        auto recordPolls = [](bool on) {
            std::atomic<bool> done{false};
            zelApplication->CallAfter([on, &done] {
                zelApplication->GetDeviceList()->SetPollRecorder(
                    on ? &zelApplication->GetRecording() : nullptr);
                done = true;
            });
            while (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        recordPolls(false);
        const double withoutHistory = Measure(seconds, [](int) {});
        recordPolls(true);
        const double withHistory = Measure(seconds, [](int) {});
        std::printf("controllers: %d, poll period: %d ms, run: %d s per case\n", kControllers,
                    kTickMs, seconds);
        std::printf("idle:                      %.2f %% of one core (%.1f ms CPU per second)\n",
                    idle * 100, idle * 1000);
        std::printf("inputs changing each tick: %.2f %% of one core (%.1f ms CPU per second)\n",
                    busy * 100, busy * 1000);
        std::printf(
            "history_idle controllers=%d window=closed cpu_pct=%.2f baseline_cpu_pct=%.2f\n",
            kControllers, withHistory * 100, withoutHistory * 100);
        std::printf("resident memory: %.1f MiB (peak %.1f MiB)\n", ResidentKiB("VmRSS:") / 1024.0,
                    ResidentKiB("VmHWM:") / 1024.0);
        std::fflush(stdout);
        zelApplication->CallAfter([] { zelApplication->GetMainFrame()->Close(); });
    });

    const std::string settings = std::string(folder) + "/bench.rc";
    std::vector<char *> args = {argv[0], const_cast<char *>(settings.c_str()), nullptr};
    int result = RunZelMonitor(2, args.data());
    driver.join();
    std::filesystem::remove_all(folder);
    return result;
}
