// The device list: rescans the bus into devices by show policy, attaches the
// shown ones to their views, polls on every tick and rescans automatically
// while a shown device stays lost; on worker threads once they are started.
#include "zel_devlist.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "background_rescan.h"
#include "bus_segment.h"
#include "device_settings.h"
#include "poll_recorder.h"
#include "poll_worker.h"
#include "usb_port.h"
#include "zel.h"
#include "zel_device.h"
#include "zel_vocabulary.h"

int rescanCountdown = ZEL_RESCAN_TICKS;

struct ZelDevList::Attaching {
    std::vector<std::unique_ptr<ZelDevice>> found;
    size_t nextFound = 0;
    bool userInitiated = false;
    std::vector<int> lost;
    std::vector<const ZelCtrlsetInterface *> attached;
    std::vector<int> alwaysShown;
    size_t nextAlwaysShown = 0;
};

// Results of commands that ran on a segment's command thread, until the
// views' thread tells them. Shared with the queued commands, which may
// finish after the list has stopped. Only tickets cross threads: what is
// told a result (it may hold the views' objects) stays on the views' thread.
struct ZelDevList::CommandResults {
    std::mutex mutex;
    std::vector<std::pair<uint64_t, CommandResult>> done;
    bool open = true;
    std::function<void()> wake;

    void Finish(uint64_t ticket, CommandResult result)
    {
        std::function<void()> wakeUp;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!open)
                return;
            done.emplace_back(ticket, std::move(result));
            wakeUp = wake;
        }
        if (wakeUp)
            wakeUp();
    }
};

namespace {

using Clock = std::chrono::steady_clock;

std::string IdText(int id)
{
    return "[" + ZelIdText(static_cast<uint32_t>(id)) + "]";
}

} // namespace

ZelDevList::ZelDevList()
    : segmentOf(BusSegmentOf), commandResults(std::make_shared<CommandResults>())
{
}

ZelDevList::~ZelDevList()
{
    StopHotplug();
    StopWorkers();
}

void ZelDevList::Rescan(bool userInitiated)
{
    RescanHere(userInitiated, KeepsConnected());
}

void ZelDevList::RescanNew()
{
    RescanHere(false, true);
}

void ZelDevList::RescanHere(bool userInitiated, bool keep)
{
    if (workersOn) {
        StartRescan(userInitiated, keep);
        return;
    }
    if (stopped)
        return;
    std::vector<int> lost = LostShownIds();
    // Every handle that goes is closed before discovery opens controllers.
    std::set<std::string> held;
    if (keep) {
        DeleteLostDevices();
        held = HeldPaths();
    } else {
        DeleteAllDevices();
    }
    UnopenableList unopenable;
    BeginAttach(DiscoverDevices(held, &unopenable), userInitiated, std::move(lost));
    TellUnopenable(unopenable);
    int done = 0;
    AttachUntil(Deadline::max(), done);
    ReportUserRescan();
}

void ZelDevList::DeleteLostDevices()
{
    Node *node = first;
    first = last = nullptr;
    while (node) {
        Node *next = node->next;
        node->next = nullptr;
        if (node->device->IsConnected()) {
            (last ? last->next : first) = node;
            last = node;
        } else {
            delete node->device;
            delete node;
        }
        node = next;
    }
}

std::set<std::string> ZelDevList::HeldPaths() const
{
    std::set<std::string> held;
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next())
        if (device->IsConnected() && !device->State().path.empty())
            held.insert(device->State().path);
    return held;
}

std::vector<int> ZelDevList::LostShownIds() const
{
    // Shown devices whose controller was lost: finding one again is news.
    std::vector<int> lost;
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next()) {
        if (device->HasCtrlset() && !device->IsConnected())
            lost.push_back(device->GetId());
    }
    return lost;
}

void ZelDevList::BeginAttach(std::vector<std::unique_ptr<ZelDevice>> found, bool userInitiated,
                             std::vector<int> lost)
{
    settingsSaveFailed = false;
    userRescanAttached = userInitiated;
    attaching.reset(new Attaching);
    if (!ListsNewestFirst())
        std::reverse(found.begin(), found.end());
    attaching->found = std::move(found);
    attaching->userInitiated = userInitiated;
    attaching->lost = std::move(lost);
    device_id_list always = {0, nullptr};
    settings_always_shown_ids(&always);
    attaching->alwaysShown.assign(always.ids, always.ids + always.count);
    device_id_list_free(&always);
}

bool ZelDevList::AttachUntil(Deadline deadline, int &done)
{
    ZelViewBatch batch(ctrlsetCollection);
    Attaching &a = *attaching;
    auto timeUp = [&] { return done > 0 && Clock::now() >= deadline; };
    while (a.nextFound < a.found.size()) {
        if (timeUp())
            return false;
        AttachFound(std::move(a.found[a.nextFound++]));
        ++done;
    }
    a.found.clear();

    if (ctrlsetCollection) {
        // Always-shown devices get a view even when absent.
        while (a.nextAlwaysShown < a.alwaysShown.size()) {
            if (timeUp())
                return false;
            ctrlsetCollection->GetCtrlset(
                a.alwaysShown[a.nextAlwaysShown++]); // made if missing, titled below
            ++done;
        }
        // Every other view says it has no controller now, also one whose
        // controller was connected before this rescan and not found again.
        ZelCtrlsetCollection::Cursor views = ctrlsetCollection->IterateCtrlsets();
        while (ZelCtrlsetInterface *view = views.Next()) {
            if (std::find(a.attached.begin(), a.attached.end(), view) == a.attached.end())
                view->UpdateTitle();
        }
    }
    attaching.reset();
    return true;
}

void ZelDevList::AttachFound(std::unique_ptr<ZelDevice> owned)
{
    ZelDevice *device = owned.get();
    if (!Admits(*device))
        return; // its handle is closed with `owned`

    device->SetRecorder(recorder);
    device->JoinSegment(SegmentFor(device->State().path));
    AppendDevice(owned.release());
    // Polled from now on, while the rest are still being attached.
    if (workersOn)
        workers.emplace_back(new PollWorker(device, wake));

    ZelCtrlsetInterface *view = AttachView(device, attaching->userInitiated);
    if (!view)
        return;
    attaching->attached.push_back(view);
    const int id = device->GetId();
    // Told lost earlier: also when the rescans in between did not find it
    // and it comes back by a later one or by hot-plug.
    const bool toldLost = awaited.erase(id) > 0;
    const std::vector<int> &lost = attaching->lost;
    if (ctrlsetCollection && (toldLost || std::find(lost.begin(), lost.end(), id) != lost.end()))
        ctrlsetCollection->TellBackgroundEvent("Controller " + IdText(id) + " found again");
}

bool ZelDevList::Admits(const ZelDevice &device)
{
    return device_settings_show_policy(device_settings_get(device.GetId())) != SHOW_IGNORE;
}

ZelCtrlsetInterface *ZelDevList::AttachView(ZelDevice *device, bool userInitiated)
{
    const int id = device->GetId();
    device_settings *settings = device_settings_get(id);
    if (device_settings_show_policy(settings) == SHOW_NEVER) {
        if (!userInitiated)
            return nullptr; // listed and connected, but without a view
        device_settings_set_show_policy(settings, SHOW_DEFAULT);
        if (!settings_save())
            settingsSaveFailed = true;
    }

    // A second controller reporting an id already listed stays without a
    // view: the view and the dialogs (which look devices up by id) keep
    // addressing the same, first device, and no device is left pointing
    // at a view that points elsewhere.
    if (FindDevice(id) != device)
        return nullptr;

    const bool modulesChanged = device->SyncFoundModules();
    if (!ctrlsetCollection)
        return nullptr; // the view collection has been detached
    // A view made before shows the old modules' lines.
    if (modulesChanged)
        ctrlsetCollection->RebuildControls(id);
    ZelCtrlsetInterface *view = ctrlsetCollection->GetCtrlset(id);
    view->SetDevice(device);
    device->SetCtrlset(view);
    view->UpdateTitle();
    return view;
}

void ZelDevList::ReportUserRescan()
{
    if (!userRescanAttached)
        return;
    userRescanAttached = false;
    if (userRescanDone)
        userRescanDone(settingsSaveFailed);
}

void ZelDevList::TellUnopenable(const UnopenableList &unopenable)
{
    if (ctrlsetCollection)
        ctrlsetCollection->TellUnopenable(unopenable);
    if (unopenableListener)
        unopenableListener(unopenable);
}

void ZelDevList::TellLost(ZelDevice *device)
{
    awaited.insert(device->GetId());
    if (ctrlsetCollection)
        ctrlsetCollection->TellBackgroundEvent("Controller " + IdText(device->GetId()) +
                                               " lost: " + device->State().failure);
}

void ZelDevList::Tick()
{
    if (stopped)
        return;
    if (!workersOn && hotplugChanged.exchange(false))
        FollowHotplug();
    if (workersOn) {
        for (auto &worker : workers) {
            ZelDevice *device = worker->Device();
            if (device->HasCtrlset() && device->IsConnected())
                worker->Request();
        }
    } else {
        ZelViewBatch batch(ctrlsetCollection);
        Cursor cursor = IterateDevices();
        while (ZelDevice *device = cursor.Next()) {
            if (device->HasCtrlset() && device->IsConnected()) {
                device->Poll();
                if (!device->IsConnected())
                    TellLost(device);
            }
        }
    }
    if (recorder)
        recorder->Tick();
    if (!RescanDue())
        return;
    if (--rescanCountdown <= 0) {
        rescanCountdown = rescanTicks;
        if (AnyLost()) {
            // The first look after a loss starts again from nothing, as the
            // user's Rescan does.
            if (ctrlsetCollection && !KeepsConnected())
                ctrlsetCollection->TellBackgroundEvent("Automatic rescan for lost controllers");
            Rescan(false);
        } else {
            // Still waiting for a controller (or for new ones): only what
            // is not held is opened.
            RescanNew();
        }
    }
}

bool ZelDevList::AnyLost() const
{
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next())
        if (!device->IsConnected())
            return true;
    return false;
}

bool ZelDevList::Awaited() const
{
    if (awaited.empty() || !ctrlsetCollection)
        return false;
    ZelCtrlsetCollection::Cursor views = ctrlsetCollection->IterateCtrlsets();
    while (ZelCtrlsetInterface *view = views.Next())
        if (awaited.count(view->GetId()) && !FindConnected(view->GetId()))
            return true;
    return false;
}

bool ZelDevList::RescanDue()
{
    return AnyLost() || Awaited();
}

void ZelDevList::SetPollRecorder(PollRecorder *r)
{
    recorder = r;
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next())
        device->SetRecorder(r);
}

ZelDevice *ZelDevList::FindConnected(int id) const
{
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next())
        if (device->GetId() == id && device->IsConnected())
            return device;
    return nullptr;
}

ZelDeviceInterface *ZelDevList::FindDevice(int id)
{
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next()) {
        if (device->GetId() == id)
            return device;
    }
    return nullptr;
}

std::shared_ptr<BusSegment> ZelDevList::SegmentFor(const std::string &path)
{
    const std::string key = segmentOf && !path.empty() ? segmentOf(path) : std::string();
    if (key.empty())
        return nullptr; // the device keeps a segment of its own
    for (auto it = segments.begin(); it != segments.end();)
        it = it->second.expired() ? segments.erase(it) : std::next(it);
    std::shared_ptr<BusSegment> segment = segments[key].lock();
    if (!segment) {
        segment = std::make_shared<BusSegment>(key);
        segments[key] = segment;
    }
    return segment;
}

void ZelDevList::QueueCommand(int id, DeviceCommand command, CommandDone done)
{
    if (!workersOn) {
        ZelDeviceCollection::QueueCommand(id, std::move(command),
                                          [this, done](const CommandResult &result) {
                                              FollowIdChanges();
                                              if (done)
                                                  done(result);
                                          });
        return;
    }
    ZelDevice *device = nullptr;
    Cursor cursor = IterateDevices();
    while (ZelDevice *listed = cursor.Next()) {
        if (listed->GetId() == id) {
            device = listed;
            break;
        }
    }
    const uint64_t ticket = nextCommandTicket++;
    waitingCommands.emplace(ticket, std::move(done));
    std::shared_ptr<CommandResults> results = commandResults;
    if (!device) {
        // Told like any other result: after the ones that finished before.
        results->Finish(ticket, CommandResult{false, ZEL_NOT_CONNECTED_TEXT});
        return;
    }
    auto run = [device, command, ticket, results] {
        CommandResult result;
        result.ok = command(*device);
        // The command's own reason: a poll applied meanwhile may have set
        // the device's since.
        if (!result.ok)
            result.failure = ZelDeviceInterface::FailureOnThisThread();
        results->Finish(ticket, std::move(result));
    };
    auto dropped = [ticket, results] {
        results->Finish(ticket, CommandResult{false, ZEL_NOT_CONNECTED_TEXT});
    };
    device->Segment()->Queue(device, std::move(run), std::move(dropped));
}

bool ZelDevList::CommandsPending() const
{
    return !waitingCommands.empty();
}

void ZelDevList::TellCommandResults()
{
    // One at a time: a result may open a message box whose event loop
    // comes back here, and the later results still go in order.
    for (;;) {
        std::pair<uint64_t, CommandResult> next;
        {
            std::lock_guard<std::mutex> lock(commandResults->mutex);
            if (commandResults->done.empty())
                return;
            next = std::move(commandResults->done.front());
            commandResults->done.erase(commandResults->done.begin());
        }
        auto waiting = waitingCommands.find(next.first);
        if (waiting == waitingCommands.end())
            continue;
        CommandDone done = std::move(waiting->second);
        waitingCommands.erase(waiting);
        FollowIdChanges();
        if (done)
            done(next.second);
    }
}

void ZelDevList::FollowIdChanges()
{
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next())
        device->FollowIdChange();
}

void ZelDevList::WhenRescanned(std::function<void()> then)
{
    if (IsRescanning())
        whenRescanned.push_back(std::move(then));
    else if (!stopped)
        then();
}

// ---- worker threads ----

void ZelDevList::StartWorkers(std::function<void()> wakeUp)
{
    if (workersOn || stopped)
        return;
    wake = std::move(wakeUp);
    {
        std::lock_guard<std::mutex> lock(commandResults->mutex);
        commandResults->wake = wake;
    }
    workersOn = true;
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next())
        workers.emplace_back(new PollWorker(device, wake));
}

void ZelDevList::StopWorkers()
{
    StopHotplug();
    if (!workersOn)
        return;
    workersOn = false;
    stopped = true;
    {
        // Results that come in from now on are not told.
        std::lock_guard<std::mutex> lock(commandResults->mutex);
        commandResults->open = false;
        commandResults->wake = nullptr;
        commandResults->done.clear();
    }
    waitingCommands.clear();
    // All threads are told first, so they end in parallel, each after at
    // most the transfer it is making.
    for (auto &worker : workers)
        worker->Stop();
    workers.clear();
    rescan.reset();
    attaching.reset(); // closes the devices not yet attached
    rescanAgain = rescanAgainByUser = rescanAgainFull = false;
    whenRescanned.clear();
}

void ZelDevList::StartRescan(bool userInitiated, bool keep)
{
    if (IsRescanning()) {
        rescanAgain = true;
        rescanAgainByUser = rescanAgainByUser || userInitiated;
        rescanAgainFull = rescanAgainFull || !keep;
        return;
    }
    rescanByUser = userInitiated;
    rescanLost = LostShownIds();

    // The devices that go leave the list now (all of them, unless the
    // connected ones stay); their views keep their titles until the rescan
    // attaches something, as after a rescan on this thread. Whether a
    // device stays is read once: its poll thread may lose it meanwhile, and
    // a device, its worker and its place in `held` must stay or go together
    // (else a worker would poll a freed device).
    DeviceVector old;
    std::set<const ZelDevice *> kept;
    std::set<std::string> held; // not opened again by the rescan
    Node *node = first;
    first = last = nullptr;
    while (node) {
        Node *next = node->next;
        node->next = nullptr;
        ZelDevice *device = node->device;
        if (keep && device->IsConnected()) {
            kept.insert(device);
            if (!device->State().path.empty())
                held.insert(device->State().path);
            (last ? last->next : first) = node;
            last = node;
        } else {
            device->UnlinkCtrlset();
            old.emplace_back(device);
            delete node;
        }
        node = next;
    }
    WorkerVector oldWorkers;
    WorkerVector keptWorkers;
    for (auto &worker : workers) {
        if (kept.count(worker->Device()))
            keptWorkers.push_back(std::move(worker));
        else
            oldWorkers.push_back(std::move(worker));
    }
    workers = std::move(keptWorkers);
    rescan.reset(
        new BackgroundRescan(std::move(oldWorkers), std::move(old), std::move(held), wake));
}

// ---- hot-plug ----

void ZelDevList::StartHotplug(const HotplugWatch::Options &options)
{
    if (hotplug || stopped)
        return;
    hotplug.reset(new HotplugWatch(options));
    // Called on the watch's thread: only flags, and wakes the views' thread.
    hotplug->Start([this] {
        hotplugChanged = true;
        if (workersOn && wake)
            wake();
    });
}

void ZelDevList::StopHotplug()
{
    if (hotplug)
        hotplug->Stop();
    hotplug.reset();
}

bool ZelDevList::FollowHotplugNow()
{
    if (workersOn || stopped || !hotplugChanged.exchange(false))
        return false;
    FollowHotplug();
    return true;
}

void ZelDevList::FollowHotplug()
{
    if (!hotplug)
        return;
    bool added = false;
    for (const HotplugChange &change : hotplug->TakeChanges()) {
        if (change.kind == HotplugChange::Kind::Added) {
            added = true;
            continue;
        }
        // Gone: its next poll fails and shows it lost, without waiting for
        // the next tick.
        Cursor cursor = IterateDevices();
        while (ZelDevice *device = cursor.Next()) {
            if (device->State().path != change.node.path || !device->IsConnected() ||
                !device->HasCtrlset())
                continue;
            if (workersOn) {
                for (auto &worker : workers)
                    if (worker->Device() == device)
                        worker->Request();
            } else {
                device->Poll();
                if (!device->IsConnected())
                    TellLost(device);
            }
        }
    }
    if (added)
        RescanNew();
}

bool ZelDevList::IsPolling() const
{
    for (const auto &worker : workers)
        if (worker->Busy())
            return true;
    return false;
}

void ZelDevList::ApplyResults()
{
    if (workersOn)
        ApplyUntil(Deadline::max());
}

bool ZelDevList::ApplyResultsFor(Clock::duration budget)
{
    return !workersOn || ApplyUntil(Clock::now() + budget);
}

bool ZelDevList::ApplyUntil(Deadline deadline)
{
    if (hotplugChanged.exchange(false))
        FollowHotplug();
    TellCommandResults();
    int done = 0;
    {
        ZelViewBatch batch(ctrlsetCollection);
        if (!ShowSnapshotsUntil(deadline, done))
            return false;
        if (rescan && rescan->Finished()) {
            std::vector<std::unique_ptr<ZelDevice>> found = rescan->TakeFound();
            const UnopenableList unopenable = rescan->TakeUnopenable();
            rescan.reset();
            TellUnopenable(unopenable);
            BeginAttach(std::move(found), rescanByUser, std::move(rescanLost));
            rescanLost.clear();
        }
        if (!attaching)
            return true;
        if (!AttachUntil(deadline, done))
            return false;
        if (rescanAgain) {
            const bool byUser = rescanAgainByUser;
            const bool keep = !rescanAgainFull;
            rescanAgain = rescanAgainByUser = rescanAgainFull = false;
            StartRescan(byUser, keep);
        }
    }
    // Last, with the views laid out: the report and the callbacks may open
    // a message box, whose event loop may call this again. What waits for a
    // rescan waits for the one that follows, too.
    ReportUserRescan();
    if (!IsRescanning())
        RunRescannedCallbacks();
    return true;
}

bool ZelDevList::ShowSnapshotsUntil(Deadline deadline, int &done)
{
    PollSnapshot snapshot;
    for (auto &worker : workers) {
        if (done > 0 && Clock::now() >= deadline)
            return false; // the rest wait in their workers, which skip a round meanwhile
        if (!worker->Take(&snapshot))
            continue;
        ZelDevice *device = worker->Device();
        device->Apply(snapshot);
        if (snapshot.lost)
            TellLost(device);
        ++done;
    }
    return true;
}

void ZelDevList::RunRescannedCallbacks()
{
    std::vector<std::function<void()>> callbacks;
    callbacks.swap(whenRescanned);
    for (auto &then : callbacks) {
        if (stopped)
            return;
        then();
    }
}
