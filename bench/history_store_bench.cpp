// The history file with a year of 8 controllers (four sensors and two
// counters each): what a minute's write costs (the writer thread's one
// transaction: a minute and a five-minute bucket per controller), its size
// per controller and day, opening it with the last 7 days read back, and
// redrawing a year's plot of one controller (joined into hours from the
// file); beside them the same figures of the history in memory only
// (7 days, no file).
//
// Prints: history_store devices=8 days=365 write_ms_per_min=X
// bytes_per_device_day=X open_and_load_7d_ms=X plot_365d_redraw_ms=X
// Run under a display:  xvfb-run -a build/bench/history_store_bench
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/graphics.h>

#include "history_archive.h"
#include "history_file.h"
#include "history_recording.h"
#include "time_plot.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes its own copy, so the caller's samples keep their order, and needs at least one sample.
// With an odd count it gives the true middle, index 30 of 61; with an even count, the upper of the
// two middle values.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

constexpr int kDevices = 8, kSensors = 4, kDays = 365;
constexpr int64_t kMinute = 60000, kFive = 300000, kDay = 86400000;
// An exact multiple of kDay (20804 days), so the day, five-minute and minute loops that count from
// it all start on bucket boundaries.
const int64_t kEndMs = 1797465600000LL; // 2026-12-17T00:00:00Z

// Device and sensor number go into bytes 5 and 6, so each sensor of each controller gets a ROM of
// its own.
unsigned char Rom(int device, int sensor, int byte)
{
    const unsigned char rom[8] = {0x28,
                                  0xFF,
                                  0x4A,
                                  0x1B,
                                  0x63,
                                  static_cast<unsigned char>(device),
                                  static_cast<unsigned char>(sensor),
                                  0x9E};
    return rom[byte];
}

// Derives every value from its arguments alone, so building the same device, start and width again
// gives an identical bucket. The steady-state loop in main relies on this when it rewrites a
// five-minute bucket.
StoredBucket Bucket(int device, int64_t startMs, int64_t widthMs)
{
    StoredBucket b;
    b.controller = 0x1e60 + device;
    b.values.startMs = startMs;
    b.values.widthMs = widthMs;
    // The two masks do not overlap: bit 0 was only on and bits 1 to 7 only off during the bucket.
    b.values.everOn = 0x001;
    b.values.everOff = 0x0FE;
    b.sensors = kSensors;
    const double hours = static_cast<double>(startMs) / 3600000.0;
    for (int s = 0; s < kSensors; ++s) {
        for (int k = 0; k < 8; ++k)
            b.roms[s][k] = Rom(device, s, k);
        // A daily sine wave in sixteenths of a unit. Sensor 0 at midnight gives 20 * 16 = 320,
        // stored as min 317, mean 320, max 324; six hours later the mean peaks at 23 * 16 = 368.
        const int mean =
            static_cast<int>(std::lround((20 + 4 * s + 3 * std::sin(hours / 24 * 2 * M_PI)) * 16));
        b.values.min[s] = static_cast<int16_t>(mean - 3);
        b.values.mean[s] = static_cast<int16_t>(mean);
        b.values.max[s] = static_cast<int16_t>(mean + 4);
    }
    b.counterMask = 0x03;
    // The cast keeps the low 16 bits, so this counter steps by one a minute and wraps to 0 after
    // 65536 minutes, about 45 days. A year of buckets therefore contains several wraps.
    b.values.counters[0] = static_cast<uint16_t>(startMs / kMinute);
    b.values.counters[1] = static_cast<uint16_t>(startMs / kFive);
    return b;
}

// Adds up the database and its write-ahead log, since SQLite can leave recent writes in the "-wal"
// file. One that does not exist counts as 0.
uint64_t FileBytes(const std::string &path)
{
    std::error_code ignored;
    uint64_t bytes = 0;
    for (const char *suffix : {"", "-wal"})
        if (std::filesystem::exists(path + suffix, ignored))
            bytes += std::filesystem::file_size(path + suffix, ignored);
    return bytes;
}

// Times drawing into an off-screen bitmap, so no window repaint enters the figure. The plot is
// borrowed: it belongs to its parent window and must outlive this object.
struct PlotTimer {
    wxBitmap bitmap{wxSize(1200, 700)};
    TimePlot *plot;
    explicit PlotTimer(TimePlot *plot) : plot(plot) {}
    double Redraw(const HistorySeries &points, double fromS, double toS)
    {
        std::vector<TimePlot::Series> &series = plot->GetSeries();
        series.clear();
        for (int s = 0; s < kSensors; ++s) {
            TimePlot::Series one;
            one.label = wxString::Format("Sensor %d", s + 1);
            one.colour = wxColour(31 + 50 * s, 119, 180);
            const HistoryPoints &p = points.sensors[s];
            one.t = p.t, one.v = p.v, one.lo = p.lo, one.hi = p.hi;
            series.push_back(std::move(one));
        }
        TimePlot::Series line;
        line.label = "Line 0";
        line.colour = wxColour(214, 39, 40);
        line.binary = true;
        line.t = points.lines[0].t, line.v = points.lines[0].v, line.lo = points.lines[0].lo,
        line.hi = points.lines[0].hi;
        series.push_back(std::move(line));
        plot->SetTimeRange(fromS, toS);
        std::vector<double> ms;
        for (int i = 0; i < 15; ++i) {
            wxMemoryDC dc(bitmap);
            const auto t0 = Clock::now();
            std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
            plot->Draw(*gc, bitmap.GetSize());
            // Destroying the context completes any drawing it still holds back, so this has to
            // happen before the clock is read.
            gc.reset();
            ms.push_back(Ms(Clock::now() - t0));
        }
        return Median(ms);
    }
};

} // namespace

int main(int, char **argv)
{
    // The app object must be set before wxEntryStart, which then uses it; wxEntryCleanup deletes
    // it at the end.
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "cannot start wxWidgets (no display?)\n");
        return 1;
    }
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/history_store_bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string folder = pattern;
    const std::string path = folder + "/history.sqlite";

    // A year of five-minute buckets and a day of minutes, a day per transaction.
    double writeMsPerMin = 0;
    {
        HistoryFile file;
        if (!file.Open(path, kEndMs)) {
            fprintf(stderr, "%s\n", file.Message().c_str());
            return 1;
        }
        // Each pass writes 8 * 288 = 2304 five-minute buckets; the last day adds 8 * 1440 = 11520
        // minute buckets.
        for (int64_t day = kEndMs - kDays * kDay; day < kEndMs; day += kDay) {
            std::vector<StoredBucket> batch;
            for (int d = 0; d < kDevices; ++d) {
                for (int64_t ms = day; ms < day + kDay; ms += kFive)
                    batch.push_back(Bucket(d, ms, kFive));
                if (day == kEndMs - kDay)
                    for (int64_t ms = day; ms < day + kDay; ms += kMinute)
                        batch.push_back(Bucket(d, ms, kMinute));
            }
            if (!file.Write(batch)) {
                fprintf(stderr, "%s\n", file.Message().c_str());
                return 1;
            }
        }
        // The steady state: a minute's write of 8 controllers, rewriting the
        // five-minute bucket still filling.
        std::vector<double> writeMs;
        for (int minute = 0; minute < 61; ++minute) {
            std::vector<StoredBucket> batch;
            const int64_t ms = kEndMs + minute * kMinute;
            for (int d = 0; d < kDevices; ++d) {
                batch.push_back(Bucket(d, ms, kMinute));
                // Integer division rounds down to the start of the five-minute bucket: minute 7
                // falls in the one starting at minute 5. Over the 61 passes each bucket is written
                // five times, except the last, which is written once.
                batch.push_back(Bucket(d, ms / kFive * kFive, kFive));
            }
            // The batch is built before the clock starts, so only the write is measured.
            const auto t0 = Clock::now();
            file.Write(batch);
            writeMs.push_back(Ms(Clock::now() - t0));
        }
        // Runs after the timed writes, so its cost is in neither the median nor the maximum.
        file.Prune(kEndMs + kMinute * 61, kDays);
        file.Close();
        printf("history_store_write devices=%d ms_median=%.2f ms_max=%.2f\n", kDevices,
               Median(writeMs), *std::max_element(writeMs.begin(), writeMs.end()));
        writeMsPerMin = Median(writeMs);
    }
    // The journal folded into the file, as a clean stop leaves it.
    {
        HistoryFile file;
        file.Open(path, kEndMs);
    }
    // Measured after the block above has ended and its HistoryFile is gone. The whole size is
    // spread over the days, minute buckets included: 29200000 bytes would give 10000 per
    // controller and day.
    const double bytesPerDeviceDay = static_cast<double>(FileBytes(path)) / kDevices / kDays;

    // Opening: the file checked and 7 days of 8 controllers read back.
    ManualClock clock(kEndMs + kMinute * 61);
    std::vector<double> openMs;
    std::unique_ptr<HistoryRecording> opened;
    for (int i = 0; i < 5; ++i) {
        // Drops the previous recording before the clock starts, so its teardown is not timed and
        // two never have the file open together. The fifth one stays for the plots below.
        opened.reset();
        const auto t0 = Clock::now();
        opened = std::make_unique<HistoryRecording>(clock);
        opened->StartDisk(path, kDays, nullptr);
        openMs.push_back(Ms(Clock::now() - t0));
    }

    auto *frame =
        new wxFrame(nullptr, wxID_ANY, "history_store_bench", wxDefaultPosition, wxSize(1200, 700));
    PlotTimer timer(new TimePlot(frame));
    frame->Show();
    const int64_t nowMs = clock.NowMs();
    // Controller 0 of Bucket's numbering. The pointer leads into the store owned by opened, so it
    // must not be used after opened is reset.
    const DeviceHistory *h = opened->Store().Find(0x1e60);
    HistorySeries points;
    // A year: the file's part joined into hours, read once and then reused.
    const auto e0 = Clock::now();
    // Timed alone, because only this first call has to read the file; the loop below measures the
    // repeats.
    ExtractHistoryWithArchive(0x1e60, *h, opened->Archive(), nowMs - kDays * kDay, nowMs, points);
    const double extractYearMs = Ms(Clock::now() - e0);
    std::vector<double> reextractMs;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        ExtractHistoryWithArchive(0x1e60, *h, opened->Archive(), nowMs - kDays * kDay, nowMs,
                                  points);
        reextractMs.push_back(Ms(Clock::now() - t0));
    }
    // Has to be read here, as the same points object is filled again with the week's history
    // below.
    size_t yearPoints = points.sensors[0].t.size();
    const double yearRedrawMs =
        timer.Redraw(points, (nowMs - kDays * kDay) / 1000.0, nowMs / 1000.0);

    // In memory only: 7 days in the rings, no file.
    const auto m0 = Clock::now();
    ExtractHistory(*h, nowMs - 7 * kDay, nowMs, points);
    const double extractWeekMs = Ms(Clock::now() - m0);
    size_t weekPoints = points.sensors[0].t.size();
    const double weekRedrawMs = timer.Redraw(points, (nowMs - 7 * kDay) / 1000.0, nowMs / 1000.0);
    size_t memoryBytes = 0;
    // Sums over the controllers in the store, while the extraction and plot figures beside it are
    // for one controller.
    opened->Store().ForEach([&](int, const DeviceHistory &d) { memoryBytes += d.MemoryBytes(); });

    printf("history_store devices=%d days=%d write_ms_per_min=%.2f bytes_per_device_day=%.0f "
           "open_and_load_7d_ms=%.1f plot_365d_redraw_ms=%.2f\n",
           kDevices, kDays, writeMsPerMin, bytesPerDeviceDay, Median(openMs), yearRedrawMs);
    printf("history_store_detail extract_365d_first_ms=%.1f extract_365d_again_ms=%.2f "
           "points_365d=%zu\n",
           extractYearMs, Median(reextractMs), yearPoints);
    printf("history_memory_baseline devices=%d days=7 memory_bytes=%zu extract_7d_ms=%.2f "
           "points_7d=%zu plot_7d_redraw_ms=%.2f\n",
           kDevices, memoryBytes, extractWeekMs, weekPoints, weekRedrawMs);

    // Releases the recording, and with it the history file, before the folder is deleted.
    opened.reset();
    // For a frame this only queues the deletion, which wxWidgets carries out later; the plot goes
    // with it as its child.
    frame->Destroy();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    // wxEntry would make this call itself, but main starts and ends wxWidgets by hand and runs no
    // event loop.
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
