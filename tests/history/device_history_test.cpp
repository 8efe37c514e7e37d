// The recorder: what it keeps of each poll, the minute reduction, gaps,
// sensor identity, its bounds and that it allocates nothing once warmed up.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "counting_new.h"
#include "device_history.h"
#include "history_fixture.h"
#include "history_series.h"
#include "history_store.h"

namespace {

// A copy of one visited poll, kept so that a test can compare polls after the visit is over.
// Temperatures are widened to int, so a gap shows up as the value kGap.
struct Held {
    int64_t ms;
    uint16_t lines;
    std::vector<int> temps;
};

// Copies the polls whose time lies from `from` to `to`. The temperature list has one entry per
// sensor known at the time of the call, not at the time of the poll, so a poll made before a
// sensor appeared holds a gap in that sensor's place.
std::vector<Held> Polls(const DeviceHistory &h, int64_t from = 0, int64_t to = INT64_MAX)
{
    std::vector<Held> out;
    h.ForEachPoll(from, to, [&](const DeviceHistory::Poll &p) {
        Held held{p.ms, p.lineStates, {}};
        for (int s = 0; s < h.SensorCount(); ++s)
            held.temps.push_back(p.Temp(s));
        out.push_back(held);
    });
    return out;
}

// Copies the buckets of a range, empty ones included. The default end is half of INT64_MAX, so
// adding a bucket's width to it cannot overflow.
std::vector<DeviceHistory::Bucket> Buckets(const DeviceHistory &h, int64_t from = 0,
                                           int64_t to = INT64_MAX / 2)
{
    std::vector<DeviceHistory::Bucket> out;
    h.ForEachBucket(from, to, [&](const DeviceHistory::Bucket &m) { out.push_back(m); });
    return out;
}

const int16_t GAP = DeviceHistory::kGap;

} // namespace

TEST(DeviceHistory, KeepsEachPollsTimeLinesAndTemperatures)
{
    DeviceHistory h;
    EXPECT_TRUE(h.Empty());
    h.Record(kDay0Ms, Poll(0x011, {Reading(1, 0x0191)}));
    // As a signed 16-bit number 0xFF5E is 65374 - 65536 = -162, which in sixteenths of a degree is
    // -10.125. The cast keeps the bits, and the check below expects the sign to survive storage.
    h.Record(kDay0Ms + kPollMs, Poll(0x010, {Reading(1, static_cast<int16_t>(0xFF5E))}));
    h.Record(kDay0Ms + 2 * kPollMs, Poll(0x810, {Reading(1, 0x0192)}));

    const auto polls = Polls(h);
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].ms, kDay0Ms);
    EXPECT_EQ(polls[2].ms, kDay0Ms + 400);
    EXPECT_EQ(polls[0].lines, 0x011);
    EXPECT_EQ(polls[2].lines, 0x810);
    EXPECT_EQ(polls[0].temps, std::vector<int>{0x0191});
    EXPECT_EQ(polls[1].temps, std::vector<int>{-162});
    EXPECT_EQ(h.OldestPollMs(), kDay0Ms);
    EXPECT_EQ(h.InputLines(), 0x0F0);

    // A range picks the polls inside it, both ends included.
    EXPECT_EQ(Polls(h, kDay0Ms + 1, kDay0Ms + 200).size(), 1u);
    // The polls at 200 and 400 sit exactly on the two ends and both count. The range before it
    // starts 1 ms after the first poll and so finds only the one at 200.
    EXPECT_EQ(Polls(h, kDay0Ms + 200, kDay0Ms + 400).size(), 2u);
}

TEST(DeviceHistory, MarkersAndALostControllerAreGapsNeverValues)
{
    DeviceHistory h;
    h.Record(kDay0Ms, Poll(0x001, {Reading(1, 0x0190), Reading(2, 0x0100)}));
    h.Record(kDay0Ms + 200,
             Poll(0x001, {Reading(1, ZEL_TEMP_CRC_ERROR), Reading(2, ZEL_TEMP_NONE)}));
    h.Record(kDay0Ms + 400, Lost());
    PollValues unread = Poll(0x001);
    unread.sensorsRead = false; // extra state failed: sensors unknown
    h.Record(kDay0Ms + 600, unread);
    // A sensor missing from a poll's list is treated like one that failed to read: its place stays
    // and holds a gap for that poll.
    h.Record(kDay0Ms + 800, Poll(0x001, {Reading(2, 0x0110)})); // sensor 1 gone from the bus
    h.Record(kDay0Ms + 1000, Poll(0x001, {Reading(1, 0x01a0), Reading(2, 0x0120)}));

    const auto polls = Polls(h);
    ASSERT_EQ(polls.size(), 6u);
    // One row per poll, one column per sensor in the order they were first seen. Rows 1 to 4 cover
    // the ways sensor 1 can lack a value: an error marker, a lost controller, sensors not read,
    // and a sensor that is absent.
    const std::vector<std::vector<int>> temps = {{0x0190, 0x0100}, {GAP, GAP},    {GAP, GAP},
                                                 {GAP, GAP},       {GAP, 0x0110}, {0x01a0, 0x0120}};
    for (size_t i = 0; i < polls.size(); ++i)
        EXPECT_EQ(polls[i].temps, temps[i]) << "poll " << i;
    // Only the lost controller loses its lines. The poll with unread sensors still has valid line
    // states.
    EXPECT_EQ(polls[2].lines, DeviceHistory::kNoLines);

    // The minute's figures come from the readings alone.
    const auto minutes = Buckets(h, kDay0Ms);
    ASSERT_EQ(minutes.size(), 1u);
    EXPECT_EQ(minutes[0].min[0], 0x0190);
    EXPECT_EQ(minutes[0].max[0], 0x01a0);
    // The readings 0x0190 and 0x01a0 are 400 and 416, so the mean is 408, or 0x0198. The four gaps
    // add neither to the sum nor to the count.
    EXPECT_EQ(minutes[0].mean[0], 0x0198);
    EXPECT_EQ(minutes[0].mean[1], (0x0100 + 0x0110 + 0x0120) / 3);

    // The plot breaks its lines at each gap.
    HistorySeries series;
    ExtractHistory(h, kDay0Ms, kDay0Ms + 1000, series);
    const auto &s0 = series.sensors[0].v;
    // Six polls give three points: 400/16 = 25.0, one NaN for the four gaps in a row, and 416/16 =
    // 26.0.
    ASSERT_EQ(s0.size(), 3u);
    EXPECT_DOUBLE_EQ(s0[0], 25.0);
    EXPECT_TRUE(std::isnan(s0[1]));
    EXPECT_DOUBLE_EQ(s0[2], 26.0);
    const auto &line0 = series.lines[0].v;
    // The line breaks only at the lost controller, so a failed sensor read must not cut the line
    // plots.
    ASSERT_EQ(line0.size(), 6u); // 1, 1, gap, 1, 1, 1
    EXPECT_TRUE(std::isnan(line0[2]));
}

TEST(DeviceHistory, AStretchWithoutPollsIsAGap)
{
    // A controller lost and found again: polls stop, then go on.
    DeviceHistory h;
    for (int i = 0; i < 5; ++i)
        h.Record(kDay0Ms + i * kPollMs, Poll(0x001, {Reading(1, 0x0190)}));
    for (int i = 0; i < 5; ++i)
        h.Record(kDay0Ms + 30000 + i * kPollMs, Poll(0x000, {Reading(1, 0x0200)}));
    HistorySeries series;
    ExtractHistory(h, kDay0Ms, kDay0Ms + 40000, series);
    // Five polls, one NaN for the pause and five more polls make 11 points. No poll was recorded
    // as lost here, so the break has to come from the distance in time, 30000 - 800 = 29200 ms.
    ASSERT_EQ(series.sensors[0].v.size(), 11u);
    EXPECT_TRUE(std::isnan(series.sensors[0].v[5]));
    EXPECT_TRUE(std::isnan(series.lines[0].v[5]));
    // Index 6 is the first poll after the break. Series times are in seconds, while the recorder
    // works in milliseconds.
    EXPECT_EQ(series.sensors[0].t[6], (kDay0Ms + 30000) / 1000.0);
}

TEST(DeviceHistory, ReducesEachMinuteToMinMeanMaxLinesAndCounters)
{
    DeviceHistory h;
    // The sum is -2 over four readings. Plain integer division would give 0, so this set tells
    // rounding from truncation.
    const int16_t temps[] = {-3, -2, -2, 5}; // mean -0.5 rounds away from zero: -1
    for (int i = 0; i < 4; ++i) {
        PollValues p = Poll(i == 2 ? 0x003 : 0x001, {Reading(1, temps[i])});
        p.counterMask = 0x01;
        p.counters[0] = static_cast<uint16_t>(10 + i);
        h.Record(kDay0Ms + 60000 + i * 1000, p);
    }
    h.Record(kDay0Ms + 3 * 60000, Poll(0x000, {Reading(1, 0x0100)}));

    // The range touches minutes 0 to 3, and each gives a bucket, with or without polls. The index
    // into `minutes` is therefore the minute number.
    const auto minutes = Buckets(h, kDay0Ms, kDay0Ms + 3 * 60000);
    ASSERT_EQ(minutes.size(), 4u);
    EXPECT_TRUE(minutes[0].Empty()); // before the first poll
    const DeviceHistory::Bucket &m = minutes[1];
    EXPECT_EQ(m.startMs, kDay0Ms + 60000);
    EXPECT_EQ(m.min[0], -3);
    EXPECT_EQ(m.max[0], 5);
    EXPECT_EQ(m.mean[0], -1);
    EXPECT_EQ(m.everOn & 0x00F, 0x003);
    EXPECT_EQ(m.everOff & 0x00F, 0x00E);
    // The counter keeps the value of the minute's last poll, 10 + 3 = 13. It is not summed or
    // averaged.
    EXPECT_EQ(m.counters[0], 13);
    EXPECT_TRUE(minutes[2].Empty()); // no poll in that minute
    EXPECT_EQ(minutes[2].mean[0], GAP);
    EXPECT_EQ(minutes[3].mean[0], 0x0100);
    EXPECT_EQ(h.CounterMask(), 0x01);
}

TEST(DeviceHistory, KeepsTheLastHourOfPollsADayOfMinutesAndSevenDaysOfFiveMinutes)
{
    DeviceHistory h;
    // The lambda records poll 0 and then measures, so the memory taken for the first sensor is
    // already counted. The loop below goes on from poll 1.
    const size_t warmBytes = [&] {
        h.Record(kDay0Ms, Poll(0x001, {Reading(1, 16)}));
        return h.MemoryBytes();
    }();
    // Eight days of polls, one every 200 ms, temperature = minute number.
    const int64_t polls = 8 * 24 * 3600 * 5;
    // 3,456,000 polls, enough to pass the limits of the poll, minute and five-minute storage.
    for (int64_t i = 1; i <= polls; ++i) {
        const int64_t ms = kDay0Ms + i * kPollMs;
        h.Record(ms, Poll(static_cast<uint16_t>(i & 1),
                          {Reading(1, static_cast<int16_t>((i / 300) % 30000))}));
    }
    const int64_t newest = kDay0Ms + polls * kPollMs;
    EXPECT_EQ(h.MemoryBytes(), warmBytes);
    EXPECT_EQ(h.NewestMs(), newest);

    // At least the last hour, exactly, every 200 ms.
    const auto held = Polls(h);
    // One hour at five polls a second is 18000. The recorder may hold more, up to kPollSlots.
    ASSERT_GE(held.size(), 18000u);
    ASSERT_LE(held.size(), static_cast<size_t>(DeviceHistory::kPollSlots));
    EXPECT_EQ(held.front().ms, h.OldestPollMs());
    EXPECT_EQ(held.back().ms, newest);
    for (size_t i = 1; i < held.size(); ++i) {
        ASSERT_EQ(held[i].ms - held[i - 1].ms, kPollMs);
        ASSERT_EQ(held[i].temps[0],
                  static_cast<int>(((held[i].ms - kDay0Ms) / kPollMs / 300) % 30000));
    }

    // Minutes for the last 24 hours, five minutes before, back to 7 days.
    const auto buckets = Buckets(h);
    const int64_t newestMinute = newest / 60000 * 60000;
    // The oldest of 1440 minutes is rounded up to a five-minute boundary, because a five-minute
    // bucket cannot be shown in part. Here the newest minute is number 11520, the oldest held is
    // 11520 - 1439 = 10081, and minute buckets begin at 10085. The four minutes before that are
    // covered by the wider bucket.
    const int64_t minutesFrom = (newestMinute - (24 * 60 - 1) * 60000 + 299999) / 300000 * 300000;
    ASSERT_FALSE(buckets.empty());
    EXPECT_EQ(buckets.back().startMs, newestMinute);
    EXPECT_EQ(buckets.front().widthMs, 300000);
    EXPECT_GE(buckets.front().startMs, newest - 7 * 24 * 3600 * 1000LL);
    EXPECT_LE(buckets.front().startMs, newest - 7 * 24 * 3600 * 1000LL + 300000);
    for (size_t i = 0; i + 1 < buckets.size(); ++i) { // the newest minute has one poll
        const DeviceHistory::Bucket &m = buckets[i];
        ASSERT_EQ(m.widthMs, m.startMs < minutesFrom ? 300000 : 60000) << m.startMs;
        ASSERT_EQ(buckets[i + 1].startMs, m.EndMs()) << "no hole, no overlap";
        const int first = static_cast<int>((m.startMs - kDay0Ms) / 60000);
        if (m.widthMs == 60000) {
            ASSERT_EQ(m.mean[0], first % 30000) << m.startMs;
        } else {
            // Five minutes with the values first to first + 4, at 300 polls each, weigh the same,
            // so the mean is the middle one, first + 2.
            ASSERT_EQ(m.min[0], first);
            ASSERT_EQ(m.max[0], first + 4);
            ASSERT_EQ(m.mean[0], first + 2);
        }
        ASSERT_EQ(m.everOn & 1, 1);
        ASSERT_EQ(m.everOff & 1, 1);
    }

    // Beyond seven days, buckets come back as gaps of the new lap: a jump of
    // three days clears what lay between.
    h.Record(newest + 3 * 24 * 3600 * 1000LL, Poll(0x000, {Reading(1, 7)}));
    int filled = 0;
    for (const auto &m : Buckets(h))
        filled += !m.Empty() && m.widthMs == 300000;
    // Seven days back from day 11 reach day 4, and polls stopped at day 8. Four days of 288
    // buckets leave 1152 filled. Buckets left over from before day 4 would raise the count.
    EXPECT_EQ(filled, 4 * 24 * 12);
    EXPECT_EQ(h.MemoryBytes(), warmBytes);
}

TEST(DeviceHistory, APollThatDoesNotFitItsBlockStartsTheNextOne)
{
    // Readings far from the block's first one and polls far apart keep their
    // exact values and times.
    DeviceHistory h;
    // 527 and 273 lie 127 above and below the first reading of 400, while 1360 is 960 away. The
    // times hold two long pauses, 65000 and 133800 ms. The last readings come close to both ends
    // of the 16-bit range.
    const struct {
        int64_t ms;
        int16_t raw;
    } cases[] = {{0, 400},
                 {200, 527},
                 {400, 273},
                 {600, 1360} /* 85 C */,
                 {800, 400},
                 {1000, -880},
                 {66000, -880},
                 {66200, 2000},
                 {200000, ZEL_TEMP_CRC_ERROR},
                 {200200, 32766},
                 {200400, -32767},
                 {200600, 0}};
    for (const auto &c : cases)
        h.Record(kDay0Ms + c.ms, Poll(0x001, {Reading(1, c.raw)}));
    const auto polls = Polls(h);
    ASSERT_EQ(polls.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < polls.size(); ++i) {
        EXPECT_EQ(polls[i].ms, kDay0Ms + cases[i].ms) << i;
        // Only the error marker changes on the way and comes back as a gap. Extreme values such as
        // 32766 and -32767 must not be taken for markers.
        EXPECT_EQ(polls[i].temps[0], cases[i].raw == ZEL_TEMP_CRC_ERROR ? GAP : cases[i].raw) << i;
    }
    // Each range search finds the polls of the middle of a block too.
    EXPECT_EQ(Polls(h, kDay0Ms + 66100, kDay0Ms + 200300).size(), 3u);
}

TEST(DeviceHistory, ATimeBeforeTheLastOneCountsAsTheLastOne)
{
    DeviceHistory h;
    h.Record(kDay0Ms + 5000, Poll(0x001));
    h.Record(kDay0Ms + 1000, Poll(0x000));
    const auto polls = Polls(h);
    ASSERT_EQ(polls.size(), 2u);
    // The late poll is kept, not dropped, and takes the time 5000 in place of 1000. Times in the
    // recorder can repeat but do not run backwards.
    EXPECT_EQ(polls[1].ms, kDay0Ms + 5000);
}

TEST(DeviceHistory, ASensorKeepsItsSeriesWhereverItsPlaceIs)
{
    DeviceHistory h;
    // The same two sensors come in the opposite order in the next poll. Matching by position would
    // swap their series.
    h.Record(kDay0Ms, Poll(0, {Reading(1, 100), Reading(2, 200)}));
    h.Record(kDay0Ms + 200, Poll(0, {Reading(2, 201), Reading(1, 101)}));
    ASSERT_EQ(h.SensorCount(), 2);
    // The fixture's serial number is found in byte 6 of the ROM code, so this byte tells which
    // sensor holds a place.
    EXPECT_EQ(h.SensorRom(1)[6], 2);
    const auto polls = Polls(h);
    EXPECT_EQ(polls[1].temps, (std::vector<int>{101, 201}));

    // Six places taken: a seventh ROM code replaces the one seen longest ago.
    int64_t ms = kDay0Ms + 400;
    // Sensor 1 is left out on purpose. It was last seen at 200 ms and the other five at 400 ms,
    // which makes it the one to be replaced.
    h.Record(ms,
             Poll(0, {Reading(2, 1), Reading(3, 3), Reading(4, 4), Reading(5, 5), Reading(6, 6)}));
    h.Record(ms += 200, Poll(0, {Reading(2, 2), Reading(7, 7)}));
    ASSERT_EQ(h.SensorCount(), DeviceHistory::kMaxSensors);
    EXPECT_EQ(h.SensorRom(0)[6], 7);
    const auto after = Polls(h);
    // This poll held 100 for sensor 1. If that stayed, it would now appear as a reading of sensor
    // 7, which took over place 0.
    EXPECT_EQ(after[0].temps[0], GAP); // sensor 1's readings went with it
    EXPECT_EQ(after.back().temps[0], 7);
    EXPECT_EQ(after.back().temps[1], 2);
}

TEST(DeviceHistory, RecordingAllocatesNothingOnceEverySensorWasSeen)
{
    ManualClock clock(kDay0Ms);
    HistoryStore store(clock);
    PollValues p = Poll(0x0F1, {Reading(1, 100), Reading(2, 200), Reading(3, 300), Reading(4, 400),
                                Reading(5, 500), Reading(6, 600)});
    p.counterMask = 0xFF;
    store.Record(0x1e61, p);
    // Counted after the first Record, which creates the controller's history and meets all six
    // sensors. Whatever is allocated there is not part of the promise.
    const long before = AllocationCount();
    // Twice the number of poll slots makes the storage wrap around, so reusing old slots is tested
    // as well as filling new ones.
    for (int i = 0; i < 2 * DeviceHistory::kPollSlots; ++i) {
        clock.Advance(kPollMs);
        p.sensors[i % 6].raw = static_cast<int16_t>(i % 500);
        p.lineStates = static_cast<uint16_t>(i);
        // One poll in a thousand is a lost controller, so recording a gap is also held to
        // allocating nothing.
        p.connected = (i % 1000) != 999;
        store.Record(0x1e61, p);
    }
    EXPECT_EQ(AllocationCount(), before);
    ASSERT_NE(store.Find(0x1e61), nullptr);
    EXPECT_EQ(store.Find(0x1e62), nullptr);
    EXPECT_EQ(store.Find(0x1e61)->NewestMs(), clock.NowMs());
}

TEST(DeviceHistory, RomCodeTextMatchesTheStatusText)
{
    const unsigned char rom[8] = {0x28, 0xFF, 0x4A, 0x1B, 0x63, 0x16, 0x03, 0x9E};
    // Sixteen hex digits and the closing zero.
    char text[17];
    FormatRomCode(rom, text);
    // The bytes are written from last to first: rom[7], 0x9E, leads and rom[0], 0x28, ends the
    // text.
    EXPECT_STREQ(text, "9e0316631b4aff28");
}

// The polls keep no counters: the plot's counter points come from the
// minutes, one at each minute's start with its last value, broken where a
// minute had no controller, the newest holding up to the last poll.
TEST(DeviceHistory, CounterPointsAreTheMinutesLastValues)
{
    DeviceHistory h;
    auto record = [&](int64_t ms, uint16_t count) {
        PollValues p = Poll(0x001);
        p.counterMask = 0x02;
        p.counters[1] = count;
        h.Record(ms, p);
    };
    record(kDay0Ms + 1000, 5);
    record(kDay0Ms + 59000, 7);
    h.Record(kDay0Ms + 61000, Lost()); // the second minute: no controller
    record(kDay0Ms + 125000, 9);
    record(kDay0Ms + 150000, 11);

    HistorySeries series;
    ExtractHistory(h, kDay0Ms, kDay0Ms + 150000, series);
    EXPECT_TRUE(series.counters[0].t.empty()) << "a counter never seen has no points";
    const HistoryPoints &c = series.counters[1];
    const double t0 = kDay0Ms / 1000.0;
    // Three minutes and one closing point. The first has the last value of minute 0, which is 7,
    // and stands at the minute's start although the first poll came a second later.
    ASSERT_EQ(c.t.size(), 4u);
    EXPECT_EQ(c.t[0], t0);
    EXPECT_EQ(c.v[0], 7);
    EXPECT_TRUE(std::isnan(c.v[1])) << "the minute without the controller";
    EXPECT_EQ(c.t[2], t0 + 120);
    EXPECT_EQ(c.v[2], 11);
    // Without this point the plot would end at the start of the newest minute, 120 s, though the
    // last poll was at 150 s. It repeats the value 11.
    EXPECT_EQ(c.t[3], t0 + 150);
    EXPECT_EQ(c.v[3], 11);
}
