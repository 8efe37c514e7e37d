// The controllers behind the page: the service core run on one thread (the
// one that calls RunOnce), which alone touches the model, the settings and
// the history its polls are recorded in (memory only). After every turn
// that changed something (a poll, a plug, a switch, the settings file) it
// publishes a snapshot of every controller as JSON, with the controllers
// that cannot be opened; the HTTP side reads snapshots, its stream pump
// waits for newer ones, and its workers hand switch commands and history
// requests to the polling thread, which carries them out one after the other in the order they came
// (a switch answers with what the controller reports afterwards).
#ifndef ZEL_WEB_WEB_SERVICE_H
#define ZEL_WEB_WEB_SERVICE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "history_clock.h"
#include "history_json.h"
#include "history_recording.h"
#include "poll_meter.h"
#include "service_core.h"

struct HistoryAnswer {
    enum Outcome {
        DONE,          // `json`: see history_json.h
        NO_CONTROLLER, // no controller has this id
        STOPPED
    };
    Outcome outcome = STOPPED;
    std::string json;
};

struct Snapshot {
    uint64_t version = 0;
    std::shared_ptr<const std::string> json; // {"version":N,"controllers":[...]}
};

class WebService {
public:
    using Clock = std::chrono::steady_clock;

    // `rescanSeconds` 0: only lost controllers are looked for. The settings
    // file must be loaded before.
    WebService(int pollMs, int rescanSeconds);
    ~WebService();

    // On the polling thread: follows hot-plug, scans, publishes.
    void Start();
    // One turn: waits (at most until the next poll, and 50 ms for plugs)
    // for a command, then does what is due.
    void RunOnce();
    void RunUntil(const std::atomic<bool> &stop);
    // Ends every wait and refuses further commands (any thread).
    void Shutdown();

    // Any thread.
    Snapshot Latest();
    // The first snapshot newer than `version`, or the latest after `timeout`
    // or a shutdown.
    Snapshot WaitNewer(uint64_t version, std::chrono::milliseconds timeout);
    // Switches output `line` of the controller named `key`; blocks until the
    // polling thread has done it.
    SwitchResult Switch(const std::string &key, int line, bool on);
    // `range` of every sensor of controller `id`; blocks until the polling
    // thread has read it.
    HistoryAnswer History(int id, const PlotRange &range = DefaultPlotRange());
    // Keeps the history in the file at `path` too (`keepDays` of five-minute
    // buckets) and reads its last days back; before Start. Faults go to the
    // service log; without the file the history stays in memory.
    void StartHistoryFile(const std::string &path, int keepDays);
    // On the polling thread's side of a clean stop: every bucket to the file.
    void FlushHistory();
    // The controllers in Prometheus's text format (metrics_text.h); blocks
    // until the polling thread has written it; empty when stopping.
    std::string Metrics();
    bool ShuttingDown() const { return shutdown.load(); }

    DeviceTracker &Devices() { return core.Devices(); }

private:
    struct Command {
        std::function<void()> work; // on the polling thread; not run after a shutdown
        bool done = false;
    };
    void Publish();
    // Runs `work` on the polling thread and waits for it; false when the
    // program stops first.
    bool OnPollingThread(std::function<void()> work);

    // Before the core: its devices hand every poll to the recording.
    SteadyWallClock clock;
    HistoryRecording recording{clock};
    PollMeter meter{&recording};
    ServiceCore core;
    bool changed = true; // polling thread only

    std::mutex lock; // guards what follows
    std::condition_variable published;
    std::condition_variable commanded;
    Snapshot latest;
    std::deque<std::shared_ptr<Command>> commands;
    std::atomic<bool> shutdown{false};
};

#endif
