// Report bytes to line states, counters and sensors.
#include "poll_values_fill.h"

#include <string.h>

#include "zel.h"

void FillLinesFromState(const unsigned char *report, const LineLayout &layout, PollValues &values)
{
    // The first half of a poll's values: the sensors stay unread until the
    // extra state of the same poll is read, so values kept from an earlier
    // poll never pass for this one's.
    values.connected = true;
    values.sensorsRead = false;
    values.sensorCount = 0;
    values.lineStates = 0;
    values.inputLines = 0;
    values.unknownLines = 0;
    values.counterMask = 0;
    const int word = zel_get_u16(report + ZEL_STATE_LINES);
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        const LineLayout::Line &l = layout.lines[line];
        if (l.kind == LineKind::NONE)
            continue;
        const uint16_t mask = static_cast<uint16_t>(1 << line);
        if (l.kind == LineKind::INPUT) {
            values.inputLines |= mask;
            const int k = line - 4;
            values.counters[k] = zel_get_u16(report + ZEL_STATE_COUNTERS + 2 * k);
            values.counterMask |= static_cast<uint8_t>(1 << k);
        }
        if (l.bit < 0)
            values.unknownLines |= mask;
        else if ((word >> l.bit) & 1)
            values.lineStates |= mask;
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
