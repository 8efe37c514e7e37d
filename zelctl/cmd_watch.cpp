// `zelctl watch [ID ...]`: one line per change, from the window-less views
// of a device tracker, until the caller says stop.
#include <algorithm>
#include <ostream>

#include "commands.h"
#include "controller_session.h"
#include "device_tracker.h"
#include "output_format.h"
#include "settings_utf8.h"

namespace {

const char *EventName(StateChange::What what)
{
    switch (what) {
    case StateChange::CONNECTED:
        return "connected";
    case StateChange::DISCONNECTED:
        return "disconnected";
    case StateChange::MODULES:
        return "modules";
    case StateChange::OUTPUT:
        return "output";
    case StateChange::INPUT:
        return "input";
    case StateChange::COUNTER:
        return "counter";
    case StateChange::SENSOR:
        return "sensor";
    case StateChange::SENSOR_GONE:
        return "sensor-gone";
    case StateChange::ERROR:
        return "error";
    case StateChange::POLLED:
        return "polled";
    case StateChange::NAMES:
        return "names";
    }
    return "?";
}

// A sensor's name after two blanks, as `show` puts it in its last column.
std::string SensorNameText(const SensorEntry &sensor)
{
    return "  " + Printable(SettingsTextToUtf8(sensor.DisplayName()));
}

// Prints each change as a text line or a JSON line, flushed at once.
class ChangePrinter : public StateListener {
public:
    ChangePrinter(bool json, ZelctlIo &io) : json(json), io(io) {}

    void OnStateChange(const StateView &view, const StateChange &change) override
    {
        // watch tells what the controllers do; it does not follow the
        // settings file, and a reading is told by what it reads.
        if (change.what == StateChange::POLLED || change.what == StateChange::NAMES)
            return;
        const int32_t id = view.GetId();
        const std::string time = io.now ? io.now() : std::string();
        if (json) {
            Json line;
            line["time"] = time;
            line["id"] = IdJson(id);
            line["path"] = view.Path();
            line["event"] = EventName(change.what);
            switch (change.what) {
            case StateChange::OUTPUT:
            case StateChange::INPUT:
                line["line"] = change.line;
                line["name"] = LineName(id, change.line);
                line["on"] = LineOnJson(change.state);
                line["state"] = LineStateText(change.state);
                break;
            case StateChange::COUNTER:
                line["line"] = change.line;
                line["name"] = LineName(id, change.line);
                line["counter"] = change.value;
                break;
            case StateChange::MODULES:
                line["modules"] = {ModuleText(view.State().layout.modules[0]),
                                   ModuleText(view.State().layout.modules[1])};
                break;
            case StateChange::SENSOR:
            case StateChange::SENSOR_GONE:
                line["sensor"] = SensorJson(change.sensor);
                break;
            case StateChange::ERROR:
                line["error"] = change.text.empty() ? Json(nullptr) : Json(change.text);
                break;
            default:
                break;
            }
            io.out << JsonText(line, false) << std::endl;
            return;
        }
        std::string text = time.empty() ? "" : time + "  ";
        text += HexId(id) + "  " + EventName(change.what);
        switch (change.what) {
        case StateChange::CONNECTED:
            text += "  " + Printable(view.Path());
            break;
        case StateChange::MODULES:
            text += std::string("  ") + ModuleText(view.State().layout.modules[0]) + "  " +
                    ModuleText(view.State().layout.modules[1]);
            break;
        case StateChange::OUTPUT:
        case StateChange::INPUT:
            text += "  " + std::to_string(change.line) + "  " +
                    Printable(LineName(id, change.line)) + "  " + LineStateText(change.state);
            break;
        case StateChange::COUNTER:
            text += "  " + std::to_string(change.line) + "  " +
                    Printable(LineName(id, change.line)) + "  " + std::to_string(change.value);
            break;
        case StateChange::SENSOR:
            text += "  " + change.sensor.rom + "  " + SensorText(change.sensor) +
                    SensorNameText(change.sensor);
            break;
        case StateChange::SENSOR_GONE:
            text += "  " + change.sensor.rom + SensorNameText(change.sensor);
            break;
        case StateChange::ERROR:
            text += "  " + (change.text.empty() ? std::string("cleared") : change.text);
            break;
        default:
            break;
        }
        io.out << text << std::endl;
    }

private:
    bool json;
    ZelctlIo &io;
};

const int kHotplugStepMs = 50;

} // namespace

int WatchCommand(const std::vector<std::string> &devices, int intervalMs, bool json, ZelctlIo &io)
{
    for (const std::string &device : devices)
        CheckDeviceArgument(device);
    ChangePrinter printer(json, io);
    DeviceTracker tracker(devices, &printer);
    // Before the first rescan, so nothing plugged meanwhile is missed.
    tracker.StartHotplug(HotplugWatch::ProgramOptions());
    tracker.Rescan(false);
    while (!io.keepWatching || io.keepWatching()) {
        // In short steps, so that a plug is attached at once and not only
        // at the next tick, which may be an hour away.
        for (int left = intervalMs; io.wait && left > 0; left -= kHotplugStepMs) {
            io.wait(std::min(left, kHotplugStepMs));
            if (io.keepWatching && !io.keepWatching())
                return ZELCTL_OK;
            tracker.FollowHotplugNow();
        }
        tracker.Tick();
    }
    return ZELCTL_OK;
}
