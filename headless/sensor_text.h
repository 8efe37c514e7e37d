// Reads back the 1-Wire status text that a device hands its view after each
// poll: one entry per sensor, "1w: " and the ROM code in 16 hex digits (byte
// 7 first), then a line feed (no temperature), "    temperature: CRC
// error\n", or "    temp: (0xHHHH) ..." with the raw 1/16 degree value.
#ifndef ZEL_HEADLESS_SENSOR_TEXT_H
#define ZEL_HEADLESS_SENSOR_TEXT_H

#include <string>
#include <vector>

struct SensorReading {
    enum Status { TEMPERATURE, NO_TEMPERATURE, CRC_ERROR };
    std::string rom; // 16 lower-case hex digits, as the window shows them
    Status status = NO_TEMPERATURE;
    int raw = 0;     // 1/16 degree Celsius; meaningful for TEMPERATURE only

    double Celsius() const { return raw / 16.0; }
    bool operator==(const SensorReading &o) const
    {
        return rom == o.rom && status == o.status && (status != TEMPERATURE || raw == o.raw);
    }
    bool operator!=(const SensorReading &o) const { return !(*this == o); }
};

// False when the text is not a sensor list (one of the device's error texts);
// an empty text is an empty list.
bool ParseSensorText(const char *text, std::vector<SensorReading> *sensors);

#endif
