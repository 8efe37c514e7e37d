// The recorded past of one controller, in a fixed amount of memory: every
// poll of the last hour (18000 polls at 200 ms) and, for the last 7 days,
// one slot per minute (temperature min/mean/max, which lines were on or off,
// counter values). Nothing is allocated per poll once a sensor or counter
// has been seen the first time.
//
// Memory: 108 KB per device for the poll times and line states plus 40 KB
// for the lines' minutes; 96 KB per sensor (36 KB of polls, 60 KB of
// minutes); 20 KB per counter. A controller with 6 sensors and 8 counters
// holds at most 890 KB; one with 2 sensors and 4 counters 420 KB.
//
// Readings with a marker (no temperature, CRC error), polls of a lost
// controller and stretches without polls are gaps, never values.
#ifndef ZEL_MODEL_DEVICE_HISTORY_H
#define ZEL_MODEL_DEVICE_HISTORY_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "poll_values.h"

class DeviceHistory {
public:
    static constexpr int kPollSlots = 18000;          // one hour at 200 ms
    static constexpr int kMinuteSlots = 7 * 24 * 60;  // 7 days
    static constexpr int64_t kMinuteMs = 60000;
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

    bool Empty() const { return pollCount == 0; }
    int64_t NewestMs() const { return newestMs; }
    // Time of the oldest poll still held (meaningless when Empty()).
    int64_t OldestPollMs() const;

    // Sensors in the order they were first seen; a seventh ROM code takes
    // the place (and clears the data) of the one seen longest ago.
    int SensorCount() const { return sensorCount; }
    const unsigned char *SensorRom(int i) const { return sensors[i].rom; }
    // Lines seen as inputs / counters seen at least once.
    uint16_t InputLines() const { return inputLines; }
    uint8_t CounterMask() const { return counterMask; }

    struct Poll {
        int64_t ms;
        uint16_t lineStates; // kNoLines: no controller
        const int16_t *temps[kMaxSensors]; // per sensor, kGap for none
        int16_t Temp(int sensor) const { return *temps[sensor]; }
    };
    // Calls f(const Poll &) for each poll held with from <= ms <= to, oldest
    // first.
    template <typename F> void ForEachPoll(int64_t from, int64_t to, F f) const;

    struct Minute {
        int64_t startMs;
        uint16_t everOn, everOff; // both 0: no poll in this minute
        int16_t min[kMaxSensors], mean[kMaxSensors], max[kMaxSensors]; // kGap: none
        uint16_t counters[kCounters]; // last value in the minute
        bool Empty() const { return (everOn | everOff) == 0; }
    };
    // Fills `m` for each minute held that starts in [from, to], oldest first,
    // and calls f(const Minute &).
    template <typename F> void ForEachMinute(int64_t from, int64_t to, F f) const;

    // Bytes held by the recorded data.
    size_t MemoryBytes() const;

private:
    struct SensorSeries {
        unsigned char rom[8];
        int64_t lastSeenMs;
        std::vector<int16_t> polls;   // kPollSlots
        std::vector<int16_t> minutes; // 3 per minute slot: min, mean, max
        // The running minute.
        int64_t sum;
        int count;
    };

    int FindOrAddSensor(const unsigned char rom[8], int64_t ms);
    void StartMinute(int64_t minute);
    void ClearMinute(int slot);
    int PollIndex(int age) const; // age 0 = oldest
    void FillMinute(int slot, Minute &m) const;

    // Polls: a ring of kPollSlots; times as the low 32 bits of ms, read back
    // against newestMs (an hour is far below 2^32 ms).
    std::vector<uint32_t> pollTimes;
    std::vector<uint16_t> pollLines;
    int pollHead = 0;  // next slot to write
    int pollCount = 0;
    int64_t newestMs = 0;

    // Minutes: slot = minute number % kMinuteSlots.
    std::vector<uint16_t> minuteOn, minuteOff;
    std::vector<uint16_t> minuteCounters[kCounters];
    int64_t newestMinute = -1;

    SensorSeries sensors[kMaxSensors];
    int sensorCount = 0;
    uint16_t inputLines = 0;
    uint8_t counterMask = 0;
};

template <typename F> void DeviceHistory::ForEachPoll(int64_t from, int64_t to, F f) const
{
    // Binary search for the first poll at or after `from`.
    int lo = 0, hi = pollCount;
    const uint32_t newestLow = static_cast<uint32_t>(newestMs);
    auto timeAt = [&](int age) {
        return newestMs - static_cast<int64_t>(static_cast<uint32_t>(newestLow - pollTimes[PollIndex(age)]));
    };
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (timeAt(mid) < from)
            lo = mid + 1;
        else
            hi = mid;
    }
    Poll p;
    for (int age = lo; age < pollCount; ++age) {
        const int i = PollIndex(age);
        p.ms = timeAt(age);
        if (p.ms > to)
            break;
        p.lineStates = pollLines[i];
        for (int s = 0; s < sensorCount; ++s)
            p.temps[s] = &sensors[s].polls[i];
        f(static_cast<const Poll &>(p));
    }
}

template <typename F> void DeviceHistory::ForEachMinute(int64_t from, int64_t to, F f) const
{
    if (newestMinute < 0)
        return;
    int64_t first = from <= 0 ? 0 : (from + kMinuteMs - 1) / kMinuteMs;
    const int64_t oldest = newestMinute - kMinuteSlots + 1;
    if (first < oldest)
        first = oldest;
    int64_t last = to / kMinuteMs;
    if (last > newestMinute)
        last = newestMinute;
    Minute m;
    for (int64_t minute = first; minute <= last; ++minute) {
        m.startMs = minute * kMinuteMs;
        FillMinute(static_cast<int>(minute % kMinuteSlots), m);
        f(static_cast<const Minute &>(m));
    }
}

#endif
