// The daily log files: content, buffering, day roll-over, changed columns
// and failures (a missing folder, a full disk through /dev/full).
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "history_fixture.h"
#include "history_log.h"

namespace {

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class HistoryLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zel-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        log.reset();
        (void)!system(("rm -rf " + folder).c_str());
    }

    void Open(const std::string &where)
    {
        log.reset(new HistoryLog(
            where, clock,
            [this](int id, const PollValues &poll, HistoryNames &n) {
                ++namesAsked;
                EXPECT_TRUE(id == 0x1e61 || id == 0x2b07) << id;
                n.sensorCount = 0;
                for (int p = 0; p < poll.sensorCount; ++p)
                    if (poll.sensors[p].rom[0])
                        n.sensors[n.sensorCount++] = poll.sensors[p].rom[6] == 1 ? flowName : "";
                n.lines[0] = "Pump";
                n.lines[4] = "Door";
                n.lineMask = 0x011;
            },
            [this](const std::string &message) { errors.push_back(message); }));
    }

    std::string DayFile(const char *day, const char *part = "") const
    {
        return folder + "/zel-1e61-" + day + part + ".csv";
    }

    PollValues Sample(uint16_t lines, int16_t raw, uint16_t count = 3) const
    {
        PollValues p = Poll(lines, {Reading(1, raw), Reading(2, 0x0100)});
        p.counterMask = 0x01;
        p.counters[0] = count;
        return p;
    }

    ManualClock clock{kDay0Ms + 23 * 3600000LL + 59 * 60000}; // 23:59:00
    std::string folder;
    std::unique_ptr<HistoryLog> log;
    std::vector<std::string> errors;
    int namesAsked = 0;
    std::string flowName = "Flow";
};

} // namespace

TEST_F(HistoryLogTest, WritesChangesAndAMinutelyRowAtTheLatestTenSecondsLater)
{
    clock.Set(kDay0Ms + 23 * 3600000LL + 58 * 60000); // 23:58:00
    Open(folder);
    const std::string path = DayFile("2026-12-17");
    log->Record(0x1e61, Sample(0x001, 0x0191));
    for (int i = 0; i < 20; ++i) { // unchanged: no rows
        clock.Advance(kPollMs);
        log->Record(0x1e61, Sample(0x001, 0x0191));
    }
    clock.Advance(kPollMs);
    log->Record(0x1e61, Sample(0x011, 0x0191, 4));
    clock.Advance(kPollMs);
    log->Record(0x1e61, Lost());
    log->Tick();
    const std::string first = "time,Flow,9e0216631b4aff28,Pump,Door,Door count\r\n"
                              "2026-12-17T23:58:00.000Z,25.0625,16.0000,1,0,3\r\n";
    EXPECT_EQ(ReadAll(path), first)
        << "the first row at once, the next ones buffered until 10 s have passed";

    clock.Set(kDay0Ms + 23 * 3600000LL + 58 * 60000 + 14000);
    log->Tick();
    EXPECT_EQ(ReadAll(path), first) << "the oldest row waiting is from 23:58:04.200";
    clock.Set(kDay0Ms + 23 * 3600000LL + 58 * 60000 + 14200);
    log->Tick();
    std::string expected = "time,Flow,9e0216631b4aff28,Pump,Door,Door count\r\n"
                           "2026-12-17T23:58:00.000Z,25.0625,16.0000,1,0,3\r\n"
                           "2026-12-17T23:58:04.200Z,25.0625,16.0000,1,1,4\r\n"
                           "2026-12-17T23:58:04.400Z,,,,,\r\n";
    EXPECT_EQ(ReadAll(path), expected);
    EXPECT_EQ(namesAsked, 1);

    // Unchanged values still give a row once a minute.
    log->Record(0x1e61, Lost());
    clock.Set(kDay0Ms + 23 * 3600000LL + 58 * 60000 + 64400);
    log->Record(0x1e61, Lost());
    log->Flush();
    expected += "2026-12-17T23:59:04.400Z,,,,,\r\n";
    EXPECT_EQ(ReadAll(path), expected);

    // A day that begins while the controller is lost keeps the columns.
    clock.Advance(60000);
    log->Record(0x1e61, Lost());
    log->Flush();
    EXPECT_EQ(ReadAll(DayFile("2026-12-18")), "time,Flow,9e0216631b4aff28,Pump,Door,Door count\r\n"
                                              "2026-12-18T00:00:04.400Z,,,,,\r\n");
    EXPECT_EQ(namesAsked, 1);
    EXPECT_TRUE(errors.empty());
}

TEST_F(HistoryLogTest, ANewDayOrNewSensorsStartAnotherFileAndARestartAppends)
{
    Open(folder);
    log->Record(0x1e61, Sample(0x000, 16));
    clock.Advance(60000); // 00:00:00 the next day
    log->Record(0x1e61, Sample(0x000, 16));
    clock.Advance(200);
    PollValues third = Poll(0x000, {Reading(1, 16), Reading(2, 16), Reading(3, 16)});
    third.counterMask = 0x01;
    log->Record(0x1e61, third); // a sensor was added: other columns
    log.reset();

    EXPECT_EQ(ReadAll(DayFile("2026-12-17")), "time,Flow,9e0216631b4aff28,Pump,Door,Door count\r\n"
                                              "2026-12-17T23:59:00.000Z,1.0000,16.0000,0,0,3\r\n");
    EXPECT_EQ(ReadAll(DayFile("2026-12-18")), "time,Flow,9e0216631b4aff28,Pump,Door,Door count\r\n"
                                              "2026-12-18T00:00:00.000Z,1.0000,16.0000,0,0,3\r\n");
    EXPECT_EQ(ReadAll(DayFile("2026-12-18", "-2")),
              "time,Flow,9e0216631b4aff28,9e0316631b4aff28,Pump,Door,Door count\r\n"
              "2026-12-18T00:00:00.200Z,1.0000,1.0000,1.0000,0,0,0\r\n");

    // The program starts again the same day: the rows continue the file
    // whose columns match.
    Open(folder);
    clock.Advance(200);
    log->Record(0x1e61, Sample(0x001, 16));
    log.reset();
    EXPECT_EQ(ReadAll(DayFile("2026-12-18")), "time,Flow,9e0216631b4aff28,Pump,Door,Door count\r\n"
                                              "2026-12-18T00:00:00.000Z,1.0000,16.0000,0,0,3\r\n"
                                              "2026-12-18T00:00:00.400Z,1.0000,16.0000,1,0,3\r\n");
}

TEST_F(HistoryLogTest, RenamingASensorStartsAPartWithTheNewHeader)
{
    Open(folder);
    log->Record(0x1e61, Sample(0x000, 16));
    flowName = "Supply";
    log->NamesChanged(0x1e61);
    log->NamesChanged(0x2b07); // never logged: nothing happens
    clock.Advance(200);
    log->Record(0x1e61, Sample(0x000, 16));
    log.reset();
    EXPECT_EQ(ReadAll(DayFile("2026-12-17")), "time,Flow,9e0216631b4aff28,Pump,Door,Door count\r\n"
                                              "2026-12-17T23:59:00.000Z,1.0000,16.0000,0,0,3\r\n");
    EXPECT_EQ(ReadAll(DayFile("2026-12-17", "-2")),
              "time,Supply,9e0216631b4aff28,Pump,Door,Door count\r\n"
              "2026-12-17T23:59:00.200Z,1.0000,16.0000,0,0,3\r\n");
}

TEST_F(HistoryLogTest, AMissingFolderIsReportedOnceAndTheProgramGoesOn)
{
    Open(folder + "/missing");
    for (int i = 0; i < 5; ++i) {
        log->Record(0x1e61, Sample(static_cast<uint16_t>(i & 1), 16));
        clock.Advance(10000);
        log->Tick();
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Cannot write the log file " + folder +
                             "/missing/zel-1e61-2026-12-17.csv: No such file or directory");

    // The folder appears: the next rows are written.
    ASSERT_EQ(mkdir((folder + "/missing").c_str(), 0755), 0);
    log->Record(0x1e61, Sample(0x000, 17));
    log->Flush();
    EXPECT_EQ(ReadAll(folder + "/missing/zel-1e61-2026-12-17.csv"),
              "time,Flow,9e0216631b4aff28,Pump,Door,Door count\r\n"
              "2026-12-17T23:59:50.000Z,1.0625,16.0000,0,0,3\r\n");

    // After a success, a new failure is reported again.
    ASSERT_EQ(system(("rm -rf " + folder + "/missing").c_str()), 0);
    clock.Advance(24 * 3600000LL);
    log->Record(0x1e61, Sample(0x001, 17));
    log->Flush();
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(HistoryLogTest, AFullDiskIsReportedOnceAndTheRowsOfFailedWritesAreDropped)
{
    // The day's file is /dev/full: every write fails with ENOSPC.
    ASSERT_EQ(symlink("/dev/full", DayFile("2026-12-17").c_str()), 0);
    Open(folder);
    for (int i = 0; i < 100; ++i) {
        log->Record(0x1e61, Sample(static_cast<uint16_t>(i & 1), 16));
        // Another device's file is written all along: still one failure.
        log->Record(0x2b07, Sample(static_cast<uint16_t>(i & 1), 16));
        clock.Advance(kPollMs);
        log->Tick();
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "Cannot write the log file " + DayFile("2026-12-17") + ": No space left on device");

    // Space again: the rows go on in the file, starting on a fresh line after
    // the row that was cut short. The rows of the failed tries (23:59:00 and
    // 23:59:10) are lost; those since the last try are written.
    ASSERT_EQ(unlink(DayFile("2026-12-17").c_str()), 0);
    const std::string start = "time,Flow,9e0216631b4aff28,Pump,Door,Door count\r\n2026-12-17T23:58";
    std::ofstream(DayFile("2026-12-17"), std::ios::binary) << start;
    log->Record(0x1e61, Sample(0x011, 16));
    log->Flush();
    const std::string text = ReadAll(DayFile("2026-12-17"));
    EXPECT_EQ(text.rfind(start + "\r\n2026-12-17T23:59:10.200Z,1.0000,16.0000,1,0,3\r\n", 0), 0u)
        << text;
    const std::string last = "2026-12-17T23:59:19.800Z,1.0000,16.0000,1,0,3\r\n"
                             "2026-12-17T23:59:20.000Z,1.0000,16.0000,1,1,3\r\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_NE(ReadAll(folder + "/zel-2b07-2026-12-17.csv").find("23:59:19.800Z"),
              std::string::npos);
}
