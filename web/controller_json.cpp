// Names come from the settings file at each call (the settings module's
// own defaults: "Device #1e61", "Output #0", "Input #2").
#include "controller_json.h"

#include "device_settings.h"
#include "settings_utf8.h"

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

std::string SensorNameText(int id, const std::string &rom)
{
    const std::string name = device_settings_sensor_name(device_settings_get(id), rom.c_str());
    return name.empty() ? "Sensor " + rom : SettingsTextToUtf8(name);
}

nlohmann::json ControllerJson(const std::string &key, const ControllerState &state, bool polled)
{
    device_settings *settings = device_settings_get(state.id);
    nlohmann::json c;
    c["key"] = key;
    c["id"] = state.id;
    c["name"] = SettingsTextToUtf8(device_settings_name(settings));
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
        l["name"] = SettingsTextToUtf8(device_settings_line_name(settings, line));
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
        j["name"] = SensorNameText(state.id, s.rom);
        j["kind"] = KindText(s.kind);
        if (s.kind == SensorEntry::Temperature)
            j["celsius"] = s.Celsius();
        sensors.push_back(j);
    }
    c["sensors"] = sensors;
    c["sensorError"] = state.sensorError;
    return c;
}
