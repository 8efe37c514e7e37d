// A controller's history per sensor for the page's small plots, in JSON:
// every sensor its history holds, by ROM code, with its name from the
// settings file and its points over a range (the last hour unless asked),
// thinned to one value per step (30 s for an hour: the mean of the readings
// in it) and a null where the readings break off (no reading, CRC error,
// controller lost, no polls). An hour is 120 values per sensor, under 4 KB. Called where the
// history and the settings live: the polling thread.
#ifndef ZEL_WEB_HISTORY_JSON_H
#define ZEL_WEB_HISTORY_JSON_H

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "device_history.h"
#include "history_archive.h"
#include "history_series.h"

constexpr int64_t kPlotSpanMs = 60 * 60 * 1000;
constexpr int64_t kPlotStepMs = 30 * 1000;

struct PlotPoint {
    double t;       // seconds since 1970, UTC
    double celsius; // NaN: the line breaks here
};

// At most one value per `stepMs` slot (slots counted from 1970), each at the
// mean time of its readings; a break within a slot becomes a null before or
// after its value, so a slot gives at most a value and two nulls, and never
// two nulls in a row.
std::vector<PlotPoint> ThinForPlot(const HistoryPoints &points, int64_t stepMs);

// The spans the page offers, by the name `range` takes: "1h" (the default),
// "24h", "7d", "30d", "1y"; each with the step its points are thinned to
// (about 120 to 365 points per sensor).
struct PlotRange {
    const char *name;
    int64_t spanMs;
    int64_t stepMs;
};
const PlotRange *FindPlotRange(const std::string &name);
const PlotRange &DefaultPlotRange();

// {"id": "1e61", "range": "1h", "from": s, "to": s, "step": 30, "sensors":
// [{"rom", "name", "points": [[t, celsius or null], ...]}]}; `history` null:
// no sensors yet. What is older than the memory holds comes from `archive`
// (null: none).
nlohmann::json HistoryJson(int id, const DeviceHistory *history, int64_t nowMs,
                           const PlotRange &range = DefaultPlotRange(),
                           HistoryArchive *archive = nullptr);

#endif
