// The values one poll read from one controller, as plain data: what the
// history and the log record. Filled by whoever made the transfers, so it
// works the same whether a poll reads and applies in one go or in two steps.
#ifndef ZEL_MODEL_POLL_VALUES_H
#define ZEL_MODEL_POLL_VALUES_H

#include <stdint.h>

#include "zel_interfaces.h"

enum { ZEL_MAX_SENSORS = 6 };

// Raw temperature markers: not temperatures, and recorded as gaps.
enum : int16_t { ZEL_TEMP_CRC_ERROR = 0x7FFF, ZEL_TEMP_NONE = -32768 };

struct SensorReading {
    unsigned char rom[8]; // byte 0 first; byte 0 == 0 marks an empty place
    int16_t raw;          // 1/16 degree C, or one of the markers
};

struct PollValues {
    // False: the controller did not answer (it was lost); nothing else holds.
    bool connected = false;
    // Bit n: line n (0-11, the views' numbering) is on / is an input / is
    // a line the controller has whose state this firmware's line word does
    // not tell (never on in lineStates).
    uint16_t lineStates = 0;
    uint16_t inputLines = 0;
    uint16_t unknownLines = 0;
    // Bit k: counters[k] (module line k, line 4 + k) holds a value.
    uint8_t counterMask = 0;
    uint16_t counters[ZEL_MODULE_LINE_COUNT] = {};
    // False when the extra-state report could not be read or had an unknown
    // layout: the sensors are unknown for this poll.
    bool sensorsRead = false;
    int sensorCount = 0; // places filled in `sensors`, empty ones included
    SensorReading sensors[ZEL_MAX_SENSORS] = {};
};

// A ROM code as the status text shows it: byte 7 first, 16 lower-case hex
// digits. `text` holds at least 17 bytes.
void FormatRomCode(const unsigned char rom[8], char text[17]);

#endif
