// The history window under Xvfb on a history fed directly: which series it
// shows and their names, the quick ranges, following the present, one
// window per device, the CSV export of the range shown, and a restart that
// shows the days before from the history file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <wx/button.h>
#include <wx/stattext.h>

#include "device_settings.h"
#include "history_fixture.h"
#include "history_recording.h"
#include "history_store.h"
#include "history_window.h"
#include "temp_folder.h"
#include "time_plot.h"
#include "wx_test_env.h"

namespace {

const int ID = 0x1e61;

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The settings of the test binary: a named sensor, an input module in slot
// 0 and two named lines.
const bool settingsLoaded = [] {
    const std::string path = ::testing::TempDir() + "/history_window_test.rc";
    std::ofstream(path) << "[Device 1e61]\n"
                           "Name = Boiler room\n"
                           "Sensor:9e0116631b4aff28 = Flow\n"
                           "Module0 = input\n"
                           "Line:0 = Pump\n"
                           "Line:4 = Door\n";
    return settings_load(path.c_str());
}();

class HistoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsLoaded);
        // Two hours of polls: sensor 1 named, sensor 2 not; the door opens
        // every other minute.
        for (int i = 0; i < 2 * 3600 * 5; ++i)
            Poll();
    }
    void TearDown() override
    {
        if (HistoryWindow *w = HistoryWindow::FindOpen(ID))
            w->Destroy();
        wxtest::Pump(20);
    }

    void Poll()
    {
        clock.Advance(kPollMs);
        const int64_t minute = (clock.NowMs() - kDay0Ms) / 60000;
        store.Record(ID, ::Poll(minute % 2 ? 0x011 : 0x001,
                                {Reading(1, static_cast<int16_t>(0x0190 + minute % 16)),
                                 Reading(2, 0x0100)}));
    }

    std::vector<std::string> Labels(HistoryWindow *w) const
    {
        std::vector<std::string> labels;
        for (const TimePlot::Series &s : w->GetPlot()->GetSeries())
            labels.push_back((s.binary ? "~" : "") + s.label.ToStdString());
        return labels;
    }

    double Now() { return clock.NowMs() / 1000.0; }

    wxButton *Button(HistoryWindow *w, const wxString &label)
    {
        for (wxWindow *child : w->GetChildren().front()->GetChildren())
            if (auto *b = dynamic_cast<wxButton *>(child); b && b->GetLabel() == label)
                return b;
        return nullptr;
    }

    void Click(wxButton *b)
    {
        wxCommandEvent e(wxEVT_BUTTON, b->GetId());
        e.SetEventObject(b);
        b->ProcessWindowEvent(e);
    }

    ManualClock clock{kDay0Ms};
    HistoryStore store{clock};
};

} // namespace

TEST_F(HistoryWindowTest, ShowsEachSensorAndLineByItsName)
{
    HistoryWindow *w = HistoryWindow::Open(store, ID);
    wxtest::Pump(50);
    EXPECT_EQ(w->GetTitle(), "History of [1e61] Boiler room");
    const std::vector<std::string> expected = {
        "Flow",  "9e0216631b4aff28", "~Pump",     "~Output #1", "~Output #2", "~Output #3",
        "~Door", "~Input #1",        "~Input #2", "~Input #3"};
    EXPECT_EQ(Labels(w), expected);
    // The last ten minutes: a point per poll, at 25 degrees and a sixteenth
    // more each minute.
    const TimePlot::Series &flow = w->GetPlot()->GetSeries()[0];
    ASSERT_FALSE(flow.t.empty());
    EXPECT_DOUBLE_EQ(flow.t.back(), Now());
    EXPECT_DOUBLE_EQ(flow.v.back(), (0x0190 + 120 % 16) / 16.0);
    const TimePlot::Series &door = w->GetPlot()->GetSeries()[6];
    EXPECT_EQ(door.v.back(), 0.0); // minute 120: closed
    EXPECT_EQ(HistoryWindow::Open(store, ID), w) << "one window per device";
}

// Names are UTF-8 in the settings file, and the window shows them as the
// panel does, whatever the locale the program runs in.
TEST_F(HistoryWindowTest, NamesInUtf8ShowAsOnThePanel)
{
    device_settings *settings = device_settings_get(ID);
    const std::string name = device_settings_name(settings);
    const std::string line = device_settings_line_name(settings, 5);
    device_settings_set_name(settings, "Heizraum K\xc3\xbc"
                                       "che");
    device_settings_set_line_name(settings, 5, "T\xc3\xbcr");
    HistoryWindow *w = HistoryWindow::Open(store, ID);
    wxtest::Pump(50);
    EXPECT_EQ(w->GetTitle(), wxString::FromUTF8("History of [1e61] Heizraum K\xc3\xbc"
                                                "che"));
    bool shown = false;
    for (const TimePlot::Series &s : w->GetPlot()->GetSeries())
        shown = shown || s.label == wxString::FromUTF8("T\xc3\xbcr");
    EXPECT_TRUE(shown);
    w->Destroy();
    wxtest::Pump(20);
    device_settings_set_name(settings, name.c_str());
    device_settings_set_line_name(settings, 5, line.c_str());
}
TEST_F(HistoryWindowTest, QuickRangesSetTheAxisAndFollowThePresent)
{
    HistoryWindow *w = HistoryWindow::Open(store, ID);
    TimePlot *plot = w->GetPlot();
    EXPECT_DOUBLE_EQ(plot->GetEnd(), Now());
    EXPECT_DOUBLE_EQ(plot->GetEnd() - plot->GetStart(), 600);

    const struct {
        const char *label;
        double span;
    } cases[] = {
        {"Last 1 h", 3600}, {"Last 24 h", 86400}, {"Last 7 days", 7 * 86400}, {"Last 10 min", 600}};
    for (const auto &c : cases) {
        wxButton *b = Button(w, c.label);
        ASSERT_NE(b, nullptr) << c.label;
        Click(b);
        EXPECT_DOUBLE_EQ(plot->GetEnd() - plot->GetStart(), c.span) << c.label;
        EXPECT_DOUBLE_EQ(plot->GetEnd(), Now()) << c.label;
    }
    // Over an hour back, minutes stand in for the polls no longer held.
    Click(Button(w, "Last 24 h"));
    const TimePlot::Series &flow = plot->GetSeries()[0];
    ASSERT_FALSE(flow.lo.empty());
    EXPECT_DOUBLE_EQ(flow.t.front(), kDay0Ms / 1000.0 + 30); // the first minute's middle

    // Live: new polls show within a second and the range moves along.
    Click(Button(w, "Last 10 min"));
    for (int i = 0; i < 25; ++i)
        Poll();
    ASSERT_TRUE(wxtest::PumpUntil([&] { return plot->GetEnd() == Now(); }, 3000));
    EXPECT_DOUBLE_EQ(plot->GetSeries()[0].t.back(), Now());

    // Panned into the past, it stays there.
    plot->SetTimeRange(Now() - 1800, Now() - 1200);
    wxCommandEvent moved(EVT_TIME_PLOT_RANGE);
    plot->ProcessWindowEvent(moved);
    for (int i = 0; i < 10; ++i)
        Poll();
    w->Reload();
    EXPECT_DOUBLE_EQ(plot->GetEnd(), Now() - 1200 - 2.0);
}

// A run that kept its history in the file; the next run's window shows it,
// the older part from the file.
TEST_F(HistoryWindowTest, AfterARestartItShowsTheDaysBeforeFromTheHistoryFile)
{
    TempFolder folder;
    const std::string path = folder / "history.sqlite";
    const int64_t dayMs = 86400000;
    ManualClock runClock(kDay0Ms);
    auto recordTwoHours = [&](HistoryRecording &r, int64_t fromMs, int16_t raw) {
        for (int64_t ms = fromMs; ms < fromMs + 2 * 3600000; ms += 1000) {
            runClock.Set(ms);
            r.RecordPoll(ID, ::Poll(0x001, {Reading(1, raw)}));
            r.Tick();
        }
    };
    {
        HistoryRecording earlier(runClock);
        ASSERT_TRUE(earlier.StartDisk(path, 365, nullptr));
        recordTwoHours(earlier, kDay0Ms, 25 * 16);              // ten days before
        recordTwoHours(earlier, kDay0Ms + 10 * dayMs, 32 * 16); // yesterday
    }
    runClock.Set(kDay0Ms + 10 * dayMs + 20 * 3600000);
    HistoryRecording recording(runClock);
    ASSERT_TRUE(recording.StartDisk(path, 365, nullptr));
    SetProgramRecording(&recording);
    HistoryWindow *w = HistoryWindow::Open(recording.Store(), ID);
    EXPECT_EQ(w->InitialRange(), 24 * 3600);

    const struct {
        const char *label;
        bool tenDaysBefore;
    } cases[] = {
        {"Last 24 h", false}, {"Last 7 days", false}, {"Last 30 days", true}, {"Last year", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        wxButton *b = Button(w, c.label);
        ASSERT_NE(b, nullptr);
        Click(b);
        const TimePlot::Series &flow = w->GetPlot()->GetSeries()[0];
        int yesterday = 0, before = 0;
        // What lies in the range shown (the window reads a span more on each side).
        for (size_t i = 0; i < flow.t.size(); ++i) {
            if (flow.t[i] < w->GetPlot()->GetStart())
                continue;
            yesterday += flow.v[i] == 32.0;
            before += flow.v[i] == 25.0;
        }
        EXPECT_GT(yesterday, 0);
        EXPECT_EQ(c.tenDaysBefore, before > 0);
    }
    // The export writes what the plot shows: the file's part too.
    Click(Button(w, "Last 30 days"));
    const std::string csvPath = folder / "export.csv";
    std::string error;
    ASSERT_TRUE(w->ExportCsv(csvPath, error)) << error;
    const std::string csv = ReadAll(csvPath);
    EXPECT_NE(std::string::npos, csv.find("\r\n2026-12-17T00:00:00.000Z,25.0000,25.0000,25.0000"))
        << csv.substr(0, 400);
    EXPECT_NE(std::string::npos, csv.find("\r\n2026-12-27T01:55:00.000Z,32.0000"));
    w->Destroy();
    wxtest::Pump(20);
    SetProgramRecording(nullptr);
}

TEST_F(HistoryWindowTest, ExportsTheRangeShown)
{
    HistoryWindow *w = HistoryWindow::Open(store, ID);
    const std::string path = ::testing::TempDir() + "/history_export.csv";
    std::string error;
    ASSERT_TRUE(w->ExportCsv(path, error)) << error;
    const std::string csv = ReadAll(path);
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")), "time,Flow,9e0216631b4aff28,Pump,Output #1,Output "
                                               "#2,Output #3,Door,Input #1,Input #2,Input #3");
    size_t rows = 0;
    for (size_t at = 0; (at = csv.find("\r\n", at)) != std::string::npos; at += 2)
        ++rows;
    EXPECT_EQ(rows, 1u + 600 * 5 + 1); // header, ten minutes of polls, both ends included
    EXPECT_NE(csv.find("2026-12-17T02:00:00.000Z,25.5000,16.0000,1,0,0,0,0,0,0,0\r\n"),
              std::string::npos);

    EXPECT_FALSE(w->ExportCsv("/nonexistent-folder/x.csv", error));
    EXPECT_EQ(error, "No such file or directory");
}

// The window says where an export went, or why it could not be made.
TEST_F(HistoryWindowTest, AnExportIsToldInTheWindow)
{
    HistoryWindow *w = HistoryWindow::Open(store, ID);
    const std::string path = ::testing::TempDir() + "/history_export_told.csv";
    std::string error;
    ASSERT_TRUE(w->ExportTo(path, error)) << error;
    EXPECT_EQ(w->Notice(), "Exported the range shown to " + path);
    EXPECT_FALSE(w->ExportTo("/nonexistent-folder/x.csv", error));
    EXPECT_EQ(w->Notice(),
              "Could not export to /nonexistent-folder/x.csv: No such file or directory");
    remove(path.c_str());
}

// Escape and Ctrl+W close the window, as they close a dialog.
TEST_F(HistoryWindowTest, EscapeAndCtrlWCloseIt)
{
    for (const bool escape : {true, false}) {
        HistoryWindow *w = HistoryWindow::Open(store, ID);
        wxtest::Pump(20);
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = escape ? static_cast<int>(WXK_ESCAPE) : 'W';
        key.m_controlDown = !escape;
        key.SetEventObject(w);
        w->ProcessWindowEvent(key);
        wxtest::Pump(50);
        EXPECT_EQ(HistoryWindow::FindOpen(ID), nullptr) << (escape ? "Escape" : "Ctrl+W");
    }
    // Other keys are left to the window.
    HistoryWindow *w = HistoryWindow::Open(store, ID);
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = 'W';
    key.SetEventObject(w);
    w->ProcessWindowEvent(key);
    wxtest::Pump(20);
    EXPECT_EQ(HistoryWindow::FindOpen(ID), w);
}

// A controller without 1-Wire sensors gets a word instead of an empty
// temperature plot.
TEST_F(HistoryWindowTest, AControllerWithoutSensorsIsSaidSo)
{
    const int bare = 0x2b07;
    for (int i = 0; i < 50; ++i) {
        clock.Advance(kPollMs);
        store.Record(bare, ::Poll(0x001, {}));
    }
    HistoryWindow *w = HistoryWindow::Open(store, bare);
    wxtest::Pump(20);
    EXPECT_NE(w->Notice().find("no 1-Wire sensors"), wxString::npos) << w->Notice();
    w->Destroy();
    wxtest::Pump(20);
    HistoryWindow *withSensors = HistoryWindow::Open(store, ID);
    EXPECT_EQ(withSensors->Notice().find("no 1-Wire sensors"), wxString::npos);
}

// A window opens on the shortest quick range that shows the newest
// recording, marks the range it shows until the user zooms or pans, and
// says that its times are local while the CSV's are UTC.
TEST_F(HistoryWindowTest, OpensOnTheRangeThatHoldsTheNewestRecording)
{
    const struct {
        int64_t silenceMs; // since the last poll
        int span;
        const char *button;
    } cases[] = {{0, 600, "Last 10 min"},
                 {20 * 60000LL, 3600, "Last 1 h"},
                 {5 * 3600000LL, 86400, "Last 24 h"},
                 {2 * 86400000LL, 7 * 86400, "Last 7 days"}};
    const int64_t lastPollMs = clock.NowMs();
    for (const auto &c : cases) {
        clock.Set(lastPollMs + c.silenceMs);
        HistoryWindow *w = HistoryWindow::Open(store, ID);
        TimePlot *plot = w->GetPlot();
        EXPECT_DOUBLE_EQ(plot->GetEnd() - plot->GetStart(), c.span) << c.button;
        EXPECT_EQ(w->ActiveRange(), c.span) << c.button;
        for (const char *label : {"Last 10 min", "Last 1 h", "Last 24 h", "Last 7 days"})
            EXPECT_EQ(Button(w, label)->GetFont().GetWeight() == wxFONTWEIGHT_BOLD,
                      label == std::string(c.button))
                << c.button << " opened, " << label;
        // The newest recording is on the plot.
        ASSERT_FALSE(plot->GetSeries()[0].t.empty()) << c.button;
        EXPECT_GE(plot->GetSeries()[0].t.back(), plot->GetStart()) << c.button;
        w->Destroy();
        wxtest::Pump(20);
    }

    HistoryWindow *w = HistoryWindow::Open(store, ID);
    Click(Button(w, "Last 24 h"));
    EXPECT_EQ(w->ActiveRange(), 86400);
    EXPECT_EQ(Button(w, "Last 24 h")->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    // Zoomed by the user: no quick range is the one shown.
    w->GetPlot()->SetTimeRange(Now() - 5000, Now() - 1000);
    wxCommandEvent moved(EVT_TIME_PLOT_RANGE);
    w->GetPlot()->ProcessWindowEvent(moved);
    EXPECT_EQ(w->ActiveRange(), 0);
    EXPECT_EQ(Button(w, "Last 24 h")->GetFont().GetWeight(), wxFONTWEIGHT_NORMAL);

    bool told = false;
    for (wxWindow *child : w->GetChildren().front()->GetChildren())
        if (auto *text = dynamic_cast<wxStaticText *>(child))
            told = told || text->GetLabel() == HistoryWindow::TimeNote(clock.NowMs());
    EXPECT_TRUE(told) << "the window says how its times are given";
}

TEST(HistoryTimeNote, SaysTheAxisIsLocalAndTheCsvUtc)
{
    const char *tz = getenv("TZ");
    const std::string tzBefore = tz ? tz : "";
    const struct {
        const char *zone;
        int64_t ms;
        const char *note;
    } cases[] = {
        {"UTC0", kDay0Ms, "Times are local time (UTC+00:00); exported CSV files give them in UTC."},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kDay0Ms,
         "Times are local time (CET, UTC+01:00); exported CSV files give them in UTC."},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kDay0Ms - 180 * 86400000LL,
         "Times are local time (CEST, UTC+02:00); exported CSV files give them in UTC."},
        {"<-0330>3:30", kDay0Ms,
         "Times are local time (UTC-03:30); exported CSV files give them in UTC."},
    };
    for (const auto &c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(HistoryWindow::TimeNote(c.ms), c.note) << c.zone;
    }
    if (tzBefore.empty())
        unsetenv("TZ");
    else
        setenv("TZ", tzBefore.c_str(), 1);
    tzset();
}

// Counters are not drawn (they would flatten the temperatures) but the
// hover box lists them beside the lines, by the name of their line.
TEST_F(HistoryWindowTest, HoverBoxListsTheCountersToo)
{
    // Five more minutes, the door's counter going up by one a minute.
    const int64_t counterStartMs = clock.NowMs();
    for (int i = 0; i < 5 * 60 * 5; ++i) {
        clock.Advance(kPollMs);
        PollValues p = ::Poll(0x001, {Reading(1, 0x0190), Reading(2, 0x0100)});
        p.counterMask = 0x01;
        p.counters[0] = static_cast<uint16_t>(40 + (clock.NowMs() - counterStartMs - 1) / 60000);
        store.Record(ID, p);
    }
    HistoryWindow *w = HistoryWindow::Open(store, ID);
    const TimePlot::Series &last = w->GetPlot()->GetSeries().back();
    EXPECT_EQ(last.label, "Door count");
    EXPECT_TRUE(last.hoverOnly);
    EXPECT_EQ(Labels(w).size(), 11u) << "the counter comes after the lines";

    TimePlot *plot = w->GetPlot();
    // At the last poll its value; a minute and a half before, the last
    // value of that minute.
    EXPECT_NE(plot->HoverTextAt(Now()).Find("\nDoor count: 44"), wxNOT_FOUND)
        << plot->HoverTextAt(Now());
    EXPECT_NE(plot->HoverTextAt(Now() - 90).Find("\nDoor count: 43"), wxNOT_FOUND)
        << plot->HoverTextAt(Now() - 90);
    EXPECT_NE(plot->HoverTextAt(Now()).Find("\nDoor: "), wxNOT_FOUND)
        << "the lines are still listed";
    // A temperature reads as everywhere but in the panel's status text.
    EXPECT_NE(plot->HoverTextAt(Now()).Find(wxString::FromUTF8(": 25 \xC2\xB0"
                                                               "C\n")),
              wxNOT_FOUND)
        << plot->HoverTextAt(Now());
}
