// The shipped zel-mqtt, unmodified, on two emulated kernel hidraw
// controllers and a real mosquitto: what it publishes about them, a command
// from the broker as the exact bytes on the wire, an input change, and an
// unplugged controller going offline and coming back, and a controller the
// user may not open, told in the log. Beside it the shipped zel-web on the
// same controllers: both give controllers that share an id the same keys,
// and both follow a rename written into the settings file by another
// program. Runs, when started as root, as an unprivileged user, so a locked
// node is really refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "built_program.h"
#include "free_port.h"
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
        for (pid_t *pid : {&pid_, &webPid_}) {
            if (*pid > 0) {
                kill(*pid, SIGKILL);
                waitpid(*pid, nullptr, 0);
            }
        }
        std::filesystem::remove_all(folder_);
    }

    // A shipped program on the emulated controllers, its log lines (stderr)
    // into a file the test reads.
    pid_t Launch(const char *program, const std::string &log, std::vector<std::string> args)
    {
        const std::vector<std::string> environment = hidraw_.PreloadEnvironment();
        const pid_t pid = fork();
        if (pid == 0) {
            for (const std::string &setting : environment)
                putenv(strdup(setting.c_str()));
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0)
                dup2(fd, STDERR_FILENO);
            std::vector<char *> argv = {const_cast<char *>(program)};
            for (std::string &arg : args)
                argv.push_back(&arg[0]);
            argv.push_back(nullptr);
            execv(program, argv.data());
            _exit(127);
        }
        return pid;
    }

    void Start(int port)
    {
        pid_ = Launch(ZEL_MQTT_PROGRAM, log_,
                      {"--config", config_, "--broker", "127.0.0.1:" + std::to_string(port)});
    }

    // zel-web beside zel-mqtt, on the same settings file.
    void StartWeb()
    {
        webPort_ = FreeLoopbackPort();
        const std::string config = folder_ + "/zel-web.conf";
        std::ofstream(config) << "[web]\nsettings = " << folder_ << "/monitor.rc\n";
        chmod(config.c_str(), 0600);
        webPid_ = Launch(ZEL_WEB_PROGRAM, folder_ + "/zel-web.log",
                         {"--config", config, "--listen", "127.0.0.1:" + std::to_string(webPort_)});
    }

    // One plain HTTP/1.0 GET to zel-web: the whole answer, headers and body.
    std::string HttpGet(const std::string &path, const std::string &cookie) const
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(webPort_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            const std::string request = "GET " + path +
                                        " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(webPort_) +
                                        "\r\nCookie: zel_web_session=" + cookie + "\r\n\r\n";
            if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
                char buffer[4096];
                for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                    answer.append(buffer, static_cast<size_t>(n));
            }
        }
        close(fd);
        return answer;
    }

    // zel-web's /api/state, as a page on this computer gets it; null until
    // zel-web answers.
    nlohmann::json WebState()
    {
        for (int i = 0; i < 100; ++i) {
            if (webCookie_.empty()) {
                const std::string page = HttpGet("/", "");
                const size_t at = page.find("zel_web_session=");
                if (at != std::string::npos)
                    webCookie_ = page.substr(at + 16, page.find_first_of(";\r", at) - at - 16);
            }
            const std::string answer = HttpGet("/api/state", webCookie_);
            const size_t body = answer.find("\r\n\r\n");
            if (answer.compare(0, 12, "HTTP/1.1 200") == 0 && body != std::string::npos)
                return nlohmann::json::parse(answer.substr(body + 4), nullptr, false);
            std::this_thread::sleep_for(100ms);
        }
        return nullptr;
    }

    // Writes the settings file as an editor saves it: a new file renamed
    // over the old one.
    void WriteSettings(const std::string &text) const
    {
        const std::string path = folder_ + "/monitor.rc";
        std::ofstream(path + ".new") << text;
        std::filesystem::rename(path + ".new", path);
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
    pid_t webPid_ = -1;
    int webPort_ = 0;
    std::string webCookie_;
};

// The key of each controller zel-web lists, by its node.
std::map<std::string, std::string> KeysByNode(const nlohmann::json &state)
{
    std::map<std::string, std::string> keys;
    if (state.is_object())
        for (const nlohmann::json &c : state["controllers"])
            keys[c["path"]] = c["key"];
    return keys;
}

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
    StartWeb();
    ASSERT_TRUE(Sees(client, "00c3/availability", "online"));
    ASSERT_TRUE(Sees(client, "00c3-1-2/availability", "online"));
    // The web page and its API call them as the topics do.
    const std::map<std::string, std::string> keys = {{hidraw_.NodePath(first), "00c3"},
                                                     {hidraw_.NodePath(second), "00c3-1-2"}};
    EXPECT_EQ(KeysByNode(WebState()), keys);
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

TEST_F(HidrawMqtt, ARenameByAnotherProgramReachesHomeAssistantAndThePageWithinTwoSeconds)
{
    zelsim::ControllerSpec spec;
    spec.deviceId = 0xa1;
    hidraw_.PlugController(spec);
    spec.deviceId = 0xb2;
    hidraw_.PlugController(spec);
    TestBroker broker;
    TestClient client(broker.Port());
    Start(broker.Port());
    StartWeb();
    const std::string a1 = "homeassistant/device/zel_hidraw_00a1/config";
    const std::string b2 = "homeassistant/device/zel_hidraw_00b2/config";
    ASSERT_TRUE(client.WaitFor([&](const ReceivedMessage &m) { return m.topic == a1; }, 10000ms));
    ASSERT_TRUE(client.WaitFor([&](const ReceivedMessage &m) { return m.topic == b2; }, 10000ms));
    ASSERT_TRUE(Sees(client, "00a1/output/0", "OFF"));
    ASSERT_TRUE(Sees(client, "00b2/output/0", "OFF"));
    ASSERT_TRUE(WebState().is_object());
    std::this_thread::sleep_for(500ms); // what the start sends has arrived
    client.Clear();

    const auto written = std::chrono::steady_clock::now();
    // A rename, and a controller to be shown before it is ever plugged in.
    WriteSettings("[Device 00a1]\n\nName = Well\nLine:0 = Valve\n\n"
                  "[Device 00c7]\nName = Attic\nShow = Always\n");
    EXPECT_TRUE(client.WaitFor(
        [&](const ReceivedMessage &m) {
            return m.topic == a1 && m.payload.find("\"name\":\"Well\"") != std::string::npos &&
                   m.payload.find("\"name\":\"Valve\"") != std::string::npos;
        },
        2000ms))
        << "Home Assistant hears the new names within 2 s";
    bool shown = false, listed = false;
    while (!(shown && listed) && std::chrono::steady_clock::now() - written < 2s) {
        const nlohmann::json state = WebState();
        for (const nlohmann::json &c : state["controllers"]) {
            shown = shown ||
                    (c["id"] == 0xa1 && c["name"] == "Well" && c["outputs"][0]["name"] == "Valve");
            listed =
                listed || (c["key"] == "00c7" && c["name"] == "Attic" && c["connected"] == false);
        }
        if (!(shown && listed))
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(shown) << "the page's API shows the new names within 2 s";
    EXPECT_TRUE(client.WaitFor(
        [&](const ReceivedMessage &m) {
            return m.topic == kBase + "00c7/availability" && m.payload == "offline";
        },
        2000ms))
        << "a controller the file now always shows is described before it comes";
    EXPECT_TRUE(listed) << "the page lists a controller the file now always shows";
    // Only the renamed controller (and the new one) is described again.
    std::this_thread::sleep_for(1s);
    bool b2Again = false;
    client.Last(b2, &b2Again);
    EXPECT_FALSE(b2Again) << client.Last(b2);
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
    zelhidraw::DropRootForPermissionTests(
        {ZEL_MQTT_PROGRAM, ZEL_WEB_PROGRAM}); // for the locked-node case
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
