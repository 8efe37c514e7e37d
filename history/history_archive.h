// The part of a controller's history older than its rings in memory hold
// (five-minute buckets of the last 7 days), read from the history file on
// the thread that asks (a read-only connection of its own, beside the
// writer's) and joined into steps of a plot: a year in steps of 3 hours is
// 3000 points per series instead of 105120 buckets.
#ifndef ZEL_HISTORY_HISTORY_ARCHIVE_H
#define ZEL_HISTORY_HISTORY_ARCHIVE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "device_history.h"
#include "history_file.h"
#include "history_series.h"

// The step a span of `spanMs` is joined into: five minutes up to 10 days,
// then longer so that a series has about 3000 points from the file (a
// plot is about as many pixels wide; a year is then in steps of 3 hours).
int64_t ArchiveStepMs(int64_t spanMs);

// Adds to `out` the points of the buckets of `buckets` (five-minute ones of
// one controller, oldest first) joined into steps of `stepMs` counted from
// 1970: per sensor of `h` (by ROM code) the mean of the means between the
// lowest min and the highest max, per line on and off at any time, per
// counter the last value. A step without a bucket breaks the lines.
void JoinArchiveBuckets(const std::vector<StoredBucket> &buckets, const DeviceHistory &h,
                        int64_t stepMs, HistorySeries &out);

// The buckets (in the places of `sensors` sensors, each counter of
// `counterMask`) joined into steps as JoinArchiveBuckets does.
void JoinPlacedBuckets(const std::vector<HistoryBucket> &buckets, int sensors, uint8_t counterMask,
                       int64_t stepMs, HistorySeries &out);

// The buckets in the sensor places of `h` (by ROM code; sensors it does
// not hold are left out).
std::vector<HistoryBucket> PlacedBuckets(const std::vector<StoredBucket> &buckets,
                                         const DeviceHistory &h);

// Puts `older` in front of `newer`, series by series, with a break between
// them unless they join.
void PrependSeries(const HistorySeries &older, HistorySeries &newer);

class HistoryArchive {
public:
    explicit HistoryArchive(std::string path) : path(std::move(path)) {}

    // The five-minute buckets of controller `id` starting in [fromMs, toMs].
    // False with Message() when the file cannot be read.
    bool Read(int id, int64_t fromMs, int64_t toMs, std::vector<StoredBucket> &out);
    const std::string &Message() const { return file.Message(); }
    // The buckets of [fromMs, toMs] of `id` joined into steps of `stepMs`
    // for `h`, read again only when the request changed (a plot that
    // follows the present asks every second; the ring moves every five
    // minutes).
    const HistorySeries &Joined(int id, const DeviceHistory &h, int64_t fromMs, int64_t toMs,
                                int64_t stepMs);

private:
    std::string path;
    HistoryFile file;
    struct Key {
        int id = 0;
        const DeviceHistory *h = nullptr;
        int sensors = 0;
        int64_t from = 0, to = -1, step = 0;
        bool operator==(const Key &o) const
        {
            return id == o.id && h == o.h && sensors == o.sensors && from == o.from && to == o.to &&
                   step == o.step;
        }
    } cachedKey;
    HistorySeries cached;
};

// The series of `h` over [fromMs, toMs] as ExtractHistory makes them, with
// what is older than its rings read from `archive` (null: memory only) in
// steps of ArchiveStepMs(toMs - fromMs).
void ExtractHistoryWithArchive(int id, const DeviceHistory &h, HistoryArchive *archive,
                               int64_t fromMs, int64_t toMs, HistorySeries &out);

#endif
