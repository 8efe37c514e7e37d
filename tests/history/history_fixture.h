// Snapshots and times for the history tests.
#ifndef ZEL_TESTS_HISTORY_FIXTURE_H
#define ZEL_TESTS_HISTORY_FIXTURE_H

#include <string.h>

#include <initializer_list>

#include "poll_values.h"

// 2026-12-17T00:00:00Z
constexpr int64_t kDay0Ms = 1797465600000LL;
constexpr int64_t kPollMs = 200;

inline SensorReading Reading(unsigned char serial, int16_t raw)
{
    SensorReading r;
    const unsigned char rom[8] = {0x28, 0xff, 0x4a, 0x1b, 0x63, 0x16, serial, 0x9e};
    memcpy(r.rom, rom, 8);
    r.raw = raw;
    return r;
}

inline PollValues Poll(uint16_t lines, std::initializer_list<SensorReading> sensors = {})
{
    PollValues p;
    p.connected = true;
    p.lineStates = lines;
    p.inputLines = 0x0F0; // slot 0 holds inputs
    p.sensorsRead = true;
    for (const SensorReading &r : sensors)
        p.sensors[p.sensorCount++] = r;
    return p;
}

inline PollValues Lost()
{
    return PollValues();
}

#endif
