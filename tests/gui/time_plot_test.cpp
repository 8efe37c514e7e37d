// The time plot control under Xvfb: its scales, what it draws where, and
// zoom, pan and hover driven by mouse events.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <memory>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include "time_plot.h"
#include "wx_test_env.h"

namespace {

// Times on the axis are local; the test's clock is UTC.
const bool utc = [] {
    // Runs while static objects are built, before main and so before a test can format a label.
    // Without UTC the expected texts, such as 05:00, would shift with the machine's time zone.
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

const double T0 = 1797465600.0 + 5 * 3600; // 2026-12-17T05:00:00Z, a Thursday

TEST(TimePlotScales, TimeTicksSuitTheSpan)
{
    // The 24-hour case starts at 05:00 with a six-hour step, so its first tick is 06:00. The
    // two-day step counts from 1 January 1970: 17 December is day 20804, an even one, but its
    // midnight lies before T0, so the first tick is the 19th.
    const struct {
        double span;
        double step;
        const char *firstLabel;
    } cases[] = {
        {60, 10, "05:00:00"},
        {600, 120, "05:00"},
        {3600, 600, "05:00"},
        {24 * 3600, 21600, "06:00"},
        {7 * 86400, 172800, "Sat 19 Dec"},
    };
    for (const auto &c : cases) {
        double step = 0;
        const auto ticks = TimePlot::TimeTicks(T0, T0 + c.span, 600, step);
        EXPECT_EQ(step, c.step) << c.span;
        ASSERT_FALSE(ticks.empty());
        EXPECT_GE(ticks.front(), T0);
        EXPECT_EQ(std::fmod(ticks.front(), c.step), 0.0) << "aligned to the clock";
        EXPECT_EQ(TimePlot::TickLabel(ticks.front(), step), c.firstLabel) << c.span;
        for (size_t i = 1; i < ticks.size(); ++i)
            EXPECT_EQ(ticks[i] - ticks[i - 1], step);
    }
    // Midnight shows the date when the ticks are hours.
    EXPECT_EQ(TimePlot::TickLabel(1797465600.0 + 86400, 3600), "18 Dec");
}

TEST(TimePlotScales, ValueTicksAreRoundNumbers)
{
    double step;
    auto ticks = TimePlot::ValueTicks(19.7, 30.2, 300, step);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(ticks, (std::vector<double>{20, 22, 24, 26, 28, 30}));
    ticks = TimePlot::ValueTicks(-0.26, 0.26, 200, step);
    EXPECT_EQ(step, 0.1);
    // The ticks are -0.2, -0.1, 0, 0.1 and 0.2, and the middle one must be exactly zero, with no
    // rounding residue.
    EXPECT_EQ(ticks.size(), 5u);
    EXPECT_EQ(ticks[2], 0.0);
}

// Gives each test a shown frame with a plot of two known series over ten minutes. Render draws the
// plot off screen for pixel checks; Mouse feeds it events whose effect is read back from its range
// or hover text.
class TimePlotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "plot", wxDefaultPosition, wxSize(800, 400));
        plot = new TimePlot(frame);
        plot->SetValueUnit(L"\u00b0C");
        TimePlot::Series flow;
        flow.label = "Flow";
        flow.colour = *wxRED;
        TimePlot::Series pump;
        pump.label = "Pump";
        pump.colour = *wxBLUE;
        pump.binary = true;
        // Ten minutes at 25 degrees with a gap from 200 to 300 s; the pump on
        // from 100 to 400 s.
        for (int s = 0; s <= 600; ++s) {
            flow.t.push_back(T0 + s);
            // Both ends of the gap keep their value: the samples at 200 and 300 s are 25, those
            // from 201 to 299 s are NAN.
            flow.v.push_back(s > 200 && s < 300 ? NAN : 25.0);
            pump.t.push_back(T0 + s);
            pump.v.push_back(s >= 100 && s < 400 ? 1.0 : 0.0);
        }
        plot->GetSeries() = {flow, pump};
        plot->SetTimeRange(T0, T0 + 600);
        frame->Show();
        wxtest::Pump(50);
        // Bound last, so whatever the set-up itself sends is not counted.
        plot->Bind(EVT_TIME_PLOT_RANGE, [this](wxCommandEvent &) { ++rangeEvents; });
    }
    void TearDown() override
    {
        // Destroy defers deleting a top-level window to idle time, so the pump is what really
        // removes it. The plot goes with its parent frame.
        frame->Destroy();
        wxtest::Pump(20);
    }

    wxImage Render()
    {
        const wxSize size = plot->GetClientSize();
        wxBitmap bitmap(size);
        {
            // The inner block ends the drawing before the bitmap is read: the graphics context
            // goes first, then the DC, which releases the bitmap.
            wxMemoryDC dc(bitmap);
            std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
            plot->Draw(*gc, size);
        }
        return bitmap.ConvertToImage();
    }

    // The x of time t on a plot `width` pixels wide (the layout's margins).
    int XOf(double t) const
    {
        const int left = 96, width = plot->GetClientSize().x - 96 - 14;
        // Uses the range shown now, so the result changes after a zoom or pan. With a client width
        // of 800 the plot is 690 wide, and T0 + 150 of 600 s gives 96 + 172.5, cut to 268.
        return left + static_cast<int>((t - plot->GetStart()) * width /
                                       (plot->GetEnd() - plot->GetStart()));
    }

    // Whether column x holds a pixel close to `colour`.
    static bool ColumnHas(const wxImage &image, int x, const wxColour &colour, int y0 = 0,
                          int y1 = -1)
    {
        if (y1 < 0)
            y1 = image.GetHeight() - 1;
        for (int y = y0; y <= y1; ++y) {
            // The tolerance in each channel accepts pixels that anti-aliasing has blended a little
            // with the background.
            if (std::abs(image.GetRed(x, y) - colour.Red()) < 60 &&
                std::abs(image.GetGreen(x, y) - colour.Green()) < 60 &&
                std::abs(image.GetBlue(x, y) - colour.Blue()) < 60)
                return true;
        }
        return false;
    }

    void Mouse(wxEventType type, int x, int y, bool leftDown = false, int wheel = 0)
    {
        wxMouseEvent e(type);
        e.SetEventObject(plot);
        e.SetPosition(wxPoint(x, y));
        e.SetLeftDown(leftDown);
        e.m_wheelRotation = wheel;
        e.m_wheelDelta = 120;
        e.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
        // Handled before the call returns, so a test can check the plot straight after it without
        // pumping.
        plot->ProcessWindowEvent(e);
    }

    wxFrame *frame = nullptr;
    TimePlot *plot = nullptr;
    int rangeEvents = 0;
};

} // namespace

TEST_F(TimePlotTest, DrawsTheLineWithItsGapAndTheStepTraceInItsLane)
{
    const wxImage image = Render();
    const int lanesTop = image.GetHeight() - 22 - 16 - 6;
    // The line is there before and after the gap, not inside it.
    EXPECT_TRUE(ColumnHas(image, XOf(T0 + 150), *wxRED, 0, lanesTop));
    EXPECT_TRUE(ColumnHas(image, XOf(T0 + 350), *wxRED, 0, lanesTop));
    EXPECT_FALSE(ColumnHas(image, XOf(T0 + 250), *wxRED, 0, lanesTop));
    // The step trace's "on" level is drawn while the pump runs: near the
    // lane's top between 100 and 400 s, at its bottom elsewhere.
    auto laneRowOf = [&](int x) {
        // Searches downwards, so the result is the topmost blue row, counted from the lane's top.
        // The limit on red keeps out a white background, whose blue is high too.
        for (int y = lanesTop; y < image.GetHeight() - 22; ++y)
            if (image.GetBlue(x, y) > 180 && image.GetRed(x, y) < 80)
                return y - lanesTop;
        return -1;
    };
    const int onRow = laneRowOf(XOf(T0 + 250));
    const int offRow = laneRowOf(XOf(T0 + 500));
    ASSERT_GE(onRow, 0);
    ASSERT_GE(offRow, 0);
    // Rows grow downwards: "on" must lie more than 8 rows above "off".
    EXPECT_LT(onRow + 8, offRow);
}

TEST_F(TimePlotTest, WheelZoomsAroundThePointerAndDragPans)
{
    const int x = XOf(T0 + 150);
    const double at = T0 + 150;
    Mouse(wxEVT_MOUSEWHEEL, x, 100, false, 120);
    // One notch (120) forwards scales the span by 0.8, from 600 to 480 s. The time under the
    // pointer keeps its place, so its distance from the start shrinks from 150 to 120 s; the
    // tolerance of 1.0 covers XOf's cut to a whole pixel.
    EXPECT_NEAR(plot->GetEnd() - plot->GetStart(), 480, 1e-6);
    EXPECT_NEAR(at - plot->GetStart(), 150 * 0.8, 1.0);
    Mouse(wxEVT_MOUSEWHEEL, x, 100, false, -240);
    // Two notches back divide by 0.8 twice: 480 / 0.64 is 750 s. They came in one event, so the
    // count below is 2, not 3.
    EXPECT_NEAR(plot->GetEnd() - plot->GetStart(), 480 / 0.64, 1e-6);
    EXPECT_EQ(rangeEvents, 2);

    // Zoom stops at ten seconds.
    for (int i = 0; i < 40; ++i)
        Mouse(wxEVT_MOUSEWHEEL, x, 100, false, 120);
    // Unlimited, 40 notches would take 750 s down to about 0.1 s, so it is the limit that decides
    // here.
    EXPECT_NEAR(plot->GetEnd() - plot->GetStart(), TimePlot::kMinSpan, 1e-6);

    // Undoes the zoom, so that the drag starts from a known range.
    plot->SetTimeRange(T0, T0 + 600);
    const int width = plot->GetClientSize().x - 96 - 14;
    Mouse(wxEVT_LEFT_DOWN, 400, 100, true);
    Mouse(wxEVT_MOTION, 500, 100, true);
    Mouse(wxEVT_LEFT_UP, 500, 100);
    // Dragging 100 pixels to the right shows earlier times: with a plot 690 wide the start moves
    // back by about 87 s, and the span stays the same.
    EXPECT_NEAR(plot->GetStart(), T0 - 100.0 * 600 / width, 1e-6);
    EXPECT_NEAR(plot->GetEnd() - plot->GetStart(), 600, 1e-6);
}

TEST_F(TimePlotTest, HoverShowsTheTimeAndEachValue)
{
    // XOf cuts to a whole pixel, which can fall just before the sample. At a width of 690 its
    // pixel stands for 149.6 s and the next one for 150.4 s, still nearest to the sample at 150.
    Mouse(wxEVT_MOTION, XOf(T0 + 150) + 1, 100);
    EXPECT_EQ(plot->GetHoverText(),
              wxString(L"2026-12-17 05:02:30\nFlow: 25.00 \u00b0C\nPump: on"));
    Mouse(wxEVT_MOTION, XOf(T0 + 250) + 1, 100);
    EXPECT_EQ(plot->GetHoverText(), wxString(L"2026-12-17 05:04:10\nFlow: no data\nPump: on"));
    Mouse(wxEVT_LEAVE_WINDOW, 0, 0);
    EXPECT_EQ(plot->GetHoverText(), wxString(L""));

    // A point that stands for a range says so.
    TimePlot::Series &flow = plot->GetSeries()[0];
    // GetSeries gives a reference to the plot's own data, so the bounds apply without setting the
    // series again. Each holds one entry per sample.
    flow.lo.assign(flow.t.size(), 24.0);
    flow.hi.assign(flow.t.size(), 26.5);
    EXPECT_EQ(plot->HoverTextAt(T0 + 10),
              wxString(L"2026-12-17 05:00:10\nFlow: 25.00 (24.00 to 26.50) \u00b0C\nPump: off"));
}
