// Redraw time of the history plot with 7 days of data: six sensors (a week of
// minutes plus the last hour of polls each) and eight step traces, drawn
// into a 1200 x 700 bitmap; beside it the same plot with no series (axes
// and grid only), and the time to turn the history into plot points.
//
// Prints: history_plot sensors=6 days=7 redraw_ms_median=X (the drawing
// thread's CPU time; the wall time follows it).
// Run under a display:  xvfb-run -a build/bench/history_plot_bench [picture.png]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include "device_history.h"
#include "history_series.h"
#include "time_plot.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double ThreadCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const wxColour PALETTE[] = {wxColour(31, 119, 180),  wxColour(214, 39, 40),   wxColour(44, 160, 44),
                            wxColour(255, 127, 14),  wxColour(148, 103, 189), wxColour(140, 86, 75),
                            wxColour(227, 119, 194), wxColour(127, 127, 127)};

// A week of six drifting temperatures and switching lines, 200 ms apart.
void FillWeek(DeviceHistory &h, int64_t startMs)
{
    PollValues p;
    p.connected = true;
    p.sensorsRead = true;
    p.sensorCount = ZEL_MAX_SENSORS;
    for (int k = 0; k < ZEL_MAX_SENSORS; ++k) {
        const unsigned char rom[8] = {0x28, 0xFF, 0x4A, 0x1B,
                                      0x63, 0x16, 0x03, static_cast<unsigned char>(k)};
        std::copy(rom, rom + 8, p.sensors[k].rom);
    }
    const long polls = 7L * 24 * 3600 * 5;
    for (long i = 0; i < polls; ++i) {
        const double hours = i / 18000.0;
        for (int k = 0; k < ZEL_MAX_SENSORS; ++k) {
            const double c =
                20 + 4 * k + 3 * std::sin(hours / 24 * 2 * M_PI + k) + ((i * 7 + k) % 5) * 0.0625;
            p.sensors[k].raw = static_cast<int16_t>(std::lround(c * 16));
        }
        p.lineStates = static_cast<uint16_t>(((i / 1500) & 1) | (((i / 9000) & 1) << 4) |
                                             (((i / 333) & 1) << 8));
        h.Record(startMs + i * 200, p);
    }
}

} // namespace

int main(int argc, char **argv)
{
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1; // the picture's path is ours, not wxWidgets'
    if (!wxEntryStart(wxArgc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "cannot start wxWidgets (no display?)\n");
        return 1;
    }
    wxInitAllImageHandlers();

    const int64_t startMs = 1797465600000LL;
    auto history = std::make_unique<DeviceHistory>();
    FillWeek(*history, startMs);
    const int64_t endMs = history->NewestMs();

    HistorySeries points;
    std::vector<double> extractMs;
    for (int i = 0; i < 11; ++i) {
        const auto t0 = Clock::now();
        ExtractHistory(*history, endMs - 7 * 86400000LL, endMs, points);
        extractMs.push_back(Ms(Clock::now() - t0));
    }

    auto *frame =
        new wxFrame(nullptr, wxID_ANY, "history_plot_bench", wxDefaultPosition, wxSize(1200, 700));
    auto *plot = new TimePlot(frame);
    plot->SetValueUnit(wxString::FromUTF8("\xC2\xB0"
                                          "C"));
    frame->Show();
    const wxSize size(1200, 700);
    wxBitmap bitmap(size);

    // The drawing happens in this thread (into a bitmap, no X server
    // involved), so its CPU time is the redraw's cost whatever else the
    // machine is doing; the wall time is printed beside it.
    double lastWallMs = 0;
    auto redraw = [&](int rounds) {
        std::vector<double> cpu, wall;
        for (int i = 0; i < rounds; ++i) {
            wxMemoryDC dc(bitmap);
            const double c0 = ThreadCpuMs();
            const auto t0 = Clock::now();
            std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
            plot->Draw(*gc, size);
            gc.reset(); // drawing completes when the context goes
            wall.push_back(Ms(Clock::now() - t0));
            cpu.push_back(ThreadCpuMs() - c0);
        }
        lastWallMs = Median(wall);
        return Median(cpu);
    };

    plot->SetTimeRange(endMs / 1000.0 - 7 * 86400, endMs / 1000.0);
    const double emptyMs = redraw(21);

    std::vector<TimePlot::Series> &series = plot->GetSeries();
    for (int s = 0; s < ZEL_MAX_SENSORS; ++s) {
        TimePlot::Series one;
        one.label = wxString::Format("Sensor %d", s + 1);
        one.colour = PALETTE[s];
        const HistoryPoints &p = points.sensors[s];
        one.t = p.t, one.v = p.v, one.lo = p.lo, one.hi = p.hi;
        series.push_back(std::move(one));
    }
    for (int line = 0; line < 8; ++line) {
        TimePlot::Series one;
        one.label = wxString::Format("Line %d", line);
        one.colour = PALETTE[line % 8];
        one.binary = true;
        const HistoryPoints &p = points.lines[line];
        one.t = p.t, one.v = p.v, one.lo = p.lo, one.hi = p.hi;
        series.push_back(std::move(one));
    }
    size_t total = 0;
    for (const auto &s : series)
        total += s.t.size();
    const double weekMs = redraw(41);
    const double weekWallMs = lastWallMs;
    plot->SetTimeRange(endMs / 1000.0 - 3600, endMs / 1000.0);
    const double hourMs = redraw(21);
    const double hourWallMs = lastWallMs;

    printf("history_plot sensors=6 days=7 redraw_ms_median=%.2f wall_ms_median=%.2f\n", weekMs,
           weekWallMs);
    printf("history_plot_baseline sensors=0 days=7 redraw_ms_median=%.2f\n", emptyMs);
    printf("history_plot sensors=6 hours=1 redraw_ms_median=%.2f wall_ms_median=%.2f\n", hourMs,
           hourWallMs);
    printf("history_extract days=7 ms_median=%.2f points=%zu\n", Median(extractMs), total);

    if (argc > 1) {
        plot->SetTimeRange(endMs / 1000.0 - 7 * 86400, endMs / 1000.0);
        wxMemoryDC dc(bitmap);
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        plot->Draw(*gc, size);
        gc.reset();
        dc.SelectObject(wxNullBitmap);
        bitmap.ConvertToImage().SaveFile(argv[1], wxBITMAP_TYPE_PNG);
    }
    frame->Destroy();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
