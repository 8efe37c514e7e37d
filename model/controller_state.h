// One controller's state as every program reads it: connection, the lines
// it really has with their kinds and states, input counters and 1-Wire
// sensors as data. The device makes it from each poll and pushes it to its
// view; the window, zelctl, the bridge and the history all read this one
// state, so they cannot disagree, and none has to read it back from another
// program's display text.
#ifndef ZEL_MODEL_CONTROLLER_STATE_H
#define ZEL_MODEL_CONTROLLER_STATE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "line_layout.h"
#include "poll_values.h"

enum class LineState : uint8_t {
    OFF,
    ON,
    UNKNOWN // the line exists but the firmware's line word does not tell its state
};

// One place of the controller's 1-Wire list that holds a sensor.
struct SensorEntry {
    enum Kind { Temperature, NoTemperature, CrcError };
    std::string rom; // 16 lower-case hex digits, byte 7 first, as the window shows it
    Kind kind = NoTemperature;
    int raw = 0;      // 1/16 degree C, for Temperature
    std::string name; // from the settings file (its bytes); empty: none given

    // What every program calls it: its name, else its ROM code.
    const std::string &DisplayName() const { return name.empty() ? rom : name; }

    double Celsius() const { return raw / 16.0; }
    // The same sensor with the same reading (the name is not the reading).
    bool operator==(const SensorEntry &o) const
    {
        return rom == o.rom && kind == o.kind && (kind != Temperature || raw == o.raw);
    }
    bool operator!=(const SensorEntry &o) const { return !(*this == o); }
};

// The compiler's own copy of the array members uses reserved names:
// NOLINTNEXTLINE(bugprone-reserved-identifier)
struct ControllerState {
    int id = 0;
    std::string path;         // hidapi's connection path; empty when not known
    std::string serial;       // the USB serial number string; empty when not known
    std::string manufacturer; // the USB manufacturer string; empty when not known
    // The names the settings file gives the controller and its lines (its
    // bytes; the settings' defaults, "Device #1e61", "Output #0", where it
    // names none). Filled where the state is made from a poll (on the
    // views' thread, which alone reads the settings), so that no program
    // reads the settings for them.
    std::string name;
    std::string lineNames[ZEL_LINE_COUNT];
    bool connected = false;
    // Whether a poll has been applied since the controller was attached:
    // until then line states, counters and sensors are not read yet.
    bool polled = false;
    // Why a transfer of the last poll failed; empty when none did.
    std::string failure;
    int32_t firmware = 0; // 0: not known
    uint32_t hwConfig = 0;
    LineLayout layout; // from hwConfig and firmware
    LineState lines[ZEL_LINE_COUNT] = {};
    int counters[ZEL_MODULE_LINE_COUNT] = {}; // input line 4 + k has counters[k]
    // The places with a sensor, in the controller's order; unknown while
    // `sensorError` is set.
    std::vector<SensorEntry> sensors;
    // Why the sensors of the last poll are unknown ("Error getting extra
    // state", "Extra state version unknown"); empty when they were read.
    std::string sensorError;

    LineKind Kind(int line) const { return layout.Kind(line); }
    bool IsOn(int line) const { return LineLayout::Valid(line) && lines[line] == LineState::ON; }
};

// "on", "off" or "unknown".
const char *LineStateText(LineState state);

// The lines, counters and sensors of one poll's values into `state`, under
// the layout `state` holds, with the names the settings give them now.
void ApplyPollValues(const PollValues &values, ControllerState &state);

// The controller's, its lines' and its sensors' names from the settings as
// they are now.
void FillNames(ControllerState &state);
// Whether two states carry the same names.
bool SameNames(const ControllerState &a, const ControllerState &b);

// One sensor place of a poll as the typed entry (no name).
SensorEntry SensorEntryOf(const SensorReading &reading);

#endif
