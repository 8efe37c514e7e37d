// A ring of equal time buckets of one controller's history (a minute each
// for the last 24 hours, five minutes each for 7 days): per bucket, which
// lines were on or off at any poll, each sensor's min/mean/max and each
// counter's last value. A sensor's or counter's ring is allocated the first
// time it is seen; nothing is allocated per poll.
//
// Size per bucket: 3 bytes of line states (12 lines ever on, 12 ever off),
// 6 bytes per sensor (min/mean/max in 1/16 degree C, 16 bits each) and 2
// bytes per counter.
#ifndef ZEL_MODEL_HISTORY_BUCKETS_H
#define ZEL_MODEL_HISTORY_BUCKETS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "poll_values.h"

struct HistoryBucket {
    enum { kMaxSensors = ZEL_MAX_SENSORS, kCounters = ZEL_MODULE_LINE_COUNT };
    int64_t startMs;
    int64_t widthMs;
    uint16_t everOn, everOff; // both 0: no poll with the controller in this bucket
    int16_t min[kMaxSensors], mean[kMaxSensors], max[kMaxSensors]; // ZEL_TEMP_NONE: none
    uint16_t counters[kCounters];                                  // last value in the bucket
    bool Empty() const { return (everOn | everOff) == 0; }
    int64_t EndMs() const { return startMs + widthMs; }
};

// A bucket as the history file keeps it: the controller's id and the
// sensors named by ROM code, in the order of `roms`.
struct StoredBucket {
    int controller = 0;
    HistoryBucket values{}; // sensor values by the order of `roms`
    int sensors = 0;
    unsigned char roms[HistoryBucket::kMaxSensors][8] = {};
    uint8_t counterMask = 0;
};

class HistoryBuckets {
public:
    HistoryBuckets(int64_t widthMs, int slots);

    int64_t WidthMs() const { return widthMs; }
    int Slots() const { return slots; }
    // Number (start / width) of the newest bucket; -1 before the first poll.
    int64_t Newest() const { return newest; }

    // Sensor place s gets its ring (all gaps); Clear gives its data back to
    // gaps when another sensor takes the place.
    void AddSensor(int s);
    void ClearSensor(int s);

    // Makes the bucket holding `ms` the newest (every bucket skipped becomes
    // empty) and adds a poll to it: `temps` per sensor place (ZEL_TEMP_NONE
    // for none) for the first `sensors` places. A poll without the
    // controller only moves the time on.
    void AddPoll(int64_t ms, uint16_t lines, const int16_t *temps, int sensors, uint8_t counterMask,
                 const uint16_t *counterValues);
    void AddLostPoll(int64_t ms);
    // Puts a bucket read back from the history file in its place (its
    // sensor places already mapped, `sensors` of them, each with its ring);
    // one older than the ring holds is left out.
    void Put(const HistoryBucket &b, int sensors, uint8_t counterMask);

    // Calls f(const HistoryBucket &) for each bucket held that starts in
    // [from, to], oldest first; places from `sensors` on are gaps.
    template <typename F> void ForEach(int64_t from, int64_t to, int sensors, F f) const;

    size_t MemoryBytes() const;

private:
    void MoveTo(int64_t bucket);
    void ClearSlot(int slot);
    void Fill(int64_t bucket, int sensors, HistoryBucket &b) const;

    int64_t widthMs;
    int slots;
    int64_t newest = -1;
    std::vector<uint8_t> lines; // 3 bytes per slot, little-endian: on (bits 0-11), off (12-23)
    std::vector<int16_t> temps[ZEL_MAX_SENSORS]; // 3 per slot: min, mean, max
    std::vector<uint16_t> counters[ZEL_MODULE_LINE_COUNT];
    // The newest bucket's running sums, for its mean.
    int64_t sum[ZEL_MAX_SENSORS] = {};
    int count[ZEL_MAX_SENSORS] = {};
};

template <typename F> void HistoryBuckets::ForEach(int64_t from, int64_t to, int sensors, F f) const
{
    if (newest < 0)
        return;
    int64_t first = from <= 0 ? 0 : (from + widthMs - 1) / widthMs;
    const int64_t oldest = newest - slots + 1;
    if (first < oldest)
        first = oldest;
    int64_t last = to < 0 ? -1 : to / widthMs;
    if (last > newest)
        last = newest;
    HistoryBucket b;
    for (int64_t n = first; n <= last; ++n) {
        Fill(n, sensors, b);
        f(static_cast<const HistoryBucket &>(b));
    }
}

#endif
