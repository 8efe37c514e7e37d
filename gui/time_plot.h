// A time plot control: lines of values over time (with an optional min/max
// band per point) in the upper area, on/off step traces in lanes below, a
// time axis whose ticks suit the span shown (seconds to days), a value axis
// and a legend. The mouse wheel zooms time around the pointer, dragging
// pans, hovering shows the time and the values there (and of the series
// that are listed there only). Drawn with
// wxGraphicsContext, anti-aliased. Knows nothing of what it plots.
#ifndef ZEL_GUI_TIME_PLOT_H
#define ZEL_GUI_TIME_PLOT_H

#include <wx/colour.h>
#include <wx/control.h>

#include <functional>
#include <vector>

class wxGraphicsContext;

// Sent (as a wxCommandEvent) when the user zoomed or panned.
wxDECLARE_EVENT(EVT_TIME_PLOT_RANGE, wxCommandEvent);

class TimePlot : public wxControl {
public:
    struct Series {
        wxString label;
        wxColour colour;
        bool binary = false; // a step trace in its own lane (values 0 / 1)
        // Not drawn: only listed in the hover text, as a whole number (a
        // counter beside the lines it would squash).
        bool hoverOnly = false;
        // Seconds since 1970 (UTC), ascending; a NaN value breaks the line.
        std::vector<double> t, v;
        // Optional, same length as t: the range each point stands for.
        std::vector<double> lo, hi;
    };

    TimePlot(wxWindow *parent, wxWindowID id = wxID_ANY);

    // The series shown; change them in place and call Refresh().
    std::vector<Series> &GetSeries() { return series; }
    void SetValueUnit(const wxString &unit) { valueUnit = unit; }
    // How a value reads in the hover text, unit and all; without one, two
    // decimals and the unit.
    void SetValueText(std::function<wxString(double)> text) { valueText = std::move(text); }
    // How a binary value shows in the hover text.
    void SetBinaryNames(const wxString &off, const wxString &on) { offName = off, onName = on; }

    void SetTimeRange(double start, double end);
    double GetStart() const { return start; }
    double GetEnd() const { return end; }

    // What hovering shows at the pointer, empty when the pointer is away.
    const wxString &GetHoverText() const { return hoverText; }
    // The hover text for time t.
    wxString HoverTextAt(double t) const;

    // Draws the whole plot, e.g. into a bitmap.
    void Draw(wxGraphicsContext &gc, const wxSize &size) const;

    // Tick times for [t0, t1] over `pixels`, `step` seconds apart, aligned
    // to the local clock; and the label of one of them.
    static std::vector<double> TimeTicks(double t0, double t1, int pixels, double &step);
    static wxString TickLabel(double t, double step);
    // Value ticks for [lo, hi] over `pixels`.
    static std::vector<double> ValueTicks(double lo, double hi, int pixels, double &step);

    static constexpr double kMinSpan = 10.0;             // seconds
    static constexpr double kMaxSpan = 31 * 24 * 3600.0; // seconds

protected:
    wxSize DoGetBestSize() const override { return wxSize(600, 360); }

private:
    struct Layout {
        wxRect values;             // the upper area
        std::vector<wxRect> lanes; // one per binary series
        wxRect axis;               // the time labels
    };
    Layout MakeLayout(const wxSize &size) const;
    static bool IsValueLine(const Series &s) { return !s.binary && !s.hoverOnly; }
    static bool IsLane(const Series &s) { return s.binary && !s.hoverOnly; }

    // The parts of Draw, in drawing order.
    struct Scene;
    void DrawTimeAxis(wxGraphicsContext &gc, Scene &scene) const;
    void ReduceValueLines(Scene &scene) const;
    void DrawValueAxis(wxGraphicsContext &gc, const Scene &scene) const;
    void DrawValueLines(wxGraphicsContext &gc, const Scene &scene) const;
    void DrawStepTraces(wxGraphicsContext &gc, const Scene &scene) const;
    void DrawLegend(wxGraphicsContext &gc, const Scene &scene) const;
    void DrawHoverBox(wxGraphicsContext &gc, const Scene &scene) const;
    double TimeAtX(int x) const;
    void ChangeRange(double newStart, double newEnd);

    void OnPaint(wxPaintEvent &);
    void OnWheel(wxMouseEvent &e);
    void OnLeftDown(wxMouseEvent &e);
    void OnLeftUp(wxMouseEvent &e);
    void OnMotion(wxMouseEvent &e);
    void OnLeave(wxMouseEvent &e);
    void OnCaptureLost(wxMouseCaptureLostEvent &);

    std::vector<Series> series;
    wxString valueUnit;
    std::function<wxString(double)> valueText;
    wxString offName = "off", onName = "on";
    double start = 0, end = 600;
    wxString hoverText;
    int hoverX = -1;
    int dragX = -1;
    double dragStart = 0;
};

#endif
