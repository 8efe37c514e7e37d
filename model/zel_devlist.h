// The program's device collection: turns discovery results into devices by
// show policy, attaches each shown device to its view, polls on each tick and
// rescans after a lost connection.
//
// By default everything runs on the caller's thread. After StartWorkers the
// transfers leave it: each device is polled by its own thread, a rescan runs
// on another, and the caller's thread (the views' thread) only applies what
// they bring back in ApplyResults, when `wake` says there is something.
#ifndef ZEL_MODEL_ZEL_DEVLIST_H
#define ZEL_MODEL_ZEL_DEVLIST_H

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "zel_interfaces.h"

class PollRecorder;
class BackgroundRescan;
class PollWorker;
class ZelDevice;

class ZelDevList : public ZelDeviceCollection {
public:
    ZelDevList();
    ~ZelDevList() override;

    // With workers: starts a rescan in the background, or, while one runs,
    // merges into it (a user's request makes it a user's rescan).
    void Rescan(bool userInitiated) override;
    // With workers: asks each shown device's thread for one poll; a device
    // whose last poll is still running or unapplied skips this one.
    void Tick() override;
    ZelDeviceInterface *FindDevice(int id) override;
    void WhenRescanned(std::function<void()> then) override;

    // Whether the last rescan could not save the settings it changed (a
    // device shown again); the settings module holds the reason.
    bool RescanSaveFailed() const { return settingsSaveFailed; }
    // Called once a rescan the user asked for has attached its devices:
    // within Rescan on the caller's thread, from ApplyResults with workers.
    void WhenUserRescanDone(std::function<void(bool saveFailed)> done) { userRescanDone = std::move(done); }

    // `wake` may be called on any thread, once or more after results arrive.
    void StartWorkers(std::function<void()> wake);
    // Stops and joins every thread (a rescan in progress ends and its devices
    // are dropped); afterwards ticks and rescans do nothing. Call it before
    // the views go.
    void StopWorkers();
    // Until a rescan's devices are all attached to their views.
    bool IsRescanning() const { return rescan != nullptr || attaching != nullptr; }
    // Whether any device's poll is asked for, running or not yet applied.
    bool IsPolling() const;
    // On the views' thread: shows every finished poll, in list order, and
    // attaches the devices of a finished rescan.
    void ApplyResults();
    // The same in turns, for a thread with other work to do: once `budget`
    // has passed (after at least one poll shown or device attached) it
    // leaves the rest for another call and returns false. A toolkit takes
    // about 10 ms to build a panel, so a rescan finding 64 controllers would
    // otherwise hold the thread for most of a second.
    bool ApplyResultsFor(std::chrono::steady_clock::duration budget);

    // Where every shown device's polls go (null: nowhere); its Tick follows
    // each of this list's ticks.
    void SetPollRecorder(PollRecorder *recorder);

private:
    using Deadline = std::chrono::steady_clock::time_point;
    struct Attaching;

    // Turning discovered devices into list entries and views (views'
    // thread), in one go or in turns; `lost` are the ids of shown devices
    // that were lost before the rescan.
    void BeginAttach(std::vector<std::unique_ptr<ZelDevice>> found, bool userInitiated, std::vector<int> lost);
    // True once every device is attached and every view titled. `done`
    // counts the work of this turn: at least one piece is done before the
    // deadline is looked at.
    bool AttachUntil(Deadline deadline, int &done);
    void AttachFound(std::unique_ptr<ZelDevice> owned);
    // True when nothing was left for another turn.
    bool ApplyUntil(Deadline deadline);
    bool ShowSnapshotsUntil(Deadline deadline, int &done);
    std::vector<int> LostShownIds() const;
    void TellLost(ZelDevice *device);
    void StartRescan(bool userInitiated);
    void ReportUserRescan();
    void RunRescannedCallbacks();

    bool settingsSaveFailed = false;
    PollRecorder *recorder = nullptr;
    bool userRescanAttached = false;
    std::function<void(bool)> userRescanDone;

    bool workersOn = false;
    bool stopped = false;
    std::function<void()> wake;
    std::vector<std::unique_ptr<PollWorker>> workers; // one per listed device, in list order
    std::unique_ptr<BackgroundRescan> rescan;
    std::unique_ptr<Attaching> attaching; // a finished rescan's devices, until all are attached
    bool rescanByUser = false;
    // Asked for while `rescan` ran, perhaps after it read the bus: one more
    // rescan follows it (by the user if any of the requests was).
    bool rescanAgain = false;
    bool rescanAgainByUser = false;
    std::vector<int> rescanLost;
    std::vector<std::function<void()>> whenRescanned;
};

// Ticks left with a lost device before an automatic rescan.
extern unsigned char rescanCountdown;
enum { ZEL_RESCAN_TICKS = 20 };
// The polling period of the window (and of `zelctl watch` by default).
enum { ZEL_POLL_INTERVAL_MS = 200 };

#endif
