// The window-less view on its own, on a simulated controller: the changes it
// reports from the device's typed state around a failed 1-Wire read, for a
// line whose state cannot be told, and when the modules change.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "found_controllers.h"
#include "state_view.h"
#include "zel.h"
#include "zel_device.h"
#include "zel_sim.h"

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
    std::vector<StateChange> changes = c.Poll(); // first poll: 4 outputs and the sensor
    ASSERT_EQ(changes.size(), 5u);
    EXPECT_EQ(changes[4].what, StateChange::SENSOR);
    EXPECT_EQ(changes[4].sensor.raw, 320);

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
