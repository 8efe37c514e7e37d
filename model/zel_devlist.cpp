// The device list: rescans the bus into devices by show policy, attaches the
// shown ones to their views, polls on every tick and rescans automatically
// while a shown device stays lost; on worker threads once they are started.
#include "zel_devlist.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "background_rescan.h"
#include "device_settings.h"
#include "poll_recorder.h"
#include "poll_worker.h"
#include "zel.h"
#include "zel_device.h"

unsigned char rescanCountdown = ZEL_RESCAN_TICKS;

struct ZelDevList::Attaching {
    std::vector<std::unique_ptr<ZelDevice>> found;
    size_t nextFound = 0;
    bool userInitiated = false;
    std::vector<int> lost;
    std::vector<const ZelCtrlsetInterface *> attached;
    std::vector<int> alwaysShown;
    size_t nextAlwaysShown = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

std::string IdText(int id)
{
    char text[16];
    snprintf(text, sizeof text, "[%04x]", static_cast<unsigned>(id));
    return text;
}

} // namespace

ZelDevList::ZelDevList() = default;

ZelDevList::~ZelDevList()
{
    StopWorkers();
}

void ZelDevList::Rescan(bool userInitiated)
{
    if (workersOn) {
        StartRescan(userInitiated);
        return;
    }
    if (stopped)
        return;
    std::vector<int> lost = LostShownIds();
    // Every handle is closed before discovery opens the controllers again.
    DeleteAllDevices();
    UnopenableList unopenable;
    BeginAttach(DiscoverDevices(&unopenable), userInitiated, std::move(lost));
    if (ctrlsetCollection)
        ctrlsetCollection->TellUnopenable(unopenable);
    int done = 0;
    AttachUntil(Deadline::max(), done);
    ReportUserRescan();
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
            ctrlsetCollection->GetCtrlset(a.alwaysShown[a.nextAlwaysShown++]); // made if missing, titled below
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
    const int id = device->GetId();
    device_settings *settings = device_settings_get(id);
    const int policy = device_settings_show_policy(settings);
    if (policy == SHOW_IGNORE)
        return; // its handle is closed with `owned`

    device->SetRecorder(recorder);
    AppendDevice(owned.release());
    // Polled from now on, while the rest are still being attached.
    if (workersOn)
        workers.emplace_back(new PollWorker(device, wake));

    if (policy == SHOW_NEVER) {
        if (!attaching->userInitiated)
            return; // listed and connected, but without a view
        device_settings_set_show_policy(settings, SHOW_DEFAULT);
        if (!settings_save())
            settingsSaveFailed = true;
    }

    // A second controller reporting an id already listed stays without a
    // view: the view and the dialogs (which look devices up by id) keep
    // addressing the same, first device, and no device is left pointing
    // at a view that points elsewhere.
    if (FindDevice(id) != device)
        return;

    const bool modulesChanged = device->SyncFoundModules();
    if (!ctrlsetCollection)
        return; // the view collection has been detached
    // A view made before shows the old modules' lines.
    if (modulesChanged)
        ctrlsetCollection->RebuildControls(id);
    ZelCtrlsetInterface *view = ctrlsetCollection->GetCtrlset(id);
    view->SetDevice(device);
    device->SetCtrlset(view);
    view->UpdateTitle();
    attaching->attached.push_back(view);
    const std::vector<int> &lost = attaching->lost;
    if (std::find(lost.begin(), lost.end(), id) != lost.end())
        ctrlsetCollection->TellBackgroundEvent("Controller " + IdText(id) + " found again");
}

void ZelDevList::ReportUserRescan()
{
    if (!userRescanAttached)
        return;
    userRescanAttached = false;
    if (userRescanDone)
        userRescanDone(settingsSaveFailed);
}

void ZelDevList::TellLost(ZelDevice *device)
{
    if (ctrlsetCollection)
        ctrlsetCollection->TellBackgroundEvent("Controller " + IdText(device->GetId()) + " lost: " +
                                               device->LastFailure());
}

void ZelDevList::Tick()
{
    if (stopped)
        return;
    bool allConnected = true;
    if (workersOn) {
        for (auto &worker : workers) {
            ZelDevice *device = worker->Device();
            if (device->HasCtrlset() && device->IsConnected())
                worker->Request();
            if (allConnected)
                allConnected = device->IsConnected();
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
            if (allConnected)
                allConnected = device->IsConnected();
        }
    }
    if (recorder)
        recorder->Tick();
    if (allConnected)
        return;
    if (--rescanCountdown == 0) {
        if (ctrlsetCollection)
            ctrlsetCollection->TellBackgroundEvent("Automatic rescan for lost controllers");
        Rescan(false);
        rescanCountdown = ZEL_RESCAN_TICKS;
    }
}

void ZelDevList::SetPollRecorder(PollRecorder *r)
{
    recorder = r;
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next())
        device->SetRecorder(r);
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
    workersOn = true;
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next())
        workers.emplace_back(new PollWorker(device, wake));
}

void ZelDevList::StopWorkers()
{
    if (!workersOn)
        return;
    workersOn = false;
    stopped = true;
    // All threads are told first, so they end in parallel, each after at
    // most the transfer it is making.
    for (auto &worker : workers)
        worker->Stop();
    workers.clear();
    rescan.reset();
    attaching.reset(); // closes the devices not yet attached
    rescanAgain = rescanAgainByUser = false;
    whenRescanned.clear();
}

void ZelDevList::StartRescan(bool userInitiated)
{
    if (IsRescanning()) {
        rescanAgain = true;
        rescanAgainByUser = rescanAgainByUser || userInitiated;
        return;
    }
    rescanByUser = userInitiated;
    rescanLost = LostShownIds();

    // The devices leave the list now; their views keep their titles until
    // the rescan attaches something, as after a rescan on this thread.
    DeviceVector old;
    Node *node = first;
    first = last = nullptr;
    while (node) {
        Node *next = node->next;
        ZelDevice *device = node->device;
        device->UnlinkCtrlset();
        old.emplace_back(device);
        delete node;
        node = next;
    }
    rescan.reset(new BackgroundRescan(std::move(workers), std::move(old), wake));
    workers.clear();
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
    int done = 0;
    {
        ZelViewBatch batch(ctrlsetCollection);
        if (!ShowSnapshotsUntil(deadline, done))
            return false;
        if (rescan && rescan->Finished()) {
            std::vector<std::unique_ptr<ZelDevice>> found = rescan->TakeFound();
            const UnopenableList unopenable = rescan->TakeUnopenable();
            rescan.reset();
            if (ctrlsetCollection)
                ctrlsetCollection->TellUnopenable(unopenable);
            BeginAttach(std::move(found), rescanByUser, std::move(rescanLost));
            rescanLost.clear();
        }
        if (!attaching)
            return true;
        if (!AttachUntil(deadline, done))
            return false;
        if (rescanAgain) {
            const bool byUser = rescanAgainByUser;
            rescanAgain = rescanAgainByUser = false;
            StartRescan(byUser);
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
