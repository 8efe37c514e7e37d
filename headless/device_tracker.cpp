// The window-less programs' rules for the one device collection.
#include "device_tracker.h"

#include "found_controllers.h"
#include "zel_device.h"

DeviceTracker::DeviceTracker(const std::vector<std::string> &chosen, StateListener *listener)
    : chosen(chosen), views(new StateViews(this, listener))
{
    SetCtrlsetCollection(views);
}

DeviceTracker::~DeviceTracker()
{
    StopHotplug();
    StopWorkers();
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

bool DeviceTracker::Admits(const ZelDevice &device)
{
    return Chosen(device.GetId(), device.State().path) && !(skip && skip(device.GetId()));
}

ZelCtrlsetInterface *DeviceTracker::AttachView(ZelDevice *device, bool)
{
    const ControllerState &state = device->State();
    ZelDevice::NoteSeenModules(device->GetId(), state.hwConfig);
    StateView *view = views->ViewFor(device->GetId(), state.path);
    view->Attach(device);
    return view;
}

bool DeviceTracker::RescanDue()
{
    if (chosen.empty() && followNew)
        return true; // a controller plugged in later is followed as well
    if (AnyLost())
        return true;
    const std::vector<StateView *> all = views->Views();
    for (const std::string &argument : chosen) {
        bool present = false;
        for (const StateView *view : all)
            present = present ||
                      (view->State().connected && Names(argument, view->GetId(), view->Path()));
        if (!present)
            return true;
    }
    return false;
}
