// Drawing and mouse handling of the time plot. Each series is reduced to at
// most four points per pixel column (first, lowest, highest, last) before it
// becomes a path, so a week of polls draws as fast as a few minutes.
#include "time_plot.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/settings.h>

wxDEFINE_EVENT(EVT_TIME_PLOT_RANGE, wxCommandEvent);

namespace {

enum {
    MARGIN_LEFT = 96,
    MARGIN_RIGHT = 14,
    MARGIN_TOP = 10,
    AXIS_HEIGHT = 22,
    LANE_HEIGHT = 16,
    LANE_GAP = 6
};

const double TIME_STEPS[] = {1,   2,    5,    10,   15,    30,    60,    120,   300,   600,
                             900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800};

long LocalOffset(double t)
{
    const time_t s = static_cast<time_t>(t);
    struct tm local;
    localtime_r(&s, &local);
    return local.tm_gmtoff;
}

wxString FormatLocal(double t, const char *format)
{
    return wxDateTime(static_cast<time_t>(std::floor(t))).Format(format);
}

// Index range of the points of `t` to draw for [t0, t1]: one point beyond
// each end, so lines run to the edges.
void VisibleRange(const std::vector<double> &t, double t0, double t1, size_t &first, size_t &last)
{
    first = static_cast<size_t>(std::lower_bound(t.begin(), t.end(), t0) - t.begin());
    if (first > 0)
        --first;
    last = static_cast<size_t>(std::upper_bound(t.begin(), t.end(), t1) - t.begin());
    if (last < t.size())
        ++last;
}

// One pixel column's reduction of a run of points: the first and last
// value, the lowest and highest value, and the lowest and highest end of the
// points' ranges (the band; the values themselves where there is none).
struct Column {
    int x = INT_MIN;
    double first = 0, last = 0, low = 0, high = 0, bandLow = 0, bandHigh = 0;
};

// Walks the visible points of `s`, column by column, calling
// column(const Column &, bool joined) where `joined` says whether the column
// continues the line of the one before (no gap between them).
template <typename XOf, typename F>
void ForEachColumn(const TimePlot::Series &s, double t0, double t1, XOf xOf, F column)
{
    size_t first, last;
    VisibleRange(s.t, t0, t1, first, last);
    const bool ranges = s.lo.size() == s.t.size() && s.hi.size() == s.t.size();
    Column c;
    bool open = false, joined = false;
    for (size_t i = first; i < last; ++i) {
        const double v = s.v[i];
        if (std::isnan(v)) {
            if (open)
                column(static_cast<const Column &>(c), joined);
            open = joined = false;
            continue;
        }
        const double lo = ranges && !std::isnan(s.lo[i]) ? s.lo[i] : v;
        const double hi = ranges && !std::isnan(s.hi[i]) ? s.hi[i] : v;
        const int x = static_cast<int>(std::floor(xOf(s.t[i])));
        if (!open || x != c.x) {
            if (open) {
                column(static_cast<const Column &>(c), joined);
                joined = true;
            }
            c.x = x;
            c.first = c.last = c.low = c.high = v;
            c.bandLow = std::min(lo, v);
            c.bandHigh = std::max(hi, v);
            open = true;
        } else {
            c.last = v;
            c.low = std::min(c.low, v);
            c.high = std::max(c.high, v);
            c.bandLow = std::min(c.bandLow, lo);
            c.bandHigh = std::max(c.bandHigh, hi);
        }
    }
    if (open)
        column(static_cast<const Column &>(c), joined);
}

wxColour Faded(const wxColour &c, unsigned char alpha)
{
    return wxColour(c.Red(), c.Green(), c.Blue(), alpha);
}

// The columns of one unbroken stretch of a line, in screen coordinates.
struct Run {
    std::vector<double> x, last, low, high, bandLow, bandHigh;
    bool anyBand = false;
    void Clear()
    {
        x.clear(), last.clear(), low.clear(), high.clear(), bandLow.clear(), bandHigh.clear(),
            anyBand = false;
    }
};

// Calls point(x, y) for the points of the polyline through (x[i], y[i]),
// i = first, first + step, ... up to and including `last`, leaving out each
// point that lies within `tolerance` of the straight line past it (a line
// across thousands of columns becomes a few hundred points): from each kept
// point the slopes that keep every skipped point within the tolerance form a
// narrowing interval, and a point outside it ends the straight stretch.
template <typename F>
void Simplified(const std::vector<double> &x, const std::vector<double> &y, long first, long last,
                double tolerance, F point)
{
    const long step = last >= first ? 1 : -1;
    long anchor = first;
    point(x[anchor], y[anchor]);
    double low = -HUGE_VAL, high = HUGE_VAL;
    for (long i = first + step; i != last + step; i += step) {
        const double dx = x[i] - x[anchor];
        if (dx == 0) {
            // Same column (the ends of an outline): always kept.
            point(x[i], y[i]);
            anchor = i, low = -HUGE_VAL, high = HUGE_VAL;
            continue;
        }
        const double slope = (y[i] - y[anchor]) / dx;
        if (slope < low || slope > high) {
            const long previous = i - step;
            point(x[previous], y[previous]);
            anchor = previous;
            low = -HUGE_VAL, high = HUGE_VAL;
            i = previous; // measure i again from the new anchor
            continue;
        }
        low = std::max(low, (y[i] - tolerance - y[anchor]) / dx);
        high = std::min(high, (y[i] + tolerance - y[anchor]) / dx);
        if (i == last)
            point(x[i], y[i]);
    }
}

constexpr double TOLERANCE = 0.3; // pixels

// A filled outline between two edges over the same x (upper edge forward,
// lower edge back): one cheap polygon where thousands of short strokes
// would cost a stroker tens of milliseconds.
void AddBetween(wxGraphicsPath &path, const std::vector<double> &x,
                const std::vector<double> &upper, const std::vector<double> &lower,
                double halfWidth)
{
    const long n = static_cast<long>(x.size());
    path.MoveToPoint(x[0] - halfWidth, upper[0]);
    Simplified(x, upper, 0, n - 1, TOLERANCE,
               [&](double px, double py) { path.AddLineToPoint(px, py); });
    path.AddLineToPoint(x[n - 1] + halfWidth, upper[n - 1]);
    path.AddLineToPoint(x[n - 1] + halfWidth, lower[n - 1]);
    Simplified(x, lower, n - 1, 0, TOLERANCE,
               [&](double px, double py) { path.AddLineToPoint(px, py); });
    path.AddLineToPoint(x[0] - halfWidth, lower[0]);
    path.CloseSubpath();
}

} // namespace

TimePlot::TimePlot(wxWindow *parent, wxWindowID id)
    : wxControl(parent, id, wxDefaultPosition, wxDefaultSize,
                wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &TimePlot::OnPaint, this);
    Bind(wxEVT_MOUSEWHEEL, &TimePlot::OnWheel, this);
    Bind(wxEVT_LEFT_DOWN, &TimePlot::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &TimePlot::OnLeftUp, this);
    Bind(wxEVT_MOTION, &TimePlot::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &TimePlot::OnLeave, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &TimePlot::OnCaptureLost, this);
}

void TimePlot::SetTimeRange(double newStart, double newEnd)
{
    if (!(newEnd > newStart))
        newEnd = newStart + kMinSpan;
    start = newStart;
    end = newEnd;
    if (hoverX >= 0)
        hoverText = HoverTextAt(TimeAtX(hoverX));
    Refresh();
}

void TimePlot::ChangeRange(double newStart, double newEnd)
{
    double span = std::clamp(newEnd - newStart, kMinSpan, kMaxSpan);
    const double middle = (newStart + newEnd) / 2;
    if (span != newEnd - newStart)
        newStart = middle - span / 2, newEnd = middle + span / 2;
    SetTimeRange(newStart, newEnd);
    wxCommandEvent event(EVT_TIME_PLOT_RANGE, GetId());
    event.SetEventObject(this);
    ProcessWindowEvent(event);
}

// ---- layout and scales ----

TimePlot::Layout TimePlot::MakeLayout(const wxSize &size) const
{
    Layout l;
    const int width = std::max(size.x - MARGIN_LEFT - MARGIN_RIGHT, 10);
    int lanes = 0;
    for (const Series &s : series)
        lanes += IsLane(s);
    const int lanesHeight = lanes * (LANE_HEIGHT + LANE_GAP);
    const int valuesHeight =
        std::max(size.y - MARGIN_TOP - AXIS_HEIGHT - lanesHeight - LANE_GAP, 40);
    l.values = wxRect(MARGIN_LEFT, MARGIN_TOP, width, valuesHeight);
    int y = l.values.GetBottom() + 1 + LANE_GAP;
    for (int i = 0; i < lanes; ++i, y += LANE_HEIGHT + LANE_GAP)
        l.lanes.push_back(wxRect(MARGIN_LEFT, y, width, LANE_HEIGHT));
    l.axis = wxRect(MARGIN_LEFT, y, width, AXIS_HEIGHT);
    return l;
}

double TimePlot::TimeAtX(int x) const
{
    const Layout l = MakeLayout(GetClientSize());
    return start + (x - l.values.x) * (end - start) / l.values.width;
}

std::vector<double> TimePlot::TimeTicks(double t0, double t1, int pixels, double &step)
{
    std::vector<double> ticks;
    const double span = t1 - t0;
    step = TIME_STEPS[sizeof TIME_STEPS / sizeof TIME_STEPS[0] - 1];
    for (double s : TIME_STEPS) {
        // Labels need about 90 pixels.
        if (pixels > 0 && s * pixels / span >= 90) {
            step = s;
            break;
        }
    }
    while (span / step > 400)
        step *= 2;
    const double offset = static_cast<double>(LocalOffset(t0));
    for (double t = std::ceil((t0 + offset) / step) * step - offset; t <= t1; t += step)
        ticks.push_back(t);
    return ticks;
}

wxString TimePlot::TickLabel(double t, double step)
{
    if (step < 60)
        return FormatLocal(t, "%H:%M:%S");
    if (step < 86400) {
        const long local = static_cast<long>(std::floor(t)) + LocalOffset(t);
        return local % 86400 == 0 ? FormatLocal(t, "%d %b") : FormatLocal(t, "%H:%M");
    }
    return FormatLocal(t, "%a %d %b");
}

std::vector<double> TimePlot::ValueTicks(double lo, double hi, int pixels, double &step)
{
    std::vector<double> ticks;
    const double span = hi - lo;
    const double wanted = span * 30 / std::max(pixels, 1); // at least 30 pixels apart
    const double magnitude = std::pow(10.0, std::floor(std::log10(wanted)));
    step = magnitude;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * magnitude >= wanted) {
            step = m * magnitude;
            break;
        }
    }
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
        ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    return ticks;
}

// ---- drawing ----

void TimePlot::OnPaint(wxPaintEvent &)
{
    wxAutoBufferedPaintDC dc(this);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (gc)
        Draw(*gc, GetClientSize());
}

// What the parts of one drawing share: the layout, the colours and the two
// scales. The value scale is known once the value lines are reduced.
struct TimePlot::Scene {
    wxSize size;
    Layout l;
    wxColour background, text, grid;
    wxFont font;
    double span = 1;
    int gridBottom = 0;
    // Value lines reduced to their pixel columns, by series index (empty
    // for the others).
    struct Reduced {
        std::vector<Column> columns;
        std::vector<bool> joined;
    };
    std::vector<Reduced> reduced;
    bool anyAnalog = false;
    double lo = 0, hi = 1;

    double XOf(double t, double start) const
    {
        return l.values.x + (t - start) * l.values.width / span;
    }
    double YOf(double v) const
    {
        return l.values.GetBottom() - (v - lo) * (l.values.height - 1) / (hi - lo);
    }
};

void TimePlot::Draw(wxGraphicsContext &gc, const wxSize &size) const
{
    gc.SetAntialiasMode(wxANTIALIAS_DEFAULT);
    Scene scene;
    scene.size = size;
    scene.l = MakeLayout(size);
    scene.background = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    scene.text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    scene.grid = wxColour(scene.text.Red(), scene.text.Green(), scene.text.Blue(), 40);
    scene.font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    scene.span = end - start;
    gc.SetBrush(wxBrush(scene.background));
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.DrawRectangle(0, 0, size.x, size.y);
    gc.SetFont(scene.font, scene.text);

    DrawTimeAxis(gc, scene);
    ReduceValueLines(scene);
    DrawValueAxis(gc, scene);
    DrawValueLines(gc, scene);
    DrawStepTraces(gc, scene);
    DrawLegend(gc, scene);
    DrawHoverBox(gc, scene);
}

void TimePlot::DrawTimeAxis(wxGraphicsContext &gc, Scene &scene) const
{
    const Layout &l = scene.l;
    double step;
    const std::vector<double> ticks = TimeTicks(start, end, l.values.width, step);
    scene.gridBottom = l.axis.y - 2;
    gc.SetPen(wxPen(scene.grid));
    for (double t : ticks) {
        const double x = std::floor(scene.XOf(t, start)) + 0.5;
        gc.StrokeLine(x, l.values.y, x, scene.gridBottom);
    }
    for (double t : ticks) {
        const wxString label = TickLabel(t, step);
        double w, h;
        gc.GetTextExtent(label, &w, &h);
        const double x = std::clamp(scene.XOf(t, start) - w / 2, 0.0, scene.size.x - w);
        gc.DrawText(label, x, l.axis.y + 2);
    }
}

void TimePlot::ReduceValueLines(Scene &scene) const
{
    // Each value line reduced to its pixel columns once, for the scale and
    // for drawing.
    const Layout &l = scene.l;
    scene.reduced.assign(series.size(), Scene::Reduced());
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    auto xOf = [&](double t) { return scene.XOf(t, start); };
    for (size_t i = 0; i < series.size(); ++i) {
        if (!IsValueLine(series[i]))
            continue;
        scene.anyAnalog = true;
        Scene::Reduced &r = scene.reduced[i];
        ForEachColumn(series[i], start, end, xOf, [&](const Column &c, bool joined) {
            r.columns.push_back(c);
            r.joined.push_back(joined);
            if (c.x >= l.values.x - 1 && c.x <= l.values.GetRight() + 1)
                lo = std::min(lo, c.bandLow), hi = std::max(hi, c.bandHigh);
        });
    }
    if (!(lo <= hi))
        lo = 0, hi = 1;
    if (hi - lo < 0.5) {
        const double middle = (lo + hi) / 2;
        lo = middle - 0.25, hi = middle + 0.25;
    }
    const double pad = (hi - lo) * 0.06;
    scene.lo = lo - pad, scene.hi = hi + pad;
}

void TimePlot::DrawValueAxis(wxGraphicsContext &gc, const Scene &scene) const
{
    const Layout &l = scene.l;
    if (scene.anyAnalog) {
        double vstep;
        gc.SetPen(wxPen(scene.grid));
        for (double v : ValueTicks(scene.lo, scene.hi, l.values.height, vstep)) {
            const double y = std::floor(scene.YOf(v)) + 0.5;
            gc.StrokeLine(l.values.x, y, l.values.GetRight(), y);
            const wxString label = wxString::FromDouble(v, vstep < 1 ? (vstep < 0.1 ? 2 : 1) : 0);
            double w, h;
            gc.GetTextExtent(label, &w, &h);
            gc.DrawText(label, l.values.x - w - 6, y - h / 2);
        }
        if (!valueUnit.empty())
            gc.DrawText(valueUnit, 6, l.values.y);
    }
    const wxColour &text = scene.text;
    gc.SetPen(wxPen(wxColour(text.Red(), text.Green(), text.Blue(), 110)));
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    gc.DrawRectangle(l.values.x - 0.5, l.values.y - 0.5, l.values.width, l.values.height);
}

void TimePlot::DrawValueLines(wxGraphicsContext &gc, const Scene &scene) const
{
    // Lines of values, each with its band where points stand for a range.
    const Layout &l = scene.l;
    gc.PushState();
    gc.Clip(l.values.x, l.values.y, l.values.width, l.values.height);
    Run run;
    for (size_t si = 0; si < series.size(); ++si) {
        const Series &s = series[si];
        if (!IsValueLine(s))
            continue;
        wxGraphicsPath band = gc.CreatePath();
        wxGraphicsPath spread = gc.CreatePath();
        wxGraphicsPath line = gc.CreatePath();
        bool anyBand = false;
        auto endRun = [&]() {
            if (run.x.empty())
                return;
            if (run.anyBand) {
                AddBetween(band, run.x, run.bandHigh, run.bandLow, 0.5);
                anyBand = true;
            }
            // Where a column's values spread, the line fills their range.
            AddBetween(spread, run.x, run.high, run.low, 0.0);
            line.MoveToPoint(run.x[0], run.last[0]);
            Simplified(run.x, run.last, 0, static_cast<long>(run.x.size()) - 1, TOLERANCE,
                       [&](double px, double py) { line.AddLineToPoint(px, py); });
            if (run.x.size() == 1)
                line.AddLineToPoint(run.x[0] + 1, run.last[0]);
            run.Clear();
        };
        const Scene::Reduced &r = scene.reduced[si];
        for (size_t k = 0; k < r.columns.size(); ++k) {
            const Column &c = r.columns[k];
            if (!r.joined[k])
                endRun();
            run.x.push_back(c.x + 0.5);
            run.last.push_back(scene.YOf(c.last));
            // A spread of a pixel or less is drawn by the line itself.
            run.low.push_back(scene.YOf(c.low) + 0.5);
            run.high.push_back(scene.YOf(c.high) - 0.5);
            run.bandLow.push_back(scene.YOf(c.bandLow));
            run.bandHigh.push_back(scene.YOf(c.bandHigh));
            run.anyBand = run.anyBand || c.bandHigh > c.high || c.bandLow < c.low;
        }
        endRun();
        // The fills lie on whole pixel columns and under the line: without
        // anti-aliasing they look the same and cost a fraction.
        gc.SetAntialiasMode(wxANTIALIAS_NONE);
        gc.SetPen(*wxTRANSPARENT_PEN);
        if (anyBand) {
            gc.SetBrush(wxBrush(Faded(s.colour, 60)));
            gc.FillPath(band);
        }
        gc.SetBrush(wxBrush(s.colour));
        gc.FillPath(spread);
        gc.SetAntialiasMode(wxANTIALIAS_DEFAULT);
        // Round joins on a thousand short segments double the stroke's cost.
        gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(s.colour, 2).Join(wxJOIN_BEVEL)));
        gc.StrokePath(line);
    }
    gc.PopState();
}

void TimePlot::DrawStepTraces(wxGraphicsContext &gc, const Scene &scene) const
{
    // Step traces, one lane each.
    auto xOf = [&](double t) { return scene.XOf(t, start); };
    size_t lane = 0;
    for (const Series &s : series) {
        if (!IsLane(s))
            continue;
        const wxRect &r = scene.l.lanes[lane++];
        gc.SetPen(wxPen(scene.grid));
        gc.StrokeLine(r.x, r.GetBottom() + 0.5, r.GetRight(), r.GetBottom() + 0.5);
        gc.PushState();
        gc.Clip(0, r.y - 1, r.GetRight() + 1, r.height + 2);
        double w, h;
        gc.GetTextExtent(s.label, &w, &h);
        gc.DrawText(s.label, std::max(4.0, r.x - w - 6), r.y + (r.height - h) / 2);
        gc.Clip(r.x, r.y - 1, r.width, r.height + 2);
        // Stretches of one state: off (a line at the bottom), on (a line at
        // the top over a light fill), or switching within a pixel column
        // (a denser fill); consecutive columns of one state are one stretch.
        // Two pixels wide on whole pixels: crisp levels.
        const double top = r.y + 2, bottom = r.GetBottom();
        wxGraphicsPath trace = gc.CreatePath();
        wxGraphicsPath onFill = gc.CreatePath();
        wxGraphicsPath mixedFill = gc.CreatePath();
        enum State { OFF, ON, MIXED } state = OFF;
        double from = 0, to = 0;
        bool open = false;
        auto endStretch = [&]() {
            if (!open)
                return;
            if (state == MIXED) {
                mixedFill.AddRectangle(from - 0.5, r.y + 1, to - from + 1, r.height - 1);
            } else {
                const double y = state == ON ? top : bottom;
                if (state == ON)
                    onFill.AddRectangle(from, r.y + 1, to - from, r.height - 1);
                trace.AddLineToPoint(from, y);
                trace.AddLineToPoint(to, y);
            }
            open = false;
        };
        ForEachColumn(s, start, end, xOf, [&](const Column &c, bool joined) {
            const State now = c.bandLow > 0.5 ? ON : (c.bandHigh < 0.5 ? OFF : MIXED);
            const double x = c.x + 0.5;
            if (open && joined && now == state) {
                to = x;
                return;
            }
            if (open && joined) {
                to = x; // the state holds until this column
                endStretch();
            } else {
                endStretch();
                trace.MoveToPoint(x, now == ON ? top : bottom);
            }
            if (state == MIXED || now == MIXED)
                trace.MoveToPoint(x, now == ON ? top : bottom);
            state = now;
            from = to = x;
            open = true;
        });
        // The last state reaches as far as the series' last point.
        if (open && !s.t.empty() && !std::isnan(s.v.back()))
            to = std::max(to, std::min(xOf(s.t.back()), static_cast<double>(r.GetRight())));
        endStretch();
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.SetBrush(wxBrush(Faded(s.colour, 50)));
        gc.FillPath(onFill);
        gc.SetBrush(wxBrush(Faded(s.colour, 150)));
        gc.FillPath(mixedFill);
        gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(s.colour, 2).Join(wxJOIN_MITER).Cap(wxCAP_BUTT)));
        gc.StrokePath(trace);
        gc.PopState();
    }
}

void TimePlot::DrawLegend(wxGraphicsContext &gc, const Scene &scene) const
{
    // Legend of the value lines.
    double legendWidth = 0, rowHeight = 0;
    int rows = 0;
    for (const Series &s : series) {
        if (!IsValueLine(s))
            continue;
        double w, h;
        gc.GetTextExtent(s.label, &w, &h);
        legendWidth = std::max(legendWidth, w);
        rowHeight = std::max(rowHeight, h);
        ++rows;
    }
    if (!rows)
        return;
    const double x = scene.l.values.x + 8, y = scene.l.values.y + 6;
    gc.SetBrush(wxBrush(Faded(scene.background, 220)));
    gc.SetPen(wxPen(scene.grid));
    gc.DrawRectangle(x, y, legendWidth + 36, rows * (rowHeight + 2) + 6);
    int row = 0;
    for (const Series &s : series) {
        if (!IsValueLine(s))
            continue;
        const double ry = y + 4 + row++ * (rowHeight + 2);
        gc.SetPen(wxPen(s.colour, 3));
        gc.StrokeLine(x + 6, ry + rowHeight / 2, x + 24, ry + rowHeight / 2);
        gc.DrawText(s.label, x + 30, ry);
    }
}

void TimePlot::DrawHoverBox(wxGraphicsContext &gc, const Scene &scene) const
{
    // The pointer's time and values.
    const Layout &l = scene.l;
    if (hoverX < l.values.x || hoverX > l.values.GetRight() || hoverText.empty())
        return;
    const wxColour &text = scene.text;
    gc.SetPen(wxPen(wxColour(text.Red(), text.Green(), text.Blue(), 140)));
    gc.StrokeLine(hoverX + 0.5, l.values.y, hoverX + 0.5, scene.gridBottom);
    wxArrayString textLines = wxSplit(hoverText, '\n', 0);
    double w = 0, h = 0;
    for (const wxString &t : textLines) {
        double tw, th;
        gc.GetTextExtent(t, &tw, &th);
        w = std::max(w, tw);
        h = std::max(h, th);
    }
    const double boxW = w + 12, boxH = textLines.size() * (h + 1) + 8;
    double bx = hoverX + 10;
    if (bx + boxW > l.values.GetRight())
        bx = hoverX - 10 - boxW;
    const double by = l.values.y + 6;
    gc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK)));
    gc.SetPen(wxPen(scene.grid));
    gc.DrawRectangle(bx, by, boxW, boxH);
    gc.SetFont(scene.font, wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
    for (size_t i = 0; i < textLines.size(); ++i)
        gc.DrawText(textLines[i], bx + 6, by + 4 + i * (h + 1));
}

// ---- hover text ----

wxString TimePlot::HoverTextAt(double t) const
{
    wxString out = FormatLocal(t, "%Y-%m-%d %H:%M:%S");
    for (const Series &s : series) {
        out << "\n" << s.label << ": ";
        // The point in effect at t: the last one at or before it.
        const size_t i =
            static_cast<size_t>(std::upper_bound(s.t.begin(), s.t.end(), t) - s.t.begin());
        if (i == 0 || std::isnan(s.v[i - 1]) || (i == s.t.size() && t > s.t.back() + 5.0)) {
            out << "no data";
            continue;
        }
        const size_t k = i - 1;
        const bool range =
            s.lo.size() == s.t.size() && s.hi.size() == s.t.size() && s.hi[k] > s.lo[k];
        if (s.hoverOnly) {
            out << wxString::Format("%.0f", s.v[k]);
        } else if (s.binary) {
            out << (range ? offName + "/" + onName : (s.v[k] > 0.5 ? onName : offName));
        } else if (valueText) {
            out << valueText(s.v[k]);
            if (range)
                out << " (" << valueText(s.lo[k]) << " to " << valueText(s.hi[k]) << ")";
        } else {
            out << wxString::FromDouble(s.v[k], 2);
            if (range)
                out << " (" << wxString::FromDouble(s.lo[k], 2) << " to "
                    << wxString::FromDouble(s.hi[k], 2) << ")";
            if (!valueUnit.empty())
                out << " " << valueUnit;
        }
    }
    return out;
}

// ---- mouse ----

void TimePlot::OnWheel(wxMouseEvent &e)
{
    const double notches =
        static_cast<double>(e.GetWheelRotation()) / std::max(e.GetWheelDelta(), 1);
    if (notches == 0 || e.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL)
        return;
    const double factor = std::pow(0.8, notches);
    const double at = std::clamp(TimeAtX(e.GetX()), start, end);
    ChangeRange(at - (at - start) * factor, at + (end - at) * factor);
}

void TimePlot::OnLeftDown(wxMouseEvent &e)
{
    dragX = e.GetX();
    dragStart = start;
    if (!HasCapture())
        CaptureMouse();
}

void TimePlot::OnLeftUp(wxMouseEvent &)
{
    dragX = -1;
    if (HasCapture())
        ReleaseMouse();
}

void TimePlot::OnCaptureLost(wxMouseCaptureLostEvent &)
{
    dragX = -1;
}

void TimePlot::OnMotion(wxMouseEvent &e)
{
    if (dragX >= 0 && e.LeftIsDown()) {
        const Layout l = MakeLayout(GetClientSize());
        const double span = end - start;
        const double shift = (e.GetX() - dragX) * span / l.values.width;
        ChangeRange(dragStart - shift, dragStart - shift + span);
        return;
    }
    const Layout l = MakeLayout(GetClientSize());
    hoverX = e.GetX();
    hoverText = hoverX >= l.values.x && hoverX <= l.values.GetRight() ? HoverTextAt(TimeAtX(hoverX))
                                                                      : wxString();
    Refresh();
}

void TimePlot::OnLeave(wxMouseEvent &)
{
    hoverX = -1;
    hoverText.clear();
    Refresh();
}
