// Filling PollValues from the two reports a poll reads, in the views'
// numbering: the same mapping of line-word bits to lines as the panel gets.
#ifndef ZEL_MODEL_POLL_VALUES_FILL_H
#define ZEL_MODEL_POLL_VALUES_FILL_H

#include <stdint.h>

#include "poll_values.h"

// The line states, inputs and counters of a state report (ZEL_REPORT_LEN
// bytes) for a firmware version and counter range (module lines
// firstCounter..lastCounter are inputs with counters).
void FillLinesFromState(const unsigned char *stateReport, int32_t version, int firstCounter, int lastCounter,
                        PollValues &values);

// The sensors of an extra-state report; an unknown layout leaves the sensors
// unread.
void FillSensorsFromExtra(const unsigned char *extraReport, PollValues &values);

#endif
