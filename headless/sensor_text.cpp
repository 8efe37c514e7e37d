// Parsing the device's 1-Wire status text back into readings.
#include "sensor_text.h"

#include <stdint.h>
#include <string.h>

namespace {

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

int HexValue(char c)
{
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

bool StartsWith(const char *p, const char *prefix)
{
    return strncmp(p, prefix, strlen(prefix)) == 0;
}

} // namespace

bool ParseSensorText(const char *text, std::vector<SensorReading> *sensors)
{
    sensors->clear();
    const char *p = text ? text : "";
    while (*p) {
        if (!StartsWith(p, "1w: "))
            return false;
        p += 4;
        SensorReading reading;
        for (int i = 0; i < 16; ++i, ++p) {
            if (!IsHex(*p))
                return false;
            reading.rom += *p;
        }
        if (*p == '\n') {
            reading.status = SensorReading::NO_TEMPERATURE;
        } else if (StartsWith(p, "    temperature: CRC error\n")) {
            reading.status = SensorReading::CRC_ERROR;
            p += strlen("    temperature: CRC error");
        } else if (StartsWith(p, "    temp: (0x")) {
            p += strlen("    temp: (0x");
            unsigned raw = 0;
            for (int i = 0; i < 4; ++i, ++p) {
                if (!IsHex(*p))
                    return false;
                raw = raw * 16 + static_cast<unsigned>(HexValue(*p));
            }
            reading.status = SensorReading::TEMPERATURE;
            reading.raw = static_cast<int16_t>(raw);
            p = strchr(p, '\n');
            if (!p)
                return false;
        } else {
            return false;
        }
        ++p; // the line feed
        sensors->push_back(reading);
    }
    return true;
}
