// Report bytes to line numbers and PollValues.
#include "poll_values_fill.h"

#include <string.h>

#include "zel.h"
#include "zel_device.h"

LineBit DecodeLineBit(int bit, int32_t version, int firstCounter, int lastCounter)
{
    if (bit < 4)
        return {LineBit::OUTPUT, bit};
    if (bit < 8)
        return {LineBit::NOTHING, -1}; // bits 4-7 carry nothing
    const int k = bit - 8;
    if (k >= firstCounter && k <= lastCounter)
        return {LineBit::INPUT, k};
    return {LineBit::OUTPUT, ZelDevice::ModuleBitToLine(bit, version)};
}

void FillLinesFromState(const unsigned char *report, int32_t version, int firstCounter, int lastCounter,
                        PollValues &values)
{
    // The first half of a poll's values: the sensors stay unread until the
    // extra state of the same poll is read, so values kept from an earlier
    // poll never pass for this one's.
    values.connected = true;
    values.sensorsRead = false;
    values.sensorCount = 0;
    values.lineStates = 0;
    values.inputLines = 0;
    values.counterMask = 0;
    const int word = zel_get_u16(report + ZEL_STATE_LINES);
    for (int bit = 0; bit < 16; ++bit) {
        const LineBit what = DecodeLineBit(bit, version, firstCounter, lastCounter);
        if (what.kind == LineBit::NOTHING)
            continue;
        const int line = what.kind == LineBit::INPUT ? 4 + what.index : what.index;
        if (line < 0 || line >= ZEL_LINE_COUNT)
            continue;
        if (what.kind == LineBit::INPUT)
            values.inputLines |= static_cast<uint16_t>(1 << line);
        if ((word >> bit) & 1)
            values.lineStates |= static_cast<uint16_t>(1 << line);
    }
    for (int k = firstCounter; k <= lastCounter; ++k) {
        if (k < 0 || k >= ZEL_MODULE_LINE_COUNT)
            continue;
        values.counters[k] = zel_get_u16(report + ZEL_STATE_COUNTERS + 2 * k);
        values.counterMask |= static_cast<uint8_t>(1 << k);
    }
}

void FillSensorsFromExtra(const unsigned char *report, PollValues &values)
{
    int places, tempOffset = 0, romOffset = 0;
    switch (report[ZEL_EXTRA_LAYOUT]) {
    case 0:
        places = 4, tempOffset = ZEL_EXTRA0_TEMPS, romOffset = ZEL_EXTRA0_ROMS;
        break;
    case 1:
        places = ZEL_MAX_SENSORS, tempOffset = ZEL_EXTRA1_TEMPS, romOffset = ZEL_EXTRA1_ROMS;
        break;
    case 2:
        places = 0;
        break;
    default:
        values.sensorsRead = false;
        values.sensorCount = 0;
        return;
    }
    values.sensorsRead = true;
    values.sensorCount = places;
    for (int k = 0; k < places; ++k) {
        memcpy(values.sensors[k].rom, report + romOffset + 8 * k, 8);
        values.sensors[k].raw = static_cast<int16_t>(zel_get_u16(report + tempOffset + 2 * k));
    }
}
