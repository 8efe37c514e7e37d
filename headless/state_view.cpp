// The window-less view: the device's typed state kept, differences reported per poll.
#include "state_view.h"

#include "usb_port.h"
#include "zel_device.h"

// Keeps two copies of a controller's state, what the device last pushed and what the listener was
// last told, and reports how they differ. Attach links a device and marks its first poll as due;
// ShowState takes each pushed state and runs ReportDifferences, which then makes the pushed state
// the reported one. UpdateTitle handles a lost connection and leaves the reported lines and
// sensors alone. StateViews picks the view for a controller, so that one which returns is compared
// with what was reported before it left.
StateView::StateView(ZelCtrlsetCollection *collection, int deviceId, StateListener *listener)
    : ZelCtrlsetInterface(collection, deviceId), listener(listener), reportedAny(false)
{
    current.id = reported.id = deviceId;
    FillNames(current);
    reported = current;
}

void StateView::Attach(ZelDevice *dev)
{
    if (device && device != dev)
        device->ClearCtrlset();
    device = dev;
    dev->SetCtrlset(this);
    // A new connection starts from its own state (all lines off, zero
    // counters until its first poll) and tells only what differs.
    current = dev->State();
    // A device may be made on another thread, which does not read the
    // settings: its names come at its first poll, or here.
    FillNames(current);
    place = PlaceOf(current.path);
    // Only the connection flag of the reported state is set here. Its lines, counters and sensors
    // stay from before, for the first poll to be compared with.
    reported.connected = true;
    pollDue = true;
    StateChange change(StateChange::CONNECTED);
    change.text = current.path;
    Report(change);
}

void StateView::ShowState(const ControllerState &state)
{
    current = state;
    if (!state.connected) {
        UpdateTitle();
        return;
    }
    ReportDifferences();
}

void StateView::UpdateTitle()
{
    const bool connected = device && device->IsConnected();
    current.connected = connected;
    // The reported flag makes DISCONNECTED come once per loss: a second call finds it false and
    // returns, until Attach sets it again.
    if (connected || !reported.connected)
        return;
    reported.connected = false;
    Report(StateChange(StateChange::DISCONNECTED));
}

void StateView::RefreshNames()
{
    FillNames(current);
    if (SameNames(current, reported))
        return;
    // Only the names are copied. Taking over all of the current state would swallow a line or
    // sensor change that ReportDifferences has not reported yet.
    for (int line = 0; line < ZEL_LINE_COUNT; ++line)
        reported.lineNames[line] = current.lineNames[line];
    reported.name = current.name;
    for (SensorEntry &entry : reported.sensors)
        for (const SensorEntry &now : current.sensors)
            if (now.rom == entry.rom)
                entry.name = now.name;
    Report(StateChange(StateChange::NAMES));
}

void StateView::Report(const StateChange &change)
{
    if (listener)
        listener->OnStateChange(*this, change);
}

void StateView::ReportDifferences()
{
    if (pollDue) {
        // Only Attach sets this again, so each connection gives one POLLED, even when nothing else
        // differs.
        pollDue = false;
        Report(StateChange(StateChange::POLLED));
    }
    bool linesChanged = false;
    for (int line = 0; line < ZEL_LINE_COUNT; ++line)
        linesChanged = linesChanged || current.Kind(line) != reported.Kind(line);
    if (reportedAny && linesChanged)
        Report(StateChange(StateChange::MODULES));
    // New modules bring their lines' default names.
    if (reportedAny && !SameNames(current, reported))
        Report(StateChange(StateChange::NAMES));

    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        const LineKind kind = current.Kind(line);
        if (kind == LineKind::NONE)
            continue;
        // A changed kind counts as a new line even when the state is equal: an output that was OFF
        // and is now an input that is OFF still gives INPUT.
        const bool newLine = !reportedAny || reported.Kind(line) != kind;
        if (newLine || reported.lines[line] != current.lines[line]) {
            StateChange change(kind == LineKind::INPUT ? StateChange::INPUT : StateChange::OUTPUT);
            change.line = line;
            change.state = current.lines[line];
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

    // While a sensor error lasts the lists are not compared, or a failed read that leaves the list
    // empty would report every sensor as gone.
    if (current.sensorError.empty()) {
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
            // Matched by ROM code alone: a sensor with a new reading gives SENSOR above, but not
            // SENSOR_GONE here.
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
    if (current.sensorError != reported.sensorError) {
        StateChange change(StateChange::ERROR);
        change.text = current.sensorError;
        Report(change);
    }

    // Saved before the assignment overwrites them, so that the first poll without an error is
    // compared with the last good list.
    std::vector<SensorEntry> keptSensors = reported.sensors;
    reported = current;
    if (!current.sensorError.empty())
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
    // The same place is tried before any free view, so that of two controllers with one id each
    // gets its own view back. A view that still has a device is passed over in both loops.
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
