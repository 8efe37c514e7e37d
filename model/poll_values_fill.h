// The one decoding of the two reports a poll reads, in the views' numbering:
// which line each line-word bit is, and PollValues from the reports. The
// device's poll uses it for both its view calls and the values it records.
#ifndef ZEL_MODEL_POLL_VALUES_FILL_H
#define ZEL_MODEL_POLL_VALUES_FILL_H

#include <stdint.h>

#include "poll_values.h"

// What bit `bit` (0-15) of a state report's line word is for a firmware
// version and counter range (module lines firstCounter..lastCounter are
// inputs with counters): an output line (index 0-11), the input of module
// line k (index k, line 4 + k), or nothing (bits 4-7).
struct LineBit {
    enum Kind { NOTHING, OUTPUT, INPUT } kind;
    int index;
};
LineBit DecodeLineBit(int bit, int32_t version, int firstCounter, int lastCounter);

// The line states, inputs and counters of a state report (ZEL_REPORT_LEN
// bytes); the sensors become unread (FillSensorsFromExtra fills them).
void FillLinesFromState(const unsigned char *stateReport, int32_t version, int firstCounter, int lastCounter,
                        PollValues &values);

// The sensors of an extra-state report; an unknown layout leaves the sensors
// unread.
void FillSensorsFromExtra(const unsigned char *extraReport, PollValues &values);

#endif
