// A plug storm through all four shipped programs at once: zel-monitor
// (under X), `zelctl watch --json`, zel-mqtt (on a real mosquitto) and
// zel-web, on one emulated bus whose three controllers are unplugged and
// plugged back thousands of times at random short intervals, some of the
// unplugs caught half way (the node still listed, its HID device's
// attributes unreadable), which is where a discovery that trusts every
// attribute it reads crashes. Every program must live through it, still
// talk to the controllers afterwards and stop normally when asked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "hidraw_emulation.h"
#include "local_broker.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

std::string FileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One shipped program in a child process, its output in NAME.out and NAME.err.
class Program {
public:
    Program(const std::string &name, const std::vector<std::string> &argv,
            const std::vector<std::string> &environment, const std::string &folder)
        : name_(name), base_(folder + "/" + name)
    {
        pid_ = fork();
        if (pid_ == 0) {
            for (const std::string &setting : environment)
                putenv(strdup(setting.c_str()));
            const int out = open((base_ + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open((base_ + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    ~Program() { Stop(); }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    const std::string &Name() const { return name_; }
    // Still running: not exited, not killed by a signal.
    bool Alive()
    {
        if (pid_ <= 0)
            return false;
        const pid_t done = waitpid(pid_, &status_, WNOHANG);
        if (done == pid_)
            pid_ = -1;
        return done == 0;
    }
    // SIGTERM, then the wait (SIGKILL after 10 s); how it ended, "" when
    // it stopped as asked.
    std::string Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!WaitUntil([&] { return waitpid(pid_, &status_, WNOHANG) == pid_; }, 10s)) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
                pid_ = -1;
                return "did not stop within 10 s of SIGTERM";
            }
            pid_ = -1;
        }
        if (WIFSIGNALED(status_) && WTERMSIG(status_) != SIGTERM)
            return std::string("killed by signal ") + strsignal(WTERMSIG(status_));
        // zelctl ends with 128 + the signal's number when stopped by one.
        if (WIFEXITED(status_) && WEXITSTATUS(status_) != 0 &&
            WEXITSTATUS(status_) != 128 + SIGTERM)
            return "exit status " + std::to_string(WEXITSTATUS(status_));
        return "";
    }
    std::string Errors() const { return FileText(base_ + ".err"); }

private:
    std::string name_, base_;
    pid_t pid_ = -1;
    int status_ = 0;
};

zelsim::ControllerSpec Spec(uint16_t id)
{
    zelsim::ControllerSpec spec;
    spec.deviceId = id;
    spec.hwConfig = 0x460000F4; // slot 0 input module
    return spec;
}

// Whether the controller answered a report on its current node since `since`.
bool TalkedToSince(zelhidraw::EmulatedHidraw &hidraw, zelhidraw::DeviceRef dev,
                   Clock::time_point since)
{
    for (const zelhidraw::Transfer &t : hidraw.Transcript(dev))
        if (t.at >= since && t.result >= 0 && t.op == zelhidraw::Ioctl::GetFeature)
            return true;
    return false;
}

class PlugStorm : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folderTemplate[] = "/tmp/zel_plug_storm_XXXXXX";
        ASSERT_TRUE(mkdtemp(folderTemplate));
        folder_ = folderTemplate;
    }
    void TearDown() override
    {
        programs_.clear();
        std::filesystem::remove_all(folder_);
    }

    // The four programs on the emulated bus, started afresh.
    void StartPrograms(const std::string &settings, const std::string &mqttConfig,
                       const std::string &webConfig, int brokerPort, int webPort)
    {
        programs_.clear();
        const std::vector<std::string> environment = hidraw_.PreloadEnvironment();
        std::vector<std::string> monitorEnvironment = environment;
        monitorEnvironment.push_back("NO_AT_BRIDGE=1");
        programs_.push_back(std::make_unique<Program>(
            "zel-monitor", std::vector<std::string>{ZEL_MONITOR_PROGRAM, settings},
            monitorEnvironment, folder_));
        programs_.push_back(std::make_unique<Program>(
            "zelctl-watch",
            std::vector<std::string>{ZELCTL_PROGRAM, "watch", "--json", "--settings", settings},
            environment, folder_));
        programs_.push_back(std::make_unique<Program>(
            "zel-mqtt",
            std::vector<std::string>{ZEL_MQTT_PROGRAM, "--config", mqttConfig, "--broker",
                                     "127.0.0.1:" + std::to_string(brokerPort)},
            environment, folder_));
        programs_.push_back(std::make_unique<Program>(
            "zel-web",
            std::vector<std::string>{ZEL_WEB_PROGRAM, "--config", webConfig, "--listen",
                                     "127.0.0.1:" + std::to_string(webPort)},
            environment, folder_));
    }

    zelhidraw::EmulatedHidraw hidraw_;
    std::string folder_;
    std::vector<std::unique_ptr<Program>> programs_;
};

// umockdev 0.17's preload keeps a table of descriptors that fills up in one
// process after 2,000 to 3,500 plug events (it reports "fd_map_add():
// overflow" and aborts the program, which has some 20 files open then), so
// the events come in rounds of at most 1,250, each with the programs
// started afresh.
constexpr int kRounds = (ZEL_STORM_EVENTS + 1249) / 1250;

TEST_F(PlugStorm, EveryProgramLivesThroughIt)
{
    const std::string settings = folder_ + "/monitor.rc";
    std::ofstream(settings) << "[Device 00a1]\n\nName = Pump house\n";
    hidraw_.SendRemoveUevents(true);
    std::vector<zelhidraw::DeviceRef> devices;
    for (uint16_t id : {0xa1, 0xb2, 0xc3})
        devices.push_back(hidraw_.PlugController(Spec(id)));

    LocalBroker broker;
    ASSERT_TRUE(broker.Start());
    const std::string mqttConfig = folder_ + "/zel-mqtt.conf";
    std::ofstream(mqttConfig) << "[bridge]\nhost_part = storm\nsettings = " << settings << "\n";
    const std::string webConfig = folder_ + "/zel-web.conf";
    std::ofstream(webConfig) << "[web]\nsettings = " << settings << "\n";
    chmod(webConfig.c_str(), 0600);
    const int webPort = FreeLoopbackPort();
    ASSERT_NE(webPort, 0);

    std::mt19937 random(20261218);
    std::vector<bool> plugged(devices.size(), true);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        StartPrograms(settings, mqttConfig, webConfig, broker.Port(), webPort);
        std::this_thread::sleep_for(3s); // every program has found the controllers
        for (auto &program : programs_)
            ASSERT_TRUE(program->Alive()) << program->Name() << " did not start:\n"
                                          << program->Errors();

        // Each event unplugs a plugged controller or plugs back an unplugged
        // one; one unplug in five is caught half way for a moment first.
        const Clock::time_point start = Clock::now();
        const int events = ZEL_STORM_EVENTS / kRounds;
        for (int event = 0; event < events; ++event) {
            const size_t which = random() % devices.size();
            if (plugged[which]) {
                if (random() % 5 == 0) {
                    hidraw_.RemoveHidUevent(devices[which]);
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                }
                hidraw_.Unplug(devices[which]);
            } else {
                hidraw_.Replug(devices[which]);
            }
            plugged[which] = !plugged[which];
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            if (event % 250 != 249)
                continue;
            for (auto &program : programs_) {
                ASSERT_TRUE(program->Alive()) << program->Name() << " died after " << event + 1
                                              << " plug events (" << program->Stop() << "):\n"
                                              << program->Errors();
            }
        }
        for (size_t i = 0; i < devices.size(); ++i)
            if (!plugged[i])
                hidraw_.Replug(devices[i]);
        plugged.assign(devices.size(), true);
        std::printf("plug storm: %d events in %.1f s\n", events,
                    std::chrono::duration<double>(Clock::now() - start).count());
        std::fflush(stdout);

        // Afterwards every controller is talked to again.
        const Clock::time_point after = Clock::now();
        for (zelhidraw::DeviceRef dev : devices) {
            EXPECT_TRUE(WaitUntil([&] { return TalkedToSince(hidraw_, dev, after); }, 20s))
                << "controller " << hidraw_.SerialOf(dev) << " not read after the storm";
        }
        for (auto &program : programs_) {
            EXPECT_TRUE(program->Alive())
                << program->Name() << " died (" << program->Stop() << "):\n"
                << program->Errors();
            const std::string ending = program->Stop();
            EXPECT_EQ(ending, "") << program->Name() << ":\n" << program->Errors();
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
