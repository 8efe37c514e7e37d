// The shipped zel-mqtt, unmodified, on two emulated kernel hidraw
// controllers and a real mosquitto: what it publishes about them, a command
// from the broker as the exact bytes on the wire, an input change, and an
// unplugged controller going offline and coming back, and a controller the
// user may not open, told in the log. Runs, when started as root, as an
// unprivileged user, so a locked node is really refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "built_program.h"
#include "hidraw_emulation.h"
#include "mqtt_test_support.h"

using namespace std::chrono_literals;

namespace {

const std::string kBase = "zel/hidraw/";

class HidrawMqtt : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/zel_hidraw_mqtt_XXXXXX";
        ASSERT_TRUE(mkdtemp(folder));
        folder_ = folder;
        std::ofstream(folder_ + "/monitor.rc") << "[Device 00a1]\n\nName = Pump house\n";
        config_ = folder_ + "/zel-mqtt.conf";
        log_ = folder_ + "/zel-mqtt.log";
        std::ofstream(config_) << "[bridge]\nhost_part = hidraw\nrescan = 0\nsettings = " << folder_
                               << "/monitor.rc\n";
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "zel-mqtt's log:\n" << Log();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(folder_);
    }

    void Start(int port)
    {
        const std::vector<std::string> environment = hidraw_.PreloadEnvironment();
        const std::string broker = "127.0.0.1:" + std::to_string(port);
        pid_ = fork();
        if (pid_ == 0) {
            for (const std::string &setting : environment)
                putenv(strdup(setting.c_str()));
            // Its log lines (stderr) to a file the test reads.
            const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log >= 0)
                dup2(log, STDERR_FILENO);
            execl(ZEL_MQTT_PROGRAM, ZEL_MQTT_PROGRAM, "--config", config_.c_str(), "--broker",
                  broker.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }

    int Stop()
    {
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) != pid_; ++i)
            std::this_thread::sleep_for(100ms);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // What zel-mqtt has logged so far.
    std::string Log() const
    {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static bool Sees(TestClient &client, const std::string &topic, const std::string &payload)
    {
        return client.WaitFor(
            [&](const ReceivedMessage &m) {
                return m.topic == kBase + topic && m.payload == payload;
            },
            10000ms);
    }

    // Waits up to 10 s for zel-mqtt to log a line holding `fragment`.
    bool Logs(const std::string &fragment) const
    {
        for (int i = 0; i < 100; ++i) {
            if (Log().find(fragment) != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The shipped zelctl on the same emulated controllers.
    builtprog::Outcome Zelctl(std::vector<std::string> args) const
    {
        builtprog::Run run;
        run.program = ZELCTL_PROGRAM;
        run.args = std::move(args);
        run.args.insert(run.args.end(), {"--settings", folder_ + "/monitor.rc"});
        for (const std::string &setting : hidraw_.PreloadEnvironment()) {
            const size_t equals = setting.find('=');
            run.set.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
        }
        return builtprog::Start(run);
    }

    // The components of the last discovery payload of a controller.
    static std::set<std::string> Components(const TestClient &client, const std::string &key)
    {
        std::set<std::string> ids;
        const nlohmann::json payload = nlohmann::json::parse(
            client.Last("homeassistant/device/zel_hidraw_" + key + "/config"), nullptr, false);
        if (payload.is_object())
            for (const auto &c : payload["components"].items())
                ids.insert(c.key());
        return ids;
    }

    zelhidraw::EmulatedHidraw hidraw_;
    std::string folder_, config_, log_;
    pid_t pid_ = -1;
};

TEST_F(HidrawMqtt, PublishesSwitchesAndFollowsThePlugs)
{
    zelsim::ControllerSpec spec;
    spec.deviceId = 0xa1;
    spec.hwConfig = 0x460000F4; // slot 0 input module, slot 1 output module
    spec.version = 3100000;     // lines 4-11 on bits 8-15: inputs and outputs apart
    const zelhidraw::DeviceRef first = hidraw_.PlugController(spec);
    spec.deviceId = 0xb2;
    spec.hwConfig = 0x46000000;
    spec.version = 4000001;
    const zelhidraw::DeviceRef second = hidraw_.PlugController(spec);

    TestBroker broker;
    TestClient client(broker.Port());
    Start(broker.Port());

    ASSERT_TRUE(Sees(client, "bridge/availability", "online"));
    EXPECT_TRUE(Sees(client, "00a1/availability", "online"));
    EXPECT_TRUE(Sees(client, "00b2/availability", "online"));
    EXPECT_TRUE(Sees(client, "00a1/firmware", "3100000"));
    EXPECT_TRUE(Sees(client, "00b2/firmware", "4000001"));
    EXPECT_TRUE(Sees(client, "00a1/module/0", "input"));
    EXPECT_TRUE(Sees(client, "00a1/module/1", "output"));
    EXPECT_TRUE(Sees(client, "00a1/output/8", "OFF"));
    // The device block carries what the controller reports over USB.
    EXPECT_TRUE(client.WaitFor(
        [](const ReceivedMessage &m) {
            return m.topic == "homeassistant/device/zel_hidraw_00a1/config" &&
                   m.payload.find("\"manufacturer\":\"Switchmaker https://switchmaker.example\"") !=
                       std::string::npos &&
                   m.payload.find("\"serial_number\":\"0001:0001:00a1\"") != std::string::npos;
        },
        10000ms));

    // A command from the broker reaches its controller as one command report.
    hidraw_.ClearTranscript(first);
    client.Publish(kBase + "00a1/output/8/set", "ON");
    EXPECT_TRUE(Sees(client, "00a1/output/8", "ON"));
    const std::vector<std::vector<uint8_t>> command = {
        {0x04, 0x1C, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00}};
    EXPECT_EQ(hidraw_.SentCommands(first), command);
    EXPECT_TRUE(hidraw_.SentCommands(second).empty());

    // An input that goes on, seen through the state report.
    hidraw_.WithController(first, [](zelsim::Controller &c) { c.SetInput(1, true); });
    EXPECT_TRUE(Sees(client, "00a1/input/1", "ON"));
    EXPECT_TRUE(Sees(client, "00a1/input/1/counter", "1"));

    // Unplugged and plugged in again (the model's rescan after a loss).
    hidraw_.Unplug(second);
    EXPECT_TRUE(Sees(client, "00b2/availability", "offline"));
    client.Clear();
    hidraw_.Replug(second);
    EXPECT_TRUE(Sees(client, "00b2/availability", "online"));

    EXPECT_EQ(Stop(), 0);
    EXPECT_TRUE(Sees(client, "bridge/availability", "offline"));
}

TEST_F(HidrawMqtt, ControllersThatShareAnIdKeepTheirTopicsByUsbPort)
{
    zelsim::ControllerSpec spec;
    spec.deviceId = 0xc3;
    const zelhidraw::DeviceRef first = hidraw_.PlugController(spec);
    const zelhidraw::DeviceRef second = hidraw_.PlugController(spec); // USB port 1-2

    TestBroker broker;
    TestClient client(broker.Port());
    Start(broker.Port());
    ASSERT_TRUE(Sees(client, "00c3/availability", "online"));
    ASSERT_TRUE(Sees(client, "00c3-1-2/availability", "online"));
    EXPECT_TRUE(client.WaitFor(
        [](const ReceivedMessage &m) {
            return m.topic == "homeassistant/device/zel_hidraw_00c3-1-2/config" &&
                   m.payload.find("\"unique_id\":\"zel_hidraw_00c3-1-2_output_0\"") !=
                       std::string::npos;
        },
        10000ms));

    // Both unplugged, then plugged in again the other way round on new
    // nodes: each keeps its topics, found by its USB port.
    const std::string node = hidraw_.NodePath(second);
    hidraw_.Unplug(first);
    hidraw_.Unplug(second);
    EXPECT_TRUE(Sees(client, "00c3-1-2/availability", "offline"));
    EXPECT_TRUE(Sees(client, "00c3/availability", "offline"));
    client.Clear();
    hidraw_.Replug(second);
    hidraw_.Replug(first);
    EXPECT_NE(hidraw_.NodePath(second), node);
    EXPECT_TRUE(Sees(client, "00c3/availability", "online"));
    EXPECT_TRUE(Sees(client, "00c3-1-2/availability", "online"));

    hidraw_.ClearTranscript(first);
    hidraw_.ClearTranscript(second);
    client.Publish(kBase + "00c3-1-2/output/1/set", "ON");
    EXPECT_TRUE(Sees(client, "00c3-1-2/output/1", "ON"));
    const std::vector<std::vector<uint8_t>> command = {
        {0x04, 0x1C, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00}};
    EXPECT_EQ(hidraw_.SentCommands(second), command);
    EXPECT_TRUE(hidraw_.SentCommands(first).empty());
    EXPECT_EQ(Stop(), 0);
}

TEST_F(HidrawMqtt, AControllerThatCannotBeOpenedIsLoggedOncePerChange)
{
    if (!zelhidraw::PermissionTestsSkipReason().empty())
        GTEST_SKIP() << zelhidraw::PermissionTestsSkipReason();
    std::ofstream(config_) << "[bridge]\nhost_part = hidraw\nrescan = 1\nsettings = " << folder_
                           << "/monitor.rc\n";
    zelsim::ControllerSpec spec;
    spec.deviceId = 0xa1;
    const zelhidraw::DeviceRef locked = hidraw_.PlugController(spec);
    spec.deviceId = 0xb2;
    hidraw_.PlugController(spec);
    zelhidraw::OtherDevice stranger; // on the shared USB ids, closed too: not ours
    stranger.manufacturer = L"Other maker";
    stranger.product = L"Thermometer";
    hidraw_.SetNodeMode(hidraw_.PlugOther(stranger), 0);
    hidraw_.SetNodeMode(locked, 0);
    const std::string told = "zel-mqtt: warning: Controller 00a1 on " + hidraw_.NodePath(locked) +
                             " cannot be opened: Permission denied. ";
    auto count = [this](const std::string &text) {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };

    TestBroker broker;
    TestClient client(broker.Port());
    Start(broker.Port());
    ASSERT_TRUE(Sees(client, "00b2/availability", "online"));
    EXPECT_EQ(count(told), 1u) << Log();
    EXPECT_NE(Log().find("udev rule"), std::string::npos) << Log();

    // Rescans every second find the same: nothing more is said.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(count(told), 1u) << Log();
    EXPECT_EQ(count("cannot be opened"), 1u) << Log();

    // A second one: told once, the first not again.
    spec.deviceId = 0xc3;
    const zelhidraw::DeviceRef second = hidraw_.PlugController(spec);
    hidraw_.SetNodeMode(second, 0);
    const std::string toldSecond =
        "Controller 00c3 on " + hidraw_.NodePath(second) + " cannot be opened";
    for (int i = 0; i < 50 && count(toldSecond) == 0; ++i)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(count(toldSecond), 1u) << Log();
    EXPECT_EQ(count(told), 1u) << Log();

    // Once the user may open it, the controller is published.
    hidraw_.SetNodeMode(locked, 0660);
    EXPECT_TRUE(Sees(client, "00a1/availability", "online"));
    EXPECT_EQ(Stop(), 0);
}

// Both slots empty (1e61), and an input module beside an output module on
// firmware from 4000000 (002a), where the line word puts both slots' lines on
// bits 8-11: the lines Home Assistant is told of, the states of lines the
// firmware does not tell, and commands for a relay that does not exist and
// for one whose state cannot be read back.
TEST_F(HidrawMqtt, EmptySlotsAndSharedBitsAsHomeAssistantSeesThem)
{
    zelsim::ControllerSpec empty;
    empty.deviceId = 0x1e61;
    empty.hwConfig = 0x46000000;
    empty.version = 4000001;
    const zelhidraw::DeviceRef relays = hidraw_.PlugController(empty);
    zelsim::ControllerSpec shared = empty;
    shared.deviceId = 0x2a;
    shared.hwConfig = 0x460000F4;
    const zelhidraw::DeviceRef mixed = hidraw_.PlugController(shared);
    hidraw_.WithController(mixed,
                           [](zelsim::Controller &c) { c.SetInput(1, true); }); // line word 0200

    TestBroker broker;
    TestClient client(broker.Port());
    Start(broker.Port());
    ASSERT_TRUE(Sees(client, "1e61/module/0", "none"));
    EXPECT_TRUE(Sees(client, "1e61/module/1", "none"));
    EXPECT_TRUE(Sees(client, "002a/input/1", "None"));
    EXPECT_TRUE(Sees(client, "002a/output/8", "None"));
    ASSERT_TRUE(client.WaitFor(
        [](const ReceivedMessage &m) {
            return m.topic == "homeassistant/device/zel_hidraw_002a/config";
        },
        10000ms));
    ASSERT_TRUE(client.WaitFor(
        [](const ReceivedMessage &m) {
            return m.topic == "homeassistant/device/zel_hidraw_1e61/config";
        },
        10000ms));
    EXPECT_EQ(Components(client, "1e61"),
              (std::set<std::string>{"output_0", "output_1", "output_2", "output_3"}));
    EXPECT_EQ(Components(client, "002a"),
              (std::set<std::string>{"output_0", "output_1", "output_2", "output_3", "output_8",
                                     "output_9", "output_10", "output_11", "input_0", "input_1",
                                     "input_2", "input_3", "counter_0", "counter_1", "counter_2",
                                     "counter_3"}));
    for (const ReceivedMessage &m : client.Messages()) {
        EXPECT_FALSE(m.topic == kBase + "002a/input/1" && m.payload == "OFF")
            << "an input that is on shown off";
        EXPECT_EQ(m.topic.find(kBase + "1e61/output/5"), std::string::npos) << m.topic;
    }

    // A relay that does not exist: refused and logged, nothing sent.
    client.Publish(kBase + "1e61/output/5/set", "ON");
    EXPECT_TRUE(
        Logs("ignored " + kBase + "1e61/output/5/set: controller 1e61 has no output line 5"));
    // A relay whose state the firmware does not tell: sent, and said so.
    client.Publish(kBase + "002a/output/8/set", "ON");
    EXPECT_TRUE(Logs("controller 002a output 8 on: sent, not confirmable on this firmware"));
    EXPECT_TRUE(hidraw_.SentCommands(relays).empty());
    const std::vector<std::vector<uint8_t>> command = {
        {0x04, 0x1C, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00}};
    EXPECT_EQ(hidraw_.SentCommands(mixed), command);
    hidraw_.WithController(mixed, [](zelsim::Controller &c) { EXPECT_TRUE(c.OutputOn(8)); });
    EXPECT_EQ(client.Last(kBase + "002a/output/8"), "None");
    EXPECT_EQ(client.Last(kBase + "002a/input/1"), "None");
    EXPECT_EQ(Stop(), 0);
}

// The shipped zelctl puts an input module in slot 1 while the shipped
// zel-mqtt runs: the switches of slot 1 are removed from Home Assistant
// (sent once as their platform alone, then left out), the new inputs come,
// and the input that was unknown is told again.
TEST_F(HidrawMqtt, AModuleChangeByZelctlReachesHomeAssistantWithoutAReplug)
{
    zelsim::ControllerSpec spec;
    spec.deviceId = 0x2a;
    spec.hwConfig = 0x460000F4;
    spec.version = 4000001;
    const zelhidraw::DeviceRef dev = hidraw_.PlugController(spec);
    hidraw_.WithController(dev, [](zelsim::Controller &c) { c.SetInput(1, true); });

    TestBroker broker;
    TestClient client(broker.Port());
    Start(broker.Port());
    ASSERT_TRUE(Sees(client, "002a/output/8", "None"));
    ASSERT_TRUE(Sees(client, "002a/module/1", "output"));
    ASSERT_TRUE(client.WaitFor(
        [](const ReceivedMessage &m) {
            return m.topic == "homeassistant/device/zel_hidraw_002a/config";
        },
        10000ms));
    client.Clear();

    const builtprog::Outcome changed =
        Zelctl({"config", "2a", "--hardware", "slot1=input", "--yes-i-know"});
    ASSERT_EQ(changed.exitStatus, 0) << changed.err;
    hidraw_.WithController(dev,
                           [](zelsim::Controller &c) { EXPECT_EQ(c.HwConfig() & 0xFF, 0x44u); });

    ASSERT_TRUE(Sees(client, "002a/module/1", "input"));
    EXPECT_TRUE(Sees(client, "002a/input/1", "ON"));
    EXPECT_TRUE(Sees(client, "002a/output/8", "")); // its retained state cleared
    std::vector<nlohmann::json> sent;
    for (int i = 0; i < 100 && sent.size() < 2; ++i) {
        std::this_thread::sleep_for(100ms);
        sent.clear();
        for (const ReceivedMessage &m : client.Messages())
            if (m.topic == "homeassistant/device/zel_hidraw_002a/config")
                sent.push_back(nlohmann::json::parse(m.payload, nullptr, false));
    }
    ASSERT_EQ(sent.size(), 2u) << "the removal, then the payload without it";
    for (int line = 8; line < 12; ++line) {
        const std::string id = "output_" + std::to_string(line);
        EXPECT_EQ(sent[0]["components"][id], nlohmann::json({{"platform", "switch"}})) << id;
        EXPECT_FALSE(sent[1]["components"].contains(id)) << id;
        EXPECT_EQ(sent[1]["components"]["input_" + std::to_string(line - 4)]["platform"],
                  "binary_sensor");
    }
    EXPECT_EQ(Stop(), 0);
}

} // namespace

int main(int argc, char **argv)
{
    zelhidraw::DropRootForPermissionTests({ZEL_MQTT_PROGRAM}); // for the locked-node case
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
