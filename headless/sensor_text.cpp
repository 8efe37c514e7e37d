// Parsing the device's 1-Wire status text back into readings.
#include "sensor_text.h"

#include <stdint.h>
#include <string.h>

namespace {

bool IsHex(const char *p, int count)
{
    for (int i = 0; i < count; ++i) {
        const char c = p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

int HexValue(const char *p, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 16 + (p[i] <= '9' ? p[i] - '0' : p[i] - 'a' + 10);
    return value;
}

const char ENTRY[] = "1w: ";
const char CRC_ERROR[] = "    temperature: CRC error";
const char TEMPERATURE[] = "    temp: (0x";

} // namespace

bool ParseSensorText(const char *text, std::vector<SensorEntry> &sensors)
{
    // Entries as the device object writes them, one per line:
    // "1w: <rom>" alone, "1w: <rom>    temperature: CRC error" or
    // "1w: <rom>    temp: (0x<raw>) <sign><degrees> C".
    std::vector<SensorEntry> found;
    const char *p = text;
    while (*p) {
        const char *end = strchr(p, '\n');
        if (!end)
            return false;
        const size_t length = static_cast<size_t>(end - p);
        if (length < 20 || strncmp(p, ENTRY, 4) != 0 || !IsHex(p + 4, 16))
            return false;
        SensorEntry reading;
        reading.rom.assign(p + 4, 16);
        const char *rest = p + 20;
        const size_t restLength = length - 20;
        if (restLength == 0) {
            reading.kind = SensorEntry::NoTemperature;
        } else if (restLength == strlen(CRC_ERROR) && strncmp(rest, CRC_ERROR, restLength) == 0) {
            reading.kind = SensorEntry::CrcError;
        } else if (restLength > strlen(TEMPERATURE) + 5 && strncmp(rest, TEMPERATURE, strlen(TEMPERATURE)) == 0 &&
                   IsHex(rest + strlen(TEMPERATURE), 4) && rest[strlen(TEMPERATURE) + 4] == ')') {
            reading.kind = SensorEntry::Temperature;
            reading.raw = static_cast<int16_t>(HexValue(rest + strlen(TEMPERATURE), 4));
        } else {
            return false;
        }
        found.push_back(reading);
        p = end + 1;
    }
    sensors.swap(found);
    return true;
}
