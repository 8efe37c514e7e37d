// `zelctl show ID`: outputs, inputs with their counters and the 1-Wire
// sensors, from one poll (the discovery's info read gives the line kinds).
#include <ostream>

#include "command_error.h"
#include "commands.h"
#include "controller_session.h"
#include "output_format.h"
#include "settings_utf8.h"

namespace {

Json ShowJson(const ControllerSession &session)
{
    const ControllerState &state = session.State();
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
        entry["on"] = LineOnJson(state.lines[line]);
        entry["state"] = LineStateText(state.lines[line]);
        if (state.Kind(line) == LineKind::OUTPUT) {
            outputs.push_back(entry);
        } else if (state.Kind(line) == LineKind::INPUT) {
            entry["counter"] = state.counters[line - 4];
            inputs.push_back(entry);
        }
    }
    json["outputs"] = outputs;
    json["inputs"] = inputs;
    Json sensors = Json::array();
    for (const SensorEntry &sensor : state.sensors) {
        sensors.push_back(SensorJson(sensor));
    }
    json["sensors"] = state.sensorError.empty() ? sensors : Json(nullptr);
    json["error"] = state.sensorError.empty() ? Json(nullptr) : Json(state.sensorError);
    return json;
}

void ShowText(std::ostream &out, const ControllerSession &session)
{
    const ControllerState &state = session.State();
    const int32_t id = session.Id();
    out << HexId(id) << "  " << Printable(DeviceName(id)) << "  " << Printable(session.Found().path)
        << '\n';
    std::vector<std::vector<std::string>> rows;
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        const LineKind kind = state.Kind(line);
        if (kind == LineKind::NONE)
            continue;
        std::vector<std::string> row = {kind == LineKind::OUTPUT ? "output" : "input",
                                        std::to_string(line), Printable(LineName(id, line)),
                                        LineStateText(state.lines[line])};
        if (kind == LineKind::INPUT)
            row.push_back("counter " + std::to_string(state.counters[line - 4]));
        rows.push_back(row);
    }
    PrintTable(out, rows);
    rows.clear();
    if (state.sensorError.empty())
        for (const SensorEntry &sensor : state.sensors)
            rows.push_back({"sensor", sensor.rom, SensorText(sensor),
                            Printable(SettingsTextToUtf8(sensor.DisplayName()))});
    PrintTable(out, rows);
    if (!state.sensorError.empty())
        out << "sensors: " << state.sensorError << '\n';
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
    if (!session.State().sensorError.empty())
        throw CommandError(ZELCTL_DEVICE_FAILED,
                           session.Label() + ": " + session.State().sensorError);
    return ZELCTL_OK;
}
