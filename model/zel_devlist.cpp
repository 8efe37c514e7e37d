// The device list: rescans the bus into devices by show policy, attaches the
// shown ones to their views, polls on every tick and rescans automatically
// while a shown device stays lost.
#include "zel_devlist.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_settings.h"
#include "poll_recorder.h"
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

ZelDevList::~ZelDevList() = default;

void ZelDevList::Rescan(bool userInitiated)
{
    // Shown devices whose controller was lost: finding one again is news.
    std::vector<int> lost;
    std::vector<const ZelCtrlsetInterface *> attached;
    Cursor before = IterateDevices();
    while (ZelDevice *device = before.Next()) {
        if (device->HasCtrlset() && !device->IsConnected())
            lost.push_back(device->GetId());
    }
    settingsSaveFailed = false;

    // Every handle is closed before discovery opens the controllers again.
    DeleteAllDevices();

    zel_found_device *found = zel_find_devices(0);
    for (zel_found_device *entry = found; entry; entry = entry->next) {
        if (entry->version == 0 || !entry->handle)
            continue;
        const int id = entry->serial_parts[2];
        device_settings *settings = device_settings_get(id);
        const int policy = device_settings_show_policy(settings);
        if (policy == SHOW_IGNORE)
            continue; // its handle is closed with the list

        ZelDevice *device = new ZelDevice(id, entry->handle);
        entry->handle = nullptr;
        device->SetRecorder(recorder);
        AppendDevice(device);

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

        const bool modulesChanged = device->SyncModules();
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
    zel_free_found_devices(found);

    if (!ctrlsetCollection)
        return;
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

void ZelDevList::Tick()
{
    bool allConnected = true;
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next()) {
        if (device->HasCtrlset() && device->IsConnected()) {
            device->Poll();
            if (!device->IsConnected() && ctrlsetCollection)
                ctrlsetCollection->TellBackgroundEvent("Controller " + IdText(device->GetId()) +
                                                       " lost: " + device->LastFailure());
        }
        if (allConnected)
            allConnected = device->IsConnected();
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
