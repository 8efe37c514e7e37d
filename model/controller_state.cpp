// A poll's values into the typed state.
#include "controller_state.h"

#include "device_settings.h"

// Turns the raw masks and arrays of a poll into a controller's typed state and adds the names from
// the settings. ApplyPollValues needs the state's layout and id set beforehand: the layout decides
// which lines exist, the id finds the settings. It leaves the connection, polled and failure
// fields to its caller. FillNames can also run alone to refresh the names, and SameNames tells
// whether two states differ in them.
const char *LineStateText(LineState state)
{
    switch (state) {
    case LineState::ON:
        return "on";
    case LineState::OFF:
        return "off";
    case LineState::UNKNOWN:
        break;
    }
    // Reached for UNKNOWN and for a value outside the enum.
    return "unknown";
}

SensorEntry SensorEntryOf(const SensorReading &reading)
{
    SensorEntry entry;
    // Room for 16 hex digits and the ending zero.
    char rom[17];
    FormatRomCode(reading.rom, rom);
    entry.rom = rom;
    // These two raw values are markers, not temperatures, so they set the kind and leave `raw` at
    // 0.
    if (reading.raw == ZEL_TEMP_NONE) {
        entry.kind = SensorEntry::NoTemperature;
    } else if (reading.raw == ZEL_TEMP_CRC_ERROR) {
        entry.kind = SensorEntry::CrcError;
    } else {
        entry.kind = SensorEntry::Temperature;
        entry.raw = reading.raw;
    }
    return entry;
}

void ApplyPollValues(const PollValues &values, ControllerState &state)
{
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        const uint16_t mask = static_cast<uint16_t>(1 << line);
        if (state.layout.Kind(line) == LineKind::NONE)
            state.lines[line] = LineState::OFF;
        else if (values.unknownLines & mask)
            state.lines[line] = LineState::UNKNOWN;
        else
            state.lines[line] = (values.lineStates & mask) ? LineState::ON : LineState::OFF;
    }
    // A counter whose mask bit is clear becomes 0 and does not keep its earlier value.
    for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k)
        state.counters[k] = (values.counterMask & (1 << k)) ? values.counters[k] : 0;
    // A poll that did not read the sensors leaves the old list, so it may be older than the lines
    // beside it.
    if (values.sensorsRead) {
        state.sensors.clear();
        for (int s = 0; s < values.sensorCount; ++s) {
            if (values.sensors[s].rom[0] != 0) // else an empty place
                state.sensors.push_back(SensorEntryOf(values.sensors[s]));
        }
        state.sensorError.clear();
    } // else the caller sets why; the last sensors stay as they were
    // Comes last because rebuilt sensor entries have no name until they are looked up by ROM code.
    FillNames(state);
}

void FillNames(ControllerState &state)
{
    device_settings *settings = device_settings_get(state.id);
    state.name = device_settings_name(settings);
    for (int line = 0; line < ZEL_LINE_COUNT; ++line)
        state.lineNames[line] = device_settings_line_name(settings, line);
    for (SensorEntry &entry : state.sensors)
        entry.name = device_settings_sensor_name(settings, entry.rom.c_str());
}

bool SameNames(const ControllerState &a, const ControllerState &b)
{
    // Names are compared by content, the cheapest check first; the sensor lists may differ in
    // order.
    if (a.name != b.name)
        return false;
    for (int line = 0; line < ZEL_LINE_COUNT; ++line)
        if (a.lineNames[line] != b.lineNames[line])
            return false;
    // A sensor that comes or goes is a change of the sensors, not of a name.
    for (const SensorEntry &x : a.sensors)
        for (const SensorEntry &y : b.sensors)
            if (x.rom == y.rom && x.name != y.name)
                return false;
    return true;
}
