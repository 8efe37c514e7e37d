// Reducing polls to buckets: min/mean/max, lines ever on and off, counters.
#include "history_buckets.h"

#include <algorithm>

namespace {

// Folds polls into the newest bucket of a ring in which bucket number n (start / width) lives in
// slot n % slots. AddPoll and AddLostPoll go through MoveTo, which empties the slots passed over
// and restarts the running sums. Put writes a finished bucket straight into its slot, and Fill
// unpacks one for ForEach. An empty sensor or counter vector means not seen yet, so it is checked
// before a slot in it is used.
const int16_t GAP = ZEL_TEMP_NONE;

} // namespace

HistoryBuckets::HistoryBuckets(int64_t width, int count)
    : widthMs(width), slots(count), lines(3 * count)
{
}

void HistoryBuckets::AddSensor(int s)
{
    temps[s].assign(3 * static_cast<size_t>(slots), GAP);
    sum[s] = 0;
    count[s] = 0;
}

void HistoryBuckets::ClearSensor(int s)
{
    std::fill(temps[s].begin(), temps[s].end(), GAP);
    // The sums go too, or the new sensor's mean in the current bucket would include readings of
    // the old one.
    sum[s] = 0;
    count[s] = 0;
}

void HistoryBuckets::ClearSlot(int slot)
{
    lines[3 * slot] = lines[3 * slot + 1] = lines[3 * slot + 2] = 0;
    for (auto &c : counters)
        if (!c.empty())
            c[slot] = 0;
    for (auto &t : temps)
        if (!t.empty())
            t[3 * slot] = t[3 * slot + 1] = t[3 * slot + 2] = GAP;
}

void HistoryBuckets::MoveTo(int64_t bucket)
{
    if (bucket == newest)
        return;
    // Every bucket skipped since the last poll becomes empty.
    if (newest < 0 || bucket - newest >= slots) {
        // After a jump of a whole ring or more no slot is still valid. Clearing each once bounds
        // the work by the ring's size, not by the length of the pause.
        for (int slot = 0; slot < slots; ++slot)
            ClearSlot(slot);
    } else {
        // The new bucket's own slot is included, as it holds data from a full turn ago. With 1440
        // slots, going from 1439 to 1441 clears slots 0 and 1.
        for (int64_t n = newest + 1; n <= bucket; ++n)
            ClearSlot(static_cast<int>(n % slots));
    }
    newest = bucket;
    for (int s = 0; s < ZEL_MAX_SENSORS; ++s) {
        sum[s] = 0;
        count[s] = 0;
    }
}

void HistoryBuckets::AddLostPoll(int64_t ms)
{
    // A bucket with lost polls alone keeps both line masks at 0, which is what Empty() tests.
    MoveTo(ms / widthMs);
}

void HistoryBuckets::AddPoll(int64_t ms, uint16_t lineStates, const int16_t *t, int sensors,
                             uint8_t counterMask, const uint16_t *counterValues)
{
    MoveTo(ms / widthMs);
    const int slot = static_cast<int>(newest % slots);

    uint8_t *packed = &lines[3 * slot];
    uint32_t word = packed[0] | packed[1] << 8 | static_cast<uint32_t>(packed[2]) << 16;
    // Each poll sets one bit per line, on or off, so a bucket with a poll is never Empty(). States
    // 0x005 add 0x005 to the on bits and 0xFFA to the off bits.
    word |= (lineStates & 0x0FFFu) | (~lineStates & 0x0FFFu) << 12;
    packed[0] = static_cast<uint8_t>(word);
    packed[1] = static_cast<uint8_t>(word >> 8);
    packed[2] = static_cast<uint8_t>(word >> 16);

    for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k) {
        if (!(counterMask & (1 << k)))
            continue;
        if (counters[k].empty())
            counters[k].assign(slots, 0); // first sight of this counter
        counters[k][slot] = counterValues[k];
    }

    for (int s = 0; s < sensors; ++s) {
        const int16_t v = t[s];
        if (v == GAP || temps[s].empty())
            continue;
        int16_t *m = &temps[s][3 * slot];
        // The first reading replaces the gap markers, which must not enter the min or max.
        if (count[s] == 0) {
            m[0] = m[2] = v;
        } else {
            m[0] = std::min(m[0], v);
            m[2] = std::max(m[2], v);
        }
        sum[s] += v;
        ++count[s];
        // Rounded to the nearest sixteenth, halves away from zero.
        const int64_t twice = 2 * sum[s];
        const int64_t n = count[s];
        // Integer division cuts toward zero, so negative sums are rounded as positive ones and
        // negated: 5 over 2 readings gives (10 + 2) / 4 = 3, and -5 gives -3. Working from the
        // full sum keeps rounding errors from adding up.
        m[1] = static_cast<int16_t>(twice >= 0 ? (twice + n) / (2 * n) : -((-twice + n) / (2 * n)));
    }
}

void HistoryBuckets::Put(const HistoryBucket &b, int sensors, uint8_t counterMask)
{
    const int64_t n = b.startMs / widthMs;
    // With 1440 slots and newest 2000, bucket 560 is just too old: it shares slot 560 with the
    // newest and would overwrite it. 561 is still taken.
    if (n < 0 || (newest >= 0 && n <= newest - slots))
        return;
    if (n > newest)
        MoveTo(n);
    const int slot = static_cast<int>(n % slots);
    const uint32_t word = (b.everOn & 0x0FFFu) | (b.everOff & 0x0FFFu) << 12;
    lines[3 * slot] = static_cast<uint8_t>(word);
    lines[3 * slot + 1] = static_cast<uint8_t>(word >> 8);
    lines[3 * slot + 2] = static_cast<uint8_t>(word >> 16);
    for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k) {
        if (!(counterMask & (1 << k)))
            continue;
        if (counters[k].empty())
            counters[k].assign(slots, 0);
        counters[k][slot] = b.counters[k];
    }
    for (int s = 0; s < sensors; ++s) {
        if (temps[s].empty())
            continue;
        int16_t *m = &temps[s][3 * slot];
        m[0] = b.min[s], m[1] = b.mean[s], m[2] = b.max[s];
    }
}

void HistoryBuckets::Fill(int64_t bucket, int sensors, HistoryBucket &b) const
{
    // The number must be one the ring holds and not negative; ForEach clamps its range to that.
    const int slot = static_cast<int>(bucket % slots);
    b.startMs = bucket * widthMs;
    b.widthMs = widthMs;
    const uint8_t *packed = &lines[3 * slot];
    const uint32_t word = packed[0] | packed[1] << 8 | static_cast<uint32_t>(packed[2]) << 16;
    b.everOn = static_cast<uint16_t>(word & 0x0FFF);
    b.everOff = static_cast<uint16_t>((word >> 12) & 0x0FFF);
    // A counter not seen yet reads as 0.
    for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k)
        b.counters[k] = counters[k].empty() ? 0 : counters[k][slot];
    for (int s = 0; s < ZEL_MAX_SENSORS; ++s) {
        if (s < sensors && !temps[s].empty()) {
            const int16_t *v = &temps[s][3 * slot];
            b.min[s] = v[0], b.mean[s] = v[1], b.max[s] = v[2];
        } else {
            b.min[s] = b.mean[s] = b.max[s] = GAP;
        }
    }
}

size_t HistoryBuckets::MemoryBytes() const
{
    size_t bytes = lines.capacity();
    for (const auto &t : temps)
        bytes += t.capacity() * sizeof(int16_t);
    for (const auto &c : counters)
        bytes += c.capacity() * sizeof(uint16_t);
    return bytes;
}
