// The one decoding of the two reports a poll reads, in the views' numbering:
// PollValues from the reports, under the controller's line layout. The
// device's poll uses it for both its view calls and the values it records.
#ifndef ZEL_MODEL_POLL_VALUES_FILL_H
#define ZEL_MODEL_POLL_VALUES_FILL_H

#include <stdint.h>

#include "line_layout.h"
#include "poll_values.h"

// The line states, inputs and counters of a state report (ZEL_REPORT_LEN
// bytes): each line the layout has takes the state of its own bit, and only
// input lines have counters. The sensors become unread (FillSensorsFromExtra
// fills them).
void FillLinesFromState(const unsigned char *stateReport, const LineLayout &layout,
                        PollValues &values);

// The sensors of an extra-state report; an unknown layout leaves the sensors
// unread.
void FillSensorsFromExtra(const unsigned char *extraReport, PollValues &values);

#endif
