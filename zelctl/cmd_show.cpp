// `zelctl show ID`: outputs, inputs with their counters and the 1-Wire
// sensors, from one poll (the discovery's info read gives the line kinds).
#include <ostream>

#include "device_settings.h"

#include "command_error.h"
#include "commands.h"
#include "controller_session.h"
#include "output_format.h"

namespace {

// The name the settings give a sensor ("Sensor:<rom code>"), "" for none.
std::string SensorName(int32_t id, const SensorEntry &sensor)
{
    return device_settings_sensor_name(device_settings_get(id), sensor.rom.c_str());
}

Json ShowJson(const ControllerSession &session)
{
    const DeviceState &state = session.State();
    const int32_t id = session.Id();
    Json json;
    json["id"] = IdJson(id);
    json["name"] = DeviceName(id);
    json["path"] = session.Found().path;
    Json outputs = Json::array();
    Json inputs = Json::array();
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        Json entry;
        entry["line"] = line;
        entry["name"] = LineName(id, line);
        entry["on"] = state.on[line];
        if (state.kinds[line] == LineKind::OUTPUT) {
            outputs.push_back(entry);
        } else if (state.kinds[line] == LineKind::INPUT) {
            entry["counter"] = state.counters[line - 4];
            inputs.push_back(entry);
        }
    }
    json["outputs"] = outputs;
    json["inputs"] = inputs;
    Json sensors = Json::array();
    for (const SensorEntry &sensor : state.sensors) {
        Json entry = SensorJson(sensor);
        entry["name"] = SensorName(id, sensor);
        sensors.push_back(entry);
    }
    json["sensors"] = state.error.empty() ? sensors : Json(nullptr);
    json["error"] = state.error.empty() ? Json(nullptr) : Json(state.error);
    return json;
}

void ShowText(std::ostream &out, const ControllerSession &session)
{
    const DeviceState &state = session.State();
    const int32_t id = session.Id();
    out << HexId(id) << "  " << Printable(DeviceName(id)) << "  " << Printable(session.Found().path)
        << '\n';
    std::vector<std::vector<std::string>> rows;
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        const LineKind kind = state.kinds[line];
        if (kind == LineKind::NONE)
            continue;
        std::vector<std::string> row = {kind == LineKind::OUTPUT ? "output" : "input",
                                        std::to_string(line), Printable(LineName(id, line)),
                                        state.on[line] ? "on" : "off"};
        if (kind == LineKind::INPUT)
            row.push_back("counter " + std::to_string(state.counters[line - 4]));
        rows.push_back(row);
    }
    PrintTable(out, rows);
    rows.clear();
    if (state.error.empty())
        for (const SensorEntry &sensor : state.sensors)
            rows.push_back({"sensor", sensor.rom, SensorText(sensor), Printable(SensorName(id, sensor))});
    PrintTable(out, rows);
    if (!state.error.empty())
        out << "sensors: " << state.error << '\n';
}

} // namespace

int ShowCommand(const std::string &device, bool json, ZelctlIo &io)
{
    ControllerSession session(device);
    session.Poll();
    if (json)
        io.out << JsonText(ShowJson(session), true) << '\n';
    else
        ShowText(io.out, session);
    if (!session.State().error.empty())
        throw CommandError(ZELCTL_DEVICE_FAILED,
                           session.Label() + ": " + session.State().error);
    return ZELCTL_OK;
}
