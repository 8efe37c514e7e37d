// The window-less view on its own: the sensor text read back exactly as the
// device writes it, and the changes a view reports around a failed 1-Wire read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensor_text.h"
#include "state_view.h"
#include "zel_device.h"

TEST(SensorText, ReadsBackWhatTheDeviceWrites)
{
    const unsigned char rom[8] = {0x28, 1, 2, 3, 4, 5, 6, 0xAA};
    for (int raw : {0, 344, -88, -32768, 32767, -1, 2047 * 16}) {
        char text[128] = "";
        ZelDevice::AppendSensorText(text, sizeof text, rom, raw);
        std::vector<SensorEntry> sensors;
        ASSERT_TRUE(ParseSensorText(text, sensors)) << text;
        ASSERT_EQ(sensors.size(), 1u);
        EXPECT_EQ(sensors[0].rom, "aa06050403020128");
        if (raw == -32768) {
            EXPECT_EQ(sensors[0].kind, SensorEntry::NoTemperature);
        } else if (raw == 32767) {
            EXPECT_EQ(sensors[0].kind, SensorEntry::CrcError);
        } else {
            EXPECT_EQ(sensors[0].kind, SensorEntry::Temperature);
            EXPECT_EQ(sensors[0].raw, raw) << text;
        }
    }
    std::vector<SensorEntry> sensors;
    EXPECT_TRUE(ParseSensorText("", sensors));
    EXPECT_TRUE(sensors.empty());
    for (const char *bad : {"Error getting extra state", "1w: 12\n", "1w: 0123456789abcdefX"})
        EXPECT_FALSE(ParseSensorText(bad, sensors)) << bad;
}

TEST(SensorText, SeveralEntriesAndMalformedOnes)
{
    std::vector<SensorEntry> sensors;
    ASSERT_TRUE(ParseSensorText("1w: 0000000000001028    temp: (0x0158) +21.5000 C\n"
                                "1w: 0000000000002228\n"
                                "1w: 0000000000003328    temperature: CRC error\n"
                                "1w: 28ff000000004428    temp: (0xfff8) -0.5000 C\n",
                                sensors));
    ASSERT_EQ(sensors.size(), 4u);
    EXPECT_EQ(sensors[0].rom, "0000000000001028");
    EXPECT_EQ(sensors[0].kind, SensorEntry::Temperature);
    EXPECT_EQ(sensors[0].raw, 344);
    EXPECT_EQ(sensors[1].kind, SensorEntry::NoTemperature);
    EXPECT_EQ(sensors[2].kind, SensorEntry::CrcError);
    EXPECT_EQ(sensors[3].rom, "28ff000000004428");
    EXPECT_EQ(sensors[3].raw, -8);

    ASSERT_TRUE(ParseSensorText("", sensors));
    EXPECT_TRUE(sensors.empty());
    for (const char *text : {"Error getting extra state", "Extra state version unknown",
                             "1w: 0000000000001028", "1w: 00000000000010\n", "1w: 0000000000001028 junk\n",
                             "1w: 0000000000001028    temp: (0x01) +0.0625 C\n"})
        EXPECT_FALSE(ParseSensorText(text, sensors)) << text;
}

namespace {

class NoDevices : public ZelDeviceCollection {
public:
    void Rescan(bool) override {}
    void Tick() override {}
    ZelDeviceInterface *FindDevice(int) override { return nullptr; }
};

class Recorder : public StateListener {
public:
    void OnStateChange(const StateView &, const StateChange &change) override
    {
        changes.push_back(change);
    }
    std::vector<StateChange> changes;
};

// A device that answers nothing; the test plays its polls.
class SilentDevice : public ZelDeviceInterface {
public:
    void Poll() override {}
    bool SetOutput(int, bool) override { return false; }
    int ReadCounters() override { return 0; }
    bool IsConnected() override { return true; }
    bool ReadConfig(uint32_t *, uint32_t *, uint32_t *) override { return false; }
    bool SetUserConfig(uint32_t) override { return false; }
    bool SetHardwareConfig(uint32_t) override { return false; }
    bool SetReactionRegister(int, uint32_t) override { return false; }
    bool SaveToEeprom() override { return false; }
    bool RestoreFromEeprom() override { return false; }
    bool RestoreFactoryDefaults() override { return false; }
    bool SetId(int) override { return false; }
};

} // namespace

TEST(StateView, SensorsStayKnownAcrossAFailedReadAndTheErrorClears)
{
    NoDevices devices;
    Recorder recorder;
    StateViews views(&devices, &recorder);
    SilentDevice device;
    StateView *view = views.ViewFor(0x1e61, "p");
    view->Attach(&device, 0, "p");
    const unsigned char rom[8] = {0x28, 1};
    char text[64] = "";
    ZelDevice::AppendSensorText(text, sizeof text, rom, 320);
    view->ShowText(text); // first poll: 4 outputs and the sensor
    ASSERT_EQ(recorder.changes.size(), 6u);
    EXPECT_EQ(recorder.changes[0].what, StateChange::CONNECTED);
    EXPECT_EQ(recorder.changes[5].what, StateChange::SENSOR);
    recorder.changes.clear();

    view->ShowText("Error getting extra state");
    ASSERT_EQ(recorder.changes.size(), 1u);
    EXPECT_EQ(recorder.changes[0].what, StateChange::ERROR);
    EXPECT_EQ(recorder.changes[0].text, "Error getting extra state");
    recorder.changes.clear();

    view->ShowText(text); // the same reading again: only the error clears
    ASSERT_EQ(recorder.changes.size(), 1u);
    EXPECT_EQ(recorder.changes[0].what, StateChange::ERROR);
    EXPECT_EQ(recorder.changes[0].text, "");
}
