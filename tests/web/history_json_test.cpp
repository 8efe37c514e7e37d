// The page's plot data: a sensor's series thinned to one value per slot
// with its breaks kept, and an hour of a controller's history as the
// document the page reads, capped and named from the settings file.
#include <gtest/gtest.h>

#include <cmath>
#include <string.h>

#include "device_history.h"
#include "history_file.h"
#include "history_json.h"
#include "temp_folder.h"
#include "web_test_support.h"

namespace {

const double kNaN = std::nan("");

struct Sample {
    double t, v;
};

HistoryPoints Series(const std::vector<Sample> &samples)
{
    HistoryPoints p;
    for (const Sample &s : samples) {
        p.t.push_back(s.t);
        p.v.push_back(s.v);
        p.lo.push_back(s.v);
        p.hi.push_back(s.v);
    }
    return p;
}

std::string Text(const std::vector<PlotPoint> &points)
{
    std::string text;
    for (const PlotPoint &p : points) {
        char one[48];
        if (std::isnan(p.celsius))
            snprintf(one, sizeof one, "%g:-- ", p.t);
        else
            snprintf(one, sizeof one, "%g:%g ", p.t, p.celsius);
        text += one;
    }
    return text;
}

TEST(PlotThinning, OneValuePerSlotAndEveryBreakKept)
{
    struct Case {
        const char *what;
        std::vector<Sample> in;
        const char *out;
    };
    const Case cases[] = {
        {"the mean of a slot at its readings' mean time",
         {{0, 20}, {10, 22}, {20, 24}, {30, 30}},
         "10:22 30:30 "},
        {"a break before a slot's readings", {{0, 20}, {30, kNaN}, {35, 22}}, "0:20 30:-- 35:22 "},
        {"a break after a slot's readings",
         {{0, 20}, {10, 22}, {15, kNaN}, {40, 25}},
         "5:21 15:-- 40:25 "},
        {"breaks in a row give one null",
         {{0, 20}, {5, kNaN}, {31, kNaN}, {70, 21}},
         "0:20 5:-- 70:21 "},
        {"a break before anything says nothing", {{0, kNaN}, {5, 20}}, "5:20 "},
        {"slots without readings do not break the line", {{0, 20}, {95, 21}}, "0:20 95:21 "},
        {"nothing", {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Text(ThinForPlot(Series(c.in), 30000)), c.out);
    }
}

PollValues Poll(int16_t flowRaw)
{
    PollValues p;
    p.connected = true;
    p.sensorsRead = true;
    p.sensorCount = 2;
    const unsigned char flow[8] = {0x28, 0x10};
    const unsigned char other[8] = {0x28, 0x44};
    memcpy(p.sensors[0].rom, flow, 8);
    memcpy(p.sensors[1].rom, other, 8);
    p.sensors[0].raw = flowRaw;
    p.sensors[1].raw = ZEL_TEMP_CRC_ERROR;
    return p;
}

TEST(HistoryDocument, TheLastHourCappedWithItsGapsAndNames)
{
    LoadWebTestSettings();
    // 2026-12-17T10:00:00.900Z (the last slot's polls average 0.5 s past the hour);
    // two hours of polls every 200 ms, the controller lost for two minutes
    // half an hour ago.
    const int64_t now = 1797501600900LL;
    const int64_t lostFrom = now - 30 * 60000, lostTo = lostFrom + 2 * 60000;
    auto history = std::make_unique<DeviceHistory>();
    for (int64_t ms = now - 2 * 3600000; ms <= now; ms += 200)
        history->Record(ms, ms >= lostFrom && ms < lostTo ? PollValues() : Poll(21 * 16 + 8));

    const nlohmann::json doc = HistoryJson(0x1e61, history.get(), now);
    EXPECT_EQ(doc["id"], "1e61");
    EXPECT_EQ(doc["to"].get<int64_t>() - doc["from"].get<int64_t>(), 3600);
    EXPECT_EQ(doc["step"], 30);
    ASSERT_EQ(doc["sensors"].size(), 2u) << doc.dump();
    const nlohmann::json &flow = doc["sensors"][0];
    EXPECT_EQ(flow["rom"], "0000000000001028");
    EXPECT_EQ(flow["name"], "Boiler flow");
    int values = 0, nulls = 0;
    int64_t previous = doc["from"];
    for (const nlohmann::json &p : flow["points"]) {
        const int64_t t = p[0];
        EXPECT_GE(t, previous);
        EXPECT_LE(t, doc["to"].get<int64_t>());
        previous = t;
        if (p[1].is_null()) {
            ++nulls;
            EXPECT_GE(t, lostFrom / 1000);
            EXPECT_LE(t, lostTo / 1000);
        } else {
            ++values;
            EXPECT_EQ(p[1], 21.5);
        }
    }
    EXPECT_EQ(nulls, 1) << "the lost stretch";
    EXPECT_GE(values, 110);
    EXPECT_LE(values, 121) << "at most one per 30 s";

    const nlohmann::json &other = doc["sensors"][1];
    EXPECT_EQ(other["name"], "0000000000004428");
    EXPECT_TRUE(other["points"].empty()) << "CRC errors are no values";

    const nlohmann::json none = HistoryJson(0x1e61, nullptr, now);
    EXPECT_TRUE(none["sensors"].empty());
}

TEST(HistoryDocument, LongerRangesReachIntoTheHistoryFile)
{
    LoadWebTestSettings();
    const int64_t now = 1797501600900LL;
    auto history = std::make_unique<DeviceHistory>();
    for (int64_t ms = now - 3600000; ms <= now; ms += 1000)
        history->Record(ms, Poll(21 * 16 + 8));
    // Five-minute buckets of 20 to 10 days ago in the file, at 18 C.
    TempFolder folder;
    const std::string path = folder / "history.sqlite";
    {
        HistoryFile file;
        ASSERT_TRUE(file.Open(path, now)) << file.Message();
        std::vector<StoredBucket> buckets;
        for (int64_t ms = now - 20 * 86400000LL; ms < now - 10 * 86400000LL; ms += 300000) {
            StoredBucket b;
            b.controller = 0x1e61;
            b.values.startMs = ms / 300000 * 300000;
            b.values.widthMs = 300000;
            b.values.everOn = 1;
            b.sensors = 1;
            memcpy(b.roms[0], history->SensorRom(0), 8);
            b.values.min[0] = b.values.mean[0] = b.values.max[0] = 18 * 16;
            buckets.push_back(b);
        }
        ASSERT_TRUE(file.Write(buckets)) << file.Message();
    }
    HistoryArchive archive(path);

    struct Case {
        const char *range;
        int64_t span, step;
        size_t minOld, maxOld; // points at 18 C
    } cases[] = {
        {"1h", 3600, 30, 0, 0},
        {"7d", 7 * 86400, 3600, 0, 0},
        {"30d", 30 * 86400, 3 * 3600, 75, 81},
        {"1y", 365 * 86400, 86400, 9, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range);
        const PlotRange *range = FindPlotRange(c.range);
        ASSERT_NE(nullptr, range);
        const nlohmann::json doc = HistoryJson(0x1e61, history.get(), now, *range, &archive);
        EXPECT_EQ(doc["range"], c.range);
        EXPECT_EQ(doc["to"].get<int64_t>() - doc["from"].get<int64_t>(), c.span);
        EXPECT_EQ(doc["step"], c.step);
        size_t old = 0, recent = 0;
        for (const nlohmann::json &p : doc["sensors"][0]["points"]) {
            if (p[1].is_null())
                continue;
            EXPECT_GE(p[0].get<int64_t>(), doc["from"].get<int64_t>());
            if (p[1] == 18.0)
                ++old;
            else if (p[1] == 21.5)
                ++recent;
        }
        EXPECT_GE(old, c.minOld);
        EXPECT_LE(old, c.maxOld);
        EXPECT_GE(recent, 1u);
    }
    EXPECT_EQ(nullptr, FindPlotRange("2h"));
    EXPECT_EQ(nullptr, FindPlotRange(""));
    EXPECT_STREQ("1h", DefaultPlotRange().name);
}

} // namespace
