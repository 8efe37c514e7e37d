// Shared pieces of the model tests: a view that records every call it gets,
// a view collection of such views, the settings file of the test binary and
// helpers that open simulated controllers.
#ifndef ZEL_TESTS_MODEL_TEST_SUPPORT_H
#define ZEL_TESTS_MODEL_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "zel_device.h"
#include "zel_interfaces.h"
#include "zel_sim.h"

// Records each notification as one short line of text ("out 4 1",
// "in 0 0", "cnt 5 7", "text ...", "title", "build").
class RecordingView : public ZelCtrlsetInterface {
public:
    RecordingView(ZelCtrlsetCollection *collection, int deviceId)
        : ZelCtrlsetInterface(collection, deviceId)
    {
    }

    void ShowInput(int index, bool on) override;
    void ShowOutput(int line, bool on) override;
    void ShowCounter(int index, int value) override;
    void ShowText(const char *text) override;
    void UpdateTitle() override { calls.push_back("title"); }
    void BuildControls() override { calls.push_back("build"); }

    ZelDeviceInterface *Device() const { return device; }
    // The recorded calls, emptied.
    std::vector<std::string> Take();
    // Only the line and counter notifications (no text or title), emptied.
    std::vector<std::string> TakeLines();

    std::vector<std::string> calls;
};

class RecordingCollection : public ZelCtrlsetCollection {
public:
    explicit RecordingCollection(ZelDeviceCollection *devices) : ZelCtrlsetCollection(devices) {}

    // The listed view for the id, or a new one appended to the list.
    ZelCtrlsetInterface *GetCtrlset(int deviceId) override;

    RecordingView *Find(int deviceId) const;
    int Count() const;
    int created = 0;

    void TellBackgroundEvent(const std::string &text) override { events.push_back(text); }
    std::vector<std::string> events;
};

// The settings file loaded once for the whole test binary.
const std::string &TestSettingsPath();
std::string ReadFile(const std::string &path);

// Sets every always-shown id back to the default policy, so that an earlier
// test's "Always" does not add views to a later test's rescans.
void ResetAlwaysShown();

// A device id not used by any earlier test of this binary, so settings
// written by one test never reach another.
int FreshId();

// A controller spec with the given id, firmware and hardware configuration.
zelsim::ControllerSpec Spec(int id, int32_t version = 4000001, uint32_t hwConfig = 0x00C80000);

// Opens the plugged controller with that id through discovery and wraps its
// handle in a device. Null when discovery does not find it.
ZelDevice *OpenDevice(int id);

// Attaches device and view to each other as a rescan does (without the title).
void Attach(ZelDevice *device, ZelCtrlsetInterface *view);

// Report ids of the transfers the program made to the controller.
std::vector<int> ReadReportIds(zelsim::DeviceRef dev);

// How many times the program read the report with that id.
int ReadsOf(zelsim::DeviceRef dev, int reportId);

// The ids of the devices in a collection, front to back.
std::vector<int> DeviceIds(const ZelDeviceCollection &devices);

#endif
