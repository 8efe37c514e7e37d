// The discovery payload and the order of payloads Home Assistant is sent as
// a controller's components change, without a broker.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ha_discovery.h"

using json = nlohmann::json;

namespace {

const char OBJECT_ID[] = "zel_testhost_1e61";

ControllerDescription TwelveOutputs()
{
    ControllerDescription d;
    d.key = "1e61";
    d.name = "Boiler room";
    for (int line = 0; line < 12; ++line)
        d.outputs.emplace_back(line, "Output #" + std::to_string(line));
    return d;
}

class DiscoveryStateTest : public ::testing::Test {
protected:
    // The payload Next gives, sent; null when there is none to send.
    json Send(const ControllerDescription &d)
    {
        const std::string payload = state.Next(topics, OBJECT_ID, d, "1.0");
        if (payload.empty())
            return nullptr;
        state.Sent();
        return json::parse(payload);
    }

    TopicLayout topics{"zel", "testhost"};
    DiscoveryState state;
};

TEST_F(DiscoveryStateTest, AComponentThatWentAwayIsSentOncePlatformOnlyThenLeftOut)
{
    ControllerDescription d = TwelveOutputs();
    const json first = Send(d);
    ASSERT_FALSE(first.is_null());
    EXPECT_EQ(first["components"].size(), 12u);
    EXPECT_FALSE(state.RemovalPending());
    EXPECT_TRUE(Send(d).is_null()) << "unchanged: nothing to send";

    // Slot 1 now holds an input module: lines 8-11 are inputs.
    d.outputs.resize(8);
    for (int k = 4; k < 8; ++k)
        d.inputs.emplace_back(k, "Input #" + std::to_string(k));
    const json removing = Send(d);
    ASSERT_FALSE(removing.is_null());
    for (int line = 8; line < 12; ++line)
        EXPECT_EQ(removing["components"]["output_" + std::to_string(line)],
                  json({{"platform", "switch"}}))
            << line;
    EXPECT_EQ(removing["components"]["input_4"]["platform"], "binary_sensor");
    EXPECT_EQ(removing["components"]["output_7"]["platform"], "switch");
    EXPECT_EQ(removing["components"].size(), 8u + 8u + 4u);
    EXPECT_TRUE(state.RemovalPending());
    EXPECT_EQ(state.Removed().size(), 4u);

    // The same description again: the payload without them, which stays.
    const json settled = Send(d);
    ASSERT_FALSE(settled.is_null());
    for (int line = 8; line < 12; ++line)
        EXPECT_FALSE(settled["components"].contains("output_" + std::to_string(line))) << line;
    EXPECT_EQ(settled["components"].size(), 8u + 8u);
    EXPECT_FALSE(state.RemovalPending());
    EXPECT_TRUE(Send(d).is_null());

    // A new connection sends the payload again, with nothing removed twice.
    state.Forget();
    EXPECT_EQ(Send(d), settled);

    // Back as it was: the inputs and counters go, the outputs come back.
    const json back = Send(TwelveOutputs());
    EXPECT_EQ(back["components"]["input_4"], json({{"platform", "binary_sensor"}}));
    EXPECT_EQ(back["components"]["counter_4"], json({{"platform", "sensor"}}));
    EXPECT_EQ(back["components"]["output_8"]["command_topic"], "zel/testhost/1e61/output/8/set");
}

TEST_F(DiscoveryStateTest, ARemovalNotSentYetGoesOutWithTheNextPayload)
{
    ControllerDescription d = TwelveOutputs();
    Send(d);
    d.outputs.resize(4);
    // Next without Sent: the broker did not take it.
    EXPECT_FALSE(state.Next(topics, OBJECT_ID, d, "1.0").empty());
    state.Forget(); // the connection came back
    const json removing = Send(d);
    EXPECT_EQ(removing["components"]["output_11"], json({{"platform", "switch"}}));
}

TEST(DiscoveryPayloadTest, TheDeviceBlockCarriesTheUsbStringsWhenKnown)
{
    const TopicLayout topics("zel", "testhost");
    ControllerDescription d = TwelveOutputs();
    d.manufacturer = "Switchmaker https://switchmaker.example";
    d.serialNumber = "0001:0001:1e61";
    d.firmware = 4000001;
    const json seen = json::parse(DiscoveryPayload(topics, OBJECT_ID, d, "1.0"));
    EXPECT_EQ(seen["device"]["manufacturer"], "Switchmaker https://switchmaker.example");
    EXPECT_EQ(seen["device"]["serial_number"], "0001:0001:1e61");
    EXPECT_EQ(seen["device"]["identifiers"], json::array({OBJECT_ID}));
    EXPECT_EQ(seen["device"]["sw_version"], "4000001");

    // Never seen (Show = Always): nothing made up.
    const json unseen = json::parse(DiscoveryPayload(topics, OBJECT_ID, TwelveOutputs(), "1.0"));
    EXPECT_FALSE(unseen["device"].contains("manufacturer"));
    EXPECT_FALSE(unseen["device"].contains("serial_number"));
    EXPECT_FALSE(unseen["device"].contains("sw_version"));
    EXPECT_EQ(unseen["device"]["model"], "ZEL0xx");
}

} // namespace
