// The whole program as main() runs it, each case in a child process: the
// command line, the settings file it picks, "Quit", and closing the main
// frame through its title bar while device dialogs are open. A script runs
// inside the child's event loop once the main frame is up. The built
// programs themselves answer --help and --version, refuse unknown options
// and end cleanly without a display.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "built_program.h"
#include "demo_bench.h"
#include "polling_timer.h"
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

std::vector<std::string> FilesIn(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

int LineCount(const std::string &text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Answers every text prompt with one text.
class AnswerPrompts : public wxModalDialogHook {
public:
    explicit AnswerPrompts(const char *text) : text(text) { Register(); }
    int Enter(wxDialog *dialog) override {
        if (auto *entry = dynamic_cast<wxTextEntryDialog *>(dialog)) {
            entry->SetValue(text);
            return wxID_OK;
        }
        return wxID_OK;
    }
    void Exit(wxDialog *) override {}

private:
    const char *text;
};

void LogAssert(const wxString &file, int line, const wxString &, const wxString &cond, const wxString &) {
    Say("toolkit assertion at " + file.ToStdString() + ":" + std::to_string(line) + ": " + cond.ToStdString());
}

// Runs the program with these arguments and the script; a child that is
// still running after `seconds` ends itself with status 3.
[[noreturn]] void RunProgram(std::vector<std::string> args, std::function<void()> script, int seconds = 30) {
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        Say("still running");
        _exit(3);
    }).detach();
    wxSetAssertHandler(LogAssert);
    new ScriptWhenUp(std::move(script));
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int result = RunZelMonitor(static_cast<int>(args.size()), argv.data());
    Say("the program returned " + std::to_string(result) +
        (zelPollingTimer && !zelPollingTimer->IsRunning() ? ", timer stopped" : ", timer running"));
    std::exit(42);
}

} // namespace

TEST(StartUp, FirstArgumentIsTheSettingsFileAndNoArgumentReachesTheToolkit) {
    TempFolder folder;
    const std::string path = folder / "mine.rc";
    std::ofstream(path) << "[Device 7775]\n\nShow = Always\n\n";

    EXPECT_EXIT(RunProgram({"zel-monitor", path, "ignored", "also ignored"},
                           [] {
                               Say("toolkit argc " + std::to_string(wxTheApp->argc));
                               Say("timer every " + std::to_string(zelPollingTimer->GetInterval()) + " ms" +
                                   (zelPollingTimer->IsRunning() && !zelPollingTimer->IsOneShot()
                                        ? ", repeating"
                                        : ", not repeating"));
                               if (PanelOf(0x7775))
                                   Say("panel 7775 shown");
                               // "Add device", then "Quit" with a modeless dialog open.
                               AnswerPrompts answer("abcd");
                               Click(zelApplication->GetMainFrame()->FindWindow(wxID_ADD));
                               if (PanelOf(0xabcd))
                                   Say("panel abcd added");
                               (new wxDialog(nullptr, wxID_ANY, "a device dialog"))->Show();
                               Say("quitting");
                               Click(zelApplication->GetMainFrame()->FindWindow(wxID_EXIT));
                               Say("still here after Quit");
                           }),
                ::testing::ExitedWithCode(0),
                "toolkit argc 1\ntimer every 200 ms, repeating\npanel 7775 shown\npanel abcd added\nquitting\n$");
    // "Add device" saved its device; nothing more is saved at exit.
    EXPECT_EQ(ReadFile(path), "[Device 7775]\n\nShow = Always\n\n\n[Device abcd]\n\nShow = Always\n\n\n");
}

TEST(StartUp, WithoutArgumentsTheSettingsFileIsInTheWorkingDirectory) {
    TempFolder folder;
    std::ofstream(folder / "vevezuveru.rc") << "[Device 5151]\n\nShow = Always\n\n";
    EXPECT_EXIT(
        {
            if (chdir(folder.Path().c_str()) != 0)
                std::exit(4);
            RunProgram({"zel-monitor"}, [] {
                if (PanelOf(0x5151))
                    Say("panel 5151 shown");
                Click(zelApplication->GetMainFrame()->FindWindow(wxID_EXIT));
            });
        },
        ::testing::ExitedWithCode(0), "panel 5151 shown");
}

TEST(StartUp, ClosingTheFrameClosesTheDeviceDialogsAndEndsTheProgram) {
    TempFolder folder;
    const std::string path = folder / "close.rc";
    EXPECT_EXIT(
        {
            zelsim::ControllerSpec spec;
            spec.deviceId = 0x1e61;
            spec.version = 3100000;
            spec.hwConfig = 0x460000F4;
            zelsim::PlugController(spec);
            RunProgram({"zel-monitor", path}, [] {
                SingleDevicePanel *panel = PanelOf(0x1e61);
                if (!panel) {
                    Say("no panel");
                    return;
                }
                Click(panel->FindWindow(ID_OPTIONS));
                Click(panel->FindWindow(ID_TUNE_DEVICE));
                (new wxDialog(nullptr, wxID_ANY, "another modeless dialog"))->Show();
                Say("windows open: " + std::to_string(wxTopLevelWindows.size()));
                CloseMainFrameLater(700);
            });
        },
        // the main frame, its event log (hidden) and the three dialogs
        ::testing::ExitedWithCode(42),
        "windows open: 5\nclosing\nthe program returned 0, timer stopped\n$");
}

TEST(StartUp, DemoQuitsCleanlyWhileItsBenchIsChangingInputs) {
    TempFolder folder;
    const std::string path = folder / "demo.rc";
    EXPECT_EXIT(
        {
            zeldemo::StartDemoBench();
            RunProgram({"zel-monitor-demo", path}, [] {
                static wxTimer later;
                later.Bind(wxEVT_TIMER, [](wxTimerEvent &) {
                    Say("panels: " + std::to_string(zelApplication->GetDeviceListView()->GetChildren().size()));
                    Click(zelApplication->GetMainFrame()->FindWindow(wxID_EXIT));
                });
                later.StartOnce(1500);
            });
        },
        ::testing::ExitedWithCode(0), "panels: 3\n$");
}

TEST(StartUp, ASettingsFileWhoseNameStartsWithADashFollowsTheDoubleDash) {
    TempFolder folder;
    std::ofstream(folder / "-odd.rc") << "[Device 6262]\n\nShow = Always\n\n";
    EXPECT_EXIT(
        {
            if (chdir(folder.Path().c_str()) != 0)
                std::exit(4);
            RunProgram({"zel-monitor", "--", "-odd.rc", "-ignored-too"}, [] {
                if (PanelOf(0x6262))
                    Say("panel 6262 shown");
                Click(zelApplication->GetMainFrame()->FindWindow(wxID_EXIT));
            });
        },
        ::testing::ExitedWithCode(0), "panel 6262 shown");
}

// The built programs, started as a user would.
struct BuiltProgram {
    const char *path;
    const char *name;
};
const BuiltProgram kPrograms[] = {{ZEL_MONITOR_BINARY, "zel-monitor"}, {ZEL_MONITOR_DEMO_BINARY, "zel-monitor-demo"}};

const std::vector<std::string> kDisplayVariables = {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"};

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplayAndWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        const char *expected; // start of the standard output
    };
    const Case cases[] = {
        {{"--help"}, "usage"},         {{"-h"}, "usage"},
        {{"mine.rc", "--help"}, "usage"}, {{"--version"}, "version"},
        {{"-V"}, "version"},           {{"mine.rc", "--version", "more"}, "version"},
    };
    for (const BuiltProgram &program : kPrograms)
        for (const Case &c : cases) {
            TempFolder folder;
            builtprog::Run run;
            run.program = program.path;
            run.args = c.args;
            run.folder = folder.Path();
            run.unset = kDisplayVariables;
            const builtprog::Outcome outcome = builtprog::Start(run);
            SCOPED_TRACE(std::string(program.name) + " " + c.args.front());
            EXPECT_EQ(outcome.exitStatus, 0);
            EXPECT_EQ(outcome.err, "");
            if (std::string(c.expected) == "usage") {
                EXPECT_NE(outcome.out.find(std::string("Usage: ") + program.name + " [OPTIONS] [settings-file]"),
                          std::string::npos)
                    << outcome.out;
                EXPECT_NE(outcome.out.find("vevezuveru.rc"), std::string::npos) << outcome.out;
            } else {
                EXPECT_EQ(outcome.out, std::string(program.name) + " " ZEL_MONITOR_VERSION "\n");
            }
            // Neither "--help" nor "mine.rc" became a settings file.
            EXPECT_TRUE(FilesIn(folder.Path()).empty());
        }
}

TEST(CommandLine, ArgumentsThatLookLikeUnknownOptionsAreRefusedWithTheUsage) {
    const std::vector<std::string> cases[] = {
        {"--bogus"}, {"-x"}, {"mine.rc", "--bogus"}, {"mine.rc", "ignored", "-q"}, {"-"}, {"-5"}, {"--settings=mine.rc"},
    };
    for (const BuiltProgram &program : kPrograms)
        for (const std::vector<std::string> &args : cases) {
            TempFolder folder;
            builtprog::Run run;
            run.program = program.path;
            run.args = args;
            run.folder = folder.Path();
            const builtprog::Outcome outcome = builtprog::Start(run);
            SCOPED_TRACE(std::string(program.name) + " " + args.back());
            EXPECT_EQ(outcome.exitStatus, 2);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err.rfind(std::string(program.name) + ": ", 0), 0u) << outcome.err;
            EXPECT_NE(outcome.err.find("Usage: "), std::string::npos) << outcome.err;
            EXPECT_TRUE(FilesIn(folder.Path()).empty());
        }
}

TEST(NoDisplay, BothProgramsSayItInOneLineAndEndWithStatusOne) {
    // No display named at all, and one named that nobody serves.
    const bool unservedIsFree = access("/tmp/.X11-unix/X59999", F_OK) != 0;
    for (const BuiltProgram &program : kPrograms)
        for (const bool named : {false, true}) {
            if (named && !unservedIsFree)
                continue;
            TempFolder folder;
            builtprog::Run run;
            run.program = program.path;
            run.args = {"mine.rc"};
            run.folder = folder.Path();
            run.unset = kDisplayVariables;
            if (named)
                run.set = {{"DISPLAY", ":59999"}};
            const builtprog::Outcome outcome = builtprog::Start(run);
            SCOPED_TRACE(std::string(program.name) + (named ? " with DISPLAY=:59999" : " without DISPLAY"));
            EXPECT_EQ(outcome.exitStatus, 1);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err.rfind(std::string(program.name) + ": no display: ", 0), 0u) << outcome.err;
            EXPECT_EQ(LineCount(outcome.err), 1) << outcome.err;
            EXPECT_TRUE(FilesIn(folder.Path()).empty());
        }
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A forked child shares the test's folder; the parent runs no toolkit
    // and no thread, so forking is safe.
    GTEST_FLAG_SET(death_test_style, "fast");
    return RUN_ALL_TESTS();
}
