// The window-less view on its own, on a simulated controller: the changes it
// reports from the device's typed state around a failed 1-Wire read, for a
// line whose state cannot be told, when the modules change, after the
// controller is attached again, and when the settings rename it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device_settings.h"
#include "found_controllers.h"
#include "settings_text.h"
#include "state_view.h"
#include "zel.h"
#include "zel_device.h"
#include "zel_sim.h"
#include "zel_vocabulary.h"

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

// One simulated controller opened as the window-less programs open it.
struct Opened {
    NoDevices devices;
    Recorder recorder;
    StateViews views{&devices, &recorder};
    std::unique_ptr<ZelDevice> device;
    StateView *view = nullptr;
    zelsim::DeviceRef ref = 0;

    explicit Opened(const zelsim::ControllerSpec &spec)
    {
        zelsim::Reset();
        ref = zelsim::PlugController(spec);
        std::vector<FoundController> found = FindControllers();
        EXPECT_EQ(found.size(), 1u);
        FoundController &c = found.at(0);
        device.reset(new ZelDevice(c.id, c.handle.release(), c.hwConfig));
        device->SetOrigin(c.path, c.serial, c.manufacturer);
        view = views.ViewFor(c.id, c.path);
        view->Attach(device.get());
    }
    ~Opened()
    {
        device.reset();
        zelsim::Reset();
    }
    std::vector<StateChange> Poll()
    {
        recorder.changes.clear();
        device->Poll();
        return recorder.changes;
    }
};

zelsim::ControllerSpec WithSensor(uint32_t hwConfig, int32_t version)
{
    zelsim::ControllerSpec spec;
    spec.hwConfig = hwConfig;
    spec.version = version;
    spec.sensors.push_back(zelsim::MakeDemoSensor(1, 320));
    return spec;
}

} // namespace

TEST(StateView, SensorsStayKnownAcrossAFailedReadAndTheErrorClears)
{
    Opened c(WithSensor(0x46000000, 4000001));
    ASSERT_EQ(c.recorder.changes.size(), 1u);
    EXPECT_EQ(c.recorder.changes[0].what, StateChange::CONNECTED);
    std::vector<StateChange> changes = c.Poll(); // first poll: read, 4 outputs and the sensor
    ASSERT_EQ(changes.size(), 6u);
    EXPECT_EQ(changes[0].what, StateChange::POLLED);
    EXPECT_EQ(changes[5].what, StateChange::SENSOR);
    EXPECT_EQ(changes[5].sensor.raw, 320);

    zelsim::Fault fault;
    fault.reportId = ZEL_REPORT_EXTRA;
    zelsim::InjectFault(c.ref, fault);
    changes = c.Poll();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].what, StateChange::ERROR);
    EXPECT_EQ(changes[0].text, "Error getting extra state");

    changes = c.Poll(); // the same reading again: only the error clears
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].what, StateChange::ERROR);
    EXPECT_EQ(changes[0].text, "");
}

TEST(StateView, ALineWhoseStateTheFirmwareDoesNotTellIsReportedUnknown)
{
    // Input module in slot 0, output module in slot 1, newer firmware: both
    // slots' states share bits 8-11.
    Opened c(WithSensor(0x460000F4, 4000001));
    zelsim::SetInput(c.ref, 1, true);
    for (const StateChange &change : c.Poll()) {
        if (change.what != StateChange::INPUT && change.what != StateChange::OUTPUT)
            continue;
        const LineState expected = change.line < 4 ? LineState::OFF : LineState::UNKNOWN;
        EXPECT_EQ(change.state, expected) << change.line;
        EXPECT_EQ(change.what == StateChange::INPUT, change.line >= 4 && change.line < 8)
            << change.line;
    }
    EXPECT_EQ(c.view->State().lines[5], LineState::UNKNOWN);
    EXPECT_EQ(c.view->State().counters[1], 1); // counters are told whatever the firmware
}

TEST(StateView, AModuleChangeSeenAtAPollIsReportedWithTheNewLines)
{
    Opened c(WithSensor(0x46000000, 4000001));
    c.Poll();
    ASSERT_EQ(c.view->State().Kind(8), LineKind::NONE);
    // Another program plugs in an output module in slot 1 (as `zelctl config`).
    zel_handle *other = nullptr;
    {
        std::vector<FoundController> found = FindControllers();
        ASSERT_EQ(found.size(), 1u);
        other = found[0].handle.release();
    }
    ASSERT_EQ(zel_set_hw_config(other, 0x460000F0), 0);
    zel_close(other);
    std::vector<StateChange> changes;
    for (int poll = 0; poll < ZelDevice::INFO_EVERY_POLLS && changes.empty(); ++poll)
        changes = c.Poll();
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes[0].what, StateChange::MODULES);
    int outputs = 0;
    for (const StateChange &change : changes)
        outputs += change.what == StateChange::OUTPUT && change.line >= 8;
    EXPECT_EQ(outputs, 4);
    EXPECT_EQ(c.view->State().Kind(8), LineKind::OUTPUT);
}

// The fault behind a page that stayed "unknown" after a replug: the first
// poll of a new connection read what the last one before the unplug had
// read, so no change was reported and a listener that waits for a read
// controller never heard it was read.
TEST(StateView, TheFirstPollAfterAnAttachIsReportedWhateverItReads)
{
    Opened c(WithSensor(0x46000000, 4000001));
    c.Poll();
    for (int round = 0; round < 3; ++round) {
        c.view->Attach(c.device.get()); // the controller is back, as it was
        std::vector<StateChange> changes = c.Poll();
        ASSERT_EQ(changes.size(), 1u) << round;
        EXPECT_EQ(changes[0].what, StateChange::POLLED);
        EXPECT_TRUE(c.view->HasPolled());
        EXPECT_TRUE(c.Poll().empty()) << "told once per connection";
    }
}

// Names travel in the typed state: a poll brings the names the settings
// give now, and a view without a poll to wait for takes them on request.
TEST(StateView, ARenameInTheSettingsIsReportedOnceWithTheNewNames)
{
    // The settings load once per process.
    if (!settings_file_path()) {
        ASSERT_TRUE(LoadSettingsText("[Device 7777]\nName = Elsewhere\n"));
    }
    Opened c(WithSensor(0x46000000, 4000001));
    c.Poll();
    const std::string rom = c.view->State().sensors.at(0).rom;
    EXPECT_EQ(c.view->State().name, "Device #" + ZelIdText(static_cast<uint32_t>(c.view->GetId())))
        << "the settings' default";
    EXPECT_EQ(c.view->State().sensors[0].DisplayName(), rom) << "an unnamed sensor";

    device_settings *settings = device_settings_get(c.view->GetId());
    device_settings_set_line_name(settings, 2, "Heater");
    device_settings_set_sensor_name(settings, rom.c_str(), "Flow");
    std::vector<StateChange> changes = c.Poll();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].what, StateChange::NAMES);
    EXPECT_EQ(c.view->State().lineNames[2], "Heater");
    EXPECT_EQ(c.view->State().sensors[0].DisplayName(), "Flow");

    device_settings_set_name(settings, "Boiler room");
    c.recorder.changes.clear();
    c.view->RefreshNames();
    ASSERT_EQ(c.recorder.changes.size(), 1u);
    EXPECT_EQ(c.recorder.changes[0].what, StateChange::NAMES);
    EXPECT_EQ(c.view->State().name, "Boiler room");
    EXPECT_TRUE(c.Poll().empty()) << "the same names are no news";
    device_settings_set_name(settings, "");
    device_settings_set_line_name(settings, 2, "");
    device_settings_set_sensor_name(settings, rom.c_str(), "");
}
