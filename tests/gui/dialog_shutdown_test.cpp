// The whole program in a child process: closing the main frame while options,
// hardware configuration and register dialogs are open ends the program
// cleanly (no use after free or leak under AddressSanitizer, exit as usual).
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "dev_options_dialog.h"
#include "hw_conf_dialog.h"
#include "rreg_dialog.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "program_in_child.h"
#include "startup.h"
#include "temp_folder.h"
#include "vevezuveru_gui.h"
#include "zel_sim.h"

namespace {

using childprog::Click;
using childprog::CloseMainFrameLater;
using childprog::PanelOf;
using childprog::Say;
using childprog::ScriptWhenUp;

const int kDeviceId = 0x1e61;

template <class T> std::vector<T *> TopLevels()
{
    std::vector<T *> found;
    for (wxWindow *window : wxTopLevelWindows)
        if (T *t = dynamic_cast<T *>(window))
            found.push_back(t);
    return found;
}

// Opens one options dialog, two hardware configuration dialogs and three
// register dialogs on the device, then closes the main frame after a few
// polls, as its title bar's close box does.
void OpenDialogsThenCloseTheFrame()
{
    SingleDevicePanel *panel = PanelOf(kDeviceId);
    if (!panel) {
        Say("no panel");
        return;
    }
    Click(panel->FindWindow(ID_OPTIONS));
    Click(panel->FindWindow(ID_TUNE_DEVICE));
    Click(panel->FindWindow(ID_TUNE_DEVICE));
    std::vector<HwConfDialog *> tuning = TopLevels<HwConfDialog>();
    if (tuning.size() == 2) {
        Click(tuning[0]->FindWindow(ID_HW_REGISTER_FIRST + 0));
        Click(tuning[0]->FindWindow(ID_HW_REGISTER_FIRST + 7));
        Click(tuning[1]->FindWindow(ID_HW_REGISTER_FIRST + 3));
    }
    Say("open: " + std::to_string(TopLevels<DevOptionsDialog>().size()) + " options, " +
        std::to_string(TopLevels<HwConfDialog>().size()) + " tuning, " +
        std::to_string(TopLevels<RRegDialog>().size()) + " register");

    CloseMainFrameLater(700);
}

// The child: the program on a simulated controller, with the script above.
[[noreturn]] void RunProgram(const std::string &settings)
{
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        Say("still running");
        _exit(3);
    }).detach();
    zelsim::ControllerSpec spec;
    spec.deviceId = kDeviceId;
    spec.hwConfig = 0x460000F4;
    spec.reaction[3] = 0x40AB12CD;
    zelsim::PlugController(spec);
    new ScriptWhenUp(OpenDialogsThenCloseTheFrame);
    std::string program = "zel-monitor";
    std::string path = settings;
    char *argv[] = {program.data(), path.data(), nullptr};
    const int result = RunZelMonitor(2, argv);
    Say("returned " + std::to_string(result));
    std::exit(42);
}

TEST(DialogShutdown, ClosingTheMainFrameWithDeviceDialogsOpenEndsTheProgram)
{
    TempFolder folder;
    const std::string settings = folder / "settings.rc";
    EXPECT_EXIT(RunProgram(settings), ::testing::ExitedWithCode(42),
                "open: 1 options, 2 tuning, 3 register\nclosing\nreturned 0\n$");
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // A forked child shares the test's folder; the parent runs no toolkit
    // and no thread, so forking is safe.
    GTEST_FLAG_SET(death_test_style, "fast");
    return RUN_ALL_TESTS();
}
