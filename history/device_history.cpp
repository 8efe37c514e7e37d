// Recording one controller's polls into its blocks of polls and its two
// bucket rings.
#include "device_history.h"

#include <string.h>

#include <algorithm>

// Stores each poll of one controller twice: in full in a ring of blocks, and reduced in the minute
// and five-minute rings. Record gives each ROM code a sensor place, decides whether the poll still
// fits the newest block, then writes its slot and feeds both rings. A place means the same sensor
// in the blocks and in both rings, so FindOrAddSensor sets up or clears all of them together.
// Restore fills the rings alone and comes before the first Record.
DeviceHistory::DeviceHistory()
    : blockStart(kBlocks), blockUsed(kBlocks), pollOffset(kPollSlots), pollLines(kPollSlots),
      minutes(kMinuteMs, kMinuteSlots), fiveMinutes(kFiveMinutesMs, kFiveMinuteSlots)
{
    for (SensorSeries &s : sensors) {
        memset(s.rom, 0, sizeof s.rom);
        s.lastSeenMs = 0;
    }
}

int DeviceHistory::BlockIndex(int age) const
{
    // With all 283 blocks in use and newestBlock 3, age 0 gives 3 - 283 + 1 = -279, which wraps to
    // 4: the block after the newest is the oldest.
    int i = newestBlock - blockCount + 1 + age;
    return i < 0 ? i + kBlocks : i;
}

int64_t DeviceHistory::BlockLastMs(int block) const
{
    // Needs at least one poll in the block. Record keeps this true by writing a poll right after
    // StartBlock.
    return blockStart[block] + pollOffset[block * kBlockPolls + blockUsed[block] - 1];
}

int64_t DeviceHistory::OldestPollMs() const
{
    return blockCount == 0 ? newestMs : blockStart[BlockIndex(0)];
}

int64_t DeviceHistory::MinutesFromMs() const
{
    const int64_t newest = minutes.Newest();
    if (newest < 0)
        return 0;
    // Rounded up to a five-minute boundary so that no stretch is given twice. If the newest minute
    // is 10007, the ring goes back to minute 8568; the minutes then take over at 8570, and 8568
    // and 8569 come from the five-minute bucket.
    const int64_t first = std::max<int64_t>(0, (newest - kMinuteSlots + 1) * kMinuteMs);
    return (first + kFiveMinutesMs - 1) / kFiveMinutesMs * kFiveMinutesMs;
}

void DeviceHistory::ReadPoll(int block, int i, Poll &p) const
{
    const int slot = block * kBlockPolls + i;
    p.ms = blockStart[block] + pollOffset[slot];
    p.lineStates = pollLines[slot];
    for (int s = 0; s < sensorCount; ++s) {
        const int8_t d = sensors[s].polls[slot];
        p.temps[s] = d == kPollGap ? kGap : static_cast<int16_t>(sensors[s].firsts[block] + d);
    }
    for (int s = sensorCount; s < kMaxSensors; ++s)
        p.temps[s] = kGap;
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
        sensors[s].polls.assign(kPollSlots, kPollGap);
        sensors[s].firsts.assign(kBlocks, kGap);
        minutes.AddSensor(s);
        fiveMinutes.AddSensor(s);
    } else {
        // All places are taken: the one with the smallest lastSeenMs goes, the lowest index on a
        // tie. Its old data is wiped, or it would show up under the new ROM code.
        s = 0;
        for (int k = 1; k < kMaxSensors; ++k)
            if (sensors[k].lastSeenMs < sensors[s].lastSeenMs)
                s = k;
        std::fill(sensors[s].polls.begin(), sensors[s].polls.end(), kPollGap);
        std::fill(sensors[s].firsts.begin(), sensors[s].firsts.end(), kGap);
        minutes.ClearSensor(s);
        fiveMinutes.ClearSensor(s);
    }
    memcpy(sensors[s].rom, rom, 8);
    sensors[s].lastSeenMs = ms;
    return s;
}

void DeviceHistory::StartBlock(int64_t ms)
{
    newestBlock = (newestBlock + 1) % kBlocks;
    if (blockCount < kBlocks)
        ++blockCount;
    blockStart[newestBlock] = ms;
    blockUsed[newestBlock] = 0;
    // A reused block still has the first readings of its earlier polls; new differences must not
    // be taken from those.
    for (int s = 0; s < sensorCount; ++s)
        sensors[s].firsts[newestBlock] = kGap;
}

void DeviceHistory::Record(int64_t ms, const PollValues &poll)
{
    if (ms < 0)
        ms = 0;
    // Times must not decrease: the offset in a block is unsigned, and ForEachPoll does a binary
    // search over the blocks.
    if (blockCount > 0 && ms < newestMs)
        ms = newestMs;

    // Sensors first: a new one gets its rings before this poll is written.
    int16_t temps[kMaxSensors];
    for (int16_t &t : temps)
        t = kGap;
    if (poll.connected && poll.sensorsRead) {
        const int places = std::min(poll.sensorCount, static_cast<int>(ZEL_MAX_SENSORS));
        for (int p = 0; p < places; ++p) {
            const SensorReading &r = poll.sensors[p];
            if (r.rom[0] == 0)
                continue;
            const int s = FindOrAddSensor(r.rom, ms);
            sensors[s].lastSeenMs = ms;
            // A CRC error becomes a gap, but the sensor still counts as seen, so it does not lose
            // its place for a bad reading.
            temps[s] = (r.raw == ZEL_TEMP_CRC_ERROR) ? kGap : r.raw;
        }
    }

    bool newBlock = blockCount == 0 || blockUsed[newestBlock] == kBlockPolls ||
                    ms - blockStart[newestBlock] > UINT16_MAX;
    // One sensor out of range is enough to start a block for all. With a first reading of 320 (20
    // degrees C), 447 still fits, while 448 is 128 away and does not. Stopping at -127 leaves -128
    // free for kPollGap.
    for (int s = 0; s < sensorCount && !newBlock; ++s) {
        const int16_t first = sensors[s].firsts[newestBlock];
        newBlock = temps[s] != kGap && first != kGap &&
                   (temps[s] - first < -127 || temps[s] - first > 127);
    }
    if (newBlock)
        StartBlock(ms);
    const int slot = newestBlock * kBlockPolls + blockUsed[newestBlock]++;
    pollOffset[slot] = static_cast<uint16_t>(ms - blockStart[newestBlock]);
    newestMs = ms;

    if (!poll.connected) {
        pollLines[slot] = kNoLines;
        // Written even though there is no reading, because the slot may hold differences from the
        // ring's previous turn.
        for (int s = 0; s < sensorCount; ++s)
            sensors[s].polls[slot] = kPollGap;
        minutes.AddLostPoll(ms);
        fiveMinutes.AddLostPoll(ms);
        return;
    }

    const uint16_t lines = poll.lineStates & 0x0FFF;
    pollLines[slot] = lines;
    inputLines = poll.inputLines & 0x0FFF;
    unknownLines = poll.unknownLines & 0x0FFF;
    counterMask |= poll.counterMask;
    for (int s = 0; s < sensorCount; ++s) {
        SensorSeries &series = sensors[s];
        if (temps[s] == kGap) {
            series.polls[slot] = kPollGap;
            continue;
        }
        // A reference: the sensor's first reading in this block is stored as the base, and its own
        // difference is then 0.
        int16_t &first = series.firsts[newestBlock];
        if (first == kGap)
            first = temps[s];
        series.polls[slot] = static_cast<int8_t>(temps[s] - first);
    }
    minutes.AddPoll(ms, lines, temps, sensorCount, poll.counterMask, poll.counters);
    fiveMinutes.AddPoll(ms, lines, temps, sensorCount, poll.counterMask, poll.counters);
}

void DeviceHistory::Restore(const StoredBucket &stored, int64_t nowMs)
{
    HistoryBucket b = stored.values;
    // The stored order of sensors need not match the places here, so all places start as gaps and
    // are filled by ROM code.
    for (int s = 0; s < kMaxSensors; ++s)
        b.min[s] = b.mean[s] = b.max[s] = kGap;
    for (int s = 0; s < stored.sensors; ++s) {
        if (stored.values.mean[s] == kGap)
            continue;
        const int place = FindOrAddSensor(stored.roms[s], stored.values.startMs);
        b.min[place] = stored.values.min[s];
        b.mean[place] = stored.values.mean[s];
        b.max[place] = stored.values.max[s];
    }
    counterMask |= stored.counterMask;
    HistoryBuckets &ring = stored.values.widthMs == kMinuteMs ? minutes : fiveMinutes;
    ring.Put(b, sensorCount, stored.counterMask);
    if (blockCount == 0)
        newestMs = std::max(newestMs, std::min(stored.values.EndMs(), nowMs));
}

size_t DeviceHistory::MemoryBytes() const
{
    size_t bytes = blockStart.capacity() * sizeof(int64_t) + blockUsed.capacity() +
                   (pollOffset.capacity() + pollLines.capacity()) * sizeof(uint16_t);
    for (const SensorSeries &s : sensors)
        bytes += s.polls.capacity() + s.firsts.capacity() * sizeof(int16_t);
    return bytes + minutes.MemoryBytes() + fiveMinutes.MemoryBytes();
}
