// Names come with the typed state (the settings module's own defaults,
// "Device #1e61", "Output #0", "Input #2", where the file names none).
#include "controller_json.h"

#include "settings_utf8.h"
#include "temperature_text.h"
#include "unopenable_log.h"

namespace {

const char *KindText(SensorEntry::Kind kind)
{
    switch (kind) {
    case SensorEntry::Temperature:
        return "temperature";
    case SensorEntry::CrcError:
        return "crc_error";
    default:
        return "no_temperature";
    }
}

} // namespace

nlohmann::json ControllerJson(const std::string &key, const ControllerState &state, bool polled)
{
    nlohmann::json c;
    c["key"] = key;
    c["id"] = state.id;
    c["name"] = SettingsTextToUtf8(state.name);
    c["connected"] = state.connected;
    c["polled"] = polled;
    c["path"] = state.path;
    c["serial"] = state.serial;
    c["firmware"] = state.firmware;
    c["failure"] = state.failure;
    c["modules"] = {ModuleText(state.layout.modules[0]), ModuleText(state.layout.modules[1])};
    nlohmann::json outputs = nlohmann::json::array(), inputs = nlohmann::json::array();
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        const LineKind kind = state.Kind(line);
        if (kind != LineKind::OUTPUT && kind != LineKind::INPUT)
            continue;
        nlohmann::json l;
        l["line"] = line;
        l["name"] = SettingsTextToUtf8(state.lineNames[line]);
        l["state"] = polled ? LineStateText(state.lines[line]) : "unknown";
        if (kind == LineKind::OUTPUT) {
            outputs.push_back(l);
        } else {
            l["counter"] = state.counters[line - 4];
            inputs.push_back(l);
        }
    }
    c["outputs"] = outputs;
    c["inputs"] = inputs;
    nlohmann::json sensors = nlohmann::json::array();
    for (const SensorEntry &s : state.sensors) {
        nlohmann::json j;
        j["rom"] = s.rom;
        j["name"] = SettingsTextToUtf8(s.DisplayName());
        j["kind"] = KindText(s.kind);
        if (s.kind == SensorEntry::Temperature) {
            j["celsius"] = s.Celsius();
            j["text"] = CelsiusText(s.raw);
        }
        sensors.push_back(j);
    }
    c["sensors"] = sensors;
    c["sensorError"] = state.sensorError;
    return c;
}

nlohmann::json UnopenableJson(const UnopenableList &controllers)
{
    nlohmann::json all = nlohmann::json::array();
    for (const UnopenableController &c : controllers) {
        nlohmann::json j;
        j["node"] = c.path;
        j["id"] = c.id == -1 ? nlohmann::json(nullptr) : nlohmann::json(c.id);
        j["reason"] = c.reason;
        j["accessDenied"] = c.accessDenied;
        j["message"] = c.Message(UnopenableLog::Hint(c));
        all.push_back(j);
    }
    return all;
}
