// The recorded past of one controller, in a fixed amount of memory: every
// poll of the last hour (at least 18000 polls, one hour at 200 ms), one
// bucket per minute for the last 24 hours and one per five minutes for the
// last 7 days (temperature min/mean/max, which lines were on or off, counter
// values). Nothing is allocated per poll once a sensor or counter has been
// seen the first time.
//
// The polls are kept in blocks of 64: a block holds its first poll's time
// and, per sensor, its first reading; each poll then costs 2 bytes of time
// (ms after the block's start), 2 bytes of line states and 1 byte per sensor
// (the difference to the block's first reading, in 1/16 degree C). A poll
// that does not fit (more than 65.5 s after the block's start, or a reading
// more than 7.9 degrees C from the block's first) starts the next block.
//
// Memory (MemoryBytes, 1 KB = 1000 bytes): 85 KB per device (poll times and
// line states, block starts, bucket line states); 39 KB per sensor (18 KB of
// polls, 21 KB of buckets); 7 KB per counter. A controller with 6 sensors and
// 8 counters holds at most 377 KB; one with 2 sensors and 4 counters 192 KB.
//
// Readings with a marker (no temperature, CRC error), polls of a lost
// controller and stretches without polls are gaps, never values.
#ifndef ZEL_MODEL_DEVICE_HISTORY_H
#define ZEL_MODEL_DEVICE_HISTORY_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "history_buckets.h"
#include "poll_values.h"

class DeviceHistory {
public:
    static constexpr int kBlockPolls = 64;
    // The newest block may have just begun: the others hold the last hour.
    static constexpr int kBlocks = 18000 / kBlockPolls + 2;
    static constexpr int kPollSlots = kBlocks * kBlockPolls;
    static constexpr int64_t kMinuteMs = 60000;
    static constexpr int64_t kFiveMinutesMs = 5 * kMinuteMs;
    static constexpr int kMinuteSlots = 24 * 60;         // 24 hours
    static constexpr int kFiveMinuteSlots = 7 * 24 * 12; // 7 days
    static constexpr int kMaxSensors = ZEL_MAX_SENSORS;
    static constexpr int kCounters = ZEL_MODULE_LINE_COUNT;
    static constexpr int16_t kGap = ZEL_TEMP_NONE;
    // Line-state bit of a poll that saw no controller.
    static constexpr uint16_t kNoLines = 0x8000;
    // Polls further apart than this are not joined by a line.
    static constexpr int64_t kPollGapMs = 5000;

    DeviceHistory();

    // Records one poll made at `ms` (milliseconds since 1970, UTC). A time
    // before the last one recorded counts as the last one.
    void Record(int64_t ms, const PollValues &poll);

    // Nothing polled and nothing read back from the history file.
    bool Empty() const
    {
        return blockCount == 0 && minutes.Newest() < 0 && fiveMinutes.Newest() < 0;
    }
    int64_t NewestMs() const { return newestMs; }
    // Time of the oldest poll still held (meaningless when Empty()).
    int64_t OldestPollMs() const;

    // Sensors in the order they were first seen; a seventh ROM code takes
    // the place (and clears the data) of the one seen longest ago.
    int SensorCount() const { return sensorCount; }
    const unsigned char *SensorRom(int i) const { return sensors[i].rom; }
    // Lines seen as inputs / counters seen at least once.
    uint16_t InputLines() const { return inputLines; }
    uint16_t UnknownLines() const { return unknownLines; }
    uint8_t CounterMask() const { return counterMask; }

    struct Poll {
        int64_t ms;
        uint16_t lineStates;        // kNoLines: no controller
        int16_t temps[kMaxSensors]; // per sensor, kGap for none
        int16_t Temp(int sensor) const { return temps[sensor]; }
    };
    // Calls f(const Poll &) for each poll held with from <= ms <= to, oldest
    // first.
    template <typename F> void ForEachPoll(int64_t from, int64_t to, F f) const;

    using Bucket = HistoryBucket;
    // Calls f(const Bucket &) for each bucket held that starts in [from, to],
    // oldest first: five-minute buckets for what is older than the minutes
    // held, minutes after that; the two meet on a five-minute boundary.
    template <typename F> void ForEachBucket(int64_t from, int64_t to, F f) const;

    // The two rings, for writing them to the history file.
    const HistoryBuckets &Minutes() const { return minutes; }
    const HistoryBuckets &FiveMinutes() const { return fiveMinutes; }
    // Start of the oldest five-minute bucket the ring can hold now: what is
    // older is only in the history file.
    int64_t FiveMinutesFromMs() const
    {
        return fiveMinutes.Newest() < 0
                   ? newestMs
                   : (fiveMinutes.Newest() - kFiveMinuteSlots + 1) * kFiveMinutesMs;
    }
    // Puts a bucket of the history file (a minute or five) back in its
    // ring, before the first poll of this run; buckets come oldest first.
    // The newest recording is then the bucket's end, but never after
    // `nowMs`: the polls that follow must not go back in time.
    void Restore(const StoredBucket &bucket, int64_t nowMs);

    // Bytes held by the recorded data.
    size_t MemoryBytes() const;

private:
    struct SensorSeries {
        unsigned char rom[8];
        int64_t lastSeenMs;
        std::vector<int8_t> polls;   // kPollSlots: difference to the block's first reading
        std::vector<int16_t> firsts; // kBlocks: the block's first reading (kGap: none yet)
    };
    static constexpr int8_t kPollGap = -128;

    int FindOrAddSensor(const unsigned char rom[8], int64_t ms);
    void StartBlock(int64_t ms);
    int BlockIndex(int age) const; // age 0 = oldest
    int64_t BlockLastMs(int block) const;
    void ReadPoll(int block, int i, Poll &p) const;
    // Start of the minutes taking over from the five-minute buckets.
    int64_t MinutesFromMs() const;

    std::vector<int64_t> blockStart;
    std::vector<uint8_t> blockUsed;
    std::vector<uint16_t> pollOffset; // ms after the block's start
    std::vector<uint16_t> pollLines;
    int newestBlock = -1;
    int blockCount = 0;
    int64_t newestMs = 0;

    HistoryBuckets minutes, fiveMinutes;

    SensorSeries sensors[kMaxSensors];
    int sensorCount = 0;
    uint16_t inputLines = 0;
    uint16_t unknownLines = 0;
    uint8_t counterMask = 0;
};

template <typename F> void DeviceHistory::ForEachPoll(int64_t from, int64_t to, F f) const
{
    // Binary search for the first block whose last poll is at or after `from`.
    int lo = 0, hi = blockCount;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (BlockLastMs(BlockIndex(mid)) < from)
            lo = mid + 1;
        else
            hi = mid;
    }
    Poll p;
    for (int age = lo; age < blockCount; ++age) {
        const int block = BlockIndex(age);
        if (blockStart[block] > to)
            return;
        for (int i = 0; i < blockUsed[block]; ++i) {
            const int64_t ms = blockStart[block] + pollOffset[block * kBlockPolls + i];
            if (ms < from)
                continue;
            if (ms > to)
                return;
            ReadPoll(block, i, p);
            f(static_cast<const Poll &>(p));
        }
    }
}

template <typename F> void DeviceHistory::ForEachBucket(int64_t from, int64_t to, F f) const
{
    const int64_t boundary = MinutesFromMs();
    fiveMinutes.ForEach(from, to < boundary - 1 ? to : boundary - 1, sensorCount, f);
    minutes.ForEach(from > boundary ? from : boundary, to, sensorCount, f);
}

#endif
