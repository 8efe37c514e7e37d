// The device list: rescans the bus into devices by show policy, attaches the
// shown ones to their views, polls on every tick and rescans automatically
// while a shown device stays lost; on worker threads once they are started.
#include "zel_devlist.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "background_rescan.h"
#include "device_settings.h"
#include "poll_recorder.h"
#include "poll_worker.h"
#include "zel.h"
#include "zel_device.h"

unsigned char rescanCountdown = ZEL_RESCAN_TICKS;

namespace {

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
    const std::vector<int> lost = LostShownIds();
    // Every handle is closed before discovery opens the controllers again.
    DeleteAllDevices();
    Attach(DiscoverDevices(), userInitiated, lost);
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

void ZelDevList::Attach(std::vector<std::unique_ptr<ZelDevice>> found, bool userInitiated,
                        const std::vector<int> &lost)
{
    settingsSaveFailed = false;
    userRescanAttached = userInitiated;
    std::vector<const ZelCtrlsetInterface *> attached;
    for (auto &owned : found) {
        ZelDevice *device = owned.get();
        const int id = device->GetId();
        device_settings *settings = device_settings_get(id);
        const int policy = device_settings_show_policy(settings);
        if (policy == SHOW_IGNORE)
            continue; // its handle is closed with `found`

        device->SetRecorder(recorder);
        AppendDevice(owned.release());

        if (policy == SHOW_NEVER) {
            if (!userInitiated)
                continue; // listed and connected, but without a view
            device_settings_set_show_policy(settings, SHOW_DEFAULT);
            if (!settings_save())
                settingsSaveFailed = true;
        }

        // A second controller reporting an id already listed stays without a
        // view: the view and the dialogs (which look devices up by id) keep
        // addressing the same, first device, and no device is left pointing
        // at a view that points elsewhere.
        if (FindDevice(id) != device)
            continue;

        const bool modulesChanged = device->SyncFoundModules();
        if (!ctrlsetCollection)
            continue; // the view collection has been detached
        // A view made before shows the old modules' lines.
        if (modulesChanged)
            ctrlsetCollection->RebuildControls(id);
        ZelCtrlsetInterface *view = ctrlsetCollection->GetCtrlset(id);
        view->SetDevice(device);
        device->SetCtrlset(view);
        view->UpdateTitle();
        attached.push_back(view);
        if (std::find(lost.begin(), lost.end(), id) != lost.end())
            ctrlsetCollection->TellBackgroundEvent("Controller " + IdText(id) + " found again");
    }
    found.clear();

    if (!ctrlsetCollection)
        return;
    // Always-shown devices get a view even when absent.
    device_id_list always = {0, nullptr};
    settings_always_shown_ids(&always);
    for (int i = 0; i < always.count; ++i)
        ctrlsetCollection->GetCtrlset(always.ids[i]); // made if missing, titled below
    device_id_list_free(&always);
    // Every other view says it has no controller now, also one whose
    // controller was connected before this rescan and not found again.
    ZelCtrlsetCollection::Cursor views = ctrlsetCollection->IterateCtrlsets();
    while (ZelCtrlsetInterface *view = views.Next()) {
        if (std::find(attached.begin(), attached.end(), view) == attached.end())
            view->UpdateTitle();
    }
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
    if (rescan)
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
    rescanAgain = rescanAgainByUser = false;
    whenRescanned.clear();
}

void ZelDevList::StartRescan(bool userInitiated)
{
    if (rescan) {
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

void ZelDevList::FinishRescan()
{
    DeviceVector found = rescan->TakeFound();
    rescan.reset();
    Attach(std::move(found), rescanByUser, rescanLost);
    rescanLost.clear();
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next())
        workers.emplace_back(new PollWorker(device, wake));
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
    if (!workersOn)
        return;
    PollSnapshot snapshot;
    for (auto &worker : workers) {
        if (!worker->Take(&snapshot))
            continue;
        ZelDevice *device = worker->Device();
        device->Apply(snapshot);
        if (snapshot.lost)
            TellLost(device);
    }
    if (rescan && rescan->Finished()) {
        FinishRescan();
        if (rescanAgain) {
            const bool byUser = rescanAgainByUser;
            rescanAgain = rescanAgainByUser = false;
            StartRescan(byUser);
        }
        // Last: the report and the callbacks may open a message box, whose
        // event loop may call this again. What waits for a rescan waits for
        // the one that follows, too.
        ReportUserRescan();
        if (!rescan)
            RunRescannedCallbacks();
    }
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
