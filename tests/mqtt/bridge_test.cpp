// The bridge against a real mosquitto on loopback, with simulated
// controllers, run in the test's thread; a second client watches the broker
// and sends commands as a home-automation system would.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "mqtt_test_support.h"
#include "zel_devlist.h"
#include "boiler_room.h"
#include "zel_sim.h"

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The id 0x1e61 appears as four lower-case hex digits in the topic level and, with underscores for
// the slashes, in the discovery id "zel_testhost_1e61". The tests spell both out by hand, so a
// change to the topic scheme shows here as a failure.
const char BASE[] = "zel/testhost/1e61";
const char DISCOVERY[] = "homeassistant/device/zel_testhost_1e61/config";
// The key is the ROM code with byte 0 last: a sensor whose first two bytes are 0x28 and 0x10, the
// rest zero, reads "0000000000001028".
const char ROM_A[] = "0000000000001028"; // byte 7 first, as the status text shows it
const char ROM_B[] = "0000000000002228";
const char ROM_C[] = "0000000000003328";

// Only the id is set; everything else keeps the defaults of ControllerSpec. Tests that need a
// certain module layout set hwConfig on the result.
zelsim::ControllerSpec Plain(int id)
{
    zelsim::ControllerSpec spec;
    spec.deviceId = id;
    return spec;
}

class BridgeTest : public ::testing::Test {
protected:
    // The settings, the simulated bus and the rescan countdown are global, so each test puts them
    // back to a known start before it plugs anything in.
    void SetUp() override
    {
        LoadTestSettings();
        zelsim::Reset();
        rescanCountdown = ZEL_RESCAN_TICKS;
    }
    void TearDown() override
    {
        // The bridge goes before the simulator is reset, so it lets go of its controllers while
        // they still exist on the simulated bus.
        bridge.reset();
        zelsim::Reset();
    }

    // Starts the bridge and runs it until its controllers are published.
    void StartBridge(const BridgeConfig &config)
    {
        // The bridge is made here and not in SetUp, so a test can first plug controllers, leave
        // retained messages on the broker or change the configuration.
        bridge.reset(new Bridge(config));
        std::string error;
        // A failed ASSERT in a helper returns from the helper only; the test body goes on after
        // the call, with the failure recorded. ASSERT also needs a void function, which is why the
        // helper returns nothing.
        ASSERT_TRUE(bridge->Start(error)) << error;
        ASSERT_TRUE(RunBridgeUntil(
            *bridge, [&] { return client.Has("zel/testhost/bridge/availability", "online"); }));
    }
    void StartBridge() { StartBridge(TestBridgeConfig(broker.Port())); }

    bool RunUntilPublished(const std::string &topic, const std::string &payload)
    {
        // The bridge has no thread of its own here, so waiting for a message means running the
        // bridge while looking at what the client has received. A plain wait on the client would
        // see nothing new from it.
        return RunBridgeUntil(*bridge, [&] { return client.Has(topic, payload); });
    }

    std::string State(const std::string &suffix) const
    {
        // The suffix begins with a slash, as in "/output/0". The result is empty when no message
        // came on the topic as well as when the last payload was empty; where the difference
        // matters, call Last with its second argument.
        return client.Last(std::string(BASE) + suffix);
    }

    // The order of these members matters: the client connects to the broker's port while it is
    // being constructed, so the broker must come first, and the log is captured before any bridge
    // exists to write to it.
    TestBroker broker;
    TestClient client{broker.Port()};
    LogCapture log;
    std::unique_ptr<Bridge> bridge;
};

TEST_F(BridgeTest, DiscoveryDescribesEachControllerAsOneDevice)
{
    zelsim::PlugController(BoilerRoom());
    // The reference is kept to check at the end that this controller was never left open.
    const zelsim::DeviceRef ignored = zelsim::PlugController(Plain(0x7775)); // Show = Ignore
    zelsim::PlugController(Plain(0x0b0b));       // Show = Never: hidden in the window only
    zelsim::ControllerSpec cafe = Plain(0x0c0c); // names that are not UTF-8
    // Temperatures are in sixteenths of a degree, so 20 * 16 is 20 °C. The two bytes given make
    // the key "0000000000004428", which is looked up below for the sensor's name.
    cafe.sensors = {zelsim::MakeSensor({0x28, 0x44}, 20 * 16)};
    zelsim::PlugController(cafe);
    StartBridge();
    // Four independent things are awaited, because the controllers are described one by one and in
    // no order this test relies on: a reading of the first controller and the configurations of
    // the other three.
    ASSERT_TRUE(RunBridgeUntil(*bridge, [&] {
        return client.Has(std::string(BASE) + "/temperature/" + ROM_A, "21.5") &&
               !client.Last("homeassistant/device/zel_testhost_0b0b/config").empty() &&
               !client.Last("homeassistant/device/zel_testhost_0c0c/config").empty() &&
               !client.Last("homeassistant/device/zel_testhost_0a2f/config").empty();
    }));
    // Discovery waits for the first poll, so it is sent once, complete.
    RunBridgeFor(*bridge, 200ms);

    // The count is over all messages received, not the last one, so a second discovery sent within
    // the 200 ms above makes it 2.
    int sent = 0;
    for (const ReceivedMessage &m : client.Messages())
        sent += m.topic == DISCOVERY;
    EXPECT_EQ(sent, 1);
    // Retained: a subscriber that comes later gets it too.
    TestClient later(broker.Port(), DISCOVERY);
    // A broker sets the retain flag on what it delivers because of a new subscription, and clears
    // it on messages passed on live. A flagged message therefore proves that the configuration was
    // stored.
    ASSERT_TRUE(later.WaitFor([](const ReceivedMessage &m) { return m.retained; }, 2000ms));
    const json payload = json::parse(later.Last(DISCOVERY));

    EXPECT_EQ(payload["device"]["name"], "Boiler room");
    EXPECT_EQ(payload["device"]["identifiers"], json::array({"zel_testhost_1e61"}));
    EXPECT_EQ(payload["device"]["sw_version"], "3000000");
    // The USB strings: the maker, and the serial number (the id stays in
    // the identifiers).
    EXPECT_EQ(payload["device"]["manufacturer"], "Switchmaker https://switchmaker.example");
    EXPECT_EQ(payload["device"]["serial_number"], "0001:0001:1e61");
    EXPECT_EQ(payload["origin"]["name"], "zel-mqtt");
    // With "all", Home Assistant shows the entities as available only while both topics below say
    // online, so either the bridge or the single controller going away is enough to grey them out.
    EXPECT_EQ(payload["availability_mode"], "all");
    EXPECT_EQ(payload["availability"][0]["topic"], "zel/testhost/bridge/availability");
    EXPECT_EQ(payload["availability"][1]["topic"], std::string(BASE) + "/availability");

    const json &components = payload["components"];
    std::set<std::string> ids;
    for (const auto &c : components.items())
        ids.insert(c.key());
    const std::set<std::string> expected = {"output_0",
                                            "output_1",
                                            "output_2",
                                            "output_3",
                                            "output_8",
                                            "output_9",
                                            "output_10",
                                            "output_11",
                                            "input_0",
                                            "input_1",
                                            "input_2",
                                            "input_3",
                                            "counter_0",
                                            "counter_1",
                                            "counter_2",
                                            "counter_3",
                                            std::string("temperature_") + ROM_A,
                                            std::string("temperature_") + ROM_B,
                                            std::string("temperature_") + ROM_C};
    EXPECT_EQ(ids, expected);

    // A set drops duplicates, so it is smaller than the component list as soon as two components
    // share a unique_id. Home Assistant would refuse the second of them.
    std::set<std::string> uniqueIds;
    for (const auto &c : components.items())
        uniqueIds.insert(c.value()["unique_id"].get<std::string>());
    EXPECT_EQ(uniqueIds.size(), components.size());
    EXPECT_EQ(components["output_0"]["unique_id"], "zel_testhost_1e61_output_0");

    const json &pump = components["output_0"];
    EXPECT_EQ(pump["platform"], "switch");
    EXPECT_EQ(pump["name"], "Pump");
    EXPECT_EQ(pump["state_topic"], std::string(BASE) + "/output/0");
    EXPECT_EQ(pump["command_topic"], std::string(BASE) + "/output/0/set");
    EXPECT_EQ(components["output_8"]["name"], "Siren");
    EXPECT_EQ(components["input_0"]["platform"], "binary_sensor");
    EXPECT_EQ(components["input_0"]["name"], "Door contact");
    EXPECT_EQ(components["counter_0"]["platform"], "sensor");
    EXPECT_EQ(components["counter_0"]["state_class"], "total_increasing");
    // The counter is a component of its own, but its topic lies below that of its input.
    EXPECT_EQ(components["counter_0"]["state_topic"], std::string(BASE) + "/input/0/counter");
    const json &temperature = components[std::string("temperature_") + ROM_A];
    EXPECT_EQ(temperature["name"], "Boiler flow"); // named in the settings file
    EXPECT_EQ(components[std::string("temperature_") + ROM_B]["name"], std::string(ROM_B))
        << "an unnamed sensor is called by its ROM code";
    EXPECT_EQ(temperature["device_class"], "temperature");
    EXPECT_EQ(temperature["unit_of_measurement"], "°C");
    EXPECT_EQ(temperature["state_class"], "measurement");
    EXPECT_EQ(temperature["state_topic"], std::string(BASE) + "/temperature/" + ROM_A);

    // Ignore: the device is removed (empty retained config) and the
    // controller itself is never published.
    bool removed = false;
    // The messages are in the order they arrived, so the flag ends up telling about the last
    // configuration sent for this controller: a filled one after the empty one would set it back
    // to false.
    for (const ReceivedMessage &m : client.Messages()) {
        if (m.topic == "homeassistant/device/zel_testhost_7775/config")
            removed = m.payload.empty();
        EXPECT_EQ(m.topic.find("zel/testhost/7775"), std::string::npos) << m.topic;
    }
    EXPECT_TRUE(removed);
    EXPECT_EQ(zelsim::OpenCount(ignored), 0) << "an ignored controller is left closed";

    // Show = Never is bridged; Always but absent is described and offline.
    EXPECT_EQ(client.Last("zel/testhost/0b0b/availability"), "online");
    // No controller 0a2f is plugged in, so this configuration can only come from the settings. It
    // still has to be valid JSON with the name in it.
    const json garage = json::parse(client.Last("homeassistant/device/zel_testhost_0a2f/config"));
    EXPECT_EQ(garage["device"]["name"], "Garage");
    EXPECT_EQ(client.Last("zel/testhost/0a2f/availability"), "offline");
    // Never seen, so its USB strings are not known: left out, not made up.
    EXPECT_FALSE(garage["device"].contains("serial_number"));
    EXPECT_FALSE(garage["device"].contains("manufacturer"));

    // Names in Latin-1 and in UTF-8 reach Home Assistant as the window
    // shows them.
    const std::string named = client.Last("homeassistant/device/zel_testhost_0c0c/config");
    // The three bytes are U+FFFD in UTF-8. Looking for them in the raw text covers every name in
    // the payload at once, including ones not compared below.
    EXPECT_EQ(named.find("\xef\xbf\xbd"), std::string::npos) << "a replacement character";
    const json latin1 = json::parse(named);
    EXPECT_EQ(latin1["device"]["name"], "Caf\xc3\xa9 (Latin-1)");
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break, "\xbc" would swallow the "c" of "che". The "e" of "en" further down needs the same
    // break.
    EXPECT_EQ(latin1["components"]["output_0"]["name"], "K\xc3\xbc"
                                                        "che");
    EXPECT_EQ(latin1["components"]["output_1"]["name"], "K\xc3\xbc"
                                                        "che (UTF-8)");
    EXPECT_EQ(latin1["components"]["temperature_0000000000004428"]["name"], "Au\xc3\x9f"
                                                                            "en");
}

TEST_F(BridgeTest, HomeAssistantComingOnlineGetsDiscoveryAfterARandomDelayThenTheStates)
{
    zelsim::PlugController(BoilerRoom());
    // A birth message kept by the broker comes with the connection, which
    // sends everything anyway: it asks for nothing more.
    client.Publish("homeassistant/status", "online", true);
    // The client gets its own message back, so from here on the broker holds it and the bridge is
    // sure to meet it when it subscribes.
    ASSERT_TRUE(client.WaitFor(
        [](const ReceivedMessage &m) { return m.topic == "homeassistant/status"; }, 2000ms));
    StartBridge();
    ASSERT_TRUE(RunBridgeUntil(*bridge, [&] { return !client.Last(DISCOVERY).empty(); }));
    // Time for a wrongly scheduled second round to show in the log before the check that there was
    // none.
    RunBridgeFor(*bridge, 300ms);
    EXPECT_FALSE(log.Contains("Home Assistant is online"));

    // Home Assistant starts, and says so three times in a row.
    client.Clear();
    for (int i = 0; i < 3; ++i)
        client.Publish("homeassistant/status", "online");
    // This returns as soon as the log line appears, which is well inside the shortest delay of 50
    // ms; the loop below relies on that to find nothing but the birth messages.
    ASSERT_TRUE(RunBridgeUntil(*bridge, [&] { return log.Contains("Home Assistant is online"); }));
    // Scheduled, not sent: the bridge has published nothing since.
    for (const ReceivedMessage &m : client.Messages())
        EXPECT_EQ(m.topic, "homeassistant/status") << "sent at once: " << m.topic;

    ASSERT_TRUE(RunBridgeUntil(*bridge, [&] {
        return !client.Last(DISCOVERY).empty() &&
               !client.Last("homeassistant/device/zel_testhost_0a2f/config").empty() &&
               !State("/output/0").empty();
    }));
    RunBridgeFor(*bridge, 400ms); // past the longest delay: a second round would be here

    // One round for the three: each controller described once, then every
    // state again (Home Assistant reads them after the configuration).
    int scheduled = 0;
    for (const std::string &line : log.Lines()) {
        // The number is cut out of the log line right after this fixed text, so rewording the
        // message in the bridge means changing both literals here.
        const size_t at = line.find("Home Assistant is online: sending discovery again in ");
        if (at == std::string::npos)
            continue;
        ++scheduled;
        // stoi reads the leading digits and stops at the first other character, so whatever
        // follows the number in the line does no harm.
        const int delay = std::stoi(line.substr(
            at + std::string("Home Assistant is online: sending discovery again in ").size()));
        EXPECT_GE(delay, 50);
        EXPECT_LE(delay, 150);
    }
    // Three birth messages, one scheduled round: those that come while a round is already due must
    // not add another.
    EXPECT_EQ(scheduled, 1);
    const std::vector<ReceivedMessage> messages = client.Messages();
    // Only the topics are kept, in order of arrival and without the birth messages, which this
    // client sent itself and would otherwise be counted in.
    std::vector<std::string> order;
    for (const ReceivedMessage &m : messages)
        if (m.topic != "homeassistant/status")
            order.push_back(m.topic);
    EXPECT_EQ(std::count(order.begin(), order.end(), DISCOVERY), 1);
    EXPECT_EQ(
        std::count(order.begin(), order.end(), "homeassistant/device/zel_testhost_0a2f/config"), 1);
    const auto config = std::find(order.begin(), order.end(), DISCOVERY);
    for (const char *state :
         {"/availability", "/output/0", "/input/0", "/input/0/counter", "/module/1"}) {
        // The first occurrence of each state is compared with the position of the configuration,
        // so a state sent even once before it fails, also when it is sent again afterwards.
        const auto sent = std::find(order.begin(), order.end(), std::string(BASE) + state);
        EXPECT_NE(sent, order.end()) << state << " not sent again";
        EXPECT_GT(sent - order.begin(), config - order.begin())
            << state << " before the configuration";
    }
    // The payload is complete the second time too: 8 outputs, 4 inputs, 4 counters and 3
    // temperatures make 19.
    EXPECT_EQ(json::parse(client.Last(DISCOVERY))["components"].size(), 19u);
}

TEST_F(BridgeTest, AComponentThatGoesAwayIsRemovedOnceThenLeftOut)
{
    const zelsim::DeviceRef dev = zelsim::PlugController(BoilerRoom());
    StartBridge();
    ASSERT_TRUE(RunBridgeUntil(*bridge, [&] { return !client.Last(DISCOVERY).empty(); }));
    ASSERT_TRUE(json::parse(client.Last(DISCOVERY))["components"].contains("output_8"));

    // The same controller comes back with an input module in slot 1.
    zelsim::Unplug(dev);
    // The clear that follows must wait for this: only messages sent after the controller went may
    // count towards the two configurations expected.
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/availability", "offline"));
    client.Clear();
    zelsim::ControllerSpec changed = BoilerRoom();
    changed.hwConfig = 0x46000044;
    // This is a new simulated device with the old id, not a replug of the first one, so the bridge
    // must tell that it is the same controller by the id alone.
    zelsim::PlugController(changed);
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/module/1", "input"));
    ASSERT_TRUE(RunBridgeUntil(*bridge, [&] {
        int sent = 0;
        for (const ReceivedMessage &m : client.Messages())
            sent += m.topic == DISCOVERY;
        // At least two ends the wait; the exact number is checked after another 200 ms, so a third
        // configuration is noticed as well.
        return sent >= 2;
    }));
    RunBridgeFor(*bridge, 200ms);

    std::vector<json> sent;
    for (const ReceivedMessage &m : client.Messages())
        if (m.topic == DISCOVERY)
            sent.push_back(json::parse(m.payload));
    ASSERT_EQ(sent.size(), 2u) << "the removal, then the payload without it";
    for (int line = 8; line < 12; ++line) {
        const std::string id = "output_" + std::to_string(line);
        // The comparison is with the whole object: a component that holds nothing but its platform
        // is how device discovery tells Home Assistant to delete it. Any further key would
        // describe it again.
        EXPECT_EQ(sent[0]["components"][id], json({{"platform", "switch"}})) << id;
        EXPECT_FALSE(sent[1]["components"].contains(id)) << id;
    }
    for (const json &payload : sent) {
        EXPECT_EQ(payload["components"]["input_7"]["platform"], "binary_sensor");
        EXPECT_EQ(payload["components"]["counter_7"]["state_topic"],
                  std::string(BASE) + "/input/7/counter");
        EXPECT_EQ(payload["components"]["output_3"]["platform"], "switch");
    }
    // The names are sorted as text, not as numbers, so output_10 comes before output_8.
    EXPECT_TRUE(log.Contains(
        "controller 1e61: removed from Home Assistant: output_10 output_11 output_8 output_9"));

    // What stays on the broker is the payload without them.
    TestClient later(broker.Port(), DISCOVERY);
    ASSERT_TRUE(later.WaitFor([](const ReceivedMessage &m) { return m.retained; }, 2000ms));
    // The retained message is the last one sent. Were it the first, a Home Assistant started later
    // would again be told to remove components that it does not have.
    EXPECT_EQ(json::parse(later.Last(DISCOVERY)), sent[1]);
}

TEST_F(BridgeTest, ModuleTopicsSayWhatEachSlotHolds)
{
    struct Case {
        int id;
        uint32_t hwConfig;
        const char *slot0;
        const char *slot1;
    };
    // The lowest hex digit of hwConfig is slot 0 and the next one slot 1. In 0x460000F4 the 4
    // gives "input" and the F "output"; 0 is "none", and 5 and E stand for codes that must be
    // reported as "unknown" and not as some known module.
    const Case cases[] = {
        {0x3001, 0x46000000, "none", "none"},     {0x3002, 0x460000F4, "input", "output"},
        {0x3003, 0x460000FF, "output", "output"}, {0x3004, 0x46000004, "input", "none"},
        {0x3005, 0x46000054, "input", "unknown"}, {0x3006, 0x460000E0, "none", "unknown"},
    };
    for (const Case &c : cases) {
        zelsim::ControllerSpec spec = Plain(c.id);
        spec.hwConfig = c.hwConfig;
        zelsim::PlugController(spec);
    }
    StartBridge();
    for (const Case &c : cases) {
        const std::string base = "zel/testhost/" + DeviceKey(c.id);
        // A failure names the controller it belongs to; without this the loop would report only
        // the line.
        SCOPED_TRACE(base);
        EXPECT_TRUE(RunUntilPublished(base + "/module/0", c.slot0));
        EXPECT_TRUE(RunUntilPublished(base + "/module/1", c.slot1));
    }
}

TEST_F(BridgeTest, StatesFollowTheControllerOnChangeOnly)
{
    const zelsim::DeviceRef dev = zelsim::PlugController(BoilerRoom());
    StartBridge();
    // Discovery is the last message of a controller's first round.
    ASSERT_TRUE(RunBridgeUntil(*bridge, [&] { return !client.Last(DISCOVERY).empty(); }));

    EXPECT_EQ(State("/availability"), "online");
    EXPECT_EQ(State("/output/0"), "OFF");
    EXPECT_EQ(State("/output/11"), "OFF");
    EXPECT_EQ(State("/input/3"), "OFF");
    EXPECT_EQ(State(std::string("/temperature/") + ROM_A), "21.5");
    EXPECT_EQ(State(std::string("/temperature/") + ROM_B), "unavailable");
    EXPECT_EQ(State(std::string("/temperature/") + ROM_C), "unavailable");
    EXPECT_EQ(State("/firmware"), "3000000");
    EXPECT_EQ(State("/module/0"), "input");
    EXPECT_EQ(State("/module/1"), "output");
    bool inputLineAsOutput = false;
    client.Last(std::string(BASE) + "/output/4", &inputLineAsOutput);
    EXPECT_FALSE(inputLineAsOutput) << "an input line published as an output";

    // Nothing changes: nothing is sent (once what is on its way has come).
    RunBridgeFor(*bridge, 200ms);
    // Clearing only after the 200 ms matters: a message of the first round that was still on its
    // way would otherwise count as sent without a change.
    client.Clear();
    RunBridgeFor(*bridge, 200ms);
    for (const ReceivedMessage &m : client.Messages())
        ADD_FAILURE() << "sent without a change: " << m.topic << " " << m.payload;

    zelsim::SetInput(dev, 1, true);
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/input/1", "ON"));
    // One change from off to on counts once, and the counter is published by the same rule as the
    // state, when its value changes.
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/input/1/counter", "1"));

    // A drift by a sixteenth of a degree, a sensor falling silent, and a
    // temperature below zero.
    zelsim::SetTemperature(dev, 0, 21 * 16 + 9);
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/temperature/" + ROM_A, "21.5625"));
    zelsim::SetTemperature(dev, 0, zelsim::kNoTemperature);
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/temperature/" + ROM_A, "unavailable"));
    // -8 sixteenths are -0.5 °C. This sensor had no reading until now, so it also shows the way
    // from "unavailable" back to a number.
    zelsim::SetTemperature(dev, 1, -8);
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/temperature/" + ROM_B, "-0.5"));

    // Retained, so a subscriber that comes later learns the last values.
    TestClient later(broker.Port(), std::string(BASE) + "/#");
    ASSERT_TRUE(later.WaitFor(
        [](const ReceivedMessage &m) {
            return m.topic == std::string(BASE) + "/temperature/" + ROM_B;
        },
        2000ms));
    EXPECT_TRUE(later.Has(std::string(BASE) + "/temperature/" + ROM_B, "-0.5"));
    EXPECT_TRUE(later.Has(std::string(BASE) + "/input/1/counter", "1"));
    // This client subscribed after everything was sent and nothing has changed since, so each
    // message it gets must come from the broker's store. One without the flag would have been sent
    // again without a change.
    for (const ReceivedMessage &m : later.Messages())
        EXPECT_TRUE(m.retained) << m.topic;
}

TEST_F(BridgeTest, ACommandSwitchesTheOutputAndTheConfirmedStateIsPublished)
{
    const zelsim::DeviceRef dev = zelsim::PlugController(BoilerRoom());
    StartBridge();
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/output/0", "OFF"));

    struct Case {
        int line;
        const char *payload;
        bool on;
        // The eight bytes of the report as they cross the bus, compared whole.
        std::vector<unsigned char> command; // report 4, code 28, action word
    };
    const Case cases[] = {
        {0, "ON", true, {4, 28, 0, 0, 0x01, 0x00, 0, 0}},
        {0, "off", false, {4, 28, 0, 0, 0x02, 0x00, 0, 0}},
        {9, "1", true, {4, 28, 0, 0, 0x04, 0x02, 0, 0}}, // slot 1, second line
        {9, " 0\n", false, {4, 28, 0, 0, 0x08, 0x02, 0, 0}},
        {3, "On", true, {4, 28, 0, 0, 0x40, 0x00, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + " " + c.payload);
        // Both the transcript and the received messages start empty for each case, so exactly one
        // command is counted and the state awaited is the answer to this command and not an older
        // one.
        zelsim::ClearTranscript(dev);
        client.Clear();
        const std::string topic = std::string(BASE) + "/output/" + std::to_string(c.line);
        client.Publish(topic + "/set", c.payload);
        ASSERT_TRUE(RunUntilPublished(topic, c.on ? "ON" : "OFF"));
        // This asks the simulated relay itself, independently of what the bridge published.
        EXPECT_EQ(zelsim::OutputOn(dev, c.line), c.on);
        const auto sent = zelsim::SentCommands(dev);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.command);
    }

    // Already on: the command still goes out, and the state is confirmed
    // again, so an optimistic switch in the home-automation system settles.
    client.Clear();
    zelsim::ClearTranscript(dev);
    client.Publish(std::string(BASE) + "/output/3/set", "ON");
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/output/3", "ON"));
    EXPECT_EQ(zelsim::SentCommands(dev).size(), 1u);
}

TEST_F(BridgeTest, ACommandThatFailsPublishesTheStateTheControllerKept)
{
    const zelsim::DeviceRef dev = zelsim::PlugController(BoilerRoom());
    StartBridge();
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/output/1", "OFF"));
    zelsim::Fault fault;
    // The fault hits the sending of report 4, the one that carries output commands; the reads that
    // polling needs still work, so the controller stays connected.
    fault.op = zelsim::Op::SendFeature;
    fault.reportId = 4;
    zelsim::InjectFault(dev, fault);
    // The output was "OFF" before as well. Only after the clear does the wait prove that the state
    // was sent again, which is what puts a switch that has already jumped to on in the
    // home-automation system back.
    client.Clear();
    client.Publish(std::string(BASE) + "/output/1/set", "ON");
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/output/1", "OFF"));
    EXPECT_FALSE(zelsim::OutputOn(dev, 1));
    // The text ends with the colon and a blank because the reason that follows comes from the
    // device layer and is not fixed here.
    EXPECT_TRUE(
        log.Contains("controller 1e61 output 1 on: the controller did not take the command: "));
}

TEST_F(BridgeTest, CommandsThatAreNotForAnOutputAreIgnoredAndLogged)
{
    const zelsim::DeviceRef dev = zelsim::PlugController(BoilerRoom());
    const zelsim::DeviceRef other = zelsim::PlugController(Plain(0x2222));
    StartBridge();
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/output/0", "OFF"));
    ASSERT_TRUE(RunUntilPublished("zel/testhost/2222/output/0", "OFF"));

    struct Case {
        std::string topic;
        std::string payload;
        const char *logged;
    };
    const std::string base = BASE;
    // Each case fails at a different step: the line exists but is an input, the payload is not
    // understood, the line is outside 0 to 11 or not written in its plain form ("01", "-1"), the
    // controller is unknown, or it is known from the settings but absent.
    const Case cases[] = {
        {base + "/output/4/set", "ON", "1e61 has no output line 4 (it is an input)"},
        {base + "/output/0/set", "toggle", "payload \"toggle\" is not ON, OFF, 1 or 0"},
        {base + "/output/0/set", "", "payload \"\" is not ON, OFF, 1 or 0"},
        {base + "/output/0/set", "ONN", "is not ON, OFF, 1 or 0"},
        {base + "/output/12/set", "ON", "no output line \"12\""},
        {base + "/output/01/set", "ON", "no output line \"01\""},
        {base + "/output/-1/set", "ON", "no output line \"-1\""},
        {"zel/testhost/beef/output/0/set", "ON", "no controller beef"},
        {"zel/testhost/0a2f/output/0/set", "ON", "controller 0a2f is not connected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.topic + " " + c.payload);
        client.Publish(c.topic, c.payload);
        // EXPECT and not ASSERT, so one refused command that is not logged does not hide the
        // result of the cases after it.
        EXPECT_TRUE(RunBridgeUntil(
            *bridge, [&] { return log.Contains(c.logged); }, 3000ms));
    }
    // Another host's topics are not even received.
    client.Publish("zel/otherhost/1e61/output/0/set", "ON");
    // The marker goes out after the foreign command, on a topic the bridge does read. Once it is
    // logged, a foreign command that had been let through would have been logged too, which gives
    // the absence below its meaning. As a payload it is not valid, so it switches nothing.
    client.Publish(base + "/output/0/set", "marker");
    EXPECT_TRUE(RunBridgeUntil(
        *bridge, [&] { return log.Contains("\"marker\""); }, 3000ms));
    EXPECT_FALSE(log.Contains("otherhost"));

    // A controller that is gone takes no command, and nothing breaks.
    zelsim::Unplug(other);
    ASSERT_TRUE(RunUntilPublished("zel/testhost/2222/availability", "offline"));
    client.Publish("zel/testhost/2222/output/0/set", "ON");
    EXPECT_TRUE(RunBridgeUntil(
        *bridge, [&] { return log.Contains("controller 2222 is not connected"); }, 3000ms));

    // Checked once for the whole test: not one of the commands above may have reached either
    // controller.
    EXPECT_TRUE(zelsim::SentCommands(dev).empty());
    EXPECT_TRUE(zelsim::SentCommands(other).empty());
    for (int line = 0; line < 12; ++line)
        EXPECT_FALSE(zelsim::OutputOn(dev, line)) << line;
}

TEST_F(BridgeTest, ControllersThatShareAnIdAreBothPublishedAndSwitchedApart)
{
    const zelsim::DeviceRef first = zelsim::PlugController(BoilerRoom());
    const zelsim::DeviceRef second = zelsim::PlugController(BoilerRoom());
    StartBridge();
    // The second one's topic level: the id and its path "sim:<n>:<m>".
    std::string path = zelsim::PathOf(second);
    // A path such as "sim:2:1" becomes "sim_2_1" and the key "1e61-sim_2_1". The key is also part
    // of the discovery topic, where Home Assistant takes only letters, digits, underscores and
    // hyphens.
    std::replace(path.begin(), path.end(), ':', '_');
    const std::string key = "1e61-" + path;
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/output/0", "OFF"));
    ASSERT_TRUE(RunUntilPublished("zel/testhost/" + key + "/output/0", "OFF")) << key;
    EXPECT_TRUE(log.Contains("shares its id with another one: its key is " + key));
    const std::string config = "homeassistant/device/zel_testhost_" + key + "/config";
    ASSERT_TRUE(RunBridgeUntil(*bridge, [&] { return !client.Last(config).empty(); }));
    // The identifier and the unique_id must both carry the longer key; with the bare id Home
    // Assistant would merge the two controllers into one device.
    const json second_ = json::parse(client.Last(config));
    EXPECT_EQ(second_["device"]["identifiers"][0], "zel_testhost_" + key);
    EXPECT_EQ(second_["components"]["output_0"]["unique_id"], "zel_testhost_" + key + "_output_0");

    client.Publish("zel/testhost/" + key + "/output/2/set", "ON");
    ASSERT_TRUE(RunUntilPublished("zel/testhost/" + key + "/output/2", "ON"));
    // The command goes to the longer key only, so the second relay moves while the first
    // controller gets no command at all and its own topic stays "OFF".
    EXPECT_TRUE(zelsim::OutputOn(second, 2));
    EXPECT_FALSE(zelsim::OutputOn(first, 2));
    EXPECT_TRUE(zelsim::SentCommands(first).empty());
    EXPECT_EQ(State("/output/2"), "OFF");
}

TEST_F(BridgeTest, AControllerLeftOnlineByAnEarlierRunIsMarkedOffline)
{
    // An earlier bridge on this host died with 0d0d online; 0d0d is gone.
    client.Publish("zel/testhost/0d0d/availability", "online", true);
    // The message has come back from the broker, so it is stored there before the bridge
    // subscribes.
    ASSERT_TRUE(client.WaitFor(
        [](const ReceivedMessage &m) { return m.topic == "zel/testhost/0d0d/availability"; },
        2000ms));
    zelsim::PlugController(BoilerRoom());
    StartBridge();
    ASSERT_TRUE(RunUntilPublished("zel/testhost/0d0d/availability", "offline"));
    EXPECT_TRUE(log.Contains("controller 0d0d is not here: marked offline"));
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/availability", "online"));
    // The cleaning up must not touch a controller that is here: 1e61 has to be online still after
    // things have settled.
    RunBridgeFor(*bridge, 200ms);
    EXPECT_EQ(State("/availability"), "online");
}

TEST_F(BridgeTest, ARetainedCommandLeftOnTheBrokerNeverSwitchesAtStart)
{
    const zelsim::DeviceRef dev = zelsim::PlugController(BoilerRoom());
    client.Publish(std::string(BASE) + "/output/0/set", "ON", true);
    // The broker has it (it came back to our own subscription) before the
    // bridge starts.
    ASSERT_TRUE(client.WaitFor(
        [](const ReceivedMessage &m) { return m.topic == std::string(BASE) + "/output/0/set"; },
        2000ms));
    StartBridge();
    ASSERT_TRUE(
        RunBridgeUntil(*bridge, [&] { return log.Contains("ignored a retained command"); }));
    // The log line tells that the command was seen and refused; the extra 100 ms would let a
    // command that was queued all the same reach the controller.
    RunBridgeFor(*bridge, 100ms);
    EXPECT_TRUE(zelsim::SentCommands(dev).empty());
    EXPECT_EQ(State("/output/0"), "OFF");
    // An empty retained payload makes the broker forget the stored command.
    client.Publish(std::string(BASE) + "/output/0/set", "", true);
}

TEST_F(BridgeTest, ABrokerRestartIsSurvivedAndEverythingIsPublishedAgain)
{
    // What the watcher and the log hold, should the bridge not come back.
    auto SeenAfterRestart = [&](const TestClient &watcher) {
        std::string text = "connections " + std::to_string(bridge->Link().Connections()) + "\n";
        for (const std::string &topic :
             {std::string("zel/testhost/bridge/availability"), std::string(BASE) + "/input/0",
              std::string(BASE) + "/output/0", std::string(BASE) + "/availability",
              std::string(DISCOVERY)}) {
            bool found = false;
            const std::string last = watcher.Last(topic, &found);
            text += topic + ": " + (found ? "\"" + last.substr(0, 40) + "\"" : "nothing") + "\n";
        }
        for (const std::string &line : log.Lines())
            text += "log: " + line + "\n";
        return text;
    };
    const zelsim::DeviceRef dev = zelsim::PlugController(BoilerRoom());
    StartBridge();
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/input/0", "OFF"));

    broker.Stop();
    // Polling goes on while the broker is away.
    const int ticks = bridge->Ticks();
    // The input changes while no broker is there. After the restart "ON" must be published, so the
    // states sent again have to be the current ones and not those last sent.
    zelsim::SetInput(dev, 0, true);
    RunBridgeFor(*bridge, 400ms);
    // At least six ticks in 400 ms, so polling is not held up by attempts to connect.
    EXPECT_GT(bridge->Ticks(), ticks + 5);
    EXPECT_FALSE(bridge->Link().Connected());

    ASSERT_TRUE(broker.Start()); // a broker without persistence: every retained message is gone
    // A new client on the new broker holds nothing from before the restart; the one of the fixture
    // still has the old messages and could not tell the two apart.
    TestClient watcher(broker.Port());
    ASSERT_TRUE(RunBridgeUntil(*bridge, [&] {
        return watcher.Has("zel/testhost/bridge/availability", "online") &&
               watcher.Has(std::string(BASE) + "/input/0", "ON") &&
               watcher.Has(std::string(BASE) + "/output/0", "OFF") &&
               watcher.Has(std::string(BASE) + "/availability", "online") &&
               !watcher.Last(DISCOVERY).empty();
    })) << SeenAfterRestart(watcher);
    // One connection at the start and one after the restart: a link that dropped and came back in
    // between would count more.
    EXPECT_EQ(bridge->Link().Connections(), 2);
    EXPECT_TRUE(log.Contains("lost the broker"));

    // And it still takes commands.
    watcher.Publish(std::string(BASE) + "/output/2/set", "ON");
    ASSERT_TRUE(RunBridgeUntil(*bridge,
                               [&] { return watcher.Has(std::string(BASE) + "/output/2", "ON"); }));
    EXPECT_TRUE(zelsim::OutputOn(dev, 2));
}

TEST_F(BridgeTest, AStateTheDeadBrokerNeverAcknowledgedIsNotSentAgainOverANewerOne)
{
    const zelsim::DeviceRef dev = zelsim::PlugController(BoilerRoom());
    StartBridge();
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/input/0", "OFF"));

    // The broker hangs: the input's change goes out and is never acknowledged.
    broker.Freeze();
    zelsim::SetInput(dev, 0, true);
    RunBridgeFor(*bridge, 400ms);
    // The bridge must not have noticed yet. If the link were already down, the "ON" would never
    // have been in flight and the rest of the test would show nothing.
    ASSERT_TRUE(bridge->Link().Connected());
    // It dies; the input goes back while nobody listens.
    broker.Stop();
    // By now the last thing sent is "ON" without an acknowledgement, while the controller is back
    // to off. An MQTT client that repeats unacknowledged messages after connecting again would
    // bring the old value back.
    zelsim::SetInput(dev, 0, false);
    ASSERT_TRUE(RunBridgeUntil(*bridge, [&] { return !bridge->Link().Connected(); }));
    RunBridgeFor(*bridge, 200ms);

    ASSERT_TRUE(broker.Start());
    TestClient watcher(broker.Port());
    ASSERT_TRUE(RunBridgeUntil(*bridge, [&] {
        return bridge->Link().Connections() == 2 &&
               watcher.Has(std::string(BASE) + "/input/0", "OFF");
    }));
    // A repeated message may arrive after the right one, so the bridge runs on for 500 ms before
    // the history is read.
    RunBridgeFor(*bridge, 500ms);
    // What the broker keeps, and what every subscriber saw, is the state
    // the controller is in, never the one that was in flight.
    EXPECT_EQ(watcher.Last(std::string(BASE) + "/input/0"), "OFF");
    // The whole history is searched, not just the last value: an "ON" that is corrected at once
    // would already have set off automations.
    for (const ReceivedMessage &m : watcher.Messages())
        EXPECT_FALSE(m.topic == std::string(BASE) + "/input/0" && m.payload == "ON");
    // A client that subscribes only now sees what the broker has stored, which the live messages
    // of the watcher do not prove.
    TestClient late(broker.Port());
    ASSERT_TRUE(late.WaitFor(
        [](const ReceivedMessage &m) { return m.topic == std::string(BASE) + "/input/0"; },
        2000ms));
    EXPECT_EQ(late.Last(std::string(BASE) + "/input/0"), "OFF");
}

TEST_F(BridgeTest, ABrokerAbsentAtStartIsWaitedFor)
{
    zelsim::PlugController(BoilerRoom());
    broker.Stop();
    BridgeConfig config = TestBridgeConfig(broker.Port());
    bridge.reset(new Bridge(config));
    std::string error;
    // Start succeeds although nobody listens on the port; a missing broker is a matter for the
    // retries. StartBridge cannot be used here, as it waits for a message through the broker.
    ASSERT_TRUE(bridge->Start(error)) << error;
    RunBridgeFor(*bridge, 300ms);
    EXPECT_TRUE(log.Contains("cannot reach the broker"));
    ASSERT_TRUE(broker.Start());
    TestClient watcher(broker.Port());
    EXPECT_TRUE(RunBridgeUntil(
        *bridge, [&] { return watcher.Has(std::string(BASE) + "/output/0", "OFF"); }));
}

// This test stands outside the fixture because it needs a broker that asks for a password, so it
// loads the settings and resets the simulator itself.
TEST(BridgeCredentialsTest, TheRightPasswordConnectsAndAWrongOneIsRetriedNotFatal)
{
    LoadTestSettings();
    zelsim::Reset();
    LocalBroker broker("zel", "p#ss word");
    LogCapture log;
    {
        // The block ends the life of this bridge before the second one is made, so the two never
        // compete for the broker.
        BridgeConfig config = TestBridgeConfig(broker.Port());
        config.broker.username = "zel";
        config.broker.password = "wrong";
        Bridge bridge(config);
        std::string error;
        // Wrong credentials do not make Start fail, since the refusal comes only later, as the
        // broker's answer to the connection.
        ASSERT_TRUE(bridge.Start(error)) << error;
        EXPECT_TRUE(RunBridgeUntil(
            bridge, [&] { return log.Contains("the broker refused the connection"); }));
        RunBridgeFor(bridge, 300ms);
        EXPECT_FALSE(bridge.Link().Connected());
        EXPECT_TRUE(log.Contains("next try in"));
    }
    BridgeConfig config = TestBridgeConfig(broker.Port());
    config.broker.username = "zel";
    config.broker.password = "p#ss word";
    Bridge bridge(config);
    std::string error;
    ASSERT_TRUE(bridge.Start(error)) << error;
    EXPECT_TRUE(RunBridgeUntil(bridge, [&] { return bridge.Link().Connected(); }));
    // The captured log spans both bridges, so neither the refused nor the accepted connection may
    // have written the right password out. Part of it is enough for the search.
    for (const std::string &line : log.Lines())
        EXPECT_EQ(line.find("p#ss"), std::string::npos) << line;
}

TEST_F(BridgeTest, AControllerUnpluggedAndPluggedAgainGoesOfflineAndComesBack)
{
    const zelsim::DeviceRef dev = zelsim::PlugController(BoilerRoom());
    BridgeConfig config = TestBridgeConfig(broker.Port());
    // With a rescan every second the controller is found again well within the test's waits.
    config.rescanSeconds = 1;
    StartBridge(config);
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/availability", "online"));
    // The output is switched on first, so that an "OFF" made up on the way back can be told from
    // the real state.
    client.Publish(std::string(BASE) + "/output/1/set", "ON");
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/output/1", "ON"));

    zelsim::Unplug(dev);
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/availability", "offline"));
    // Long enough for the model's own rescan to drop the lost controller.
    RunBridgeFor(*bridge, 600ms);
    EXPECT_EQ(State("/availability"), "offline");

    // The number of messages so far marks where the loop below begins; what was sent before the
    // replug is not its concern.
    const size_t before = client.Messages().size();
    zelsim::Replug(dev);
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/availability", "online"));
    RunBridgeFor(*bridge, 200ms);
    // The state after the re-plug comes from a poll: the relay stayed on,
    // and no OFF from the new device object's starting state goes out.
    EXPECT_EQ(State("/output/1"), "ON");
    const auto messages = client.Messages();
    // The relay has the same state as before, so not even an "ON" is expected on this topic: with
    // no change there is nothing to send.
    for (size_t i = before; i < messages.size(); ++i)
        EXPECT_NE(messages[i].topic, std::string(BASE) + "/output/1") << messages[i].payload;

    // A controller that comes back changed is published as it is now.
    zelsim::Unplug(dev);
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/availability", "offline"));
    zelsim::ControllerSpec replaced = BoilerRoom();
    // A new simulated controller with the same id, whose relays start off, unlike Replug, which
    // brings the old one back with its state. The published "ON" is now wrong and has to be
    // replaced by "OFF".
    const zelsim::DeviceRef fresh = zelsim::PlugController(replaced);
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/availability", "online"));
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/output/1", "OFF"));
    EXPECT_FALSE(zelsim::OutputOn(fresh, 1));
}

TEST_F(BridgeTest, ACleanStopMarksTheBridgeAndItsControllersOffline)
{
    zelsim::PlugController(BoilerRoom());
    StartBridge();
    ASSERT_TRUE(RunUntilPublished(std::string(BASE) + "/availability", "online"));
    bridge->Stop();
    // The client waits by itself from here on. Nothing runs the bridge after Stop, so both
    // messages must have been sent by Stop itself and not left for a later turn.
    EXPECT_TRUE(client.WaitFor(
        [](const ReceivedMessage &m) {
            return m.topic == "zel/testhost/bridge/availability" && m.payload == "offline";
        },
        2000ms));
    EXPECT_TRUE(client.WaitFor(
        [](const ReceivedMessage &m) {
            return m.topic == std::string(BASE) + "/availability" && m.payload == "offline";
        },
        2000ms));
}

} // namespace
