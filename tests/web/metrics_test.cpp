// GET /metrics: the exposition text of the controllers (checked by
// promtool), who may read it, and a real Prometheus that scrapes zel-web on
// the simulator and sees a line the test switched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "boiler_room.h"
#include "child_program.h"
#include "free_port.h"
#include "metrics_text.h"
#include "temp_folder.h"
#include "web_test_support.h"
#include "zel_sim.h"

using namespace std::chrono_literals;

namespace {

// promtool's verdict on `text`: "" when it passes, else what it said.
std::string PromtoolProblems(const std::string &text, const TempFolder &folder)
{
    const std::string in = folder / "metrics.txt", out = folder / "promtool.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before promtool opens it as its input.
    std::ofstream(in) << text;
    const pid_t pid = SpawnProgram("/usr/bin/promtool", {"check", "metrics"}, in, out, out);
    const int status = WaitForExit(pid, 30s);
    std::ifstream said(out);
    const std::string words((std::istreambuf_iterator<char>(said)),
                            std::istreambuf_iterator<char>());
    // A promtool still running after 30 s gives a negative status, so it is reported as a problem
    // like any other non-zero exit.
    return status == 0 ? "" : "exit " + std::to_string(status) + ": " + words;
}

bool HaveProgram(const char *path)
{
    return access(path, X_OK) == 0;
}

TEST(MetricsText, EveryFamilyWithItsLabelsEscapedAndPromtoolAgrees)
{
    ControllerState up;
    up.id = 0x1e61;
    up.name = "Boiler \"main\"";
    up.connected = up.polled = true;
    up.hwConfig = 0x460000F4;
    up.firmware = 3000000;
    up.layout = LayoutOf(up.hwConfig, up.firmware);
    for (int line = 0; line < ZEL_LINE_COUNT; ++line)
        up.lineNames[line] = "Line " + std::to_string(line);
    up.lineNames[0] = "pump\\1";
    up.lines[0] = LineState::ON;
    up.counters[0] = 42;
    SensorEntry flow;
    flow.rom = "0000000000001028";
    flow.kind = SensorEntry::Temperature;
    // The raw value counts sixteenths of a degree: 21 * 16 + 8 = 344, and 344 / 16 = 21.5, the
    // sample expected below.
    flow.raw = 21 * 16 + 8;
    flow.name = "Flow\nline";
    // The copy keeps the raw value and name of a good sensor, so the kind alone must keep it out
    // of the text.
    SensorEntry broken = flow;
    broken.rom = "0000000000003328";
    broken.kind = SensorEntry::CrcError;
    up.sensors = {flow, broken};
    // Nothing marks this controller as connected, so its up sample must be 0. Its id 0x2a appears
    // padded to four hex digits, "002a".
    ControllerState lost;
    lost.id = 0x2a;
    lost.name = "Garage";

    PollMeter meter(nullptr);
    // Values left at their defaults count as a poll and as a transfer error. The second poll is
    // good, so the totals are 2 polls and 1 error.
    meter.RecordPoll(0x1e61, PollValues());
    PollValues fine;
    fine.connected = fine.sensorsRead = true;
    meter.RecordPoll(0x1e61, fine);
    // Buckets are cumulative. 0.003 is above 0.0025 and below 0.005, so those two read 0 and 1;
    // 2.0 raises the +Inf bucket and the count to 2.
    meter.AddPollDuration(0.003);
    meter.AddPollDuration(2.0);
    const std::string text = MetricsText({&up, &lost}, meter);

    // The sample lines end in a newline so that the whole value is compared: " 1" alone would also
    // match the start of " 10".
    const char *expected[] = {
        "zel_controller_up{controller=\"1e61\",name=\"Boiler \\\"main\\\"\"} 1\n",
        "zel_controller_up{controller=\"002a\",name=\"Garage\"} 0\n",
        "zel_output_on{controller=\"1e61\",line=\"0\",name=\"pump\\\\1\"} 1\n",
        ("zel_temperature_celsius{controller=\"1e61\",sensor=\"0000000000001028\",name="
         "\"Flow\\nline\"} 21.5\n"),
        "zel_polls_total{controller=\"1e61\"} 2\n",
        "zel_transfer_errors_total{controller=\"1e61\"} 1\n",
        "zel_poll_duration_seconds_bucket{le=\"0.0025\"} 0\n",
        "zel_poll_duration_seconds_bucket{le=\"0.005\"} 1\n",
        "zel_poll_duration_seconds_bucket{le=\"+Inf\"} 2\n",
        "zel_poll_duration_seconds_count 2\n",
        "# TYPE zel_input_events_total counter\n",
        "# TYPE zel_poll_duration_seconds histogram\n",
    };
    for (const char *line : expected)
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\nin:\n" << text;
    // No reading, no sample: a CRC error and a lost controller's lines.
    EXPECT_EQ(std::string::npos, text.find("0000000000003328"));
    EXPECT_EQ(std::string::npos, text.find("zel_output_on{controller=\"002a\""));

    if (!HaveProgram("/usr/bin/promtool")) {
        // A plain return rather than a skip, because the checks above have already run and their
        // result should stand.
        printf("promtool is missing (Debian's prometheus package): its check is skipped\n");
        return;
    }
    TempFolder folder;
    EXPECT_EQ("", PromtoolProblems(text, folder));
}

class MetricsServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadWebTestSettings();
        zelsim::Reset();
        // The controller is plugged in before the server starts, so it is there from the first
        // poll.
        dev = zelsim::PlugController(BoilerRoom());
        WebConfig config;
        // Port 0 lets the system choose a free port; the Prometheus test asks the running server
        // which one it got.
        config.port = 0;
        config.pollMs = 50;
        web.reset(new RunningWeb(config));
    }
    void TearDown() override
    {
        // The guard matters: kill() with pid -1 would signal every process this user may signal.
        if (prometheus > 0) {
            kill(prometheus, SIGTERM);
            if (WaitForExit(prometheus, 10s) < 0) {
                kill(prometheus, SIGKILL);
                WaitForExit(prometheus, 10s);
            }
        }
        // The server goes first, so that it no longer polls when the simulator is reset under it.
        web.reset();
        zelsim::Reset();
    }

    std::string Metrics()
    {
        // The server answers before its first poll has finished, so this asks up to 300 times, 10
        // ms apart, until an output sample shows up. An empty string means that none came, and
        // callers check for it.
        for (int i = 0; i < 300; ++i) {
            auto result = web->Client().Get("/metrics");
            if (result && result->status == 200 &&
                result->body.find("zel_output_on{") != std::string::npos)
                return result->body;
            std::this_thread::sleep_for(10ms);
        }
        return "";
    }

    zelsim::DeviceRef dev = 0;
    std::unique_ptr<RunningWeb> web;
    pid_t prometheus = -1;
};

TEST_F(MetricsServerTest, ThisComputerReadsTheControllersInTheExpositionFormat)
{
    const std::string text = Metrics();
    ASSERT_FALSE(text.empty());
    // Metrics() hands back the body alone, so the header needs a request of its own.
    auto result = web->Client().Get("/metrics");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get_header_value("Content-Type"), kMetricsContentType);
    EXPECT_NE(std::string::npos, text.find("zel_controller_up{controller=\"1e61\""));
    EXPECT_NE(std::string::npos,
              text.find("zel_temperature_celsius{controller=\"1e61\",sensor=\"0000000000001028\""));
    // A page elsewhere that rebinds its name to this computer reads nothing.
    auto rebound = web->Client().Get("/metrics", {{"Host", "rebound.example"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    auto posted = web->Client().Post("/metrics", "", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_NE(posted->status, 200);
    if (HaveProgram("/usr/bin/promtool")) {
        TempFolder folder;
        EXPECT_EQ("", PromtoolProblems(text, folder));
    }
}

TEST_F(MetricsServerTest, ARealPrometheusScrapesTheLineSwitched)
{
    if (!HaveProgram("/usr/bin/prometheus")) {
        GTEST_SKIP() << "Debian's prometheus package is missing (scripts/deps.sh installs it)";
    }
    // Waits until the controller has been polled, so a later failure points at the scrape and not
    // at a slow start.
    ASSERT_FALSE(Metrics().empty());
    TempFolder folder;
    const int port = FreeLoopbackPort();
    // Prometheus refuses a scrape timeout longer than the interval, so both are set to one second.
    std::ofstream(folder / "prometheus.yml")
        << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
           "scrape_configs:\n  - job_name: zel\n    static_configs:\n"
           "      - targets: ['127.0.0.1:"
        << web->Port() << "']\n";
    prometheus = SpawnProgram("/usr/bin/prometheus",
                              {"--config.file=" + folder / "prometheus.yml",
                               "--storage.tsdb.path=" + folder / "data",
                               "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                              "", folder / "prometheus.log", folder / "prometheus.log");

    // The switch must succeed before the polling starts, or the loop below would wait a minute for
    // a value that cannot come.
    const SwitchResult switched = web->Service().Switch("1e61", 9, true);
    ASSERT_EQ(switched.outcome, SwitchResult::DONE);
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1);
    std::string last;
    bool seen = false;
    // Prometheus starts, scrapes once a second; a minute is plenty.
    for (int i = 0; i < 600 && !seen; ++i) {
        // Decoded, the query is zel_output_on{controller="1e61",line="9"}.
        auto result = client.Get(
            "/api/v1/query?query=zel_output_on%7Bcontroller%3D%221e61%22%2Cline%3D%229%22%7D");
        if (result && result->status == 200) {
            last = result->body;
            // With exceptions turned off, a body that is not JSON gives a discarded value, which
            // has to be ruled out before it is indexed.
            const nlohmann::json doc = nlohmann::json::parse(result->body, nullptr, false);
            // The result is empty until the first scrape. A sample is a pair of time and value
            // with the value as a string, hence "1"; a scrape from before the switch gives "0" and
            // the loop goes on.
            if (!doc.is_discarded() && doc["data"]["result"].size() == 1 &&
                doc["data"]["result"][0]["value"][1] == "1")
                seen = true;
        }
        if (!seen)
            std::this_thread::sleep_for(100ms);
    }
    std::ifstream log(folder / "prometheus.log");
    const std::string logText((std::istreambuf_iterator<char>(log)),
                              std::istreambuf_iterator<char>());
    EXPECT_TRUE(seen) << "last answer: " << last << "\nPrometheus said:\n"
                      << logText.substr(0, 3000);
}

} // namespace
