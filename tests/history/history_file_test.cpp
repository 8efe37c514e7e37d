// The history file: buckets written and read back, what a second writer
// adds, a restart that reads back what the last run wrote, and every fault
// the file can have (damaged, newer, foreign, locked, full, unopenable,
// killed mid-write).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <tuple>
#include <vector>

#include "history_file.h"
#include "history_fixture.h"
#include "history_recording.h"
#include "history_series.h"
#include "history_writer.h"
#include "temp_folder.h"

namespace {

constexpr int64_t kMinute = 60000, kFive = 300000;

// One sensor's figures for a bucket. The serial number is turned into a ROM code by the fixture's
// Reading.
struct SensorValues {
    unsigned char serial;
    int16_t min, mean, max;
};

// Builds a stored bucket by hand. The caller must give no more than kMaxSensors sensors and
// kCounters counters, as the loops below do not check. A counter counts as known only if its bit
// is in `counterMask`, even when a value is given for it.
StoredBucket Bucket(int controller, int64_t startMs, int64_t widthMs, uint16_t on, uint16_t off,
                    const std::vector<SensorValues> &sensors, uint8_t counterMask = 0,
                    std::vector<uint16_t> counters = {})
{
    StoredBucket b;
    b.controller = controller;
    b.values.startMs = startMs;
    b.values.widthMs = widthMs;
    b.values.everOn = on;
    b.values.everOff = off;
    // Places without a sensor get the marker for no temperature, so a place that is not in use
    // never looks like a reading of 0.
    for (int s = 0; s < HistoryBucket::kMaxSensors; ++s)
        b.values.min[s] = b.values.mean[s] = b.values.max[s] = ZEL_TEMP_NONE;
    for (const SensorValues &v : sensors) {
        const int s = b.sensors++;
        memcpy(b.roms[s], Reading(v.serial, 0).rom, 8);
        b.values.min[s] = v.min, b.values.mean[s] = v.mean, b.values.max[s] = v.max;
    }
    for (uint16_t &c : b.values.counters)
        c = 0;
    b.counterMask = counterMask;
    for (size_t k = 0; k < counters.size(); ++k)
        b.values.counters[k] = counters[k];
    return b;
}

// Equal in everything the file keeps.
void ExpectSame(const StoredBucket &a, const StoredBucket &b)
{
    SCOPED_TRACE(::testing::Message() << "bucket at " << a.values.startMs);
    EXPECT_EQ(a.controller, b.controller);
    EXPECT_EQ(a.values.startMs, b.values.startMs);
    EXPECT_EQ(a.values.widthMs, b.values.widthMs);
    EXPECT_EQ(a.values.everOn, b.values.everOn);
    EXPECT_EQ(a.values.everOff, b.values.everOff);
    // Stops here on a difference, because the loop below uses this count for both buckets. Sensors
    // are then compared place by place, so their order matters too.
    ASSERT_EQ(a.sensors, b.sensors);
    for (int s = 0; s < a.sensors; ++s) {
        EXPECT_EQ(0, memcmp(a.roms[s], b.roms[s], 8));
        EXPECT_EQ(a.values.min[s], b.values.min[s]);
        EXPECT_EQ(a.values.mean[s], b.values.mean[s]);
        EXPECT_EQ(a.values.max[s], b.values.max[s]);
    }
    EXPECT_EQ(a.counterMask, b.counterMask);
    // A counter's value has a meaning only when its bit is set in the mask, so the others are not
    // compared.
    for (int k = 0; k < HistoryBucket::kCounters; ++k)
        if (a.counterMask & (1 << k)) {
            EXPECT_EQ(a.values.counters[k], b.values.counters[k]) << "counter " << k;
        }
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string &path, const std::string &bytes)
{
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file when the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Raw SQL on the file, as another program would run it.
void Sql(const std::string &path, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::vector<std::string> FilesLike(const std::string &folder, const std::string &prefix)
{
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start of the name, which makes it a test for the
    // prefix. The order of the results is not fixed, so callers should rely on it only when one
    // file is expected.
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            out.push_back(entry.path().string());
    return out;
}

const int A = 0x1e61, B = 0x2a;

// Tests refer to these buckets by index: 0 to 2 are minutes of A, 3 and 4 are five-minute buckets
// of A, and 5 belongs to B. Minute 2 is missing on purpose. A new bucket should go at the end, or
// the indexes in the cases have to change.
std::vector<StoredBucket> Written()
{
    return {
        // A sensor appears (2), then the first leaves; a minute without polls.
        Bucket(A, kDay0Ms, kMinute, 0x001, 0x0FE, {{1, 320, 330, 340}}, 0x05, {7, 0, 9}),
        Bucket(A, kDay0Ms + kMinute, kMinute, 0x003, 0x0FC,
               {{1, 341, 342, 343}, {2, -80, -72, -64}}, 0x05, {8, 0, 11}),
        Bucket(A, kDay0Ms + 3 * kMinute, kMinute, 0x000, 0xFFF, {{2, -1, 0, 1}}, 0x05,
               {65535, 0, 0}),
        Bucket(A, kDay0Ms, kFive, 0x003, 0x0FF, {{1, 320, 336, 343}, {2, -80, -40, 1}}, 0x05,
               {65535, 0, 11}),
        Bucket(A, kDay0Ms + kFive, kFive, 0x000, 0x001, {}),
        Bucket(B, kDay0Ms, kMinute, 0x800, 0x000, {{3, 1000, 1001, 1002}}),
    };
}

TEST(HistoryFile, ReadsBackRangesOfWhatItWrote)
{
    TempFolder folder;
    HistoryFile file;
    ASSERT_TRUE(file.Open(folder / "history.sqlite", kDay0Ms)) << file.Message();
    const std::vector<StoredBucket> written = Written();
    ASSERT_TRUE(file.Write(written)) << file.Message();

    struct Case {
        const char *name;
        int controller;
        int64_t width, from, to;
        std::vector<int> expected; // indexes into `written`
    } cases[] = {
        {"every minute, the gap left out", A, kMinute, kDay0Ms, kDay0Ms + 3600000, {0, 1, 2}},
        {"from inside a bucket: the next one", A, kMinute, kDay0Ms + 1, kDay0Ms + 3600000, {1, 2}},
        {"to inside a bucket: it is in",
         A,
         kMinute,
         kDay0Ms + kMinute,
         kDay0Ms + 3 * kMinute - 1,
         {1}},
        {"both ends exact", A, kMinute, kDay0Ms, kDay0Ms + 3 * kMinute, {0, 1, 2}},
        {"five minutes apart from minutes", A, kFive, 0, kDay0Ms + 3600000, {3, 4}},
        {"another controller", B, kMinute, 0, kDay0Ms + 3600000, {5}},
        {"unknown controller", 0x77, kMinute, 0, kDay0Ms + 3600000, {}},
        {"before everything", A, kMinute, 0, kDay0Ms - 1, {}},
    };
    // A bucket is in the range when its start is, both ends included. One that began before `from`
    // is left out even if it reaches into the range, and one that starts before `to` is returned
    // whole.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StoredBucket> read;
        ASSERT_TRUE(file.Read(c.controller, c.width, c.from, c.to, read)) << file.Message();
        ASSERT_EQ(c.expected.size(), read.size());
        for (size_t i = 0; i < read.size(); ++i)
            ExpectSame(written[c.expected[i]], read[i]);
    }
    std::vector<int> ids;
    ASSERT_TRUE(file.Controllers(ids));
    // The numbers come back in rising order, 0x2a before 0x1e61, although A was written first.
    EXPECT_EQ((std::vector<int>{B, A}), ids);

    // Old buckets go: minutes after a day, five minutes after the days kept.
    ASSERT_TRUE(file.Prune(kDay0Ms + 24 * 3600000LL + 2 * kMinute, 1));
    std::vector<StoredBucket> read;
    ASSERT_TRUE(file.Read(A, kMinute, 0, INT64_MAX / 2, read));
    // The cut for minutes is 24 hours before the given time, which is kDay0Ms + 2 minutes. Minutes
    // 0 and 1 go and minute 3 stays.
    ASSERT_EQ(1u, read.size());
    EXPECT_EQ(kDay0Ms + 3 * kMinute, read[0].values.startMs);
    // Read replaces what the vector held: it is used again here and must contain one bucket, not
    // two. With one day kept the cut is the same as for minutes. The bucket at kDay0Ms goes even
    // though it ends three minutes after the cut, because its start decides.
    ASSERT_TRUE(file.Read(A, kFive, 0, INT64_MAX / 2, read));
    ASSERT_EQ(1u, read.size());
    EXPECT_EQ(kDay0Ms + kFive, read[0].values.startMs);
}

TEST(HistoryFile, ASecondWriteOfABucketMergesWithTheFirst)
{
    struct Case {
        const char *name;
        StoredBucket stored, added, expected;
    } cases[] = {
        {"lines joined, min and max widened, the newer mean",
         Bucket(A, kDay0Ms, kMinute, 0x001, 0x002, {{1, 300, 310, 320}}),
         Bucket(A, kDay0Ms, kMinute, 0x004, 0x002, {{1, 305, 330, 340}}),
         Bucket(A, kDay0Ms, kMinute, 0x005, 0x002, {{1, 300, 330, 340}})},
        {"a sensor only one writer saw is kept",
         Bucket(A, kDay0Ms, kMinute, 0x001, 0, {{1, 300, 310, 320}, {2, 1, 2, 3}}),
         Bucket(A, kDay0Ms, kMinute, 0x001, 0, {{3, 5, 6, 7}}),
         Bucket(A, kDay0Ms, kMinute, 0x001, 0, {{3, 5, 6, 7}, {1, 300, 310, 320}, {2, 1, 2, 3}})},
        {"counters: the newer value, the other writer's others kept",
         Bucket(A, kDay0Ms, kMinute, 0x001, 0, {}, 0x03, {5, 6}),
         Bucket(A, kDay0Ms, kMinute, 0x001, 0, {}, 0x06, {0, 9, 10}),
         Bucket(A, kDay0Ms, kMinute, 0x001, 0, {}, 0x07, {5, 9, 10})},
        {"the same write twice changes nothing",
         Bucket(A, kDay0Ms, kMinute, 0x001, 0x0FE, {{1, 300, 310, 320}}, 0x01, {4}),
         Bucket(A, kDay0Ms, kMinute, 0x001, 0x0FE, {{1, 300, 310, 320}}, 0x01, {4}),
         Bucket(A, kDay0Ms, kMinute, 0x001, 0x0FE, {{1, 300, 310, 320}}, 0x01, {4})},
    };
    // The added bucket is the newer one. Its mean replaces the stored mean, 330 for 310, with no
    // averaging. Its sensors come first, followed by those that only the stored bucket had, so {1,
    // 2} and {3} give {3, 1, 2}. For counters, masks 0x03 and 0x06 join to 0x07: counter 1 takes
    // the newer 9, while counter 0 keeps 5.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSame(c.expected, HistoryFile::Merge(c.stored, c.added));
    }

    // Two connections on one file, as the window and zel-web would have.
    TempFolder folder;
    HistoryFile first, second;
    ASSERT_TRUE(first.Open(folder / "h.sqlite", kDay0Ms));
    ASSERT_TRUE(second.Open(folder / "h.sqlite", kDay0Ms));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The second connection has never seen the first one's bucket, so the merge has to use the
        // row in the file and not something held in memory.
        ASSERT_TRUE(first.Write({c.stored})) << first.Message();
        ASSERT_TRUE(second.Write({c.added})) << second.Message();
        std::vector<StoredBucket> read;
        ASSERT_TRUE(first.Read(A, kMinute, 0, INT64_MAX / 2, read));
        ASSERT_EQ(1u, read.size());
        ExpectSame(c.expected, read[0]);
        // All cases use the same controller, start and width. A row left behind would be merged
        // into the next case.
        Sql(folder / "h.sqlite", "DELETE FROM bucket;");
    }
}

// Polls of one controller, one a second: two sensors (the second appears
// after an hour), a line switching each minute, a counter.
void RecordHours(HistoryRecording &recording, ManualClock &clock, int64_t fromMs, int hours,
                 int id = A)
{
    // The clock is set before the poll is recorded, since RecordPoll is given no time of its own.
    // Tick follows after each poll, as in a running program, and must not lead to a write each
    // time.
    for (int64_t ms = fromMs; ms < fromMs + hours * 3600000LL; ms += 1000) {
        clock.Set(ms);
        const int second = static_cast<int>((ms - fromMs) / 1000);
        PollValues poll =
            ms - fromMs < 3600000
                ? Poll((second / 60) % 2 ? 0x001 : 0x000,
                       {Reading(1, static_cast<int16_t>(300 + second % 50))})
                : Poll(0x002, {Reading(1, 310), Reading(2, static_cast<int16_t>(-second % 40))});
        poll.counterMask = 0x01;
        // Goes up by one every ten seconds, so three hours reach 1079.
        poll.counters[0] = static_cast<uint16_t>(second / 10);
        recording.RecordPoll(id, poll);
        recording.Tick();
    }
}

std::vector<StoredBucket> RingBuckets(HistoryRecording &recording, int id)
{
    HistoryDisk *disk = recording.Disk();
    (void)disk;
    std::vector<StoredBucket> out;
    // A controller that was never recorded gives an empty list.
    const DeviceHistory *h = recording.Store().Find(id);
    if (!h)
        return out;
    // All minutes come first, then all five-minute buckets. Both sides of the restart are listed
    // this way, so they can be compared by index.
    for (const HistoryBuckets *ring : {&h->Minutes(), &h->FiveMinutes()})
        ring->ForEach(0, INT64_MAX / 2, h->SensorCount(), [&](const HistoryBucket &b) {
            // Minutes without polls are skipped, as the file has no rows for them either.
            if (b.Empty())
                return;
            StoredBucket s;
            s.controller = id;
            s.values = b;
            // All buckets are given the recorder's present sensor count, also those from before
            // the second sensor appeared. There its place holds the recorder's mark for no value.
            s.sensors = h->SensorCount();
            for (int i = 0; i < s.sensors; ++i)
                memcpy(s.roms[i], h->SensorRom(i), 8);
            s.counterMask = h->CounterMask();
            out.push_back(s);
        });
    return out;
}

TEST(HistoryFile, ARestartReadsBackWhatTheLastRunKept)
{
    TempFolder folder;
    // The test does not create these folders, so StartDisk has to.
    const std::string path = folder / "state/zel-monitor/history.sqlite";
    std::vector<StoredBucket> before;
    ManualClock clock(kDay0Ms);
    {
        HistoryRecording recording(clock);
        std::vector<std::string> told;
        ASSERT_TRUE(
            recording.StartDisk(path, 365, [&](const std::string &m) { told.push_back(m); }));
        RecordHours(recording, clock, kDay0Ms, 3);
        // Once a minute at most: three hours are at most 180 transactions
        // (fewer when the writer joins batches that waited).
        recording.Disk()->Writer().Drain();
        EXPECT_LE(recording.Disk()->Writer().Written(), 180);
        EXPECT_GE(recording.Disk()->Writer().Written(), 1);
        // Taken while the last minute is still open. That minute reaches the file only when the
        // recording is destroyed at the end of this block, and the comparison below would miss it
        // if the stop did not write it.
        before = RingBuckets(recording, A);
        EXPECT_TRUE(told.empty());
    } // a clean stop: the current minute too

    // Ten minutes of downtime, short enough that all three hours are still within the day of
    // minutes that is kept.
    clock.Set(kDay0Ms + 3 * 3600000LL + 10 * kMinute);
    HistoryRecording again(clock);
    ASSERT_TRUE(again.StartDisk(path, 365, nullptr));
    const std::vector<StoredBucket> after = RingBuckets(again, A);
    ASSERT_EQ(before.size(), after.size());
    // Three hours hold 180 minutes and 36 five-minute buckets. At least 215 of them must be there,
    // so that two short equal lists cannot pass.
    ASSERT_GT(before.size(), 3u * 60 + 3 * 12 - 2);
    for (size_t i = 0; i < before.size(); ++i)
        ExpectSame(before[i], after[i]);

    // The window's series: both sensors, the line, the counter, up to the end.
    const DeviceHistory *h = again.Store().Find(A);
    ASSERT_NE(nullptr, h);
    EXPECT_FALSE(h->Empty());
    HistorySeries series;
    ExtractHistory(*h, clock.NowMs() - 24 * 3600000LL, clock.NowMs(), series);
    EXPECT_GE(series.sensors[0].t.size(), 3u * 60);
    EXPECT_GE(series.sensors[1].t.size(), 2u * 60);
    EXPECT_GE(series.lines[0].t.size(), 60u);
    EXPECT_FALSE(series.counters[0].t.empty());
    // Accepts a last point from 61 s before to 1 s after the end of the three hours, so it may
    // stand at the start of the last minute or at its end.
    EXPECT_NEAR(kDay0Ms / 1000.0 + 3 * 3600 - 30, series.sensors[1].t.back(), 31);

    // Recording goes on into the same file with the next polls.
    RecordHours(again, clock, clock.NowMs(), 1);
    again.Flush();
    HistoryFile file;
    ASSERT_TRUE(file.Open(path, clock.NowMs()));
    std::vector<StoredBucket> minutes;
    ASSERT_TRUE(file.Read(A, kMinute, 0, INT64_MAX / 2, minutes));
    // Three hours before the restart and one after. The ten minutes in between had no polls and
    // must not add rows.
    EXPECT_EQ(4u * 60, minutes.size());
}

TEST(HistoryFile, TwoProgramsRecordingOneControllerMakeOneRowPerBucket)
{
    TempFolder folder;
    const std::string path = folder / "history.sqlite";
    // Each recording has its own clock, as two programs would, so one can run half a second behind
    // the other.
    ManualClock clockA(kDay0Ms), clockB(kDay0Ms);
    {
        HistoryRecording first(clockA), second(clockB);
        ASSERT_TRUE(first.StartDisk(path, 365, nullptr));
        ASSERT_TRUE(second.StartDisk(path, 365, nullptr));
        // Interleaved by ten minutes, as two programs polling side by side.
        for (int part = 0; part < 6; ++part) {
            const int64_t from = kDay0Ms + part * 10 * kMinute;
            for (int64_t ms = from; ms < from + 10 * kMinute; ms += 1000) {
                for (auto pair :
                     {std::make_pair(&first, &clockA), std::make_pair(&second, &clockB)}) {
                    pair.second->Set(ms + (pair.first == &second ? 500 : 0));
                    // The value repeats every 100 seconds. A five-minute bucket sees three full
                    // rounds, so its minimum is 0 and its maximum 99 wherever the round starts. A
                    // single minute would see only 60 of the values.
                    pair.first->RecordPoll(
                        A, Poll(0x001, {Reading(1, static_cast<int16_t>(ms / 1000 % 100))}));
                    pair.first->Tick();
                }
            }
        }
    }
    HistoryFile file;
    ASSERT_TRUE(file.Open(path, kDay0Ms));
    std::vector<StoredBucket> read;
    ASSERT_TRUE(file.Read(A, kMinute, 0, INT64_MAX / 2, read));
    // Both recordings write the same 60 minutes. Without the merge there would be 120 rows, or
    // failed writes.
    EXPECT_EQ(60u, read.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(kDay0Ms + static_cast<int64_t>(i) * kMinute, read[i].values.startMs);
    ASSERT_TRUE(file.Read(A, kFive, 0, INT64_MAX / 2, read));
    EXPECT_EQ(12u, read.size());
    for (const StoredBucket &b : read) {
        ASSERT_EQ(1, b.sensors);
        EXPECT_EQ(0, b.values.min[0]);
        EXPECT_EQ(99, b.values.max[0]);
    }
}

TEST(HistoryFile, ADamagedFileIsMovedAsideAndANewOneBegun)
{
    struct Case {
        const char *name;
        // Gets the path of a file that does not exist yet and must leave a damaged one there.
        std::function<void(const std::string &)> damage;
    } cases[] = {
        {"not a database", [](const std::string &path) { WriteAll(path, std::string(9000, 'x')); }},
        {"pages overwritten",
         [](const std::string &path) {
             {
                 // The inner block closes the file before it is changed from outside.
                 HistoryFile file;
                 ASSERT_TRUE(file.Open(path, kDay0Ms));
                 std::vector<StoredBucket> many;
                 for (int i = 0; i < 3000; ++i)
                     many.push_back(Bucket(A, kDay0Ms + i * kMinute, kMinute, 1, 0,
                                           {{1, 1, 2, 3}, {2, 4, 5, 6}}));
                 ASSERT_TRUE(file.Write(many));
             }
             // Moves the contents of the write-ahead log into the main file and empties the log.
             // Otherwise the rows could still be in the log, and overwriting the main file would
             // not harm them.
             Sql(path, "PRAGMA wal_checkpoint(TRUNCATE);");
             std::string bytes = ReadAll(path);
             ASSERT_GT(bytes.size(), 20000u);
             // With pages of 4096 bytes this overwrites most of the second page and the whole
             // third. The first page and its header stay whole, so the file still looks like a
             // database and the damage has to be found further in.
             for (size_t i = 4096 + 100; i < 4096 * 3; ++i)
                 bytes[i] = static_cast<char>(i * 7);
             WriteAll(path, bytes);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder / "history.sqlite";
        c.damage(path);
        const std::string damaged = ReadAll(path);
        // One hour after midnight, which gives the 010000Z in the name of the file moved aside.
        ManualClock clock(kDay0Ms + 3600000);
        HistoryRecording recording(clock);
        std::vector<std::string> told;
        ASSERT_TRUE(
            recording.StartDisk(path, 365, [&](const std::string &m) { told.push_back(m); }));
        ASSERT_EQ(1u, told.size());
        EXPECT_NE(std::string::npos, told[0].find("moved aside")) << told[0];
        const std::vector<std::string> aside = FilesLike(folder.Path(), "history.sqlite.corrupt-");
        ASSERT_EQ(1u, aside.size());
        EXPECT_NE(std::string::npos, aside[0].find(".corrupt-20261217T010000Z"));
        // The damaged file must keep its bytes exactly, so that something may still be recovered
        // from it.
        EXPECT_EQ(damaged, ReadAll(aside[0]));
        // The new file records.
        recording.RecordPoll(A, Poll(1, {Reading(1, 5)}));
        recording.Flush();
        HistoryFile file;
        ASSERT_TRUE(file.Open(path, clock.NowMs()));
        std::vector<StoredBucket> read;
        ASSERT_TRUE(file.Read(A, kMinute, 0, INT64_MAX / 2, read));
        EXPECT_EQ(1u, read.size());
    }
}

TEST(HistoryFile, ANewerOrForeignFileIsLeftAsItIs)
{
    struct Case {
        const char *name;
        const char *sql;
        HistoryFile::Fault fault;
        const char *said;
    } cases[] = {
        {"newer schema", "PRAGMA user_version = 2;", HistoryFile::Fault::NEWER, "newer version"},
        {"another program's", "PRAGMA application_id = 1234; CREATE TABLE t(x);",
         HistoryFile::Fault::FOREIGN, "another program"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder / "history.sqlite";
        {
            HistoryFile file;
            ASSERT_TRUE(file.Open(path, kDay0Ms));
            ASSERT_TRUE(file.Write(Written()));
        }
        Sql(path, c.sql);
        // Brings the changes into the main file, so that comparing its bytes before and after
        // covers all of the content.
        Sql(path, "PRAGMA wal_checkpoint(TRUNCATE);");
        const std::string bytes = ReadAll(path);
        HistoryFile file;
        EXPECT_FALSE(file.Open(path, kDay0Ms));
        EXPECT_EQ(c.fault, file.LastFault());
        EXPECT_NE(std::string::npos, file.Message().find(c.said)) << file.Message();
        EXPECT_EQ(bytes, ReadAll(path));
        // A file that is valid but not ours to use must not be handled like a damaged one, which
        // would move it away from its owner.
        EXPECT_TRUE(FilesLike(folder.Path(), "history.sqlite.corrupt").empty());

        // The recording goes on in memory and says why once.
        ManualClock clock(kDay0Ms);
        HistoryRecording recording(clock);
        int told = 0;
        EXPECT_FALSE(recording.StartDisk(path, 365, [&](const std::string &) { ++told; }));
        recording.RecordPoll(A, Poll(1));
        recording.Tick();
        recording.Flush();
        // The message came from StartDisk. The poll, the tick and the flush after it must add no
        // more.
        EXPECT_EQ(1, told);
        EXPECT_NE(nullptr, recording.Store().Find(A));
        EXPECT_EQ(bytes, ReadAll(path));
    }
}

TEST(HistoryFile, AFileThatCannotBeOpenedLeavesTheHistoryInMemory)
{
    TempFolder folder;
    // An ordinary file stands where the path needs a folder, so the folder cannot be created.
    // Unlike missing permissions, this also stops root.
    WriteAll(folder / "a-file", "not a folder");
    ManualClock clock(kDay0Ms);
    HistoryRecording recording(clock);
    std::vector<std::string> told;
    EXPECT_FALSE(recording.StartDisk(folder / "a-file/history.sqlite", 365,
                                     [&](const std::string &m) { told.push_back(m); }));
    ASSERT_EQ(1u, told.size());
    EXPECT_NE(std::string::npos, told[0].find("a-file/history.sqlite")) << told[0];
    recording.RecordPoll(A, Poll(1));
    EXPECT_FALSE(recording.Store().Find(A)->Empty());
}

TEST(HistoryFile, AReadOnlyFileIsToldOnceAndTheHistoryStaysInMemory)
{
    // Permission bits do not hold root back, so the file would simply be written.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes to read-only files; the locked and full cases cover the path";
    TempFolder folder;
    const std::string path = folder / "history.sqlite";
    {
        HistoryFile file;
        ASSERT_TRUE(file.Open(path, kDay0Ms));
        ASSERT_TRUE(file.Write(Written()));
    }
    // Leaving write-ahead mode puts all content into the one file and removes the log files beside
    // it, which a read-only folder would not let SQLite create again.
    Sql(path, "PRAGMA journal_mode = DELETE;");
    chmod(path.c_str(), 0444);
    chmod(folder.Path().c_str(), 0555);
    ManualClock clock(kDay0Ms);
    HistoryRecording recording(clock);
    int told = 0;
    // The result is not checked, because the fault may show at the start or only at the first
    // write. What counts is that there is one message in total.
    recording.StartDisk(path, 365, [&](const std::string &) { ++told; });
    recording.RecordPoll(A, Poll(1));
    recording.Flush();
    recording.Flush();
    // Removing the file needs write permission on its folder, so the folder must be writable again
    // before the temporary folder is cleaned up.
    chmod(folder.Path().c_str(), 0755);
    EXPECT_EQ(1, told);
    EXPECT_NE(nullptr, recording.Store().Find(A));
}

TEST(HistoryFile, ALockedFileIsToldOnceAndWrittenWhenFree)
{
    TempFolder folder;
    const std::string path = folder / "history.sqlite";
    auto file = std::make_unique<HistoryFile>();
    ASSERT_TRUE(file->Open(path, kDay0Ms));
    HistoryWriter writer(std::move(file), 365);

    sqlite3 *other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &other));
    // Holds the write lock without changing anything. The writer's attempts fail until the COMMIT
    // below, which alters no data.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr));
    writer.Submit({Bucket(A, kDay0Ms, kMinute, 1, 0, {})}, kDay0Ms);
    writer.Drain();
    writer.Submit({Bucket(A, kDay0Ms + kMinute, kMinute, 1, 0, {})}, kDay0Ms + kMinute);
    writer.Drain();
    std::vector<std::string> told = writer.TakeMessages();
    ASSERT_EQ(1u, told.size());
    EXPECT_NE(std::string::npos, told[0].find("locked")) << told[0];
    // Drain returns after the failed attempts and does not wait for success. Both buckets are
    // still held, and the second failure gave no second message.
    EXPECT_EQ(2u, writer.Pending());

    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr));
    sqlite3_close(other);
    // This submission carries the two waiting buckets with it, so one successful write saves all
    // three.
    writer.Submit({Bucket(A, kDay0Ms + 2 * kMinute, kMinute, 1, 0, {})}, kDay0Ms + 2 * kMinute);
    writer.Drain();
    // The first call to TakeMessages also emptied the list. Nothing new was added, so a recovery
    // is not announced.
    EXPECT_TRUE(writer.TakeMessages().empty());
    EXPECT_EQ(0u, writer.Pending());
    HistoryFile reader;
    ASSERT_TRUE(reader.Open(path, kDay0Ms));
    std::vector<StoredBucket> read;
    ASSERT_TRUE(reader.Read(A, kMinute, 0, INT64_MAX / 2, read));
    EXPECT_EQ(3u, read.size());
}

TEST(HistoryFile, AFullDiskIsToldOnceAndNothingIsLost)
{
    TempFolder folder;
    const std::string path = folder / "history.sqlite";
    auto file = std::make_unique<HistoryFile>();
    ASSERT_TRUE(file->Open(path, kDay0Ms));
    HistoryWriter writer(std::move(file), 365);

    // The file size limit stands in for a full disk: writes past it fail.
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // fails with an error that SQLite can report.
    void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays, so the old value can be restored without
    // special rights. The 4000 buckets below need more than these 64 KiB.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    std::vector<StoredBucket> many;
    for (int i = 0; i < 4000; ++i)
        many.push_back(
            Bucket(A, kDay0Ms + i * kMinute, kMinute, 1, 0, {{1, 1, 2, 3}, {2, 4, 5, 6}}));
    writer.Submit(many, kDay0Ms);
    writer.Drain();
    // A second failure while the first batch still waits: one message in all, and 4000 + 1 buckets
    // pending.
    writer.Submit({Bucket(B, kDay0Ms, kMinute, 1, 0, {})}, kDay0Ms);
    writer.Drain();
    // The limit and the signal apply to the whole process, so they are put back before the checks,
    // where a failure could end the test early.
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
    signal(SIGXFSZ, savedSignal);
    EXPECT_EQ(1u, writer.TakeMessages().size());
    EXPECT_EQ(4001u, writer.Pending());

    // An empty submission is enough to make the writer try again with what it still holds.
    writer.Submit({}, kDay0Ms);
    writer.Drain();
    EXPECT_EQ(0u, writer.Pending());
    HistoryFile reader;
    ASSERT_TRUE(reader.Open(path, kDay0Ms));
    std::vector<StoredBucket> read;
    ASSERT_TRUE(reader.Read(A, kMinute, 0, INT64_MAX / 2, read));
    // The 4001st bucket belongs to B and is not in this range.
    EXPECT_EQ(4000u, read.size());
}

TEST(HistoryFile, AKillMidWriteLosesOnlyWhatWasNotCommitted)
{
    TempFolder folder;
    const std::string path = folder / "history.sqlite";
    // The recording runs in a child process, so that it can be killed while the test lives on to
    // examine the file.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ManualClock clock(kDay0Ms);
        HistoryRecording recording(clock);
        // The child leaves by _exit, which skips the parent's cleanup and test report. Code 2
        // means that the recording could not start, and the signal check in the parent then fails.
        if (!recording.StartDisk(path, 365, nullptr))
            _exit(2);
        RecordHours(recording, clock, kDay0Ms, 1);
        recording.Disk()->Writer().Drain();
        // Another write begun and never finished.
        sqlite3 *db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // Takes the write lock and deletes all rows without committing. If any of this survived
        // the kill, the hour recorded before would be missing.
        sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM bucket;", nullptr, nullptr, nullptr);
        for (int i = 0; i < 2000; ++i)
            sqlite3_exec(
                db,
                ("INSERT INTO bucket VALUES (1, 60, " + std::to_string(i) + ", 0, x'', x'00');")
                    .c_str(),
                nullptr, nullptr, nullptr);
        // SIGKILL cannot be caught, so no destructor runs and nothing is committed or closed. The
        // line after it is reached only if raising the signal failed.
        raise(SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;

    HistoryFile file;
    ASSERT_TRUE(file.Open(path, kDay0Ms + 3600000)) << file.Message();
    // The unfinished transaction must be dropped by SQLite's normal recovery on opening, and not
    // be mistaken for damage.
    EXPECT_TRUE(file.MovedAside().empty());
    std::vector<StoredBucket> read;
    ASSERT_TRUE(file.Read(A, kMinute, 0, INT64_MAX / 2, read));
    // Written once a minute: the last minute at most is missing.
    EXPECT_GE(read.size(), 58u);
    EXPECT_LE(read.size(), 60u);
    // Controller 1 appears only in the rows that were never committed, so nothing may be found for
    // it.
    ASSERT_TRUE(file.Read(1, kMinute, 0, INT64_MAX / 2, read));
    EXPECT_TRUE(read.empty());
}

} // namespace
