// The bridge on the shared table of module layouts (layout_cases.h), against
// a real mosquitto: the Home Assistant discovery and the states of every
// layout, firmware and line word, a command for every line of every layout
// as the bytes the controller received, and a module change made by another
// program while the bridge runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "layout_cases.h"
#include "mqtt_test_support.h"
#include "zel.h"
#include "zel_sim.h"

using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace layouts;

namespace {

std::string Base(int32_t id)
{
    return "zel/testhost/" + DeviceKey(id);
}

std::string Discovery(int32_t id)
{
    return "homeassistant/device/zel_testhost_" + DeviceKey(id) + "/config";
}

const char *Payload(char state)
{
    return state == '1' ? "ON" : state == '0' ? "OFF" : "None";
}

// The state topic of a line of the table (outputs by line, inputs by module
// line), and the other kind's topic for the same line.
std::string LineTopic(int32_t id, const Row &row, int line)
{
    return Kind(row, line) == 'i' ? Base(id) + "/input/" + std::to_string(line - 4)
                                  : Base(id) + "/output/" + std::to_string(line);
}

class BridgeLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadTestSettings();
        zelsim::Reset();
    }
    void TearDown() override
    {
        bridge.reset();
        zelsim::Reset();
    }

    // Plugs every row of the table, each under its own id.
    void PlugTable()
    {
        for (int r = 0; r < kRowCount; ++r) {
            zelsim::ControllerSpec spec;
            spec.deviceId = RowId(r);
            spec.version = kRows[r].firmware;
            spec.hwConfig = kRows[r].hwConfig;
            devs.push_back(zelsim::PlugController(spec));
        }
    }

    void StartBridge()
    {
        bridge.reset(new Bridge(TestBridgeConfig(broker.Port())));
        std::string error;
        ASSERT_TRUE(bridge->Start(error)) << error;
        ASSERT_TRUE(RunBridgeUntil(
            *bridge, [&] { return client.Has("zel/testhost/bridge/availability", "online"); }));
    }

    // The line topics of the table that do not hold their state for line
    // word `w` yet, with what they hold; empty when all do.
    std::string Missing(int w) const
    {
        std::string missing;
        for (int r = 0; r < kRowCount; ++r) {
            for (int line = 0; line < 12; ++line) {
                if (Kind(kRows[r], line) == '-')
                    continue;
                const std::string topic = LineTopic(RowId(r), kRows[r], line);
                const std::string payload = client.Last(topic);
                if (payload != Payload(State(kRows[r], w, line)))
                    missing += topic + " " + payload + "\n";
            }
        }
        return missing;
    }

    TestBroker broker;
    TestClient client{broker.Port()};
    LogCapture log;
    std::unique_ptr<Bridge> bridge;
    std::vector<zelsim::DeviceRef> devs;
};

TEST_F(BridgeLayoutTest, DiscoveryAndStatesFollowTheLayoutTable)
{
    PlugTable();
    StartBridge();
    size_t seen = 0; // messages of the earlier line words
    for (int w = 0; w < kWordCount; ++w) {
        SCOPED_TRACE(WordText(w));
        for (zelsim::DeviceRef dev : devs)
            zelsim::SetStrayLineBits(dev, kLineWords[w]);
        ASSERT_TRUE(RunBridgeUntil(
            *bridge, [&] { return Missing(w).empty(); }, 10000ms))
            << Missing(w);
        RunBridgeFor(*bridge, 100ms); // anything more on its way

        for (int r = 0; r < kRowCount; ++r) {
            const Row &row = kRows[r];
            const int32_t id = RowId(r);
            SCOPED_TRACE(row.name);
            EXPECT_EQ(client.Last(Base(id) + "/module/0"), row.slots[0]);
            EXPECT_EQ(client.Last(Base(id) + "/module/1"), row.slots[1]);

            // Exactly the lines the controller has, each once as what it is.
            std::set<std::string> expected;
            for (int line = 0; line < 12; ++line) {
                if (Kind(row, line) == 'o') {
                    expected.insert("output_" + std::to_string(line));
                } else if (Kind(row, line) == 'i') {
                    expected.insert("input_" + std::to_string(line - 4));
                    expected.insert("counter_" + std::to_string(line - 4));
                }
            }
            const json discovery = json::parse(client.Last(Discovery(id)), nullptr, false);
            ASSERT_TRUE(discovery.is_object()) << client.Last(Discovery(id));
            std::set<std::string> components;
            for (const auto &c : discovery["components"].items())
                components.insert(c.key());
            EXPECT_EQ(components, expected);

            // A line that is not there has no state, of either kind.
            for (int line = 0; line < 12; ++line) {
                SCOPED_TRACE("line " + std::to_string(line));
                bool output = false, input = false;
                client.Last(Base(id) + "/output/" + std::to_string(line), &output);
                if (line >= 4)
                    client.Last(Base(id) + "/input/" + std::to_string(line - 4), &input);
                EXPECT_EQ(output, Kind(row, line) == 'o');
                EXPECT_EQ(input, Kind(row, line) == 'i');
            }
        }
        // The discovery of each controller went out once, complete; a line
        // word never changes it.
        const std::vector<ReceivedMessage> messages = client.Messages();
        for (int r = 0; r < kRowCount; ++r) {
            int sent = 0;
            for (size_t i = seen; i < messages.size(); ++i)
                sent += messages[i].topic == Discovery(RowId(r));
            EXPECT_EQ(sent, w == 0 ? 1 : 0) << kRows[r].name;
        }
        seen = messages.size();
    }
    // A line whose state the firmware does not tell was never published as
    // on or off, not even for a moment.
    for (const ReceivedMessage &m : client.Messages()) {
        for (int r = 0; r < kRowCount; ++r)
            for (int line = 0; line < 12; ++line)
                if (Kind(kRows[r], line) != '-' && State(kRows[r], 0, line) == '?' &&
                    m.topic == LineTopic(RowId(r), kRows[r], line)) {
                    EXPECT_EQ(m.payload, "None") << m.topic;
                }
    }
    for (zelsim::DeviceRef dev : devs)
        EXPECT_TRUE(zelsim::SentCommands(dev).empty());
}

// "ON" for every line of every layout: an output's command reaches its
// controller as its exact bytes, confirmed or, where the firmware cannot
// tell, published as unknown and logged as sent; a line that is not an
// output is refused with a log line and nothing is sent.
TEST_F(BridgeLayoutTest, ACommandForEveryLineOfTheLayoutTable)
{
    PlugTable();
    StartBridge();
    ASSERT_TRUE(RunBridgeUntil(
        *bridge, [&] { return Missing(0).empty(); }, 10000ms))
        << Missing(0);
    for (int r = 0; r < kRowCount; ++r) {
        const Row &row = kRows[r];
        const std::string key = DeviceKey(RowId(r));
        SCOPED_TRACE(row.name);
        // What each command leaves in the log.
        std::vector<std::string> logged;
        for (int line = 0; line < 12; ++line) {
            const std::string topic = Base(RowId(r)) + "/output/" + std::to_string(line);
            client.Publish(topic + "/set", "ON");
            if (Kind(row, line) == 'o' && State(row, 0, line) == '?')
                logged.push_back("controller " + key + " output " + std::to_string(line) +
                                 " on: sent, not confirmable on this firmware");
            else if (Kind(row, line) == 'o')
                logged.push_back("controller " + key + " output " + std::to_string(line) +
                                 " switched on; it reports on");
            else
                logged.push_back("ignored " + topic + "/set: controller " + key +
                                 " has no output line " + std::to_string(line) +
                                 (Kind(row, line) == 'i' ? " (it is an input)" : ""));
        }
        // Logged, and the states read back after the commands arrived.
        ASSERT_TRUE(RunBridgeUntil(*bridge, [&] {
            for (const std::string &line : logged)
                if (!log.Contains(line))
                    return false;
            for (int line : LinesOf(row, 'o'))
                if (client.Last(Base(RowId(r)) + "/output/" + std::to_string(line)) !=
                    (State(row, 0, line) == '?' ? "None" : "ON"))
                    return false;
            return true;
        })) << "not all logged or published";

        std::vector<std::vector<unsigned char>> commands;
        for (int line : LinesOf(row, 'o')) {
            commands.push_back(OutputCommand(line, true));
            EXPECT_EQ(client.Last(Base(RowId(r)) + "/output/" + std::to_string(line)),
                      State(row, 0, line) == '?' ? "None" : "ON")
                << "line " << line;
            EXPECT_TRUE(zelsim::OutputOn(devs[r], line)) << "line " << line;
        }
        EXPECT_EQ(zelsim::SentCommands(devs[r]), commands);
    }
}

// Another program puts an input module in place of slot 1's output module
// while the bridge runs: at its next read of the modules the bridge sends
// the switches' removal once, then the payload with the new inputs, and
// clears the retained states of the lines that went away.
TEST_F(BridgeLayoutTest, AModuleChangeWhileRunningRemovesTheComponentsThatWentAway)
{
    const int32_t id = 0x5201;
    zelsim::ControllerSpec spec;
    spec.deviceId = id;
    spec.version = kOlderFirmware;
    spec.hwConfig = 0x460000F4;
    zelsim::PlugController(spec);
    StartBridge();
    ASSERT_TRUE(RunBridgeUntil(*bridge, [&] { return !client.Last(Discovery(id)).empty(); }));
    ASSERT_TRUE(json::parse(client.Last(Discovery(id)))["components"].contains("output_8"));
    ASSERT_EQ(client.Last(Base(id) + "/output/8"), "OFF");
    client.Clear();

    // As `zelctl config ID --hardware slot1=input` does it, through a handle
    // of its own.
    zel_found_device *found = zel_find_devices(id);
    ASSERT_TRUE(found && found->handle);
    ASSERT_EQ(zel_set_hw_config(found->handle, 0x46000044), 0);
    zel_free_found_devices(found);

    ASSERT_TRUE(
        RunBridgeUntil(*bridge, [&] { return client.Has(Base(id) + "/module/1", "input"); }));
    ASSERT_TRUE(RunBridgeUntil(*bridge, [&] {
        int sent = 0;
        for (const ReceivedMessage &m : client.Messages())
            sent += m.topic == Discovery(id);
        return sent >= 2;
    }));
    RunBridgeFor(*bridge, 200ms);

    std::vector<json> sent;
    for (const ReceivedMessage &m : client.Messages())
        if (m.topic == Discovery(id))
            sent.push_back(json::parse(m.payload));
    ASSERT_EQ(sent.size(), 2u) << "the removal, then the payload without them";
    for (int line = 8; line < 12; ++line) {
        const std::string component = "output_" + std::to_string(line);
        EXPECT_EQ(sent[0]["components"][component], json({{"platform", "switch"}})) << component;
        EXPECT_FALSE(sent[1]["components"].contains(component)) << component;
        const std::string k = std::to_string(line - 4);
        EXPECT_EQ(sent[1]["components"]["input_" + k]["platform"], "binary_sensor");
        EXPECT_EQ(sent[1]["components"]["counter_" + k]["platform"], "sensor");
        // The switch's retained state is gone; the input's is there.
        bool found_ = false;
        EXPECT_EQ(client.Last(Base(id) + "/output/" + std::to_string(line), &found_), "");
        EXPECT_TRUE(found_) << "output " << line << " was not cleared";
        EXPECT_EQ(client.Last(Base(id) + "/input/" + k), "OFF");
    }
    EXPECT_TRUE(log.Contains("controller " + DeviceKey(id) +
                             ": removed from Home Assistant: output_10 output_11 "
                             "output_8 output_9"));
    TestClient later(broker.Port(), Discovery(id));
    ASSERT_TRUE(later.WaitFor([](const ReceivedMessage &m) { return m.retained; }, 2000ms));
    EXPECT_EQ(json::parse(later.Last(Discovery(id))), sent[1]);
}

} // namespace
