// The window on emulated kernel hidraw controllers through the system's
// hidapi, with a controller whose node the user may not open: the notice bar,
// the status line and the event log say which node, why and what to do, once
// per controller, and never of another device on the shared USB ids. The
// application object and main frame run in this process, which drops root
// (as nobody the locked node is really refused) before anything else.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <wx/frame.h>
#include <wx/infobar.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "device_settings.h"
#include "hidraw_emulation.h"
#include "scrolled_device_list.h"
#include "vevezuveru_gui.h"
#include "wx_test_env.h"
#include "zel_devlist.h"

namespace {

// Before main: the toolkit and the hidraw start as the user the test runs as.
const bool droppedRoot = (zelhidraw::DropRootForPermissionTests(), true);

std::unique_ptr<zelhidraw::EmulatedHidraw> hidraw;
zelhidraw::DeviceRef locked = 0, open = 0;
// The settings file's folder, removed at the end.
struct SettingsFolder {
    std::string path;
    ~SettingsFolder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
} settingsFolder;
ZelDevList *deviceList = nullptr; // kept for the process's life, as the program keeps it

zelsim::ControllerSpec Controller(int id)
{
    zelsim::ControllerSpec spec;
    spec.deviceId = id;
    return spec;
}

wxApp *MakeProgram()
{
    char folder[] = "/tmp/zel_hidraw_notice_XXXXXX";
    if (mkdtemp(folder))
        settingsFolder.path = folder;
    const std::string settings = settingsFolder.path + "/monitor.rc";
    std::ofstream(settings) << "[Device 00a1]\n\nName = Pump house\n";
    settings_load(settings.c_str());

    hidraw.reset(new zelhidraw::EmulatedHidraw);
    locked = hidraw->PlugController(Controller(0xa1));
    open = hidraw->PlugController(Controller(0xb2));
    zelhidraw::OtherDevice stranger; // on the shared USB ids, closed too: not ours
    stranger.manufacturer = L"Other maker";
    stranger.product = L"Thermometer";
    const zelhidraw::DeviceRef strangerRef = hidraw->PlugOther(stranger);
    if (zelhidraw::PermissionTestsSkipReason().empty()) {
        hidraw->SetNodeMode(locked, 0);
        hidraw->SetNodeMode(strangerRef, 0);
    }
    deviceList = new ZelDevList;
    return new VevEzuveruGui(deviceList);
}
wxtest::AppFactory program(MakeProgram);

VevEzuveruGui &App()
{
    return *static_cast<VevEzuveruGui *>(wxTheApp);
}

std::string LogText()
{
    wxFrame *frame = App().GetEventLog()->GetFrame();
    for (wxWindow *child : frame->GetChildren())
        if (auto *text = dynamic_cast<wxTextCtrl *>(child))
            return text->GetValue().utf8_string();
    return "";
}

size_t Count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(HidrawWindowNotice, TellsWhichNodeWhyAndWhatToDoOncePerController)
{
    if (!zelhidraw::PermissionTestsSkipReason().empty())
        GTEST_SKIP() << zelhidraw::PermissionTestsSkipReason();
    // The first scan ran as the window opened.
    const std::string told =
        "Controller 00a1 on " + hidraw->NodePath(locked) + " cannot be opened: Permission denied. ";
    wxtest::Pump(100);
    EXPECT_TRUE(App().GetNoticeBar()->IsShown());
    const std::string status = App().GetStatusLine()->GetLabel().utf8_string();
    EXPECT_EQ(status.rfind(told, 0), 0u) << status;
    EXPECT_NE(status.find("udev rule"), std::string::npos) << status;
    EXPECT_EQ(Count(LogText(), told), 1u) << LogText();
    EXPECT_EQ(Count(LogText(), "cannot be opened"), 1u) << LogText(); // nothing of the stranger
    EXPECT_NE(App().GetDeviceListView()->GetCtrlset(0xb2), nullptr);

    // Rescans that find the same say nothing more.
    App().GetDeviceList()->Rescan(true);
    App().GetDeviceList()->Rescan(false);
    wxtest::Pump(100);
    EXPECT_EQ(Count(LogText(), "cannot be opened"), 1u) << LogText();

    // Another one is told, the first not again.
    const zelhidraw::DeviceRef second = hidraw->PlugController(Controller(0xc3));
    hidraw->SetNodeMode(second, 0);
    App().GetDeviceList()->Rescan(true);
    wxtest::Pump(100);
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "Controller 00c3 on " + hidraw->NodePath(second) + " cannot be opened"),
              1u)
        << log;
    EXPECT_EQ(Count(log, told), 1u) << log;
    EXPECT_TRUE(hidraw->Transcript(locked).empty()); // never opened, so never asked

    // Once the user has access and Rescan finds them, the bar goes.
    hidraw->SetNodeMode(locked, 0666);
    hidraw->SetNodeMode(second, 0666);
    App().GetDeviceList()->Rescan(true);
    wxtest::Pump(300);
    EXPECT_NE(App().GetDeviceListView()->GetCtrlset(0xa1), nullptr);
    EXPECT_FALSE(App().GetNoticeBar()->IsShown());
}

} // namespace
