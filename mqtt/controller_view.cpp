// The window-less view: the same notifications a panel gets, kept as data.
#include "controller_view.h"

#include <string.h>

namespace {

bool IsHex(const char *p, int count)
{
    for (int i = 0; i < count; ++i) {
        const char c = p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

int HexValue(const char *p, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 16 + (p[i] <= '9' ? p[i] - '0' : p[i] - 'a' + 10);
    return value;
}

const char ENTRY[] = "1w: ";
const char CRC_ERROR[] = "    temperature: CRC error";
const char TEMPERATURE[] = "    temp: (0x";

} // namespace

bool ParseSensorText(const char *text, std::vector<SensorReading> &sensors)
{
    // Entries as the device object writes them, one per line:
    // "1w: <rom>" alone, "1w: <rom>    temperature: CRC error" or
    // "1w: <rom>    temp: (0x<raw>) <sign><degrees> C".
    std::vector<SensorReading> found;
    const char *p = text;
    while (*p) {
        const char *end = strchr(p, '\n');
        if (!end)
            return false;
        const size_t length = static_cast<size_t>(end - p);
        if (length < 20 || strncmp(p, ENTRY, 4) != 0 || !IsHex(p + 4, 16))
            return false;
        SensorReading reading;
        reading.rom.assign(p + 4, 16);
        const char *rest = p + 20;
        const size_t restLength = length - 20;
        if (restLength == 0) {
            reading.kind = SensorReading::NoTemperature;
        } else if (restLength == strlen(CRC_ERROR) && strncmp(rest, CRC_ERROR, restLength) == 0) {
            reading.kind = SensorReading::CrcError;
        } else if (restLength > strlen(TEMPERATURE) + 5 && strncmp(rest, TEMPERATURE, strlen(TEMPERATURE)) == 0 &&
                   IsHex(rest + strlen(TEMPERATURE), 4) && rest[strlen(TEMPERATURE) + 4] == ')') {
            reading.kind = SensorReading::Temperature;
            reading.raw = static_cast<int16_t>(HexValue(rest + strlen(TEMPERATURE), 4));
        } else {
            return false;
        }
        found.push_back(reading);
        p = end + 1;
    }
    sensors.swap(found);
    return true;
}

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
    std::vector<SensorReading> readings;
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
