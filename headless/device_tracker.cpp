// Following controllers across unplugging: keep what is connected, add what
// came, drop what was lost.
#include "device_tracker.h"

#include "found_controllers.h"
#include "zel_device.h"
#include "zel_devlist.h"

DeviceTracker::DeviceTracker(const std::vector<std::string> &chosen, StateListener *listener)
    : chosen(chosen), views(new StateViews(this, listener)), rescanTicks(ZEL_RESCAN_TICKS),
      ticksToRescan(ZEL_RESCAN_TICKS)
{
    SetCtrlsetCollection(views);
}

DeviceTracker::~DeviceTracker()
{
    DeleteAllDevices();
    delete views;
}

namespace {

bool Names(const std::string &argument, int id, const std::string &path)
{
    int32_t wanted;
    return argument == path || (ParseDeviceId(argument, &wanted) && wanted == id);
}

} // namespace

bool DeviceTracker::Chosen(int id, const std::string &path) const
{
    if (chosen.empty())
        return true;
    for (const std::string &argument : chosen)
        if (Names(argument, id, path))
            return true;
    return false;
}

void DeviceTracker::DeleteLostDevices()
{
    Node *kept = nullptr;
    Node *keptLast = nullptr;
    Node *node = first;
    first = last = nullptr;
    while (node) {
        Node *next = node->next;
        node->next = nullptr;
        if (node->device->IsConnected()) {
            (keptLast ? keptLast->next : kept) = node;
            keptLast = node;
        } else {
            delete node->device;
            delete node;
        }
        node = next;
    }
    first = kept;
    last = keptLast;
}

void DeviceTracker::Rescan(bool)
{
    DeleteLostDevices();
    UnopenableList unopenable;
    std::vector<FoundController> found = FindControllers(unopenableListener ? &unopenable : nullptr);
    if (unopenableListener)
        unopenableListener(unopenable);
    for (FoundController &controller : found) {
        if (!controller.Ready() || !Chosen(controller.id, controller.path) || (skip && skip(controller.id)))
            continue;
        bool tracked = false;
        for (StateView *view : views->Views())
            tracked = tracked || (view->Device() && view->Path() == controller.path);
        if (tracked)
            continue; // this second handle closes with `found`
        ZelDevice::NoteSeenModules(controller.id, controller.hwConfig);
        ZelDevice *device =
            new ZelDevice(controller.id, controller.handle.release(), controller.hwConfig);
        device->SetOrigin(controller.path, controller.serial, controller.manufacturer);
        AppendDevice(device);
        views->ViewFor(controller.id, controller.path)->Attach(device);
    }
    ticksToRescan = rescanTicks;
}

bool DeviceTracker::RescanDue() const
{
    if (chosen.empty() && followNew)
        return true; // a controller plugged in later is followed as well
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next())
        if (!device->IsConnected())
            return true;
    const std::vector<StateView *> all = views->Views();
    for (const std::string &argument : chosen) {
        bool present = false;
        for (const StateView *view : all)
            present = present || (view->State().connected && Names(argument, view->GetId(), view->Path()));
        if (!present)
            return true;
    }
    return false;
}

void DeviceTracker::Tick()
{
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next())
        if (device->HasCtrlset())
            device->Poll();
    if (RescanDue() && --ticksToRescan <= 0)
        Rescan(false);
}

ZelDeviceInterface *DeviceTracker::FindDevice(int id)
{
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next())
        if (device->GetId() == id)
            return device;
    return nullptr;
}
