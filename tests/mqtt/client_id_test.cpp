// One bridge per client id: the default id tells installations with one
// host name apart, and two bridges that still share an id (a second
// zel-mqtt started by hand beside the service) yield to each other on a real
// mosquitto instead of taking the connection from each other many times a
// second, and say why (MQTT 3.1.1 gives no reason when a broker closes a
// connection; the bridge tells a takeover by two short connections in a row).
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "bridge.h"
#include "bridge_config.h"
#include "local_broker.h"
#include "mqtt_test_support.h"
#include "zel_sim.h"

namespace {

using namespace std::chrono_literals;

class MachineIdFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zel_machine_id_XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder = pattern;
    }
    void TearDown() override
    {
        for (const std::string &file : files)
            remove(file.c_str());
        rmdir(folder.c_str());
    }
    std::string File(const std::string &name, const std::string &text)
    {
        std::string path = folder + "/" + name;
        std::ofstream(path) << text;
        files.push_back(path);
        return path;
    }

    std::string folder;
    std::vector<std::string> files;
};

TEST_F(MachineIdFiles, TheTagFollowsTheMachineIdWithoutShowingIt)
{
    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::string one = File("one", id + "\n");
    const std::string other = File("other", "fedcba9876543210fedcba9876543210\n");
    const std::string tag = InstallationTag({one});
    ASSERT_EQ(tag.size(), 8u);
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
    EXPECT_EQ(InstallationTag({one}), tag) << "the same at every start";
    EXPECT_NE(InstallationTag({other}), tag);
    EXPECT_EQ(id.find(tag), std::string::npos) << "no part of the id itself";
    // The first readable file counts; a missing or empty one is passed over.
    EXPECT_EQ(InstallationTag({folder + "/missing", File("empty", ""), one}), tag);
}

TEST_F(MachineIdFiles, WithoutAMachineIdTheTagIsRandom)
{
    const std::vector<std::string> none = {folder + "/missing"};
    const std::string first = InstallationTag(none);
    ASSERT_EQ(first.size(), 8u);
    // Two equal random tags in a row would be a one in four billion chance.
    EXPECT_NE(InstallationTag(none), first);
}

TEST(ClientIdClash, TwoBridgesWithOneHostNameYieldAndSaySo)
{
    LoadTestSettings();
    zelsim::Reset();
    zelsim::PlugController(zelsim::ControllerSpec());
    LocalBroker broker;
    ASSERT_TRUE(broker.Start());
    LogCapture log;
    std::string error;
    BridgeConfig config = TestBridgeConfig(broker.Port());
    // The program's own backoff, and the default client id, the same in both.
    config.broker.reconnectMinMs = BrokerConfig().reconnectMinMs;
    config.broker.reconnectMaxMs = BrokerConfig().reconnectMaxMs;
    config.broker.clientId.clear();
    ASSERT_TRUE(FinishBridgeConfig(config, error)) << error;
    Bridge first(config), second(config);
    ASSERT_TRUE(first.Start(error)) << error;
    ASSERT_TRUE(RunBridgeUntil(first, [&] { return first.Link().Connected(); }));
    ASSERT_TRUE(second.Start(error)) << error;
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        RunBridgeFor(first, 20ms);
        RunBridgeFor(second, 20ms);
    }
    const int connections = first.Link().Connections() + second.Link().Connections();
    std::printf("two bridges with one client id: %d connections in 15 s\n", connections);
    EXPECT_LE(connections, 10);
    EXPECT_GE(connections, 2);
    int told = 0;
    for (const std::string &line : log.Lines())
        told += line.find("another client uses client id " + config.broker.clientId +
                          "; is a second zel-mqtt running with host part " + config.hostPart +
                          "?") != std::string::npos;
    std::string all;
    for (const std::string &line : log.Lines())
        all += line + "\n";
    EXPECT_GE(told, 1) << "the clash is not logged; the log:\n" << all;
    EXPECT_LE(told, 2) << "each bridge tells it once";
}

} // namespace
