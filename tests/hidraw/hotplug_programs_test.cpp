// The shipped zel-monitor (under X), `zelctl watch --json` and zel-mqtt (on
// a real mosquitto), unmodified, following plugs of emulated kernel hidraw
// controllers: a controller unplugged for a short and a long while and
// plugged back, one plugged for the first time while the program runs, a
// loose cable's burst, and the sysfs look alone where no uevents come.
// "Talked to" is read off the controller's own transcript: the first report
// it answers on its new node.
//
// The emulation cannot make a node of the same name twice in one testbed,
// so every replug here comes back on a new node; a replug on the same node
// only differs in the node's name, which the programs never compare (they
// follow the HID device's instance).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hidraw_emulation.h"
#include "local_broker.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous bounds: the real figures are the hot-plug benchmark's.
constexpr auto kTalkedToAgain = 5s; // target 1 s
constexpr auto kFoundByLook = 6s;   // target 3 s

bool WaitUntil(const std::function<bool()> &condition, Clock::duration timeout)
{
    const Clock::time_point end = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

size_t EntriesIn(const std::string &folder)
{
    size_t count = 0;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// One of the shipped programs in a child process, its output in files.
class Running {
public:
    Running(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
            const std::string &outputBase)
    {
        pid_ = fork();
        if (pid_ == 0) {
            for (const std::string &setting : environment)
                putenv(strdup(setting.c_str()));
            const int out = open((outputBase + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open((outputBase + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            std::vector<char *> args;
            for (const std::string &arg : argv)
                args.push_back(const_cast<char *>(arg.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Running()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10s)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

    bool Alive() const { return pid_ > 0 && kill(pid_, 0) == 0; }
    size_t OpenFds() const { return EntriesIn("/proc/" + std::to_string(pid_) + "/fd"); }
    size_t Threads() const { return EntriesIn("/proc/" + std::to_string(pid_) + "/task"); }

private:
    pid_t pid_ = -1;
};

class HotplugPrograms : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/zel_hidraw_hotplug_XXXXXX";
        ASSERT_TRUE(mkdtemp(folder));
        folder_ = folder;
        settings_ = folder_ + "/monitor.rc";
        std::ofstream(settings_) << "[Device 00a1]\n\nName = Pump house\n";
        // As a real kernel does; the fallback test turns them off.
        hidraw_.SendRemoveUevents(true);
    }
    void TearDown() override
    {
        program_.reset();
        broker_.reset();
        if (HasFailure()) {
            for (const char *end : {".out", ".err"}) {
                std::ifstream in(folder_ + "/program" + end);
                std::cerr << GetParam() << end << ":\n" << in.rdbuf() << "\n";
            }
        }
        std::filesystem::remove_all(folder_);
    }

    // Starts the program under test; `extra` goes into its environment,
    // `watchArgs` after zelctl watch's own (any of them also gives zel-mqtt
    // a 10 s poll interval).
    void Start(const std::vector<std::string> &extra = {},
               const std::vector<std::string> &watchArgs = {})
    {
        std::vector<std::string> environment = hidraw_.PreloadEnvironment();
        environment.insert(environment.end(), extra.begin(), extra.end());
        std::vector<std::string> argv;
        if (GetParam() == "zel-monitor") {
            environment.push_back("NO_AT_BRIDGE=1");
            argv = {ZEL_MONITOR_PROGRAM, settings_};
        } else if (GetParam() == "zelctl-watch") {
            argv = {ZELCTL_PROGRAM, "watch", "--json", "--settings", settings_};
            argv.insert(argv.end(), watchArgs.begin(), watchArgs.end());
        } else {
            broker_ = std::make_unique<LocalBroker>();
            ASSERT_TRUE(broker_->Start());
            const std::string config = folder_ + "/zel-mqtt.conf";
            // No periodic rescan: only hot-plug brings a controller back.
            std::ofstream(config) << "[bridge]\nhost_part = hidraw\nrescan = 0\nsettings = "
                                  << settings_ << "\n"
                                  << (watchArgs.empty() ? "" : "poll_interval_ms = 10000\n");
            argv = {ZEL_MQTT_PROGRAM, "--config", config, "--broker",
                    "127.0.0.1:" + std::to_string(broker_->Port())};
        }
        program_ = std::make_unique<Running>(argv, environment, folder_ + "/program");
    }

    // True once the controller answered a report on its current node.
    bool TalkedTo(zelhidraw::DeviceRef dev, Clock::duration timeout)
    {
        return WaitUntil(
            [&] {
                const Clock::time_point plugged = hidraw_.NodeAddedAt(dev);
                for (const zelhidraw::Transfer &t : hidraw_.Transcript(dev))
                    if (t.at >= plugged && t.result >= 0 &&
                        (t.op == zelhidraw::Ioctl::GetFeature ||
                         t.op == zelhidraw::Ioctl::SetFeature))
                        return true;
                return false;
            },
            timeout);
    }

    zelsim::ControllerSpec Spec(uint16_t id)
    {
        zelsim::ControllerSpec spec;
        spec.deviceId = id;
        spec.hwConfig = 0x460000F4; // slot 0 input module
        return spec;
    }

    zelhidraw::EmulatedHidraw hidraw_;
    std::string folder_, settings_;
    std::unique_ptr<LocalBroker> broker_;
    std::unique_ptr<Running> program_;
};

TEST_P(HotplugPrograms, AReplugAfterAnyAbsenceIsTalkedToAgain)
{
    const zelhidraw::DeviceRef pump = hidraw_.PlugController(Spec(0xa1));
    // zelctl watch and zel-mqtt poll every 10 s here: a plug must not wait
    // for the next poll.
    Start({}, {"--interval", "10000"});
    ASSERT_TRUE(TalkedTo(pump, 20s)) << "never talked to at the start";
    std::vector<double> absences = {0.5, 5};
    if (GetParam() == "zelctl-watch")
        absences.push_back(30); // one program is enough for the long absence
    for (double seconds : absences) {
        SCOPED_TRACE("unplugged for " + std::to_string(seconds) + " s");
        hidraw_.Unplug(pump);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        hidraw_.Replug(pump);
        EXPECT_TRUE(TalkedTo(pump, kTalkedToAgain));
    }
    EXPECT_TRUE(program_->Alive());
}

// A second controller plugged while the program runs is opened and read,
// and the one attached already sees nothing but its polls: the state and
// extra-state reads, and the info report every 25 polls by which polling
// notices a module change made elsewhere. No open, no command.
TEST_P(HotplugPrograms, AFirstPlugIsTalkedToAndCostsTheAttachedOneNothing)
{
    const zelhidraw::DeviceRef pump = hidraw_.PlugController(Spec(0xa1));
    Start();
    ASSERT_TRUE(TalkedTo(pump, 20s));
    std::this_thread::sleep_for(1s); // past the start's reads
    const Clock::time_point before = Clock::now();
    const zelhidraw::DeviceRef green = hidraw_.PlugController(Spec(0xb2));
    EXPECT_TRUE(TalkedTo(green, kTalkedToAgain));
    std::this_thread::sleep_for(1s);

    int polls = 0, infoReads = 0;
    for (const zelhidraw::Transfer &t : hidraw_.Transcript(pump)) {
        if (t.at < before)
            continue;
        if (t.op == zelhidraw::Ioctl::GetFeature && t.reportId == zelsim::kReportState)
            ++polls;
        else if (t.op == zelhidraw::Ioctl::GetFeature && t.reportId == zelsim::kReportInfo)
            ++infoReads;
        else if (!(t.op == zelhidraw::Ioctl::GetFeature && t.reportId == zelsim::kReportExtra))
            ADD_FAILURE() << "the attached controller saw " << zelhidraw::IoctlName(t.op)
                          << " of report " << t.reportId;
    }
    EXPECT_GT(polls, 0);
    EXPECT_LE(infoReads, polls / 25 + 1) << polls << " polls";
}

// Twenty plug and unplug events in quick succession end with the
// controller attached on its last node, and with as many open files and
// threads in the program as before.
TEST_P(HotplugPrograms, ABurstEndsPluggedWithoutLeaks)
{
    const zelhidraw::DeviceRef pump = hidraw_.PlugController(Spec(0xa1));
    const zelhidraw::DeviceRef green = hidraw_.PlugController(Spec(0xb2));
    Start();
    ASSERT_TRUE(TalkedTo(pump, 20s));
    ASSERT_TRUE(TalkedTo(green, 20s));
    std::this_thread::sleep_for(2s); // settled
    const size_t fds = program_->OpenFds(), threads = program_->Threads();

    for (int i = 0; i < 10; ++i) {
        hidraw_.Unplug(green);
        std::this_thread::sleep_for(10ms);
        hidraw_.Replug(green);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(TalkedTo(green, kTalkedToAgain));
    EXPECT_TRUE(WaitUntil([&] { return program_->OpenFds() == fds; }, 5s))
        << program_->OpenFds() << " open files, " << fds << " before";
    EXPECT_TRUE(WaitUntil([&] { return program_->Threads() == threads; }, 5s))
        << program_->Threads() << " threads, " << threads << " before";
    // The other controller stayed with it throughout.
    const Clock::time_point now = Clock::now();
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const zelhidraw::Transfer &t : hidraw_.Transcript(pump))
                if (t.at >= now && t.op == zelhidraw::Ioctl::GetFeature)
                    return true;
            return false;
        },
        5s));
}

// Where no uevents come (a container, a chroot), the sysfs look alone finds
// a replugged controller and one plugged for the first time. The automatic
// rescans find them too in the window and in zelctl watch, only later (the
// benchmark tells them apart); in zel-mqtt without its periodic rescan
// (`rescan = 0`) nothing but the look finds the first plug.
TEST_P(HotplugPrograms, WithoutUeventsTheLookFindsAReplugAndAFirstPlug)
{
    hidraw_.SendRemoveUevents(false);
    const zelhidraw::DeviceRef pump = hidraw_.PlugController(Spec(0xa1));
    Start({"ZEL_HOTPLUG_NO_UDEV=1"});
    ASSERT_TRUE(TalkedTo(pump, 20s));
    hidraw_.Unplug(pump);
    std::this_thread::sleep_for(3s); // the look has seen it gone
    hidraw_.Replug(pump);
    EXPECT_TRUE(TalkedTo(pump, kFoundByLook));
    const zelhidraw::DeviceRef green = hidraw_.PlugController(Spec(0xb2));
    EXPECT_TRUE(TalkedTo(green, kFoundByLook));
}

INSTANTIATE_TEST_SUITE_P(Shipped, HotplugPrograms,
                         ::testing::Values("zel-monitor", "zelctl-watch", "zel-mqtt"),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace
