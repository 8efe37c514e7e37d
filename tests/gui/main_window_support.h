// Helpers shared by the main-window tests: a settings file per test binary,
// a recording stand-in for a device, and ways to read and drive panels.
#ifndef ZEL_TESTS_GUI_MAIN_WINDOW_SUPPORT_H
#define ZEL_TESTS_GUI_MAIN_WINDOW_SUPPORT_H

#include <string>
#include <utility>
#include <vector>

#include "zel_interfaces.h"

class ScrolledDeviceList;
class SingleDevicePanel;
class wxGridBagSizer;
class wxToggleButton;
class wxWindow;

namespace guitest {

// Loads the settings once per process from a fresh file in a temporary
// folder (holding `initialContent`); later calls return the same path.
const std::string &LoadTestSettings(const std::string &initialContent = "");
std::string ReadFile(const std::string &path);
// The text of one "Device" section of a settings file, up to the next header.
std::string DeviceSection(const std::string &fileText, int deviceId);

// A device that records what the panel asks of it.
class FakeDevice : public ZelDeviceInterface {
public:
    void Poll() override {}
    bool SetOutput(int line, bool on) override
    {
        lastFailure = refuse;
        if (!refuse.empty())
            return false;
        outputs.emplace_back(line, on);
        return true;
    }
    int ReadCounters() override
    {
        lastFailure = refuse;
        return refuse.empty() ? ++counterReads : -1;
    }
    bool IsConnected() override { return true; }
    bool ReadConfig(uint32_t *, uint32_t *, uint32_t *) override { return false; }
    bool SetUserConfig(uint32_t) override { return false; }
    bool SetHardwareConfig(uint32_t) override { return false; }
    bool SetReactionRegister(int, uint32_t) override { return false; }
    bool SaveToEeprom() override { return false; }
    bool RestoreFromEeprom() override { return false; }
    bool RestoreFactoryDefaults() override { return false; }
    bool SetId(int) override { return false; }

    ZelCtrlsetInterface *View() const { return ctrlset; }

    std::vector<std::pair<int, bool>> outputs;
    int counterReads = 0;
    std::string refuse; // when set, commands fail with this reason
};

// Links a device to a view the way a rescan does.
void Link(ZelCtrlsetInterface *view, ZelDeviceInterface *device);

SingleDevicePanel *PanelOf(ScrolledDeviceList *list, int deviceId);
std::vector<int> PanelIds(ScrolledDeviceList *list);
std::wstring Title(SingleDevicePanel *panel);
std::string TitleUtf8(SingleDevicePanel *panel);
wxGridBagSizer *LineGrid(SingleDevicePanel *panel);
// What stands in a cell of the line grid: a label, "gauge", "toggle:<line>",
// "button:<label>", or "" for an empty cell.
std::string Cell(SingleDevicePanel *panel, int row, int column);
// Everything the line controls show, for "nothing changed" checks.
std::string Snapshot(SingleDevicePanel *panel);
std::string StatusText(SingleDevicePanel *panel);

// Sends a button click as the toolkit does.
void Click(wxWindow *button);
// Sends a toggle button's click with the given state. The button's look is
// left as it is, as if the click's own redraw had not happened yet.
void SendToggle(wxToggleButton *button, bool pressed);

} // namespace guitest

#endif
