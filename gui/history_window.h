// One device's history window: its sensors' temperatures and its lines'
// states over time in a TimePlot, quick ranges (last 10 min, 1 h, 24 h,
// 7 days, 30 days, a year: what is older than the 7 days in memory comes
// from the history file), and CSV export of the range shown. Live while open: once a
// second it reads the device's history again and, while the range ends at
// the present, moves it along. A closed window costs nothing. At most one
// per device; it looks the history up by id, so it outlives rescans.
#ifndef ZEL_GUI_HISTORY_WINDOW_H
#define ZEL_GUI_HISTORY_WINDOW_H

#include <wx/frame.h>
#include <wx/timer.h>

#include "history_csv.h"
#include "history_series.h"

class HistoryArchive;
class HistoryRecording;
class HistoryStore;
class TimePlot;
class wxButton;
class wxStaticText;

class HistoryWindow : public wxFrame {
public:
    // The quick ranges, in seconds.
    static constexpr int kRangeCount = 6;
    static constexpr int kRanges[kRangeCount] = {600,           3600,           24 * 3600,
                                                 7 * 24 * 3600, 30 * 24 * 3600, 365 * 24 * 3600};

    // Opens the device's window, or raises the one already open.
    static HistoryWindow *Open(HistoryStore &store, int deviceId);
    static HistoryWindow *FindOpen(int deviceId);
    ~HistoryWindow() override;

    int GetDeviceId() const { return deviceId; }
    TimePlot *GetPlot() const { return plot; }
    // Shows the last `seconds` and follows the present.
    void ShowLast(int seconds);
    // The quick range shown (marked on its button), 0 after a zoom or a pan.
    int ActiveRange() const;
    // The range a window opens on: the shortest quick range that shows the
    // newest recording.
    int InitialRange() const;
    // What the window says of its times at `nowMs`: local on the axis, UTC
    // in the CSV.
    static wxString TimeNote(int64_t nowMs);
    // Reads the history again (what the timer does each second).
    void Reload();
    // Writes the range shown as CSV; false with the reason in `error`.
    bool ExportCsv(const std::string &path, std::string &error) const;
    // ExportCsv, and the window says where it wrote or why it could not.
    bool ExportTo(const wxString &path, std::string &error);
    // What the line above the plot says: a controller without sensors, the
    // last export.
    wxString Notice() const;
    // The column names from the settings, as the plot and the CSV use them.
    HistoryNames Names() const;

private:
    HistoryWindow(HistoryStore &store, int deviceId);
    // The program's history file, when it keeps one for this store.
    HistoryArchive *Archive() const;
    void OnExport();
    void OnRangeChanged();
    void MarkActiveRange(int seconds);
    void ShowNotice();

    HistoryStore &store;
    const int deviceId;
    TimePlot *plot;
    wxStaticText *status;
    wxStaticText *timeNote;
    wxStaticText *notice;
    wxString sensorsNote; // set by Reload
    wxString exportNote;  // set by the last export
    wxButton *rangeButtons[kRangeCount] = {};
    int activeRange = 0;
    wxTimer timer;
    HistorySeries points;
    bool follow = true;
};

// The program's recording of every poll shown, set by the application while
// it runs; null in a program without one. The panel's "History" button and
// the options dialog's sensor names use it.
HistoryRecording *ProgramRecording();
void SetProgramRecording(HistoryRecording *recording);

#endif
