// Recording one controller's polls into its two rings (polls, minutes).
#include "device_history.h"

#include <string.h>

#include <algorithm>

void FormatRomCode(const unsigned char rom[8], char text[17])
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        text[2 * i] = hex[rom[7 - i] >> 4];
        text[2 * i + 1] = hex[rom[7 - i] & 15];
    }
    text[16] = '\0';
}

DeviceHistory::DeviceHistory()
    : pollTimes(kPollSlots), pollLines(kPollSlots), minuteOn(kMinuteSlots), minuteOff(kMinuteSlots)
{
    for (SensorSeries &s : sensors) {
        memset(s.rom, 0, sizeof s.rom);
        s.lastSeenMs = 0;
        s.sum = 0;
        s.count = 0;
    }
}

int DeviceHistory::PollIndex(int age) const
{
    int i = pollHead - pollCount + age;
    return i < 0 ? i + kPollSlots : i;
}

int64_t DeviceHistory::OldestPollMs() const
{
    if (pollCount == 0)
        return newestMs;
    const uint32_t low = pollTimes[PollIndex(0)];
    return newestMs - static_cast<int64_t>(static_cast<uint32_t>(static_cast<uint32_t>(newestMs) - low));
}

int DeviceHistory::FindOrAddSensor(const unsigned char rom[8], int64_t ms)
{
    for (int s = 0; s < sensorCount; ++s)
        if (memcmp(sensors[s].rom, rom, 8) == 0)
            return s;
    int s;
    if (sensorCount < kMaxSensors) {
        s = sensorCount++;
        // First sight of this place: the only allocation a sensor costs.
        sensors[s].polls.assign(kPollSlots, kGap);
        sensors[s].minutes.assign(3 * kMinuteSlots, kGap);
    } else {
        s = 0;
        for (int k = 1; k < kMaxSensors; ++k)
            if (sensors[k].lastSeenMs < sensors[s].lastSeenMs)
                s = k;
        std::fill(sensors[s].polls.begin(), sensors[s].polls.end(), kGap);
        std::fill(sensors[s].minutes.begin(), sensors[s].minutes.end(), kGap);
    }
    memcpy(sensors[s].rom, rom, 8);
    sensors[s].lastSeenMs = ms;
    sensors[s].sum = 0;
    sensors[s].count = 0;
    return s;
}

void DeviceHistory::ClearMinute(int slot)
{
    minuteOn[slot] = 0;
    minuteOff[slot] = 0;
    for (int k = 0; k < kCounters; ++k)
        if (!minuteCounters[k].empty())
            minuteCounters[k][slot] = 0;
    for (int s = 0; s < sensorCount; ++s) {
        int16_t *m = &sensors[s].minutes[3 * slot];
        m[0] = m[1] = m[2] = kGap;
    }
}

void DeviceHistory::StartMinute(int64_t minute)
{
    // Every minute skipped since the last poll becomes a gap.
    if (newestMinute < 0 || minute - newestMinute >= kMinuteSlots) {
        for (int slot = 0; slot < kMinuteSlots; ++slot)
            ClearMinute(slot);
    } else {
        for (int64_t m = newestMinute + 1; m <= minute; ++m)
            ClearMinute(static_cast<int>(m % kMinuteSlots));
    }
    newestMinute = minute;
    for (int s = 0; s < sensorCount; ++s) {
        sensors[s].sum = 0;
        sensors[s].count = 0;
    }
}

void DeviceHistory::Record(int64_t ms, const PollValues &poll)
{
    if (ms < 0)
        ms = 0;
    if (pollCount > 0 && ms < newestMs)
        ms = newestMs;

    // Sensors first: a new one gets its rings before this poll's slot is
    // written.
    int16_t temps[kMaxSensors];
    bool present[kMaxSensors] = {};
    if (poll.connected && poll.sensorsRead) {
        const int places = std::min(poll.sensorCount, static_cast<int>(ZEL_MAX_SENSORS));
        for (int p = 0; p < places; ++p) {
            const SensorReading &r = poll.sensors[p];
            if (r.rom[0] == 0)
                continue;
            const int s = FindOrAddSensor(r.rom, ms);
            sensors[s].lastSeenMs = ms;
            present[s] = true;
            temps[s] = (r.raw == ZEL_TEMP_CRC_ERROR) ? kGap : r.raw;
        }
    }

    const int64_t minute = ms / kMinuteMs;
    if (minute != newestMinute)
        StartMinute(minute);
    const int mslot = static_cast<int>(minute % kMinuteSlots);

    const int i = pollHead;
    pollTimes[i] = static_cast<uint32_t>(ms);
    pollHead = (pollHead + 1) % kPollSlots;
    if (pollCount < kPollSlots)
        ++pollCount;
    newestMs = ms;

    if (!poll.connected) {
        pollLines[i] = kNoLines;
        for (int s = 0; s < sensorCount; ++s)
            sensors[s].polls[i] = kGap;
        return;
    }

    const uint16_t lines = poll.lineStates & 0x0FFF;
    pollLines[i] = lines;
    minuteOn[mslot] |= lines;
    minuteOff[mslot] |= static_cast<uint16_t>(~lines & 0x0FFF);
    inputLines = poll.inputLines & 0x0FFF;

    for (int k = 0; k < kCounters; ++k) {
        if (!(poll.counterMask & (1 << k)))
            continue;
        if (minuteCounters[k].empty())
            minuteCounters[k].assign(kMinuteSlots, 0);
        counterMask |= static_cast<uint8_t>(1 << k);
        minuteCounters[k][mslot] = poll.counters[k];
    }

    for (int s = 0; s < sensorCount; ++s) {
        SensorSeries &series = sensors[s];
        const int16_t t = present[s] ? temps[s] : kGap;
        series.polls[i] = t;
        if (t == kGap)
            continue;
        int16_t *m = &series.minutes[3 * mslot];
        if (series.count == 0) {
            m[0] = m[2] = t;
        } else {
            m[0] = std::min(m[0], t);
            m[2] = std::max(m[2], t);
        }
        series.sum += t;
        ++series.count;
        // Rounded to the nearest sixteenth, halves away from zero.
        const int64_t twice = 2 * series.sum;
        const int64_t n = series.count;
        m[1] = static_cast<int16_t>(twice >= 0 ? (twice + n) / (2 * n) : -((-twice + n) / (2 * n)));
    }
}

void DeviceHistory::FillMinute(int slot, Minute &m) const
{
    m.everOn = minuteOn[slot];
    m.everOff = minuteOff[slot];
    for (int k = 0; k < kCounters; ++k)
        m.counters[k] = minuteCounters[k].empty() ? 0 : minuteCounters[k][slot];
    for (int s = 0; s < kMaxSensors; ++s) {
        if (s < sensorCount) {
            const int16_t *v = &sensors[s].minutes[3 * slot];
            m.min[s] = v[0], m.mean[s] = v[1], m.max[s] = v[2];
        } else {
            m.min[s] = m.mean[s] = m.max[s] = kGap;
        }
    }
}

size_t DeviceHistory::MemoryBytes() const
{
    size_t bytes = pollTimes.capacity() * sizeof(uint32_t) + pollLines.capacity() * sizeof(uint16_t) +
                   (minuteOn.capacity() + minuteOff.capacity()) * sizeof(uint16_t);
    for (const auto &c : minuteCounters)
        bytes += c.capacity() * sizeof(uint16_t);
    for (const SensorSeries &s : sensors)
        bytes += (s.polls.capacity() + s.minutes.capacity()) * sizeof(int16_t);
    return bytes;
}
