// The shipped zel-monitor, unmodified, on two emulated kernel hidraw
// controllers, driven from outside its process as a user would: through
// the X server (pictures of the screen, mouse clicks by XTEST).
//
// What it shows is checked against a reference: the same program's windows
// on the simulated hidapi (hidraw_monitor_reference), with the same
// settings file and controllers, run first on the same X server. That
// program reports where its controls are and what its panel titles say;
// the shipped program must then show the very same pixels, so it lists the
// same controllers under the same titles, and the clicks land on the same
// controls. Needs an X server without a window manager (xvfb-run).
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hidraw_emulation.h"
#include "x_screen.h"

namespace {

using zelhidraw::Picture;
using zelhidraw::ScreenRect;
using zelhidraw::XScreen;
using Clock = std::chrono::steady_clock;

const char kTitle[] = "ZEL Monitor";

bool WaitFor(const std::function<bool()> &condition, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// A program in a child process, with its standard input and output on pipes.
class Program {
public:
    Program(const std::vector<std::string> &argv, const std::vector<std::string> &environment)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]})
                close(fd);
            for (const std::string &setting : environment)
                putenv(strdup(setting.c_str()));
            std::vector<char *> args;
            for (const std::string &arg : argv)
                args.push_back(const_cast<char *>(arg.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Program()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(input_);
        close(output_);
    }

    void Send(const std::string &line)
    {
        std::string text = line + "\n";
        if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "could not send: " << line;
    }

    bool ReadLine(std::string *line, int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t eol = buffer_.find('\n');
            if (eol != std::string::npos) {
                *line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                return true;
            }
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            pollfd p{output_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return false;
            char chunk[512];
            ssize_t n = read(output_, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    void Signal(int signal) { kill(pid_, signal); }

    // The exit status once the program has ended within the time, else -1.
    int WaitExit(int timeoutMs)
    {
        int status = 0;
        bool ended = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs);
        if (!ended)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    std::string buffer_;
};

// Where the reference window's controls are and what its panels are titled.
struct Layout {
    ScreenRect frame, quit;
    std::map<int, ScreenRect> panels;
    std::map<int, std::string> titles;
    std::map<std::pair<int, int>, ScreenRect> outputs;
};

Layout ReadLayout(Program &program)
{
    Layout layout;
    std::string line;
    while (program.ReadLine(&line, 30000) && line != "end") {
        std::stringstream in(line);
        std::string what, id;
        ScreenRect r;
        int lineNumber = 0;
        in >> what;
        if (what == "panel" || what == "output")
            in >> id;
        if (what == "output")
            in >> lineNumber;
        in >> r.x >> r.y >> r.width >> r.height;
        const int device = static_cast<int>(strtol(id.c_str(), nullptr, 16));
        if (what == "frame") {
            layout.frame = r;
        } else if (what == "quit") {
            layout.quit = r;
        } else if (what == "panel") {
            layout.panels[device] = r;
            std::getline(in >> std::ws, layout.titles[device]);
        } else if (what == "output") {
            layout.outputs[{device, lineNumber}] = r;
        }
    }
    return layout;
}

// The picture of `area` once it has stopped changing for a second.
Picture Settled(XScreen &screen, const ScreenRect &area)
{
    Picture last = screen.Grab(area);
    int same = 0;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (same < 4 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        Picture now = screen.Grab(area);
        same = now == last ? same + 1 : 0;
        last = std::move(now);
    }
    return last;
}

class HidrawMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/zel_hidraw_monitor_XXXXXX";
        ASSERT_TRUE(mkdtemp(folder));
        folder_ = folder;
        settings_ = folder_ + "/monitor.rc";
        std::ofstream(settings_) << "[Device 00a1]\n\nName = Pump house\nLine:0 = Fan\n\n"
                                    "[Device 00b2]\n\nName = Greenhouse\n";
        environment_ = hidraw_.PreloadEnvironment();
        environment_.push_back("NO_AT_BRIDGE=1"); // no accessibility bus in the test
    }

    // A failed run keeps its pictures for looking at.
    void TearDown() override
    {
        if (!HasFailure())
            std::filesystem::remove_all(folder_);
    }

    // Saves both pictures beside the settings file and says where.
    std::string Keep(const Picture &expected, const Picture &shown, const std::string &name)
    {
        expected.Save(folder_ + "/" + name + "-expected.ppm");
        shown.Save(folder_ + "/" + name + "-shown.ppm");
        return "pictures in " + folder_ + "/" + name + "-{expected,shown}.ppm";
    }

    // The picture of `area` equals `expected` within the time.
    ::testing::AssertionResult Shows(const Picture &expected, int timeoutMs,
                                     const std::string &name)
    {
        Picture shown;
        if (WaitFor([&] { return (shown = screen_.Grab(expected.area)) == expected; }, timeoutMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the window does not show the expected picture ("
                                             << name << "); " << Keep(expected, shown, name);
    }

    zelhidraw::EmulatedHidraw hidraw_;
    XScreen screen_;
    std::string folder_, settings_;
    std::vector<std::string> environment_;
};

// The part of `r` inside the frame: the list scrolls, and what lies below
// its edge is not the program's.
ScreenRect Visible(const ScreenRect &r, const ScreenRect &frame)
{
    ScreenRect v;
    v.x = std::max(r.x, frame.x);
    v.y = std::max(r.y, frame.y);
    v.width = std::max(0, std::min(r.x + r.width, frame.x + frame.width) - v.x);
    v.height = std::max(0, std::min(r.y + r.height, frame.y + frame.height) - v.y);
    return v;
}

TEST_F(HidrawMonitor, TwoControllersFromTheWindowToTheWireAndBack)
{
    // The reference run on simulated controllers: the window with both
    // connected, and with one unplugged. Discovery lists the last found
    // first, so 00b2 stands at the top and 00a1 below it; the 600 x 300
    // frame shows only the title of the lower one.
    Layout layout;
    Picture bothConnected, lowerUnplugged;
    {
        Program reference({ZEL_HIDRAW_REFERENCE, settings_, "a1", "b2"}, environment_);
        layout = ReadLayout(reference);
        ASSERT_TRUE(WaitFor([&] { return screen_.HasWindow(kTitle); }, 10000));
        ASSERT_EQ(layout.titles[0xa1], "[00a1] Pump house");
        ASSERT_EQ(layout.titles[0xb2], "[00b2] Greenhouse");
        ASSERT_LT(layout.panels[0xb2].y, layout.panels[0xa1].y);
        ASSERT_EQ(layout.outputs.count({0xb2, 0}), 1u);
        bothConnected = Settled(screen_, layout.frame);

        reference.Send("unplug a1");
        ASSERT_TRUE(WaitFor([&] { return screen_.Grab(layout.frame) != bothConnected; }, 3000));
        // Before the automatic rescan, as the shipped program will be seen.
        lowerUnplugged = Settled(screen_, layout.frame);
        const ScreenRect lowerPart = Visible(layout.panels[0xa1], layout.frame);
        ASSERT_NE(lowerUnplugged.Cut(lowerPart), bothConnected.Cut(lowerPart));
        reference.Send("report");
        Layout now = ReadLayout(reference);
        ASSERT_EQ(now.titles[0xa1], "[00a1] Pump house {not connected}");
        ASSERT_EQ(now.titles[0xb2], "[00b2] Greenhouse");
    }
    ASSERT_TRUE(WaitFor([&] { return !screen_.HasWindow(kTitle); }, 10000));

    // The shipped program on emulated hidraw controllers with the same ids.
    zelsim::ControllerSpec spec;
    spec.deviceId = 0xa1;
    const zelhidraw::DeviceRef lower = hidraw_.PlugController(spec);
    spec.deviceId = 0xb2;
    const zelhidraw::DeviceRef top = hidraw_.PlugController(spec);

    Program monitor({ZEL_MONITOR_PROGRAM, settings_}, environment_);
    ASSERT_TRUE(WaitFor([&] { return screen_.HasWindow(kTitle); }, 20000));
    ASSERT_TRUE(Shows(bothConnected, 20000, "both-connected"));

    // An output toggled in the window reaches its controller as one command.
    hidraw_.ClearTranscript(top);
    screen_.ClickCentre(layout.outputs[{0xb2, 0}]);
    ASSERT_TRUE(WaitFor([&] { return !hidraw_.SentCommands(top).empty(); }, 5000));
    const std::vector<std::vector<uint8_t>> command = {
        {0x04, 0x1C, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}};
    EXPECT_EQ(hidraw_.SentCommands(top), command);
    EXPECT_TRUE(hidraw_.SentCommands(lower).empty());
    bool on = false;
    hidraw_.WithController(top, [&](zelsim::Controller &c) { on = c.OutputOn(0); });
    EXPECT_TRUE(on);

    // Unplugged: the panel says so before the automatic rescan...
    const Picture lowerConnected = bothConnected.Cut(Visible(layout.panels[0xa1], layout.frame));
    hidraw_.Unplug(lower);
    EXPECT_TRUE(Shows(lowerUnplugged.Cut(lowerConnected.area), 3000, "lower-unplugged"));
    // ...and plugged in again before it, the rescan finds it on its new node.
    hidraw_.Replug(lower);
    hidraw_.ClearTranscript(lower);
    EXPECT_TRUE(Shows(lowerConnected, 10000, "lower-back"));
    bool polled = false;
    for (const auto &t : hidraw_.Transcript(lower))
        polled = polled || (t.op == zelhidraw::Ioctl::GetFeature && t.result > 0);
    EXPECT_TRUE(polled);
    EXPECT_EQ(hidraw_.SentCommands(top), command); // nothing sent again
    on = false;
    hidraw_.WithController(top, [&](zelsim::Controller &c) { on = c.OutputOn(0); });
    EXPECT_TRUE(on);

    // "Quit" ends the program.
    screen_.ClickCentre(layout.quit);
    EXPECT_EQ(monitor.WaitExit(10000), 0);
}

// The lines of the log files of device `id` in `folder`, in file order.
std::vector<std::string> LogLines(const std::string &folder, const std::string &id)
{
    std::vector<std::string> lines;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind("zel-" + id + "-", 0) != 0)
            continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

// SIGTERM (logout, `systemctl stop`), SIGINT and SIGHUP end the program as
// "Quit" does: the log rows still buffered (up to 10 s of them) are written,
// and the settings file is left as it was.
TEST_F(HidrawMonitor, EndingSignalsQuitAndWriteTheLastRows)
{
    zelsim::ControllerSpec spec;
    spec.deviceId = 0xa1;
    spec.hwConfig = 0x460000F4; // slot 0 input module
    spec.version = 3100000;
    const zelhidraw::DeviceRef pump = hidraw_.PlugController(spec);
    const std::string settingsBefore = [&] {
        std::ifstream in(settings_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();

    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string logDir = folder_ + "/log-" + std::to_string(signal);
        Program monitor({ZEL_MONITOR_PROGRAM, "--log-dir", logDir, settings_}, environment_);
        // The first row is written at once; the rest wait in the buffer.
        ASSERT_TRUE(WaitFor([&] { return LogLines(logDir, "00a1").size() >= 2; }, 20000));
        const size_t before = LogLines(logDir, "00a1").size();
        const int flips = 4;
        for (int i = 0; i < flips; ++i) {
            hidraw_.WithController(pump, [&](zelsim::Controller &c) { c.SetInput(1, i % 2 == 0); });
            std::this_thread::sleep_for(std::chrono::milliseconds(600)); // three polls
        }
        monitor.Signal(signal);
        EXPECT_EQ(monitor.WaitExit(10000), 0);
        // One row per change, the last one included.
        const std::vector<std::string> lines = LogLines(logDir, "00a1");
        EXPECT_GE(lines.size(), before + flips) << lines.size() << " lines";
        std::ifstream in(settings_);
        EXPECT_EQ(
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            settingsBefore);
    }
}

} // namespace
