// The device collection of every program: turns discovery results into
// devices, attaches each to its view, polls on each tick, decides that a
// controller is lost or found, and rescans. The window's rules (show
// policies, a full rescan each time) are the default; a program without a
// window follows chosen controllers through the hooks below and keeps the
// controllers it holds across rescans. Hot-plug events, once started, open
// only a controller that appeared and show one that went away at once.
//
// Controllers behind one USB hub share a bus segment (see bus_segment.h):
// their transfers take turns at its gate, commands first.
//
// By default everything runs on the caller's thread. After StartWorkers the
// transfers leave it: each device is polled by its own thread, commands run
// on their segment's command thread, a rescan runs on another thread, and
// the caller's thread (the views' thread) only applies what they bring back
// (polls, command results, found devices) in ApplyResults, when `wake` says
// there is something.
#ifndef ZEL_MODEL_ZEL_DEVLIST_H
#define ZEL_MODEL_ZEL_DEVLIST_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hotplug_watch.h"
#include "zel_interfaces.h"

enum { ZEL_RESCAN_TICKS = 20 };

class PollRecorder;
class BackgroundRescan;
class BusSegment;
class PollWorker;
class ZelDevice;

class ZelDevList : public ZelDeviceCollection {
public:
    ZelDevList();
    ~ZelDevList() override;

    // With workers: starts a rescan in the background, or, while one runs,
    // merges into it (a user's request makes it a user's rescan).
    void Rescan(bool userInitiated) override;
    // Looks only for controllers at connection paths not held now: the
    // devices listed and connected keep their handles, threads and views
    // and cost no transfer; lost ones leave the list.
    void RescanNew();
    // With workers: asks each shown device's thread for one poll; a device
    // whose last poll is still running or unapplied skips this one.
    void Tick() override;
    ZelDeviceInterface *FindDevice(int id) override;
    void WhenRescanned(std::function<void()> then) override;
    // With workers: queued on the device's segment; `done` runs in
    // ApplyResults. A device that goes (a rescan, unplugging) before its
    // command ran fails it as not connected.
    void QueueCommand(int id, DeviceCommand command, CommandDone done) override;
    // Commands queued or running, whose results are not yet told.
    bool CommandsPending() const;

    // Which segment the controller at a connection path is on (see
    // BusSegmentOf, the default); an empty name: a segment of its own.
    void SetSegmentLookup(std::function<std::string(const std::string &path)> lookup)
    {
        segmentOf = std::move(lookup);
    }
    // Whether the last rescan could not save the settings it changed (a
    // device shown again); the settings module holds the reason.
    bool RescanSaveFailed() const { return settingsSaveFailed; }
    // Called once a rescan the user asked for has attached its devices:
    // within Rescan on the caller's thread, from ApplyResults with workers.
    void WhenUserRescanDone(std::function<void(bool saveFailed)> done)
    {
        userRescanDone = std::move(done);
    }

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

    // Ticks with a rescan due before it runs (default ZEL_RESCAN_TICKS).
    void SetRescanTicks(int ticks) { rescanTicks = ticks > 0 ? ticks : 1; }
    // Follows the kernel's hot-plug events (with a periodic look at sysfs
    // beside them): a controller that appears is opened and attached, one
    // that goes away is polled at once and so shown lost. With workers the
    // views' thread is woken for it; otherwise the next Tick acts.
    void StartHotplug(const HotplugWatch::Options &options);
    // Without workers: acts on the hot-plug changes told since the last
    // tick, without polling the others; for an owner that sleeps long
    // between ticks. True when there were any.
    bool FollowHotplugNow();
    // Stops following them (also done by StopWorkers and the destructor).
    void StopHotplug();
    // Told after every rescan which controllers it could not open (besides
    // the view collection).
    void SetUnopenableListener(std::function<void(const UnopenableList &)> listener)
    {
        unopenableListener = std::move(listener);
    }

protected:
    // The program's rules, called on the views' thread. Whether a found
    // controller is taken into the list (false: its handle is closed);
    // the window leaves out Show = Ignore.
    virtual bool Admits(const ZelDevice &device);
    // Gives a device just listed its view, or none; the view it attached,
    // for the "found again" news and the titles.
    virtual ZelCtrlsetInterface *AttachView(ZelDevice *device, bool userInitiated);
    // Whether every rescan keeps the connected devices (the window-less
    // programs) or starts again from nothing (the window).
    virtual bool KeepsConnected() const { return false; }
    // Whether found controllers are listed from the one enumerated last
    // (the window's order) or in bus order.
    virtual bool ListsNewestFirst() const { return true; }
    // Whether the countdown to an automatic rescan runs: the window's while
    // a listed device is lost or a shown controller has not come back.
    virtual bool RescanDue();
    // Any listed device lost.
    bool AnyLost() const;

private:
    using Deadline = std::chrono::steady_clock::time_point;
    struct Attaching;

    // Turning discovered devices into list entries and views (views'
    // thread), in one go or in turns; `lost` are the ids of shown devices
    // that were lost before the rescan.
    void BeginAttach(std::vector<std::unique_ptr<ZelDevice>> found, bool userInitiated,
                     std::vector<int> lost);
    // True once every device is attached and every view titled. `done`
    // counts the work of this turn: at least one piece is done before the
    // deadline is looked at.
    bool AttachUntil(Deadline deadline, int &done);
    void AttachFound(std::unique_ptr<ZelDevice> owned);
    // Full or keeping the connected devices.
    void RescanHere(bool userInitiated, bool keep);
    void StartRescan(bool userInitiated, bool keep);
    void DeleteLostDevices();
    std::set<std::string> HeldPaths() const;
    // Acts on the hot-plug changes taken since the last call.
    void FollowHotplug();
    // Whether an id lost earlier still waits, shown, for its controller.
    bool Awaited() const;
    ZelDevice *FindConnected(int id) const;
    // True when nothing was left for another turn.
    bool ApplyUntil(Deadline deadline);
    bool ShowSnapshotsUntil(Deadline deadline, int &done);
    std::vector<int> LostShownIds() const;
    void TellLost(ZelDevice *device);
    void TellUnopenable(const UnopenableList &unopenable);
    void ReportUserRescan();
    void RunRescannedCallbacks();

    bool settingsSaveFailed = false;
    PollRecorder *recorder = nullptr;
    bool userRescanAttached = false;
    std::function<void(bool)> userRescanDone;

    struct CommandResults;
    // The shared segment of a device just found, by its path.
    std::shared_ptr<BusSegment> SegmentFor(const std::string &path);
    // Tells the finished commands' results, in the order they finished.
    void TellCommandResults();
    // Lets go of the views of devices whose id a command changed.
    void FollowIdChanges();

    std::function<std::string(const std::string &)> segmentOf;
    std::map<std::string, std::weak_ptr<BusSegment>> segments;
    std::shared_ptr<CommandResults> commandResults;
    // What to tell each queued command's result, by ticket (views' thread).
    std::map<uint64_t, CommandDone> waitingCommands;
    uint64_t nextCommandTicket = 0;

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
    bool rescanAgainFull = false;
    std::vector<int> rescanLost;
    std::vector<std::function<void()>> whenRescanned;

    int rescanTicks = ZEL_RESCAN_TICKS;
    // Ids of shown devices that were lost and not found since: the window
    // keeps looking for them (opening only what is new), however long they
    // stay away.
    std::set<int> awaited;
    std::unique_ptr<HotplugWatch> hotplug;
    std::atomic<bool> hotplugChanged{false};
    std::function<void(const UnopenableList &)> unopenableListener;
};

// Ticks left with a rescan due before an automatic rescan (one counter for
// the whole program).
extern int rescanCountdown;
// The default polling period of the window, `zelctl watch` and zel-mqtt
// (each takes --poll-ms).
enum { ZEL_POLL_INTERVAL_MS = 200 };

#endif
