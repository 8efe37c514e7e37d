// A device's history as point lists for a plot: one list per sensor (degrees
// C), per line (0 or 1) and per counter (its last value in each minute or
// five minutes: the polls keep no counters), over a time range. Buckets (minutes, five
// minutes) fill the part older than the polls still held; a bucket's point
// carries its range in lo/hi. A NaN value breaks the line (gaps: markers, lost controller, no
// polls).
#ifndef ZEL_MODEL_HISTORY_SERIES_H
#define ZEL_MODEL_HISTORY_SERIES_H

#include <stdint.h>

#include <vector>

#include "device_history.h"

struct HistoryPoints {
    std::vector<double> t; // seconds since 1970, UTC
    std::vector<double> v, lo, hi;
    void Clear() { t.clear(), v.clear(), lo.clear(), hi.clear(); }
    void Add(double at, double value, double low, double high)
    {
        t.push_back(at);
        v.push_back(value);
        lo.push_back(low);
        hi.push_back(high);
    }
    // Ends the line drawn so far: a NaN point, unless the last one is a gap.
    void AddGap(double at);
};

// The compiler's own copy of the array members uses reserved names:
// NOLINTNEXTLINE(bugprone-reserved-identifier)
struct HistorySeries {
    HistoryPoints sensors[ZEL_MAX_SENSORS]; // the history's sensor order
    HistoryPoints lines[ZEL_LINE_COUNT];
    // Per module line index; empty for a counter never seen. A point stands
    // from its time to the next one; the last holds up to the newest poll.
    HistoryPoints counters[ZEL_MODULE_LINE_COUNT];
};

// Fills `out` from [fromMs, toMs] of `history`; the vectors keep their
// capacity from one call to the next.
void ExtractHistory(const DeviceHistory &history, int64_t fromMs, int64_t toMs, HistorySeries &out);

#endif
