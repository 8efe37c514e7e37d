// Reads back the 1-Wire status text that a device hands its view after each
// poll: one entry per sensor, "1w: " and the ROM code in 16 hex digits (byte
// 7 first), then a line feed (no temperature), "    temperature: CRC
// error\n", or "    temp: (0xHHHH) ..." with the raw 1/16 degree value.
// Shared by the window-less views (zelctl's and the MQTT bridge's).
#ifndef ZEL_HEADLESS_SENSOR_TEXT_H
#define ZEL_HEADLESS_SENSOR_TEXT_H

#include <string>
#include <vector>

// One sensor's entry of the status text.
struct SensorEntry {
    enum Kind { Temperature, NoTemperature, CrcError };
    std::string rom; // 16 lower-case hex digits, byte 7 first, as the status text has it
    Kind kind = NoTemperature;
    int raw = 0;     // 1/16 degree C, for Temperature

    double Celsius() const { return raw / 16.0; }
    bool operator==(const SensorEntry &o) const
    {
        return rom == o.rom && kind == o.kind && (kind != Temperature || raw == o.raw);
    }
    bool operator!=(const SensorEntry &o) const { return !(*this == o); }
};

// The sensor entries of a status text; false for any other text (the
// "Error getting extra state" kind). An empty text is an empty list.
bool ParseSensorText(const char *text, std::vector<SensorEntry> &sensors);

#endif
