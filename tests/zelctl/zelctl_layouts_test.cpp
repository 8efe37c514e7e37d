// zelctl on the shared table of module layouts (layout_cases.h): what show
// and watch report for every layout, firmware and line word, and what set
// sends, says and returns for every line of every layout.
#include "zelctl_test_support.h"

#include <map>
#include <sstream>

#include "layout_cases.h"

using nlohmann::json;
using namespace layouts;

namespace {

std::string IdText(int32_t id)
{
    char text[16];
    snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
    return text;
}

// A line's "state" and "on" in zelctl's JSON for a state of the table.
const char *StateText(char state)
{
    return state == '1' ? "on" : state == '0' ? "off" : "unknown";
}
json OnJson(char state)
{
    return state == '?' ? json(nullptr) : json(state == '1');
}

// The lines of one kind that a show document lists, in its order.
std::vector<int> Listed(const json &entries)
{
    std::vector<int> lines;
    for (const json &entry : entries)
        lines.push_back(entry["line"].get<int>());
    return lines;
}

} // namespace

TEST_F(ZelctlTest, ShowListsTheLinesOfTheLayoutTable)
{
    for (int r = 0; r < kRowCount; ++r) {
        const Row &row = kRows[r];
        SCOPED_TRACE(row.name);
        zelsim::Reset();
        zelsim::ControllerSpec spec;
        spec.deviceId = RowId(r);
        spec.version = row.firmware;
        spec.hwConfig = row.hwConfig;
        const zelsim::DeviceRef dev = zelsim::PlugController(spec);
        for (int w = 0; w < kWordCount; ++w) {
            SCOPED_TRACE(WordText(w));
            zelsim::SetStrayLineBits(dev, kLineWords[w]);
            const RunResult shown = RunZelctlWith({"show", IdText(spec.deviceId), "--json"});
            ASSERT_EQ(shown.status, 0) << shown.err;
            const json doc = shown.Json();
            EXPECT_EQ(Listed(doc["outputs"]), LinesOf(row, 'o'));
            EXPECT_EQ(Listed(doc["inputs"]), LinesOf(row, 'i'));
            for (const char *kind : {"outputs", "inputs"}) {
                for (const json &entry : doc[kind]) {
                    const int line = entry["line"];
                    EXPECT_EQ(entry["state"], StateText(State(row, w, line))) << "line " << line;
                    EXPECT_EQ(entry["on"], OnJson(State(row, w, line))) << "line " << line;
                }
            }
        }
        EXPECT_TRUE(zelsim::SentCommands(dev).empty());
    }
}

// The first poll of a watch reports every line once: the same lines and
// states as show, for all controllers of the table at once.
TEST_F(ZelctlTest, WatchReportsTheLinesOfTheLayoutTable)
{
    std::vector<zelsim::DeviceRef> devs;
    for (int r = 0; r < kRowCount; ++r) {
        zelsim::ControllerSpec spec;
        spec.deviceId = RowId(r);
        spec.version = kRows[r].firmware;
        spec.hwConfig = kRows[r].hwConfig;
        devs.push_back(zelsim::PlugController(spec));
    }
    for (int w = 0; w < kWordCount; ++w) {
        SCOPED_TRACE(WordText(w));
        for (zelsim::DeviceRef dev : devs)
            zelsim::SetStrayLineBits(dev, kLineWords[w]);
        const RunResult run = RunZelctlWith({"watch", "--json"}, [](int tick) { return tick < 1; });
        ASSERT_EQ(run.status, 0) << run.err;
        // id -> line -> (event, state)
        std::map<std::string, std::map<int, std::pair<std::string, std::string>>> reported;
        std::istringstream stream(run.out);
        for (std::string text; std::getline(stream, text);) {
            const json event = json::parse(text);
            const std::string what = event["event"];
            if (what != "output" && what != "input")
                continue;
            auto &lines = reported[event["id"].get<std::string>()];
            EXPECT_EQ(lines.count(event["line"].get<int>()), 0u) << "reported twice: " << text;
            lines[event["line"].get<int>()] = {what, event["state"].get<std::string>()};
        }
        for (int r = 0; r < kRowCount; ++r) {
            const Row &row = kRows[r];
            SCOPED_TRACE(row.name);
            std::map<int, std::pair<std::string, std::string>> expected;
            for (int line = 0; line < 12; ++line)
                if (Kind(row, line) != '-')
                    expected[line] = {Kind(row, line) == 'o' ? "output" : "input",
                                      StateText(State(row, w, line))};
            EXPECT_EQ(reported[IdText(RowId(r))], expected);
        }
    }
    for (zelsim::DeviceRef dev : devs)
        EXPECT_TRUE(zelsim::SentCommands(dev).empty());
}

// `set LINE=on` for every line of every layout: an output's command goes out
// as its exact bytes and is confirmed, or, where the firmware cannot tell
// the line's state, is reported sent and not confirmable with exit 0; any
// other line is refused before anything is sent.
TEST_F(ZelctlTest, SetOnEveryLineOfTheLayoutTable)
{
    for (int r = 0; r < kRowCount; ++r) {
        const Row &row = kRows[r];
        SCOPED_TRACE(row.name);
        zelsim::Reset();
        zelsim::ControllerSpec spec;
        spec.deviceId = RowId(r);
        spec.version = row.firmware;
        spec.hwConfig = row.hwConfig;
        const zelsim::DeviceRef dev = zelsim::PlugController(spec);
        const std::string id = IdText(spec.deviceId);
        for (int line = 0; line < 12; ++line) {
            SCOPED_TRACE("line " + std::to_string(line));
            zelsim::ClearTranscript(dev);
            const RunResult run =
                RunZelctlWith({"set", id, std::to_string(line) + "=on", "--json"});
            if (Kind(row, line) != 'o') {
                EXPECT_EQ(run.status, 2) << run.err;
                EXPECT_NE(
                    run.err.find("line " + std::to_string(line) + " (" +
                                 (Kind(row, line) == 'i' ? "Input #" + std::to_string(line - 4)
                                                         : "Input #" + std::to_string(line)) +
                                 ") is not an output line"),
                    std::string::npos)
                    << run.err;
                EXPECT_TRUE(zelsim::SentCommands(dev).empty());
                continue;
            }
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(zelsim::SentCommands(dev),
                      std::vector<std::vector<unsigned char>>{OutputCommand(line, true)});
            EXPECT_TRUE(zelsim::OutputOn(dev, line));
            const json entry = run.Json()["outputs"][0];
            EXPECT_EQ(entry["line"], line);
            if (State(row, 0, line) == '?') {
                EXPECT_EQ(entry["state"], "unknown");
                EXPECT_EQ(entry["on"], nullptr);
                EXPECT_EQ(entry["confirmed"], false);
                EXPECT_NE(run.err.find("line(s) " + std::to_string(line) +
                                       ": sent, not confirmable on this firmware"),
                          std::string::npos)
                    << run.err;
            } else {
                EXPECT_EQ(entry["state"], "on");
                EXPECT_EQ(entry["confirmed"], true);
                EXPECT_EQ(run.err, "");
            }
        }
    }
}
