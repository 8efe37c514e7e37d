// Reading, joining and prepending the older history.
#include "history_archive.h"

#include <string.h>

#include <algorithm>
#include <cmath>

namespace {

// Turns five-minute buckets of the history file into plot series and puts them in front of those
// made from memory. ExtractHistoryWithArchive extracts the rings first, then asks
// HistoryArchive::Joined for the time before them. Joined reads the buckets, has them moved to the
// device's sensor places by ROM code and reduced to one point per step, and keeps the result for
// the next equal request. A NaN value is a break in a line.
const double NaN = std::nan("");

// What has been gathered for one step. INT64_MIN in n means that no step has begun, which flush
// tests. Clear sets lo and hi to opposite extremes so that the first bucket replaces both;
// counters needs no clearing, as it is read only where counterMask has a bit.
struct Step {
    int64_t n = INT64_MIN;
    uint16_t on = 0, off = 0;
    int lo[ZEL_MAX_SENSORS], hi[ZEL_MAX_SENSORS];
    int64_t sum[ZEL_MAX_SENSORS];
    int count[ZEL_MAX_SENSORS];
    uint8_t counterMask = 0;
    uint16_t counters[ZEL_MODULE_LINE_COUNT];
    void Clear(int64_t number)
    {
        n = number;
        on = off = 0;
        counterMask = 0;
        for (int s = 0; s < ZEL_MAX_SENSORS; ++s)
            sum[s] = count[s] = 0, lo[s] = INT32_MAX, hi[s] = INT32_MIN;
    }
};

} // namespace

int64_t ArchiveStepMs(int64_t spanMs)
{
    const int64_t five = DeviceHistory::kFiveMinutesMs;
    // Rounded up to whole five minutes, so a bucket never straddles two steps. 365 days / 3000 is
    // 10512000 ms, or 35.04 buckets, which becomes 36: 3 hours.
    const int64_t step = (spanMs / 3000 + five - 1) / five * five;
    // A span under 3 seconds would give a step of 0, and callers divide by the step.
    return std::max(five, step);
}

std::vector<HistoryBucket> PlacedBuckets(const std::vector<StoredBucket> &buckets,
                                         const DeviceHistory &h)
{
    std::vector<HistoryBucket> out;
    out.reserve(buckets.size());
    for (const StoredBucket &b : buckets) {
        HistoryBucket placed = b.values;
        for (int s = 0; s < ZEL_MAX_SENSORS; ++s)
            placed.min[s] = placed.mean[s] = placed.max[s] = ZEL_TEMP_NONE;
        for (int i = 0; i < b.sensors; ++i)
            for (int s = 0; s < h.SensorCount(); ++s)
                if (memcmp(h.SensorRom(s), b.roms[i], 8) == 0) {
                    placed.min[s] = b.values.min[i];
                    placed.mean[s] = b.values.mean[i];
                    placed.max[s] = b.values.max[i];
                }
        out.push_back(placed);
    }
    return out;
}

void JoinPlacedBuckets(const std::vector<HistoryBucket> &buckets, int sensors, uint8_t counterMask,
                       int64_t stepMs, HistorySeries &out)
{
    Step step;
    int64_t previous = INT64_MIN;
    auto flush = [&] {
        if (step.n == INT64_MIN)
            return;
        const double t = static_cast<double>(step.n * stepMs) / 1000.0;
        // Temperatures are drawn at the middle of the step, lines and counters at its start.
        const double middle = t + stepMs / 2000.0;
        // Only the step right after the last one written continues the lines: 6 after 5 joins, 7
        // after 5 begins with a gap. The first step never joins.
        const bool joined = previous == step.n - 1;
        previous = step.n;
        for (int s = 0; s < sensors; ++s) {
            HistoryPoints &p = out.sensors[s];
            if (!joined || step.count[s] == 0)
                p.AddGap(t);
            if (step.count[s] == 0)
                continue;
            // Each bucket's mean weighs the same, however many polls it had. Means of 320 and 336
            // sum to 656, and 656 / 2 / 16 is 20.5 degrees C.
            p.Add(middle, static_cast<double>(step.sum[s]) / step.count[s] / 16.0,
                  step.lo[s] / 16.0, step.hi[s] / 16.0);
        }
        for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
            HistoryPoints &p = out.lines[line];
            if (!joined)
                p.AddGap(t);
            // A line both on and off within the step gets value 1 with a band from 0 to 1; one
            // that stayed off gets 0 for all three.
            const double hi = (step.on >> line) & 1 ? 1.0 : 0.0;
            const double lo = (step.off >> line) & 1 ? 0.0 : 1.0;
            p.Add(t, hi, lo, hi);
        }
        for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k) {
            if (!(step.counterMask & (1 << k)))
                continue;
            HistoryPoints &p = out.counters[k];
            if (!joined)
                p.AddGap(t);
            p.Add(t, step.counters[k], step.counters[k], step.counters[k]);
        }
    };
    for (const HistoryBucket &b : buckets) {
        // Skipped buckets start no step, so a step made up of empty ones leaves a break.
        if (b.Empty())
            continue;
        const int64_t n = b.startMs / stepMs;
        // A change of number closes the step, which is why the buckets must come in time order;
        // otherwise one step would be written in pieces.
        if (n != step.n) {
            flush();
            step.Clear(n);
        }
        step.on |= b.everOn;
        step.off |= b.everOff;
        for (int s = 0; s < sensors; ++s) {
            if (b.mean[s] == ZEL_TEMP_NONE)
                continue;
            step.lo[s] = std::min<int>(step.lo[s], b.min[s]);
            step.hi[s] = std::max<int>(step.hi[s], b.max[s]);
            step.sum[s] += b.mean[s];
            ++step.count[s];
        }
        for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k)
            if (counterMask & (1 << k))
                step.counters[k] = b.counters[k];
        step.counterMask = counterMask;
    }
    // No later bucket closes the last step.
    flush();
}

void JoinArchiveBuckets(const std::vector<StoredBucket> &buckets, const DeviceHistory &h,
                        int64_t stepMs, HistorySeries &out)
{
    uint8_t counterMask = 0;
    for (const StoredBucket &b : buckets)
        counterMask |= b.counterMask;
    JoinPlacedBuckets(PlacedBuckets(buckets, h), h.SensorCount(), counterMask, stepMs, out);
}

namespace {

void Prepend(const HistoryPoints &older, HistoryPoints &newer)
{
    if (older.t.empty())
        return;
    HistoryPoints joined = older;
    // The break sits at the first time of the newer part, and is left out when the older part
    // already ends in one.
    if (!newer.t.empty() && !std::isnan(joined.v.back()))
        joined.Add(newer.t.front(), NaN, NaN, NaN);
    joined.t.insert(joined.t.end(), newer.t.begin(), newer.t.end());
    joined.v.insert(joined.v.end(), newer.v.begin(), newer.v.end());
    joined.lo.insert(joined.lo.end(), newer.lo.begin(), newer.lo.end());
    joined.hi.insert(joined.hi.end(), newer.hi.begin(), newer.hi.end());
    std::swap(joined, newer);
}

} // namespace

void PrependSeries(const HistorySeries &older, HistorySeries &newer)
{
    for (int s = 0; s < ZEL_MAX_SENSORS; ++s)
        Prepend(older.sensors[s], newer.sensors[s]);
    for (int line = 0; line < ZEL_LINE_COUNT; ++line)
        Prepend(older.lines[line], newer.lines[line]);
    for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k)
        Prepend(older.counters[k], newer.counters[k]);
}

bool HistoryArchive::Read(int id, int64_t fromMs, int64_t toMs, std::vector<StoredBucket> &out)
{
    out.clear();
    if (!file.IsOpen() && !file.OpenForReading(path))
        return false;
    if (file.Read(id, DeviceHistory::kFiveMinutesMs, fromMs, toMs, out))
        return true;
    // Closed after a failed read so that the next call opens the file afresh.
    file.Close();
    return false;
}

void ExtractHistoryWithArchive(int id, const DeviceHistory &h, HistoryArchive *archive,
                               int64_t fromMs, int64_t toMs, HistorySeries &out)
{
    // The rings as they are (7 days of buckets at most); the file adds the
    // older part in long steps.
    ExtractHistory(h, fromMs, toMs, out);
    const int64_t ringFromMs = h.FiveMinutesFromMs();
    if (!archive || fromMs >= ringFromMs)
        return;
    const int64_t stepMs = ArchiveStepMs(toMs - fromMs);
    PrependSeries(
        archive->Joined(id, h, fromMs / stepMs * stepMs, std::min(toMs, ringFromMs - 1), stepMs),
        out);
}

// The reference is to the cached series, whose contents change with the next different request.
const HistorySeries &HistoryArchive::Joined(int id, const DeviceHistory &h, int64_t fromMs,
                                            int64_t toMs, int64_t stepMs)
{
    // The sensor count belongs to the key because a newly added sensor gives more stored ROM codes
    // a place.
    const Key key{id, &h, h.SensorCount(), fromMs, toMs, stepMs};
    if (key == cachedKey)
        return cached;
    cached = HistorySeries();
    std::vector<StoredBucket> buckets;
    // A file that cannot be read shows what memory holds; the writer tells
    // what is wrong with the file.
    if (Read(id, fromMs, toMs, buckets))
        JoinArchiveBuckets(buckets, h, stepMs, cached);
    cachedKey = key;
    return cached;
}
