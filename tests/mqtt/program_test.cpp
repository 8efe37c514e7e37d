// The shipped zel-mqtt (real hidapi, no controller attached) as its own
// process against a real mosquitto: its availability, its last will when it
// is killed, a clean stop, and how it refuses a bad start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_program.h"
#include "mqtt_test_support.h"
#include "settings_location_cases.h"

using namespace std::chrono_literals;

namespace {

// The default prefix "zel", then the host part "proc" from the test's configuration. With --prefix
// house/zel the same topic becomes house/zel/proc/bridge/availability.
const char AVAILABILITY[] = "zel/proc/bridge/availability";

// Each test has a temporary folder of its own and at most one program running at a time, held in
// `pid`. Spawn overwrites `pid`, so the program before it must have been waited for or killed.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp writes the real name over the
        // X's.
        char pattern[] = "/tmp/zel_mqtt_program_XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override
    {
        // A test that ends early at a failed ASSERT leaves its program running; it is ended here
        // before its files go. rmdir takes only an empty folder, so a test removes by itself
        // whatever else it put there.
        KillProgram(pid);
        for (const char *name : {"/zel-mqtt.conf", "/stderr.txt"})
            remove((dir + name).c_str());
        rmdir(dir.c_str());
    }

    std::string WriteConfig(const std::string &text)
    {
        std::string path = dir + "/zel-mqtt.conf";
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the program starts. Every call writes the same path: a second configuration
        // replaces the first and gets mode 0600 again.
        std::ofstream(path) << text;
        chmod(path.c_str(), 0600);
        return path;
    }

    // Starts the program with `args`, stderr into a file of the test.
    void Spawn(const std::vector<std::string> &args)
    {
        pid = SpawnProgram(ZEL_MQTT_PROGRAM, args, "", "", dir + "/stderr.txt");
    }

    // Waits for the program to end; its exit status, or -1 after `timeout`.
    int Wait(std::chrono::milliseconds timeout = 10000ms)
    {
        const int status = WaitForExit(pid, timeout);
        // A program that has been reaped must not be signalled later, when its pid may belong to
        // another process. After a timeout `pid` stays set, so TearDown still ends the program.
        if (status >= 0)
            pid = -1;
        return status;
    }

    int Run(const std::vector<std::string> &args)
    {
        Spawn(args);
        return Wait();
    }

    std::string Stderr() const { return FileText(dir + "/stderr.txt"); }

    static bool Is(const ReceivedMessage &m, const char *topic, const char *payload)
    {
        return m.topic == topic && m.payload == payload;
    }

    std::string dir;
    pid_t pid = -1;
};

TEST_F(ProgramTest, HelpVersionAndBadStarts)
{
    EXPECT_EQ(Run({"--version"}), 0);
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_EQ(Run({"--no-such-option"}), 2);
    EXPECT_EQ(Run({"--broker", "host:notaport"}), 2);
    EXPECT_NE(Stderr().find("--broker \"host:notaport\": the port must be 1 to 65535"),
              std::string::npos)
        << Stderr();
    EXPECT_EQ(Run({"--config", dir + "/absent.conf"}), 2);
    EXPECT_NE(Stderr().find("absent.conf: cannot be opened"), std::string::npos) << Stderr();

    // The bad value is on the fourth line, after the section, user name and password, and the
    // message has to name that line as zel-mqtt.conf:4.
    const std::string config =
        WriteConfig("[broker]\nusername = zel\npassword = Hunter2-secret\ntls = sometimes\n");
    EXPECT_EQ(Run({"--config", config}), 2);
    EXPECT_NE(Stderr().find("zel-mqtt.conf:4: [broker] tls expects true or false"),
              std::string::npos)
        << Stderr();
    // The password stands one line above the error, and the error output must not show it.
    EXPECT_EQ(Stderr().find("Hunter2"), std::string::npos);
    EXPECT_EQ(Run({"--config", config, "--password", "Hunter2-secret"}), 2)
        << "a password on the command line";
    const std::string changeable = WriteConfig("[broker]\nusername = zel\npassword = Hunter2\n");
    // WriteConfig has just set 0600; 0622 adds write permission, but no read permission, for group
    // and others. That alone has to stop the start.
    chmod(changeable.c_str(), 0622);
    EXPECT_EQ(Run({"--config", changeable}), 2);
    EXPECT_NE(Stderr().find("holds the broker password and other users can change it"),
              std::string::npos)
        << Stderr();

    // Refused at start, each with its reason; a pipe must not block.
    EXPECT_EQ(Run({"--prefix", ""}), 2);
    EXPECT_NE(Stderr().find("--prefix: an empty prefix is no topic prefix"), std::string::npos)
        << Stderr();
    EXPECT_EQ(Run({"--config", dir}), 2);
    EXPECT_NE(Stderr().find(dir + ": is a folder, not a configuration file"), std::string::npos)
        << Stderr();
    // Opening a pipe for reading blocks while nobody writes to it. A program that tried would
    // still be running after the 10 seconds of Wait, which would give -1 instead of 2.
    const std::string pipe = dir + "/settings.rc";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(Run({"--config", WriteConfig("[bridge]\nsettings = " + pipe + "\n")}), 2);
    EXPECT_NE(Stderr().find("settings file " + pipe + ": not a regular file"), std::string::npos)
        << Stderr();
    unlink(pipe.c_str());
}

// The settings file it takes by the rule of every program, named in its
// start log; a named file that it cannot use stops the start (status 2)
// with the file and the line. No broker is needed to see either.
TEST_F(ProgramTest, FindsItsSettingsFileByTheRuleOfEveryProgram)
{
    const KeptXdgConfigHome keptConfigHome;
    const std::string folder = dir + "/case";
    for (const settings_location_case &c : kSettingsLocationCases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so a settings file of the case before cannot be
        // found by mistake.
        std::filesystem::remove_all(folder);
        mkdir(folder.c_str(), 0700);
        MakeSettingsLocationCase(c, folder);
        std::string config = "[broker]\nhost = 127.0.0.1\nport = 1\n";
        if (c.named[0])
            config += "[bridge]\nsettings = " + folder + "/" + c.named + "\n";
        // Not through Spawn, which does not pass on the extra folder argument.
        pid = SpawnProgram(ZEL_MQTT_PROGRAM, {"--config", WriteConfig(config)}, "", "",
                           dir + "/stderr.txt", folder);
        const std::string expected = SettingsLocationExpected(c, folder);
        if (c.starts) {
            bool logged = false;
            // A program that starts well keeps running, so its log is polled instead of its exit:
            // 500 times 20 ms, 10 seconds at most. The newline after the expected text makes sure
            // that the logged line ends there and does not go on with a longer path.
            for (int i = 0; i < 500 && !logged; ++i) {
                logged = Stderr().find(expected + "\n") != std::string::npos;
                if (!logged)
                    std::this_thread::sleep_for(20ms);
            }
            EXPECT_TRUE(logged) << Stderr();
            KillProgram(pid);
            pid = -1;
        } else {
            EXPECT_EQ(Wait(), 2);
            EXPECT_NE(Stderr().find(expected + "\n"), std::string::npos) << Stderr();
        }
    }
    std::filesystem::remove_all(folder);
}

TEST_F(ProgramTest, WithoutControllersItIsOnlineAndItsWillMarksItOfflineWhenKilled)
{
    TestBroker broker;
    TestClient client(broker.Port());
    const std::string config =
        WriteConfig("[broker]\nhost = 127.0.0.1\nusername = zel\npassword = Hunter2-secret\n"
                    "keepalive = 5\n[bridge]\nhost_part = proc\n");
    // The file's port is overridden from the command line.
    Spawn({"--config", config, "--broker", "127.0.0.1:" + std::to_string(broker.Port())});
    // ASSERT, because the kill below says nothing about the will unless the program was connected
    // and online before.
    ASSERT_TRUE(client.WaitFor(
        [](const ReceivedMessage &m) { return Is(m, AVAILABILITY, "online"); }, 10000ms))
        << Stderr();
    kill(pid, SIGKILL);
    // A death by signal is reported as 128 plus its number: 128 + 9 = 137 for SIGKILL.
    EXPECT_EQ(Wait(), 128 + SIGKILL);
    // A killed program can publish nothing more, so this message is the broker carrying out the
    // will.
    EXPECT_TRUE(client.WaitFor(
        [](const ReceivedMessage &m) { return Is(m, AVAILABILITY, "offline"); }, 10000ms));
    // Retained: a client that comes later learns it too.
    TestClient later(broker.Port(), AVAILABILITY);
    // A second client is needed: the broker sets the retain flag on a stored message that it hands
    // to a new subscription, while the first client received the same text live.
    EXPECT_TRUE(later.WaitFor(
        [](const ReceivedMessage &m) { return Is(m, AVAILABILITY, "offline") && m.retained; },
        5000ms));
    EXPECT_EQ(Stderr().find("Hunter2"), std::string::npos) << Stderr();
}

TEST_F(ProgramTest, SigtermStopsItCleanlyAndOffline)
{
    TestBroker broker;
    TestClient client(broker.Port());
    Spawn({"--broker", "127.0.0.1:" + std::to_string(broker.Port()), "--prefix", "house/zel",
           "--config", WriteConfig("[bridge]\nhost_part = proc\n")});
    const char *topic = "house/zel/proc/bridge/availability";
    ASSERT_TRUE(
        client.WaitFor([&](const ReceivedMessage &m) { return Is(m, topic, "online"); }, 10000ms))
        << Stderr();
    // Unlike a SIGKILL this lets the program finish by itself, with status 0. A broker drops the
    // will after a normal MQTT disconnect, so on that path "offline" has to be published by the
    // program before it leaves.
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(), 0) << Stderr();
    EXPECT_TRUE(
        client.WaitFor([&](const ReceivedMessage &m) { return Is(m, topic, "offline"); }, 5000ms));
    EXPECT_NE(Stderr().find("stopped"), std::string::npos);
}

} // namespace
