// The window-less view: state kept per device, differences reported per poll.
#include "state_view.h"

#include "config_words.h"
#include "device_settings.h"
#include "usb_port.h"

LineKind LineKindOf(uint32_t hwConfig, int line)
{
    if (line < 0 || line >= ZEL_LINE_COUNT)
        return LineKind::NONE;
    if (line < 4)
        return LineKind::OUTPUT;
    const HardwareConfigFields fields = SplitHardwareConfig(hwConfig);
    const uint32_t kind = fields.slotKinds[(line - 4) / 4];
    if (kind == MODULE_INPUT)
        return LineKind::INPUT;
    if (kind == MODULE_OUTPUT)
        return LineKind::OUTPUT;
    return LineKind::NONE;
}

StateView::StateView(ZelCtrlsetCollection *collection, int deviceId, StateListener *listener)
    : ZelCtrlsetInterface(collection, deviceId), listener(listener), reportedAny(false),
      polled(false)
{
}

void StateView::Attach(ZelDeviceInterface *dev, uint32_t hwConfig, const std::string &where)
{
    if (device && device != dev)
        device->ClearCtrlset();
    device = dev;
    dev->SetCtrlset(this);
    path = where;
    place = PlaceOf(where);
    this->hwConfig = hwConfig;
    polled = false;
    // A new device starts from all lines off and zero counters and tells
    // only what differs from that.
    current = DeviceState();
    current.connected = true;
    for (int line = 0; line < ZEL_LINE_COUNT; ++line)
        current.kinds[line] = LineKindOf(hwConfig, line);
    reported.connected = true;
    StateChange change(StateChange::CONNECTED);
    change.text = path;
    Report(change);
}

void StateView::SetUsbStrings(const std::string &manufacturerText, const std::string &serialText)
{
    manufacturer = manufacturerText;
    serial = serialText;
}

void StateView::ShowInput(int index, bool on)
{
    if (index < 0 || index >= ZEL_MODULE_LINE_COUNT)
        return;
    current.on[index + 4] = on;
    current.kinds[index + 4] = LineKind::INPUT;
}

void StateView::ShowOutput(int line, bool on)
{
    if (line < 0 || line >= ZEL_LINE_COUNT)
        return;
    current.on[line] = on;
    if (current.kinds[line] == LineKind::NONE)
        current.kinds[line] = LineKind::OUTPUT;
}

void StateView::ShowCounter(int index, int value)
{
    if (index >= 0 && index < ZEL_MODULE_LINE_COUNT)
        current.counters[index] = value;
}

void StateView::ShowText(const char *text)
{
    std::vector<SensorEntry> sensors;
    if (ParseSensorText(text, sensors)) {
        current.sensors = sensors;
        current.error.clear();
    } else {
        current.error = text ? text : "";
    }
    polled = true;
    ReportDifferences();
}

void StateView::UpdateTitle()
{
    const bool connected = device && device->IsConnected();
    current.connected = connected;
    if (connected || !reported.connected)
        return;
    reported.connected = false;
    Report(StateChange(StateChange::DISCONNECTED));
}

void StateView::Report(const StateChange &change)
{
    if (listener)
        listener->OnStateChange(*this, change);
}

void StateView::ReportDifferences()
{
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        const LineKind kind = current.kinds[line];
        if (kind == LineKind::NONE)
            continue;
        const bool newLine = !reportedAny || reported.kinds[line] != kind;
        if (newLine || reported.on[line] != current.on[line]) {
            StateChange change(kind == LineKind::INPUT ? StateChange::INPUT : StateChange::OUTPUT);
            change.line = line;
            change.on = current.on[line];
            Report(change);
        }
        const int k = line - 4;
        if (kind == LineKind::INPUT && (newLine || reported.counters[k] != current.counters[k])) {
            StateChange change(StateChange::COUNTER);
            change.line = line;
            change.value = current.counters[k];
            Report(change);
        }
    }

    if (current.error.empty()) {
        for (const SensorEntry &now : current.sensors) {
            bool same = false;
            for (const SensorEntry &before : reported.sensors)
                same = same || (reportedAny && before == now);
            if (!same) {
                StateChange change(StateChange::SENSOR);
                change.sensor = now;
                Report(change);
            }
        }
        for (const SensorEntry &before : reported.sensors) {
            bool listed = false;
            for (const SensorEntry &now : current.sensors)
                listed = listed || now.rom == before.rom;
            if (!listed) {
                StateChange change(StateChange::SENSOR_GONE);
                change.sensor = before;
                Report(change);
            }
        }
    }
    if (current.error != reported.error) {
        StateChange change(StateChange::ERROR);
        change.text = current.error;
        Report(change);
    }

    std::vector<SensorEntry> keptSensors = reported.sensors;
    reported = current;
    if (!current.error.empty())
        reported.sensors = keptSensors; // unknown while the error lasts
    reportedAny = true;
}

StateViews::StateViews(ZelDeviceCollection *devices, StateListener *listener)
    : ZelCtrlsetCollection(devices), listener(listener)
{
}

ZelCtrlsetInterface *StateViews::GetCtrlset(int deviceId)
{
    for (StateView *view : Views())
        if (view->GetId() == deviceId)
            return view;
    return new StateView(this, deviceId, listener);
}

StateView *StateViews::ViewFor(int deviceId, const std::string &path)
{
    const std::vector<StateView *> views = Views();
    const std::string place = PlaceOf(path);
    for (StateView *view : views)
        if (view->GetId() == deviceId && view->Place() == place && !view->Device())
            return view;
    for (StateView *view : views)
        if (view->GetId() == deviceId && !view->Device())
            return view;
    return new StateView(this, deviceId, listener);
}

std::vector<StateView *> StateViews::Views() const
{
    std::vector<StateView *> views;
    Cursor cursor = IterateCtrlsets();
    while (ZelCtrlsetInterface *view = cursor.Next())
        views.push_back(static_cast<StateView *>(view));
    return views;
}
