// CSV export of a history range: header, rows, number and time formats.
#include <gtest/gtest.h>

#include <clocale>
#include <sstream>
#include <string>
#include <vector>

#include "history_csv.h"
#include "history_fixture.h"

namespace {

// Splits at CR LF and drops the separators. After the last row `start` must equal the size of the
// text, so an unfinished row fails the check. A CR LF inside a quoted field would be split too, so
// names used with this helper must not contain one.
std::vector<std::string> Rows(const std::string &csv)
{
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t end; (end = csv.find("\r\n", start)) != std::string::npos; start = end + 2)
        rows.push_back(csv.substr(start, end - start));
    EXPECT_EQ(start, csv.size()) << "every row ends with CR LF";
    return rows;
}

HistoryNames TwoSensorsTwoLines()
{
    HistoryNames n;
    n.sensorCount = 2;
    n.sensors[0] = "Flow";
    n.sensors[1] = "Return, \"cold\"";
    n.lines[0] = "Pump";
    n.lines[4] = "Door";
    n.lineMask = 0x011;
    return n;
}

} // namespace

TEST(HistoryCsv, FormatsTemperaturesAsExactSixteenthsWithADot)
{
    // Even where the locale's decimal separator is a comma.
    setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // Raw values are sixteenths of a degree and 1/16 is 0.0625, so four decimals are exact: -162
    // is -10 and 2/16, or -10.1250. The case -1 checks that the sign is kept when the whole part
    // is 0.
    const struct {
        int raw;
        const char *text;
    } cases[] = {{0x0191, "25.0625"}, {-162, "-10.1250"}, {-1, "-0.0625"},    {-16, "-1.0000"},
                 {0, "0.0000"},       {2000, "125.0000"}, {-880, "-55.0000"}, {32766, "2047.8750"}};
    for (const auto &c : cases) {
        std::string out;
        AppendTemperature(out, c.raw);
        EXPECT_EQ(out, c.text) << c.raw;
    }
    // The locale belongs to the whole process, so it is set back for the tests that follow.
    setlocale(LC_NUMERIC, "C");
}

TEST(HistoryCsv, WritesTimesAsIso8601Utc)
{
    std::string out;
    AppendIsoTime(out, kDay0Ms + 5 * 3600000LL + 40 * 60000 + 12200);
    EXPECT_EQ(out, "2026-12-17T05:40:12.200Z");
    // The function appends, so the text must be emptied first.
    out.clear();
    AppendIsoTime(out, 0);
    EXPECT_EQ(out, "1970-01-01T00:00:00.000Z");
}

TEST(HistoryCsv, QuotesFieldsThatNeedIt)
{
    const struct {
        const char *in, *out;
    } cases[] = {{"Pump", "Pump"},
                 {"a,b", "\"a,b\""},
                 {"say \"hi\"", "\"say \"\"hi\"\"\""},
                 {"two\nlines", "\"two\nlines\""}};
    for (const auto &c : cases) {
        std::string out;
        AppendCsvField(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(HistoryCsv, OneRowPerPollWithGapsAsEmptyFields)
{
    DeviceHistory h;
    h.Record(kDay0Ms, Poll(0x011, {Reading(1, 0x0191), Reading(2, -162)}));
    h.Record(kDay0Ms + 200, Poll(0x001, {Reading(1, ZEL_TEMP_CRC_ERROR), Reading(2, -162)}));
    h.Record(kDay0Ms + 400, Lost());
    h.Record(kDay0Ms + 600, Poll(0x010, {Reading(1, 0x0190)}));

    // The range starts at the second poll, so the first gives no row.
    const auto rows = Rows(HistoryCsv(h, kDay0Ms + 200, kDay0Ms + 600, TwoSensorsTwoLines()));
    // A failed reading empties only its own field. A lost controller empties all four, but its row
    // and time stay.
    const std::vector<std::string> expected = {
        "time,Flow,\"Return, \"\"cold\"\"\",Pump,Door",
        "2026-12-17T00:00:00.200Z,,-10.1250,1,0",
        "2026-12-17T00:00:00.400Z,,,,",
        "2026-12-17T00:00:00.600Z,25.0000,,0,1",
    };
    EXPECT_EQ(rows, expected);
}

TEST(HistoryCsv, OlderThanThePollsGivesBucketRowsWithTheirRangeAndCounters)
{
    DeviceHistory h;
    // Two minutes, a pause, then more than an hour of polls so the first
    // ones are gone.
    int64_t ms = kDay0Ms;
    for (int i = 0; i < 2 * 300; ++i, ms += kPollMs) {
        PollValues p = Poll(i == 10 ? 0x010 : 0x000,
                            {Reading(1, static_cast<int16_t>(i < 300 ? 16 + i % 2 : 32))});
        p.counterMask = 0x01;
        p.counters[0] = static_cast<uint16_t>(i / 300 + 7);
        h.Record(ms, p);
    }
    ms = kDay0Ms + 190000;
    // Exactly as many polls as there are slots, so the earlier 600 are pushed out and remain only
    // in buckets.
    for (int i = 0; i < DeviceHistory::kPollSlots; ++i, ms += kPollMs)
        h.Record(ms, Poll(0x000, {Reading(1, 48)}));
    ASSERT_EQ(h.OldestPollMs(), kDay0Ms + 190000);

    HistoryNames names = TwoSensorsTwoLines();
    names.sensorCount = 1;
    const auto rows = Rows(HistoryCsv(h, kDay0Ms, kDay0Ms + 190000, names));
    // The empty minute 00:02 gives no row. The last row is a single poll, not a bucket, so its
    // min, max and count are empty.
    const std::vector<std::string> expected = {
        "time,Flow,Flow min,Flow max,Pump,Door,Door count",
        // mean of 150 x 1.0 and 150 x 1.0625 = 1.03125, to the nearest 1/16
        "2026-12-17T00:00:00.000Z,1.0625,1.0000,1.0625,0,1,7",
        "2026-12-17T00:01:00.000Z,2.0000,2.0000,2.0000,0,0,8",
        "2026-12-17T00:03:10.000Z,3.0000,,,0,0,",
    };
    EXPECT_EQ(rows, expected);

    // Older than the minutes held: five-minute rows.
    for (int i = 0; i < 24 * 60; ++i, ms += 60000)
        h.Record(ms, Poll(0x000, {Reading(1, 48)}));
    const auto older = Rows(HistoryCsv(h, kDay0Ms, kDay0Ms + 190000, names));
    // 2.2255 is 35.6 sixteenths, which rounds to 36, or 2.2500. Door was on once, and 8 is the
    // last count seen.
    const std::vector<std::string> fiveMinutes = {
        "time,Flow,Flow min,Flow max,Pump,Door,Door count",
        // 300 x 1.03125, 300 x 2.0 and 550 x 3.0 (00:03:10 to 00:05): 2.2255
        "2026-12-17T00:00:00.000Z,2.2500,1.0000,3.0000,0,1,8",
    };
    EXPECT_EQ(older, fiveMinutes);
}

TEST(HistoryCsv, WritesTheFileOrSaysWhyNot)
{
    const std::string path = ::testing::TempDir() + "/export.csv";
    std::string error;
    ASSERT_TRUE(WriteTextFile(path, "time\r\n", error)) << error;
    EXPECT_FALSE(WriteTextFile("/nonexistent-folder/x.csv", "time\r\n", error));
    EXPECT_EQ(error, "No such file or directory");
    // On Linux /dev/full opens normally and fails writes with "no space", so this tests the error
    // after a successful open.
    EXPECT_FALSE(WriteTextFile("/dev/full", std::string(100000, 'x'), error));
    EXPECT_EQ(error, "No space left on device");
}
