// History names from the device settings.
#include "history_names.h"

#include <string.h>

#include "device_settings.h"

// Collects sensor and line names from the device's settings and decides which lines get a column
// or series. The second overload unpacks a DeviceHistory into the arguments of the first, which
// does the work; without a history only the base lines and the lines of modules declared in the
// settings are left.
HistoryNames SettingsHistoryNames(int deviceId, int sensorCount, const unsigned char (*roms)[8],
                                  uint16_t inputLines, uint16_t unknownLines)
{
    HistoryNames names;
    device_settings *settings = device_settings_get(deviceId);
    names.sensorCount = sensorCount < ZEL_MAX_SENSORS ? sensorCount : ZEL_MAX_SENSORS;
    for (int s = 0; s < names.sensorCount; ++s) {
        char rom[17];
        FormatRomCode(roms[s], rom);
        const char *name = device_settings_sensor_name(settings, rom);
        // An empty name falls back to the ROM code, so the column still has a heading.
        names.sensors[s] = *name ? name : rom;
    }
    names.lineMask = static_cast<uint16_t>(0x00F | (inputLines & 0x0FF0));
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        const int kind = device_settings_line_kind(settings, line);
        if (line >= 4 && (kind == MODULE_INPUT || kind == MODULE_OUTPUT))
            names.lineMask |= static_cast<uint16_t>(1 << line);
        names.lines[line] = device_settings_line_name(settings, line);
    }
    // A line whose state the firmware does not report has no series.
    names.lineMask &= static_cast<uint16_t>(~unknownLines);
    return names;
}

HistoryNames SettingsHistoryNames(int deviceId, const DeviceHistory *history)
{
    unsigned char roms[ZEL_MAX_SENSORS][8] = {};
    int count = 0;
    uint16_t inputs = 0, unknown = 0;
    if (history) {
        count = history->SensorCount();
        for (int s = 0; s < count; ++s)
            memcpy(roms[s], history->SensorRom(s), 8);
        inputs = history->InputLines();
        unknown = history->UnknownLines();
    }
    return SettingsHistoryNames(deviceId, count, roms, inputs, unknown);
}
