// The whole program as main() runs it, each case in a child process: the
// command line, the settings file it picks, "Quit", and closing the main
// frame through its title bar while device dialogs are open. A script runs
// inside the child's event loop once the main frame is up. The built
// programs themselves answer --help and --version, refuse unknown options
// and end cleanly without a display.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/infobar.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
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

#include "about_dialog.h"
#include "built_program.h"
#include "demo_controllers.h"
#include "history_recording.h"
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

// Names come in whatever order readdir yields them, so a caller that relies on positions sorts
// them first. A folder that can't be opened gives an empty list, just as an empty folder does.
std::vector<std::string> FilesIn(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// Counts newline characters, not pieces of text: "a\nb\n" gives 2, while a last line without its
// newline is not counted.
int LineCount(const std::string &text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A file that doesn't exist reads as an empty string, so comparing the result with "" also holds
// when the file was never made.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Answers every text prompt with one text.
class AnswerPrompts : public wxModalDialogHook {
public:
    // Register() puts the hook in force for the lifetime of the object, so a script keeps it as a
    // local variable around the clicks that open prompts. Only the pointer is stored, so the text
    // has to outlive the hook; string literals do.
    explicit AnswerPrompts(const char *text) : text(text) { Register(); }
    int Enter(wxDialog *dialog) override
    {
        // Any result other than wxID_NONE makes ShowModal() return it at once without showing the
        // dialog. The value is set first because the caller reads it from the dialog as soon as it
        // sees wxID_OK.
        if (auto *entry = dynamic_cast<wxTextEntryDialog *>(dialog)) {
            entry->SetValue(text);
            return wxID_OK;
        }
        // Other modal dialogs are accepted too, since nobody is there to answer them and the child
        // would wait until its time limit.
        return wxID_OK;
    }
    void Exit(wxDialog *) override {}

private:
    const char *text;
};

// Today's date in UTC, as the log files name it.
std::string UtcDay()
{
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char text[16];
    // The text takes ten characters and the terminating null, which fits the 16 bytes, for example
    // "2001-02-03".
    strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

// A controller with an input module, an output module and two sensors, and
// one without modules or sensors.
void PlugTwoControllers()
{
    zelsim::ControllerSpec boiler;
    // The id turns up in hexadecimal elsewhere: 1e61 in the settings section, in the log file's
    // name and in the lookups of panel and history.
    boiler.deviceId = 0x1e61;
    boiler.version = 3100000;
    boiler.hwConfig = 0x460000F4;
    boiler.extraLayout = 1;
    // The second argument is in sixteenths: 0x0191 is 401, and 401 / 16 = 25.0625; -162 / 16 =
    // -10.125. The first argument shows up as the second byte of the sensor's id, 9e03... and
    // 9e07... in the log test.
    boiler.sensors = {zelsim::MakeDemoSensor(0x03, 0x0191), zelsim::MakeDemoSensor(0x07, -162)};
    zelsim::PlugController(boiler);
    zelsim::ControllerSpec garage;
    garage.deviceId = 0x0a2f;
    garage.version = 3000123;
    garage.hwConfig = 0x46000000;
    zelsim::PlugController(garage);
}

// Runs `check` after the program has polled for `ms`, then quits.
void QuitLater(int ms, std::function<void()> check = nullptr)
{
    // Timer and callback are static because this function returns to the event loop long before
    // the timer fires; as locals they would be gone by then.
    static wxTimer later;
    static std::function<void()> atTheEnd;
    atTheEnd = std::move(check);
    later.Bind(wxEVT_TIMER, [](wxTimerEvent &) {
        // The check is optional: a default nullptr makes an empty std::function, and calling that
        // would throw.
        if (atTheEnd)
            atTheEnd();
        // "Quit" ends the child with status 0 from within this click, so the check has to run
        // before it.
        Click(zelApplication->GetMainFrame()->FindWindow(wxID_EXIT));
    });
    later.StartOnce(ms);
}

// Takes the place of the toolkit's own assertion handler, which may open a dialog and hold up the
// child. The message lands on stderr instead, where it breaks those patterns that expect adjoining
// lines or the end of the output.
void LogAssert(const wxString &file, int line, const wxString &, const wxString &cond,
               const wxString &)
{
    Say("toolkit assertion at " + file.ToStdString() + ":" + std::to_string(line) + ": " +
        cond.ToStdString());
}

// Runs the program with these arguments and the script; a child that is
// still running after `seconds` ends itself with status 3.
[[noreturn]] void RunProgram(std::vector<std::string> args, std::function<void()> script,
                             int seconds = 30)
{
    // The watchdog is a detached thread because the main thread may be stuck inside the event
    // loop. It uses _exit, which runs no exit handlers or static destructors under the feet of the
    // main thread. No case expects status 3, so a hang shows up as a failure.
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        Say("still running");
        _exit(3);
    }).detach();
    wxSetAssertHandler(LogAssert);
    // The filter registers itself when constructed and has to be there for as long as events are
    // handled, so it lives on the heap until the process ends.
    new ScriptWhenUp(std::move(script));
    // The pointers refer to the strings in args, which is taken by value and stays unchanged while
    // the program runs. As with a real main(), the characters are writable and a null pointer
    // follows the last argument; argc doesn't count that null.
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Control comes back here when the main frame is closed, but not after "Quit", which exits
    // with status 0 inside the script. The expected status therefore tells which way the program
    // ended.
    int result = RunZelMonitor(static_cast<int>(args.size()), argv.data());
    Say("the program returned " + std::to_string(result) +
        (zelPollingTimer && !zelPollingTimer->IsRunning() ? ", timer stopped" : ", timer running"));
    // 42 is this harness's own mark for "RunZelMonitor returned"; its actual result stands in the
    // line printed just before.
    std::exit(42);
}

} // namespace

TEST(StartUp, FirstArgumentIsTheSettingsFileAndNoArgumentReachesTheToolkit)
{
    TempFolder folder;
    const std::string path = folder / "mine.rc";
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the child starts.
    std::ofstream(path) << "[Device 7775]\n\nShow = Always\n\n";

    // The child is a forked copy: what the script changes in memory stays there, and only the exit
    // status, stderr and files get back to the test. The pattern ends with $ right after
    // "quitting", so a "still here after Quit" would fail it.
    EXPECT_EXIT(RunProgram({"zel-monitor", path, "ignored", "also ignored"},
                           [] {
                               // An argc of 1 means that the toolkit saw the program name alone,
                               // although four arguments were given.
                               Say("toolkit argc " + std::to_string(wxTheApp->argc));
                               Say("timer every " + std::to_string(zelPollingTimer->GetInterval()) +
                                   " ms" +
                                   (zelPollingTimer->IsRunning() && !zelPollingTimer->IsOneShot()
                                        ? ", repeating"
                                        : ", not repeating"));
                               if (PanelOf(0x7775))
                                   Say("panel 7775 shown");
                               // "Add device", then "Quit" with a modeless dialog open.
                               AnswerPrompts answer("abcd");
                               // The click runs its handler before it returns, and the prompt is
                               // answered by the hook with "abcd", which is read as hexadecimal.
                               // The panel can therefore be looked up in the very next statement.
                               Click(zelApplication->GetMainFrame()->FindWindow(wxID_ADD));
                               if (PanelOf(0xabcd))
                                   Say("panel abcd added");
                               (new wxDialog(nullptr, wxID_ANY, "a device dialog"))->Show();
                               Say("quitting");
                               Click(zelApplication->GetMainFrame()->FindWindow(wxID_EXIT));
                               Say("still here after Quit");
                           }),
                ::testing::ExitedWithCode(0),
                "toolkit argc 1\ntimer every 200 ms, repeating\npanel 7775 shown\npanel abcd "
                "added\nquitting\n$");
    // "Add device" saved its device; nothing more is saved at exit.
    EXPECT_EQ(ReadFile(path),
              "[Device 7775]\n\nShow = Always\n\n\n[Device abcd]\n\nShow = Always\n\n\n");
}

TEST(StartUp, WithoutArgumentsTheSettingsFileIsInTheWorkingDirectory)
{
    TempFolder folder;
    std::ofstream(folder / "vevezuveru.rc") << "[Device 5151]\n\nShow = Always\n\n";
    // The folder is changed inside the child, so the test process keeps its own working directory
    // for the cases that follow. Status 4 marks a failed chdir apart from the program's own
    // results.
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

namespace {

// Which settings file the window takes, by the rule every program follows,
// and what it says of it: About and the event log name the file; a file
// named on the command line that is missing, a folder or stops at a
// mistake is told in the bar above the panels, and the window goes on.
struct settings_file_case {
    const char *what;
    const char *named;  // the argument, or "" for none
    // Entries are split at each ';' and then at their first '=', so a file's text may contain '='
    // but no ';'.
    const char *files;  // "place=text;..." with place "cwd", "xdg" or a name; "dir:" a folder
    const char *about;  // About's last line, with FOLDER for the case's folder
    const char *notice; // what the bar says, or "" when it is not shown
    const char *panel;  // the id that the file shows always, or ""
};

const settings_file_case settings_file_cases[] = {
    {"named file", "mine.rc",
     "mine.rc=[Device 7775]\nShow = Always\n;xdg=[Device 7776]\nShow = Always\n",
     "Settings file: FOLDER/mine.rc (named explicitly)", "", "7775"},
    {"the working folder's", "",
     "cwd=[Device 7775]\nShow = Always\n;xdg=[Device 7776]\nShow = Always\n",
     "Settings file: vevezuveru.rc (in the working folder)", "", "7775"},
    {"the user's", "", "xdg=[Device 7776]\nShow = Always\n",
     "Settings file: FOLDER/config/zel-monitor/vevezuveru.rc (the user's settings file)", "",
     "7776"},
    {"none yet", "", "",
     "Settings file: FOLDER/config/zel-monitor/vevezuveru.rc (the user's settings file)", "", ""},
    {"named file missing", "missing.rc", "", "Settings file: FOLDER/missing.rc (named explicitly)",
     "The settings file FOLDER/missing.rc does not exist", ""},
    {"named folder", "folder.rc", "dir:folder.rc",
     "Settings file: FOLDER/folder.rc (named explicitly)",
     "The settings file FOLDER/folder.rc can't be used: couldn't open the file (Is a directory)",
     ""},
    {"named file stops at a mistake", "mine.rc",
     "mine.rc=[Device 7775]\nShow = Always\n[Device 2a\n",
     "Settings file: FOLDER/mine.rc (named explicitly)",
     "The settings file FOLDER/mine.rc, line 3 did not load completely: invalid header syntax",
     "7775"},
};

// Each search starts again at the beginning of the text, so the folder's path must not contain the
// word FOLDER itself, or the loop would not end. The 6 is the length of that word.
std::string Replaced(std::string text, const std::string &folder)
{
    for (size_t at = text.find("FOLDER"); at != std::string::npos; at = text.find("FOLDER"))
        text.replace(at, 6, folder);
    return text;
}

// The text as a regular expression that matches only itself.
std::string Literally(const std::string &text)
{
    // For example "mine.rc (named explicitly)" becomes "mine\.rc \(named explicitly\)". Without
    // the backslashes the brackets would form a group and not match the brackets in the output.
    std::string pattern;
    for (char c : text) {
        if (strchr("\\.^$|()[]{}*+?", c))
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The fixture is empty: it only gives TEST_P its row type.
class SettingsFileRule : public ::testing::TestWithParam<settings_file_case> {};

} // namespace

// Lays out the row's files in a fresh folder, builds the text the child should print, then runs
// the program there and lets the script report what the window shows. The expected text is put
// together in the same order as the script's calls of Say.
TEST_P(SettingsFileRule, TheWindowSaysWhichFileItUsesAndWhatIsWrongWithIt)
{
    const settings_file_case &c = GetParam();
    TempFolder folder;
    std::stringstream files(c.files);
    // An empty list makes getline fail at once, so no file is made for such a row.
    for (std::string file; std::getline(files, file, ';');) {
        if (file.rfind("dir:", 0) == 0) {
            // After the four characters of "dir:" comes the name of a folder, made where the
            // program will look for a settings file.
            mkdir((folder / file.substr(4)).c_str(), 0700);
            continue;
        }
        const size_t equals = file.find('=');
        std::string place = file.substr(0, equals);
        if (place == "cwd")
            place = "vevezuveru.rc";
        if (place == "xdg") {
            // mkdir makes one level at a time, so the parent folder has to come first.
            mkdir((folder / "config").c_str(), 0700);
            mkdir((folder / "config/zel-monitor").c_str(), 0700);
            place = "config/zel-monitor/vevezuveru.rc";
        }
        std::string text = file.substr(equals + 1);
        for (size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n"))
            text.replace(at, 2, "\n");
        std::ofstream(folder / place) << text;
    }
    // The lines must follow each other without anything in between, as the whole text is matched
    // as one piece. Lines that don't apply to the row, such as the panel without an id, are left
    // out altogether, so the script must stay silent about them too.
    const std::string expected =
        "About: " + Replaced(c.about, folder.Path()) + "\n" +
        (c.notice[0] ? "bar: shown\n" : "bar: hidden\n") +
        (c.panel[0] ? std::string("panel ") + c.panel + "\n" : "") + "log names the file\n" +
        (c.notice[0] ? "log: " + Replaced(c.notice, folder.Path()) + "\n" : "");
    // The named file is passed with its full path, and About is expected to show it that way. An
    // empty string means that the program gets no argument at all, not an empty one.
    const std::string named = c.named[0] ? folder / c.named : "";
    const std::string panel = c.panel;
    const std::string notice = Replaced(c.notice, folder.Path());
    const std::string about = Replaced(c.about, folder.Path());
    EXPECT_EXIT(
        {
            if (chdir(folder.Path().c_str()) != 0)
                std::exit(4);
            setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
            std::vector<std::string> args = {"zel-monitor"};
            if (!named.empty())
                args.push_back(named);
            RunProgram(args, [panel, notice, about] {
                const std::string text = ZELAboutDialog::AboutText().utf8_string();
                // The text ends with a newline, so the search starts one character before it to
                // find the newline that opens the last line. For "A\nBC\n", of size 5, it starts
                // at 3 and finds 1; the substring from 2 with length 5 - 1 - 2 = 2 is "BC".
                const size_t last = text.rfind('\n', text.size() - 2);
                Say("About: " + text.substr(last + 1, text.size() - last - 2));
                Say(zelApplication->GetNoticeBar()->IsShown() ? "bar: shown" : "bar: hidden");
                // The table holds the id as hexadecimal text, so "7775" is looked up as 0x7775.
                if (!panel.empty() && PanelOf(static_cast<int>(strtol(panel.c_str(), nullptr, 16))))
                    Say("panel " + panel);
                std::string log;
                // The log's text is read from the text control among its frame's children; this
                // works while the frame is hidden.
                wxFrame *frame = zelApplication->GetEventLog()->GetFrame();
                for (wxWindow *child : frame->GetChildren())
                    if (auto *text = dynamic_cast<wxTextCtrl *>(child))
                        log = text->GetValue().utf8_string();
                // The part from " (" on is cut off, so "Settings file: vevezuveru.rc (in the
                // working folder)" is searched for as "Settings file: vevezuveru.rc".
                if (log.find(about.substr(0, about.find(" ("))) != std::string::npos)
                    Say("log names the file");
                if (!notice.empty() && log.find(notice) != std::string::npos)
                    Say("log: " + notice);
                Click(zelApplication->GetMainFrame()->FindWindow(wxID_EXIT));
            });
        },
        ::testing::ExitedWithCode(0), Literally(expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFileRule, ::testing::ValuesIn(settings_file_cases),
                         [](const ::testing::TestParamInfo<settings_file_case> &info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and wants each to be unique. "the user's" becomes "theusers",
                             // so two descriptions must differ in more than spaces and
                             // punctuation.
                             std::string name;
                             for (const char *p = info.param.what; *p; ++p)
                                 if (isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// With no file anywhere, the window's first save makes the user's file,
// folders and all.
TEST(StartUp, TheFirstSaveMakesTheUsersSettingsFile)
{
    TempFolder folder;
    EXPECT_EXIT(
        {
            if (chdir(folder.Path().c_str()) != 0)
                std::exit(4);
            setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
            RunProgram({"zel-monitor"}, [] {
                AnswerPrompts answer("abcd");
                Click(zelApplication->GetMainFrame()->FindWindow(wxID_ADD));
                Click(zelApplication->GetMainFrame()->FindWindow(wxID_EXIT));
            });
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFile(folder / "config/zel-monitor/vevezuveru.rc"),
              "[Device abcd]\n\nShow = Always\n\n\n");
    // The configuration folder is the only thing made, so no settings file was left in the working
    // folder as well.
    EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::string>{"config"});
}

TEST(StartUp, ClosingTheFrameClosesTheDeviceDialogsAndEndsTheProgram)
{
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
                // Returning without closing anything leaves the child running until the watchdog
                // ends it with status 3, which fails the case with "no panel" in its output.
                if (!panel) {
                    Say("no panel");
                    return;
                }
                Click(panel->FindWindow(ID_OPTIONS));
                Click(panel->FindWindow(ID_TUNE_DEVICE));
                (new wxDialog(nullptr, wxID_ANY, "another modeless dialog"))->Show();
                Say("windows open: " + std::to_string(wxTopLevelWindows.size()));
                // The delay lets the timer poll several times while the dialogs are open, before
                // the frame goes.
                CloseMainFrameLater(700);
            });
        },
        // the main frame, its event log (hidden) and the three dialogs
        ::testing::ExitedWithCode(42),
        "windows open: 5\nclosing\nthe program returned 0, timer stopped\n$");
}

// The main frame's place as the child reports it: "frame x,y wxh", with
// "on screen" when it lies wholly on a display that exists.
void SayFramePlace()
{
    const wxRect rect = zelApplication->GetMainFrame()->GetRect();
    bool onScreen = false;
    // The frame has to fit into the client area of a single display, which leaves out the space
    // taken by task bars. One that straddles two displays is reported as off screen.
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i)
        onScreen = onScreen || wxDisplay(i).GetClientArea().Contains(rect);
    Say("frame " + std::to_string(rect.x) + "," + std::to_string(rect.y) + " " +
        std::to_string(rect.width) + "x" + std::to_string(rect.height) +
        (onScreen ? " on screen" : " off screen"));
}

// The window's place is kept under XDG_STATE_HOME, apart from the settings
// file: the first start opens at 600 x 300, the next where the user left it,
// and a place no display holds any more is moved onto one.
TEST(StartUp, TheMainFrameOpensWhereItWasLeftAndOnAScreenThatExists)
{
    TempFolder folder;
    const std::string settings = folder / "place.rc";
    const char *before = getenv("XDG_STATE_HOME");
    // The value is copied before setenv runs, because the pointer from getenv may not stay valid
    // after the environment changes.
    const std::string stateHomeBefore = before ? before : "";
    // Set in the test process and not in a child, so every child started below inherits it and
    // they share one place file. That is why it has to be put back at the end.
    ASSERT_EQ(setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1), 0);
    const std::string placeFile = folder / "state/zel-monitor/window";

    // The position is left open in the pattern, as the first start has no kept place to go by;
    // only the size is fixed.
    EXPECT_EXIT(RunProgram({"zel-monitor", settings},
                           [] {
                               SayFramePlace();
                               zelApplication->GetMainFrame()->SetSize(40, 50, 720, 420);
                               Click(zelApplication->GetMainFrame()->FindWindow(wxID_EXIT));
                           }),
                ::testing::ExitedWithCode(0), "frame [0-9-]+,[0-9-]+ 600x300 on screen");
    const std::string kept = ReadFile(placeFile);
    // Searched for as one block, so the order of the keys counts, while other text may stand
    // before or after it.
    EXPECT_NE(kept.find("x = 40\ny = 50\nwidth = 720\nheight = 420\nmaximized = 0\n"),
              std::string::npos)
        << kept;
    EXPECT_EQ(ReadFile(settings), "") << "the settings file holds no window";

    // Closed through the title bar, as most users do.
    EXPECT_EXIT(RunProgram({"zel-monitor", settings},
                           [] {
                               // The place is reported before it is changed: this child has to
                               // open where the previous one was left, and the size set next is
                               // what the third start has to show.
                               SayFramePlace();
                               zelApplication->GetMainFrame()->SetSize(60, 70, 640, 360);
                               CloseMainFrameLater(100);
                           }),
                ::testing::ExitedWithCode(42), "frame 40,50 720x420 on screen");
    EXPECT_EXIT(
        RunProgram({"zel-monitor", settings}, [] { SayFramePlace(), CloseMainFrameLater(100); }),
        ::testing::ExitedWithCode(42), "frame 60,70 640x360 on screen");

    // A screen that has gone, a size larger than any screen, a size too
    // small to show the buttons, and a file that is not a place.
    const struct {
        // A place too far out keeps its size and is moved: x = -3000 becomes 0 while y = 20 stays.
        // A size of 90000 is cut down to the screen, and 20 x 10 is raised to 300 x 150. Without x
        // and y, or with unreadable content, the window opens at its first-start size.
        const char *file;
        const char *expected;
    } cases[] = {
        {"x = 9000\ny = 7000\nwidth = 700\nheight = 400\n",
         "frame [0-9]+,[0-9]+ 700x400 on screen"},
        {"x = -3000\ny = 20\nwidth = 500\nheight = 300\n", "frame 0,20 500x300 on screen"},
        {"x = 0\ny = 0\nwidth = 90000\nheight = 90000\n", "frame 0,0 [0-9]+x[0-9]+ on screen"},
        {"x = 10\ny = 10\nwidth = 20\nheight = 10\n", "frame 10,10 300x150 on screen"},
        {"width = 700\nheight = 400\n", "frame [0-9-]+,[0-9-]+ 600x300 on screen"},
        {"\x01\x02 binary", "frame [0-9-]+,[0-9-]+ 600x300 on screen"},
    };
    for (const auto &c : cases) {
        // Each child saves its place again when it closes, so the file is overwritten before the
        // next one starts.
        std::ofstream(placeFile) << c.file;
        EXPECT_EXIT(RunProgram({"zel-monitor", settings},
                               [] { SayFramePlace(), CloseMainFrameLater(100); }),
                    ::testing::ExitedWithCode(42), c.expected)
            << c.file;
    }
    if (stateHomeBefore.empty())
        unsetenv("XDG_STATE_HOME");
    else
        setenv("XDG_STATE_HOME", stateHomeBefore.c_str(), 1);
}

TEST(StartUp, DemoQuitsCleanlyWhileItsControllersChangeInputs)
{
    TempFolder folder;
    const std::string path = folder / "demo.rc";
    EXPECT_EXIT(
        {
            zeldemo::StartDemoControllers();
            RunProgram({"zel-monitor-demo", path}, [] {
                // Static, because the script has returned by the time the timer fires.
                static wxTimer later;
                later.Bind(wxEVT_TIMER, [](wxTimerEvent &) {
                    Say("panels: " +
                        std::to_string(zelApplication->GetDeviceListView()->GetChildren().size()));
                    Click(zelApplication->GetMainFrame()->FindWindow(wxID_EXIT));
                });
                later.StartOnce(1500);
            });
        },
        ::testing::ExitedWithCode(0), "panels: 3\n$");
}

TEST(StartUp, ASettingsFileWhoseNameStartsWithADashFollowsTheDoubleDash)
{
    TempFolder folder;
    // The program gets the bare name, since a full path would start with '/' and not with the dash
    // this case is about. That is why the child first changes into the folder.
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

TEST(LogDir, EachShownControllerGetsOneFilePerDayWithItsNamesAndItsRows)
{
    TempFolder folder;
    const std::string rc = folder / "log.rc";
    // One sensor and one input get a name, the others don't, so the header has to show both kinds:
    // "Flow" next to the bare id 9e0716631b4aff28, and "Door" where "Input #0" would stand.
    std::ofstream(rc) << "[Device 1e61]\n\nSensor:9e0316631b4aff28 = Flow\nLine:4 = Door\n\n";
    const std::string logs = folder / "logs"; // made by the program
    // The day is taken before and after the run, because midnight in UTC may pass in between and
    // the file then carries the earlier date.
    const std::string dayBefore = UtcDay();
    EXPECT_EXIT(
        {
            PlugTwoControllers();
            RunProgram({"zel-monitor", "--log-dir", logs, rc}, [] { QuitLater(1200); });
        },
        ::testing::ExitedWithCode(0), "");
    const std::string day = UtcDay();
    std::vector<std::string> files = FilesIn(logs);
    // Sorting puts zel-0a2f before zel-1e61, so files[0] belongs to the controller without sensors
    // and files[1] to the other.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0] == "zel-0a2f-" + day + ".csv" ||
                files[0] == "zel-0a2f-" + dayBefore + ".csv")
        << files[0];

    // The header names every column; the first row has every reading (the
    // inputs are off, the outputs as the controller starts) and "Quit"
    // wrote what was waiting.
    const std::string text = ReadFile(logs + "/" + files[1]);
    const std::string header =
        "time,Flow,9e0716631b4aff28,Output #0,Output #1,Output #2,Output #3,Door,Input #1,"
        "Input #2,Input #3,Output #8,Output #9,Output #10,Output #11,Door count,"
        "Input #1 count,Input #2 count,Input #3 count\r\n";
    // An assertion that stops the test, since the row below is cut out by the header's length and
    // would mean nothing after a different header.
    ASSERT_EQ(text.substr(0, header.size()), header) << text;
    const std::string row =
        text.substr(header.size(), text.find("\r\n", header.size()) - header.size());
    // "zel-1e61-" has nine characters, so the ten from position 9 on are the date in the file's
    // name, and the row's time has to start with the same date.
    EXPECT_EQ(row.substr(0, 11), files[1].substr(9, 10) + "T") << row;
    // The time of day differs from run to run, so the comparison starts at its closing Z. The
    // sensors follow with four decimals, then a 0 for each input, output and count.
    EXPECT_EQ(row.substr(row.find('Z')), "Z,25.0625,-10.1250,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0")
        << row;
    const std::string garageHeader = "time,Output #0,Output #1,Output #2,Output #3\r\n";
    EXPECT_EQ(ReadFile(logs + "/" + files[0]).substr(0, garageHeader.size()), garageHeader);
}

TEST(LogDir, AFolderThatCannotBeWrittenIsToldOnceAndTheMonitorGoesOn)
{
    struct Case {
        const char *name;
        std::string folder;
        const char *reason;
    };
    TempFolder folder;
    const std::string full = folder / "full";
    // Only the file of controller 1e61 is linked to /dev/full, which can be opened but fails each
    // write with "No space left on device". The other controller's file in this folder is an
    // ordinary one.
    mkdir(full.c_str(), 0755);
    // Every write of today's file fails as on a full disk.
    ASSERT_EQ(symlink("/dev/full", (full + "/zel-1e61-" + UtcDay() + ".csv").c_str()), 0);
    // /dev/null is no folder, so nothing can be made below it and the system answers "Not a
    // directory".
    const Case cases[] = {{"not a folder", "/dev/null/logs", "Not a directory"},
                          {"full disk", full, "No space left on device"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rc = folder / "unwritable.rc";
        EXPECT_EXIT(
            {
                PlugTwoControllers();
                RunProgram({"zel-monitor", "--log-dir", c.folder, rc}, [] {
                    // Static, so that both lambdas can use it without capturing it: the outer one
                    // notes the newest reading at the start, the inner one compares with it 1.5
                    // seconds later.
                    static int64_t firstNewest;
                    firstNewest =
                        zelApplication->GetRecording().Store().Find(0x1e61)
                            ? zelApplication->GetRecording().Store().Find(0x1e61)->NewestMs()
                            : 0;
                    QuitLater(1500, [] {
                        const std::string status =
                            zelApplication->GetStatusLine()->GetLabel().utf8_string();
                        Say("status: " + status);
                        if (zelApplication->GetNoticeBar()->IsShown())
                            Say("notice bar shown");
                        std::string log;
                        for (wxWindow *child :
                             zelApplication->GetEventLog()->GetFrame()->GetChildren())
                            if (auto *text = dynamic_cast<wxTextCtrl *>(child))
                                log = text->GetValue().utf8_string();
                        // Each find continues one character after the previous hit, so every
                        // message in the log is counted once. The timer goes on polling in the
                        // meantime, and the count must still be 1.
                        size_t times = 0;
                        for (size_t at = 0;
                             (at = log.find("Cannot write the log file", at)) != std::string::npos;
                             ++at)
                            ++times;
                        Say("told " + std::to_string(times) + " time(s)");
                        const DeviceHistory *h =
                            zelApplication->GetRecording().Store().Find(0x1e61);
                        // Asks for 1000 of the 1500 ms, which leaves room for a slow start or a
                        // late timer.
                        if (h && h->NewestMs() - firstNewest >= 1000)
                            Say("still polling");
                    });
                });
            },
            ::testing::ExitedWithCode(0),
            std::string("status: Cannot write the log file ") + c.folder +
                "/zel-[0-9a-f]+-[0-9-]+\\.csv: " + c.reason +
                "\nnotice bar shown\ntold 1 time\\(s\\)\nstill polling\n$");
    }
}

// The built programs, started as a user would.
struct BuiltProgram {
    const char *path;
    const char *name;
};
const BuiltProgram kPrograms[] = {{ZEL_MONITOR_BINARY, "zel-monitor"},
                                  {ZEL_MONITOR_DEMO_BINARY, "zel-monitor-demo"}};

// Taken out of the child's environment so that a desktop session running the tests can't lend it a
// display.
const std::vector<std::string> kDisplayVariables = {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"};

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplayAndWriteNothing)
{
    struct Case {
        std::vector<std::string> args;
        const char *expected; // start of the standard output
    };
    // The options count wherever they stand, also after a settings file, and "more" behind
    // "--version" changes nothing.
    const Case cases[] = {
        {{"--help"}, "usage"},
        {{"-h"}, "usage"},
        {{"mine.rc", "--help"}, "usage"},
        {{"--version"}, "version"},
        {{"-V"}, "version"},
        {{"mine.rc", "--version", "more"}, "version"},
    };
    for (const BuiltProgram &program : kPrograms)
        for (const Case &c : cases) {
            // A fresh folder for every run, so a file found afterwards can only come from that
            // run.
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
                EXPECT_NE(outcome.out.find(std::string("Usage: ") + program.name +
                                           " [OPTIONS] [settings-file]"),
                          std::string::npos)
                    << outcome.out;
                EXPECT_NE(outcome.out.find("vevezuveru.rc"), std::string::npos) << outcome.out;
            } else {
                // The version macro is joined to the neighbouring literals by the compiler, so it
                // has to be defined as a quoted string.
                EXPECT_EQ(outcome.out, std::string(program.name) + " " ZEL_MONITOR_VERSION "\n");
            }
            // Neither "--help" nor "mine.rc" became a settings file.
            EXPECT_TRUE(FilesIn(folder.Path()).empty());
        }
}

TEST(CommandLine, ArgumentsThatLookLikeUnknownOptionsAreRefusedWithTheUsage)
{
    // Besides unknown options these cover a lone "-", a negative number, and "--log-dir" with its
    // value missing, empty after "=" or given as an empty argument.
    const std::vector<std::string> cases[] = {
        {"--bogus"},
        {"-x"},
        {"mine.rc", "--bogus"},
        {"mine.rc", "ignored", "-q"},
        {"-"},
        {"-5"},
        {"--settings=mine.rc"},
        {"--log-dir"},
        {"--log-dir="},
        {"mine.rc", "--log-dir", ""},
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
            // rfind with position 0 can match only at the very start, so this asks that the
            // message begins with the program's name.
            EXPECT_EQ(outcome.err.rfind(std::string(program.name) + ": ", 0), 0u) << outcome.err;
            EXPECT_NE(outcome.err.find("Usage: "), std::string::npos) << outcome.err;
            EXPECT_TRUE(FilesIn(folder.Path()).empty());
        }
}

TEST(NoDisplay, BothProgramsSayItInOneLineAndEndWithStatusOne)
{
    // No display named at all, and one named that nobody serves.
    const bool unservedIsFree = access("/tmp/.X11-unix/X59999", F_OK) != 0;
    for (const BuiltProgram &program : kPrograms)
        for (const bool named : {false, true}) {
            // A socket of that name means that a server may answer on display 59999, so the second
            // variant is skipped then.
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
            SCOPED_TRACE(std::string(program.name) +
                         (named ? " with DISPLAY=:59999" : " without DISPLAY"));
            EXPECT_EQ(outcome.exitStatus, 1);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err.rfind(std::string(program.name) + ": no display: ", 0), 0u)
                << outcome.err;
            // Exactly one newline: the toolkit must not add a message of its own to the program's
            // line.
            EXPECT_EQ(LineCount(outcome.err), 1) << outcome.err;
            // The settings file named on the command line must not have been made by a start that
            // failed.
            EXPECT_TRUE(FilesIn(folder.Path()).empty());
        }
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // A forked child shares the test's folder; the parent runs no toolkit
    // and no thread, so forking is safe.
    GTEST_FLAG_SET(death_test_style, "fast");
    return RUN_ALL_TESTS();
}
