// CSV text of recorded values: the export of a time range of a device's
// history and the rows of the log file share these pieces. Times are ISO 8601
// in UTC with milliseconds, temperatures in degrees Celsius with a dot and
// four decimals (exact sixteenths), line states 1 or 0; an empty field is a
// gap. Fields are quoted as RFC 4180 asks.
#ifndef ZEL_MODEL_HISTORY_CSV_H
#define ZEL_MODEL_HISTORY_CSV_H

#include <stdint.h>

#include <string>
#include <vector>

#include "device_history.h"

// Column names of one device: its sensors (in the history's or the poll's
// order) and the lines to show.
// The compiler's own copy of the array members uses reserved names:
// NOLINTNEXTLINE(bugprone-reserved-identifier)
struct HistoryNames {
    int sensorCount = 0;
    std::string sensors[ZEL_MAX_SENSORS];
    std::string lines[ZEL_LINE_COUNT];
    uint16_t lineMask = 0; // bit n: line n gets a column
};

void AppendCsvField(std::string &out, const std::string &field);
// "2026-12-17T05:40:12.200Z"
void AppendIsoTime(std::string &out, int64_t ms);
// Raw sixteenths of a degree as "-10.1250"; markers are not temperatures.
void AppendTemperature(std::string &out, int raw);

// The export of [from, to]: a header row naming each column, then one row
// per bucket (for the part older than the polls still held: a minute within
// the last 24 hours, five minutes before that) and one per poll. A bucket
// row, at the bucket's start, holds its mean temperature, its minimum and
// maximum in the "min" and "max" columns, a line as 1 when it was on at any
// poll of the bucket, and the counters' last values in the "count" columns;
// those extra columns are there only when the range has bucket rows. Empty
// buckets and stretches without polls give no rows; a poll without the
// controller gives a row of empty fields.
// `older`: five-minute buckets from the history file, in the history's
// sensor places, for what is older than its rings hold (oldest first).
std::string HistoryCsv(const DeviceHistory &history, int64_t from, int64_t to,
                       const HistoryNames &names,
                       const std::vector<HistoryBucket> &older = std::vector<HistoryBucket>());

// Writes `text` to `path` (replacing it); false with the reason in `error`.
bool WriteTextFile(const std::string &path, const std::string &text, std::string &error);

#endif
