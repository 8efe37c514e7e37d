// The window-less view: the same notifications a panel gets, kept as data.
#include "controller_view.h"

#include <string.h>

ControllerView::ControllerView(ZelCtrlsetCollection *collection, int deviceId)
    : ZelCtrlsetInterface(collection, deviceId)
{
    ForgetState();
}

void ControllerView::ForgetState()
{
    changed = true;
    polled = false;
    for (bool &on : outputs)
        on = false;
    for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k) {
        inputs[k] = false;
        counters[k] = 0;
    }
    sensorsRead = false;
}

void ControllerView::ShowInput(int index, bool on)
{
    if (index >= 0 && index < ZEL_MODULE_LINE_COUNT)
        inputs[index] = on;
    changed = true;
}

void ControllerView::ShowOutput(int line, bool on)
{
    if (line >= 0 && line < ZEL_LINE_COUNT)
        outputs[line] = on;
    changed = true;
}

void ControllerView::ShowCounter(int index, int value)
{
    if (index >= 0 && index < ZEL_MODULE_LINE_COUNT)
        counters[index] = value;
    changed = true;
}

void ControllerView::ShowText(const char *text)
{
    // Every poll that read the state report ends here, with the sensors or
    // with the reason they could not be read.
    if (!polled || statusText != text)
        changed = true;
    polled = true;
    statusText = text;
    std::vector<SensorEntry> readings;
    sensorsRead = ParseSensorText(text, readings);
    if (sensorsRead)
        sensors.swap(readings);
}

void ControllerView::UpdateTitle()
{
    // A rescan attaches a new device object, which starts from all lines off
    // and counters 0 and reports only what differs: start from the same.
    // Without a device the last state stays for whoever still asks.
    if (device) {
        ForgetState();
        ++attachments;
    }
    changed = true;
}

ZelCtrlsetInterface *ControllerViews::GetCtrlset(int deviceId)
{
    if (ControllerView *view = Find(deviceId))
        return view;
    return new ControllerView(this, deviceId); // registers itself; the collection deletes it
}

ControllerView *ControllerViews::Find(int deviceId) const
{
    Cursor cursor = IterateCtrlsets();
    while (ZelCtrlsetInterface *view = cursor.Next())
        if (view->GetId() == deviceId)
            return static_cast<ControllerView *>(view);
    return nullptr;
}
