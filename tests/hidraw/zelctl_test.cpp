// The shipped zelctl, unmodified, on emulated kernel hidraw controllers
// through the system's hidapi: what list and show print about them (ids,
// names from a settings file, serial numbers as the kernel reports them), the
// exact command bytes of set and its refusal for an input line, a bounded
// watch that follows a change and an unplug on the hidraw, and a node that
// cannot be opened explained, and signals that stop a command between two
// transfers. Runs under umockdev's preload and, when started as root, as an
// unprivileged user, so the locked node is really refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "built_program.h"
#include "hidraw_emulation.h"
#include "temp_folder.h"

extern char **environ;

using json = nlohmann::json;
using Bytes = std::vector<std::vector<uint8_t>>;

namespace {

// The zelctl that the cases start: the built one, or its copy where the
// unprivileged user that the test runs as cannot reach the checkout;
// "" with the reason when neither can be run.
std::string zelctlProgram = ZELCTL_PROGRAM;
std::string zelctlUnreachable;

// Slot 0 input module, slot 1 output module; firmware 3.1 keeps inputs and
// outputs apart in the state report.
zelsim::ControllerSpec PumpHouse()
{
    zelsim::ControllerSpec spec;
    spec.deviceId = 0xa1;
    spec.hwConfig = 0x460000F4;
    spec.version = 3100000;
    zelsim::Sensor flow, broken;
    flow.rom[0] = broken.rom[0] = 0x28;
    flow.rom[1] = 0x10;
    flow.raw = 344; // 21.5 C
    broken.rom[1] = 0x22;
    broken.raw = zelsim::kCrcError;
    spec.sensors = {flow, broken};
    return spec;
}

// Switches output line 8 on at the controller itself, as a command report.
void Line8On(zelsim::Controller &c)
{
    const unsigned char command[8] = {0x04, 0x1C, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00};
    EXPECT_TRUE(c.Receive(command, sizeof command));
}

class HidrawZelctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (zelctlProgram.empty())
            GTEST_SKIP() << "zelctl cannot be started as nobody: " << zelctlUnreachable;
        ASSERT_FALSE(folder_.Path().empty());
        std::ofstream(settings_)
            << "[Device 00a1]\nName = Pump house\nLine:0 = pump\nLine:5 = door\n"
               "Sensor:0000000000001028 = Flow\n"
               "\n[Device 0abc]\nShow = Always\nName = Garage\n";
    }

    builtprog::Run Command(std::vector<std::string> args) const
    {
        builtprog::Run run;
        run.program = zelctlProgram;
        run.args = std::move(args);
        run.args.insert(run.args.end(), {"--settings", settings_});
        for (const std::string &setting : hidraw_.PreloadEnvironment()) {
            const size_t equals = setting.find('=');
            run.set.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
        }
        return run;
    }

    builtprog::Outcome Zelctl(std::vector<std::string> args) const
    {
        return builtprog::Start(Command(std::move(args)));
    }

    json JsonOf(const std::vector<std::string> &args, int status = 0) const
    {
        const builtprog::Outcome outcome = Zelctl(args);
        EXPECT_EQ(outcome.exitStatus, status) << outcome.err;
        return json::parse(outcome.out, nullptr, false);
    }

    zelhidraw::EmulatedHidraw hidraw_;
    TempFolder folder_{"zel-hidraw-zelctl"};
    std::string settings_ = folder_ / "zelctl.rc";
};

TEST_F(HidrawZelctl, ListShowsEachControllerAsTheKernelReportsIt)
{
    const zelhidraw::DeviceRef pump = hidraw_.PlugController(PumpHouse());
    zelsim::ControllerSpec other;
    other.deviceId = 0xb2;
    other.serialPrefix[0] = 0x0207; // any prefix: only the third field is the id
    const zelhidraw::DeviceRef second = hidraw_.PlugController(other);
    zelhidraw::OtherDevice keyboard;
    keyboard.manufacturer = L"Other maker";
    keyboard.product = L"USB keyboard";
    hidraw_.PlugOther(keyboard);

    const json list = JsonOf({"list", "--json"});
    ASSERT_TRUE(list.is_array()) << list;
    ASSERT_EQ(list.size(), 3u) << list.dump(1);
    EXPECT_EQ(list[0]["id"], "00a1");
    EXPECT_EQ(list[0]["name"], "Pump house");
    EXPECT_EQ(list[0]["state"], "connected");
    EXPECT_EQ(list[0]["version"], 3100000);
    EXPECT_EQ(list[0]["slots"], json({"input", "output"}));
    EXPECT_EQ(list[0]["serial"], hidraw_.SerialOf(pump));
    EXPECT_EQ(list[0]["path"], hidraw_.NodePath(pump));
    EXPECT_EQ(list[0]["duplicate"], false);
    EXPECT_EQ(list[1]["id"], "00b2");
    EXPECT_EQ(list[1]["serial"], "0207:0001:00b2");
    EXPECT_EQ(hidraw_.SerialOf(second), "0207:0001:00b2");
    EXPECT_EQ(list[1]["path"], hidraw_.NodePath(second));
    // Shown always by the settings, and not plugged in.
    EXPECT_EQ(list[2]["id"], "0abc");
    EXPECT_EQ(list[2]["name"], "Garage");
    EXPECT_EQ(list[2]["state"], "absent");

    const builtprog::Outcome text = Zelctl({"list"});
    EXPECT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_NE(text.out.find("00a1  Pump house"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(hidraw_.NodePath(second)), std::string::npos) << text.out;
    // Listing opens and reads, but never sends.
    EXPECT_TRUE(hidraw_.SentCommands(pump).empty());
}

TEST_F(HidrawZelctl, ShowReadsLinesCountersAndSensorsByIdOrPath)
{
    const zelhidraw::DeviceRef pump = hidraw_.PlugController(PumpHouse());
    hidraw_.WithController(pump, [](zelsim::Controller &c) {
        c.SetInput(1, true);
        Line8On(c);
    });

    for (const std::string &name : {std::string("a1"), hidraw_.NodePath(pump)}) {
        SCOPED_TRACE(name);
        const json shown = JsonOf({"show", name, "--json"});
        ASSERT_TRUE(shown.is_object()) << shown;
        EXPECT_EQ(shown["id"], "00a1");
        EXPECT_EQ(shown["name"], "Pump house");
        EXPECT_EQ(shown["path"], hidraw_.NodePath(pump));
        ASSERT_EQ(shown["outputs"].size(), 8u) << shown["outputs"]; // 0-3 and slot 1
        EXPECT_EQ(shown["outputs"][0],
                  json({{"line", 0}, {"name", "pump"}, {"on", false}, {"state", "off"}}));
        EXPECT_EQ(shown["outputs"][4]["line"], 8);
        EXPECT_EQ(shown["outputs"][4]["on"], true);
        ASSERT_EQ(shown["inputs"].size(), 4u) << shown["inputs"];
        EXPECT_EQ(
            shown["inputs"][1],
            json({{"line", 5}, {"name", "door"}, {"on", true}, {"state", "on"}, {"counter", 1}}));
        ASSERT_EQ(shown["sensors"].size(), 2u) << shown["sensors"];
        EXPECT_EQ(shown["sensors"][0]["rom"], "0000000000001028");
        EXPECT_EQ(shown["sensors"][0]["celsius"], 21.5);
        EXPECT_EQ(shown["sensors"][0]["name"], "Flow");
        EXPECT_EQ(shown["sensors"][1]["status"], "crc-error");
        EXPECT_TRUE(shown["error"].is_null());
    }
    EXPECT_TRUE(hidraw_.SentCommands(pump).empty());

    const builtprog::Outcome absent = Zelctl({"show", "0abc"});
    EXPECT_EQ(absent.exitStatus, 3) << absent.out << absent.err;
}

TEST_F(HidrawZelctl, SetSendsTheExactCommandsAndRefusesAnInputLine)
{
    const zelhidraw::DeviceRef pump = hidraw_.PlugController(PumpHouse());
    const zelhidraw::DeviceRef other = hidraw_.PlugController([] {
        zelsim::ControllerSpec spec;
        spec.deviceId = 0xb2;
        return spec;
    }());
    hidraw_.WithController(pump, Line8On);

    const json set = JsonOf({"set", "00a1", "pump=on", "8=off", "--json"});
    ASSERT_TRUE(set.is_object()) << set;
    EXPECT_EQ(
        set["outputs"],
        json::parse(R"([{"line": 0, "name": "pump", "on": true, "state": "on", "confirmed": true},
                                              {"line": 8, "name": "Output #8", "on": false, "state": "off",
                                               "confirmed": true}])"));
    // One command report per line: the action word of its group of four.
    const Bytes commands = {{0x04, 0x1C, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
                            {0x04, 0x1C, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00}};
    EXPECT_EQ(hidraw_.SentCommands(pump), commands);
    EXPECT_TRUE(hidraw_.SentCommands(other).empty());
    hidraw_.WithController(pump, [](zelsim::Controller &c) {
        EXPECT_TRUE(c.OutputOn(0));
        EXPECT_FALSE(c.OutputOn(8));
    });

    // An input line (slot 0) among the assignments: nothing at all is sent.
    hidraw_.ClearTranscript(pump);
    const builtprog::Outcome refused = Zelctl({"set", "00a1", "1=on", "door=on"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.err.find("door"), std::string::npos) << refused.err;
    EXPECT_TRUE(hidraw_.SentCommands(pump).empty());
    for (const zelhidraw::Transfer &t : hidraw_.Transcript(pump))
        EXPECT_NE(t.op, zelhidraw::Ioctl::SetFeature) << "report " << t.reportId;
}

// The two layouts that must never be misread, on the shipped program: both
// slots empty (4 relays and nothing else), and an input module in slot 0
// beside an output module in slot 1 on firmware 4000000 or newer, where the
// line word puts both slots' lines on bits 8-11.
zelsim::ControllerSpec EmptySlots()
{
    zelsim::ControllerSpec spec;
    spec.deviceId = 0x1e61;
    spec.hwConfig = 0x46000000;
    spec.version = 4000001;
    return spec;
}
zelsim::ControllerSpec SharedBits()
{
    zelsim::ControllerSpec spec;
    spec.deviceId = 0x2a;
    spec.hwConfig = 0x460000F4;
    spec.version = 4000001;
    return spec;
}

std::vector<int> Lines(const json &entries)
{
    std::vector<int> lines;
    for (const json &entry : entries)
        lines.push_back(entry["line"].get<int>());
    return lines;
}

TEST_F(HidrawZelctl, EmptySlotsHaveNoLinesAndACommandForOneIsNeverSent)
{
    const zelhidraw::DeviceRef dev = hidraw_.PlugController(EmptySlots());
    const json list = JsonOf({"list", "--json"});
    ASSERT_TRUE(list.is_array()) << list;
    EXPECT_EQ(list[0]["slots"], json({"none", "none"}));

    const json shown = JsonOf({"show", "1e61", "--json"});
    ASSERT_TRUE(shown.is_object()) << shown;
    EXPECT_EQ(Lines(shown["outputs"]), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(shown["inputs"], json::array());

    const builtprog::Outcome refused = Zelctl({"set", "1e61", "5=on"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.err.find("line 5 (Input #5) is not an output line"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(hidraw_.SentCommands(dev).empty());
    for (const zelhidraw::Transfer &t : hidraw_.Transcript(dev))
        EXPECT_NE(t.op, zelhidraw::Ioctl::SetFeature) << "report " << t.reportId;
}

TEST_F(HidrawZelctl, SharedBitsAreUnknownNeverOffAndACommandIsSentNotConfirmed)
{
    const zelhidraw::DeviceRef dev = hidraw_.PlugController(SharedBits());
    // Input 1 (line 5) is on: line word 0200, the bit relay 9 would have too.
    hidraw_.WithController(dev, [](zelsim::Controller &c) {
        c.SetInput(1, true);
        EXPECT_EQ(c.LineWord(), 0x0200);
    });

    const json shown = JsonOf({"show", "2a", "--json"});
    ASSERT_TRUE(shown.is_object()) << shown;
    EXPECT_EQ(Lines(shown["outputs"]), (std::vector<int>{0, 1, 2, 3, 8, 9, 10, 11}));
    EXPECT_EQ(Lines(shown["inputs"]), (std::vector<int>{4, 5, 6, 7}));
    for (const json &entry : shown["outputs"]) {
        const bool base = entry["line"].get<int>() < 4;
        EXPECT_EQ(entry["state"], base ? "off" : "unknown") << entry;
        EXPECT_EQ(entry["on"], base ? json(false) : json(nullptr)) << entry;
    }
    for (const json &entry : shown["inputs"]) {
        EXPECT_EQ(entry["state"], "unknown") << entry;
        EXPECT_EQ(entry["on"], nullptr) << entry;
    }
    const builtprog::Outcome text = Zelctl({"show", "2a"});
    EXPECT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_NE(text.out.find("input   5   Input #1    unknown  counter 1"), std::string::npos)
        << text.out;

    const builtprog::Outcome set = Zelctl({"set", "2a", "8=on"});
    EXPECT_EQ(set.exitStatus, 0) << set.err;
    EXPECT_NE(set.err.find("line(s) 8: sent, not confirmable on this firmware"), std::string::npos)
        << set.err;
    EXPECT_EQ(set.err.find("did not confirm"), std::string::npos) << set.err;
    EXPECT_EQ(hidraw_.SentCommands(dev), (Bytes{{0x04, 0x1C, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00}}));
    hidraw_.WithController(dev, [](zelsim::Controller &c) { EXPECT_TRUE(c.OutputOn(8)); });
}

// zelctl watch in the background, its output read as it comes.
class Watch {
public:
    explicit Watch(const builtprog::Run &run)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> environment;
        for (char **entry = environ; *entry; ++entry)
            environment.push_back(*entry);
        for (const auto &setting : run.set)
            environment.push_back(setting.first + "=" + setting.second);
        std::vector<std::string> arguments{run.program};
        arguments.insert(arguments.end(), run.args.begin(), run.args.end());
        std::vector<char *> envp, argv;
        for (std::string &text : environment)
            envp.push_back(&text[0]);
        envp.push_back(nullptr);
        for (std::string &text : arguments)
            argv.push_back(&text[0]);
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        fd_ = out[0];
    }
    ~Watch()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }

    // Reads lines until one satisfies `wanted`, or 15 s have passed.
    bool WaitFor(const std::function<bool(const json &)> &wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            size_t end;
            while ((end = pending_.find('\n')) != std::string::npos) {
                const json event = json::parse(pending_.substr(0, end), nullptr, false);
                pending_.erase(0, end + 1);
                seen_.push_back(event);
                if (wanted(event))
                    return true;
            }
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t n = read(fd_, buffer, sizeof buffer);
                if (n <= 0)
                    return false; // it ended
                pending_.append(buffer, static_cast<size_t>(n));
            }
        }
        return false;
    }

    // `signal`, then its exit status (-1 when it did not exit by itself).
    int Stop(int signal = SIGTERM)
    {
        kill(pid_, signal);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) != pid_; ++i)
            poll(nullptr, 0, 50);
        if (waitpid(pid_, &status, WNOHANG) == 0)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::vector<json> &Seen() const { return seen_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
    std::vector<json> seen_;
};

TEST_F(HidrawZelctl, WatchFollowsTheEmulationUntilStopped)
{
    const zelhidraw::DeviceRef pump = hidraw_.PlugController(PumpHouse());
    const std::string node = hidraw_.NodePath(pump);
    Watch watch(Command({"watch", "00a1", "--interval", "50", "--json"}));
    ASSERT_TRUE(watch.WaitFor(
        [&](const json &e) { return e.value("event", "") == "connected" && e["path"] == node; }));
    // The first poll reports every line once.
    ASSERT_TRUE(watch.WaitFor(
        [](const json &e) { return e.value("event", "") == "input" && e["line"] == 7; }));

    hidraw_.WithController(pump, [](zelsim::Controller &c) { c.SetInput(1, true); });
    EXPECT_TRUE(watch.WaitFor([](const json &e) {
        return e.value("event", "") == "input" && e["line"] == 5 && e["name"] == "door" &&
               e["on"] == true;
    }));
    EXPECT_TRUE(watch.WaitFor([](const json &e) {
        return e.value("event", "") == "counter" && e["line"] == 5 && e["counter"] == 1;
    }));

    // Unplugged and plugged in again on a new node.
    hidraw_.Unplug(pump);
    EXPECT_TRUE(
        watch.WaitFor([](const json &e) { return e.value("event", "") == "disconnected"; }));
    hidraw_.Replug(pump);
    EXPECT_TRUE(watch.WaitFor([&](const json &e) {
        return e.value("event", "") == "connected" && e["path"] == hidraw_.NodePath(pump);
    }));
    EXPECT_NE(hidraw_.NodePath(pump), node);
    for (const json &event : watch.Seen())
        EXPECT_EQ(event["id"], "00a1") << event;
    EXPECT_EQ(watch.Stop(SIGTERM), 143);
    EXPECT_TRUE(hidraw_.SentCommands(pump).empty());
}

TEST_F(HidrawZelctl, WatchNeverShowsAnInputOfSharedBitsOff)
{
    const zelhidraw::DeviceRef dev = hidraw_.PlugController(SharedBits());
    hidraw_.WithController(dev, [](zelsim::Controller &c) { c.SetInput(1, true); });
    Watch watch(Command({"watch", "2a", "--interval", "50", "--json"}));
    ASSERT_TRUE(watch.WaitFor(
        [](const json &e) { return e.value("event", "") == "input" && e["line"] == 7; }));
    // Input 1 goes off and on again at the controller: its state stays unknown.
    // Several polls see it off (a falling edge counts nothing, so no event
    // marks them), then the rising edge's count marks a poll that saw it on.
    hidraw_.WithController(dev, [](zelsim::Controller &c) { c.SetInput(1, false); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    hidraw_.WithController(dev, [](zelsim::Controller &c) { c.SetInput(1, true); });
    ASSERT_TRUE(watch.WaitFor([](const json &e) {
        return e.value("event", "") == "counter" && e["line"] == 5 && e["counter"] == 2;
    }));
    EXPECT_EQ(watch.Stop(SIGTERM), 143);
    int reported = 0;
    for (const json &event : watch.Seen()) {
        if (event.value("event", "") != "input" && event.value("event", "") != "output")
            continue;
        if (event["line"].get<int>() < 4)
            continue;
        ++reported;
        EXPECT_EQ(event["state"], "unknown") << event;
        EXPECT_EQ(event["on"], nullptr) << event;
    }
    EXPECT_EQ(reported, 8); // each module line once, at the first poll
}

TEST_F(HidrawZelctl, ANodeTheUserCannotOpenIsExplained)
{
    if (!zelhidraw::PermissionTestsSkipReason().empty())
        GTEST_SKIP() << zelhidraw::PermissionTestsSkipReason();
    const zelhidraw::DeviceRef locked = hidraw_.PlugController(PumpHouse());
    zelsim::ControllerSpec other;
    other.deviceId = 0xb2;
    const zelhidraw::DeviceRef open = hidraw_.PlugController(other);
    // Another device on the shared USB ids, closed as well: not ours to mention.
    zelhidraw::OtherDevice stranger;
    stranger.manufacturer = L"Other maker";
    stranger.product = L"Thermometer";
    const zelhidraw::DeviceRef strangerRef = hidraw_.PlugOther(stranger);
    hidraw_.SetNodeMode(locked, 0);
    hidraw_.SetNodeMode(strangerRef, 0);
    const std::string node = hidraw_.NodePath(locked);
    const std::string told =
        "zelctl: Controller 00a1 on " + node + " cannot be opened: Permission denied. ";

    const builtprog::Outcome asJson = Zelctl({"list", "--json"});
    EXPECT_EQ(asJson.exitStatus, 0) << asJson.err;
    EXPECT_EQ(asJson.err.rfind(told, 0), 0u) << asJson.err;
    EXPECT_NE(asJson.err.find("udev rule"), std::string::npos) << asJson.err;
    EXPECT_EQ(std::count(asJson.err.begin(), asJson.err.end(), '\n'), 1) << asJson.err;
    const json list = json::parse(asJson.out, nullptr, false);
    ASSERT_TRUE(list.is_array()) << asJson.out;
    ASSERT_EQ(list.size(), 3u) << list.dump(1);
    EXPECT_EQ(list[0]["id"], "00b2");
    EXPECT_EQ(list[0]["state"], "connected");
    EXPECT_EQ(list[1]["id"], "00a1");
    EXPECT_EQ(list[1]["name"], "Pump house");
    EXPECT_EQ(list[1]["state"], "unopenable");
    EXPECT_EQ(list[1]["path"], node);
    EXPECT_EQ(list[1]["serial"], hidraw_.SerialOf(locked));
    EXPECT_EQ(list[1]["reason"], "Permission denied");
    EXPECT_NE(list[1]["hint"].get<std::string>().find("log in again"), std::string::npos)
        << list[1];
    EXPECT_EQ(list[2]["id"], "0abc"); // absent, as the settings ask

    const builtprog::Outcome text = Zelctl({"list"});
    EXPECT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_EQ(text.err, asJson.err);
    EXPECT_NE(text.out.find("unopenable"), std::string::npos) << text.out;

    const builtprog::Outcome show = Zelctl({"show", "00a1"});
    EXPECT_EQ(show.exitStatus, 3) << show.out << show.err;
    EXPECT_NE(show.err.find("cannot be opened: Permission denied"), std::string::npos) << show.err;
    EXPECT_TRUE(hidraw_.Transcript(locked).empty()); // never opened, so never asked

    // With no other controller there, listing has failed.
    hidraw_.Unplug(open);
    const builtprog::Outcome alone = Zelctl({"list"});
    EXPECT_EQ(alone.exitStatus, 1) << alone.err;
    EXPECT_EQ(alone.err.rfind(told, 0), 0u) << alone.err;

    hidraw_.SetNodeMode(locked, 0660);
    const builtprog::Outcome allowed = Zelctl({"list"});
    EXPECT_EQ(allowed.exitStatus, 0);
    EXPECT_EQ(allowed.err, "");
    EXPECT_EQ(Zelctl({"show", "00a1"}).exitStatus, 0);
}

// SIGINT and SIGTERM while a command is on the wire: what was sent stays
// sent, nothing after it is, and the exit status names the signal.
TEST_F(HidrawZelctl, ASignalStopsBeforeTheNextTransfer)
{
    const zelhidraw::DeviceRef pump = hidraw_.PlugController(PumpHouse());
    for (const auto &signalCase : {std::make_pair(SIGINT, 130), std::make_pair(SIGTERM, 143)}) {
        SCOPED_TRACE(signalCase.first);
        hidraw_.ClearTranscript(pump);
        // The first command report is taken at once and answered late.
        zelhidraw::Fault slow;
        slow.op = zelhidraw::Ioctl::SetFeature;
        slow.reportId = 4;
        slow.delayMs = 1500;
        hidraw_.InjectFault(pump, slow);
        Watch set(Command({"set", "00a1", "8=on", "9=on", "10=on"}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (hidraw_.SentCommands(pump).empty() && std::chrono::steady_clock::now() < deadline)
            poll(nullptr, 0, 10);
        ASSERT_EQ(hidraw_.SentCommands(pump).size(), 1u);
        EXPECT_EQ(set.Stop(signalCase.first), signalCase.second);
        EXPECT_EQ(hidraw_.SentCommands(pump).size(), 1u);
        hidraw_.WithController(pump, [](zelsim::Controller &c) {
            EXPECT_TRUE(c.OutputOn(8));
            EXPECT_FALSE(c.OutputOn(9));
            EXPECT_FALSE(c.OutputOn(10));
            const unsigned char off[8] = {0x04, 0x1C, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00};
            EXPECT_TRUE(c.Receive(off, sizeof off));
        });
    }

    // watch ends at either signal with its status.
    Watch watch(Command({"watch", "00a1", "--interval", "50", "--json"}));
    ASSERT_TRUE(watch.WaitFor([](const json &e) { return e.value("event", "") == "connected"; }));
    EXPECT_EQ(watch.Stop(SIGINT), 130);
}

// Two `zelctl config` at once on one controller, each switching on another
// flag of the user configuration, thirty times: each reads the word again
// under the controller's lock on the node, so both changes are kept, or one
// of them is refused with its reason; never both exit 0 with one lost.
TEST_F(HidrawZelctl, TwoConfigWritersAtOnceLoseNoChange)
{
    hidraw_.PlugController(PumpHouse());
    const std::vector<std::string> flags = {"usb-stream", "temperature-gauges"};
    int bothKept = 0;
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial + 1));
        ASSERT_EQ(
            Zelctl({"config", "a1", "--user", flags[0] + "=off," + flags[1] + "=off"}).exitStatus,
            0);
        builtprog::Outcome outcomes[2];
        std::thread writers[2];
        for (int w = 0; w < 2; ++w)
            writers[w] = std::thread([&, w] {
                outcomes[w] = Zelctl({"config", "a1", "--user", flags[w] + "=on"});
            });
        for (std::thread &writer : writers)
            writer.join();
        const json config = JsonOf({"config", "a1", "--json"});
        int kept = 0;
        for (int w = 0; w < 2; ++w) {
            const bool on = config["user"]["flags"][flags[w]] == true;
            if (outcomes[w].exitStatus == 0) {
                EXPECT_TRUE(on) << flags[w] << " was reported written but is lost";
                kept += on;
            } else {
                EXPECT_NE(outcomes[w].err.find("another program"), std::string::npos)
                    << "a refusal without its reason: " << outcomes[w].err;
            }
        }
        bothKept += kept == 2;
    }
    std::printf("two config writers at once: both changes kept in %d of 30 trials\n", bothKept);
}

} // namespace

int main(int argc, char **argv)
{
    // Copies first, of what nobody cannot reach in a checkout only root may enter.
    zelctlProgram = zelhidraw::ReachableAfterDrop(ZELCTL_PROGRAM, &zelctlUnreachable);
    if (zelctlProgram.empty())
        fprintf(stderr, "skipping the cases that start zelctl: %s\n", zelctlUnreachable.c_str());
    zelhidraw::KeepSanitizerFilesReachableAfterDrop();
    // For the locked-node cases; stays root (and those cases skip) if the
    // program cannot be reached even so.
    zelhidraw::DropRootForPermissionTests(
        {zelctlProgram.empty() ? std::string(ZELCTL_PROGRAM) : zelctlProgram});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
