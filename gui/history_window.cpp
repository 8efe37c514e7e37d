// The history window: settings names, plot series and the live timer.
#include "history_window.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "device_settings.h"
#include "history_archive.h"
#include "history_names.h"
#include "history_recording.h"
#include "report_failure.h"
#include "settings_text.h"
#include "temperature_text.h"
#include "time_plot.h"
#include "zel_vocabulary.h"

namespace {

std::map<int, HistoryWindow *> openWindows;
HistoryRecording *programRecording = nullptr;

const wxColour PALETTE[] = {wxColour(31, 119, 180),  wxColour(214, 39, 40),
                            wxColour(44, 160, 44),   wxColour(255, 127, 14),
                            wxColour(148, 103, 189), wxColour(140, 86, 75),
                            wxColour(227, 119, 194), wxColour(23, 190, 207),
                            wxColour(188, 189, 34),  wxColour(127, 127, 127)};
constexpr size_t PALETTE_SIZE = sizeof PALETTE / sizeof PALETTE[0];

const char *const RANGE_LABELS[] = {"Last 10 min", "Last 1 h",     "Last 24 h",
                                    "Last 7 days", "Last 30 days", "Last year"};

} // namespace

constexpr int HistoryWindow::kRanges[HistoryWindow::kRangeCount];

HistoryRecording *ProgramRecording()
{
    return programRecording;
}

void SetProgramRecording(HistoryRecording *recording)
{
    programRecording = recording;
}

HistoryWindow *HistoryWindow::FindOpen(int deviceId)
{
    auto it = openWindows.find(deviceId);
    return it == openWindows.end() ? nullptr : it->second;
}

HistoryWindow *HistoryWindow::Open(HistoryStore &store, int deviceId)
{
    HistoryWindow *window = FindOpen(deviceId);
    if (!window) {
        window = new HistoryWindow(store, deviceId);
        window->Show();
    } else {
        window->Raise();
    }
    return window;
}

HistoryWindow::HistoryWindow(HistoryStore &s, int id)
    : wxFrame(nullptr, wxID_ANY,
              wxString::Format("History of [%s] %s", ZelIdText(static_cast<uint32_t>(id)),
                               FromSettingsText(device_settings_name(device_settings_get(id)))),
              wxDefaultPosition, wxSize(900, 560)),
      store(s), deviceId(id), timer(this)
{
    openWindows[deviceId] = this;
    auto *panel = new wxPanel(this);
    auto *top = new wxBoxSizer(wxVERTICAL);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    for (int i = 0; i < kRangeCount; ++i) {
        auto *button = new wxButton(panel, wxID_ANY, RANGE_LABELS[i]);
        const int seconds = kRanges[i];
        button->Bind(wxEVT_BUTTON, [this, seconds](wxCommandEvent &) { ShowLast(seconds); });
        buttons->Add(button, wxSizerFlags().Border(wxRIGHT));
        rangeButtons[i] = button;
    }
    status = new wxStaticText(panel, wxID_ANY, "");
    buttons->Add(status, wxSizerFlags(1).CenterVertical().Border(wxLEFT));
    auto *exportButton = new wxButton(panel, wxID_ANY, "Export CSV...");
    exportButton->SetToolTip("Writes the range shown; the file's times are UTC.");
    exportButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { OnExport(); });
    buttons->Add(exportButton);
    top->Add(buttons, wxSizerFlags().Expand().Border());

    notice = new wxStaticText(panel, wxID_ANY, "");
    top->Add(notice, wxSizerFlags().Border(wxLEFT | wxRIGHT));

    plot = new TimePlot(panel);
    plot->SetValueUnit(wxString::FromUTF8("\xC2\xB0"
                                          "C"));
    // Temperatures read as on the web page and in zelctl: exact, with the
    // unit. The values are whole sixteenths (the buckets' means are rounded).
    plot->SetValueText([](double celsius) {
        return wxString::FromUTF8(CelsiusText(static_cast<int>(std::lround(celsius * 16))));
    });
    plot->Bind(EVT_TIME_PLOT_RANGE, [this](wxCommandEvent &) { OnRangeChanged(); });
    top->Add(plot, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT));
    timeNote = new wxStaticText(panel, wxID_ANY, TimeNote(store.Clock().NowMs()));
    top->Add(timeNote, wxSizerFlags().Border(wxLEFT | wxRIGHT | wxBOTTOM));
    panel->SetSizer(top);

    Bind(wxEVT_TIMER, [this](wxTimerEvent &) { Reload(); });
    // Escape and Ctrl+W close it, as they close the program's dialogs.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent &event) {
        const int key = event.GetKeyCode();
        if (key == WXK_ESCAPE || (event.GetModifiers() == wxMOD_CONTROL && key == 'W'))
            Close();
        else
            event.Skip();
    });
    ShowLast(InitialRange());
    timer.Start(1000);
}

HistoryWindow::~HistoryWindow()
{
    timer.Stop();
    openWindows.erase(deviceId);
}

HistoryNames HistoryWindow::Names() const
{
    return SettingsHistoryNames(deviceId, store.Find(deviceId));
}

wxString HistoryWindow::TimeNote(int64_t nowMs)
{
    const time_t now = static_cast<time_t>(nowMs / 1000);
    struct tm local;
    localtime_r(&now, &local);
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    // A zone's name, where it has one beside its offset ("CET", not "UTC" or "-0330").
    const std::string zone = local.tm_zone ? local.tm_zone : "";
    const bool named =
        !zone.empty() && zone != "UTC" && zone != "GMT" && zone[0] != '+' && zone[0] != '-';
    return wxString::Format(
        "Times are local time (%sUTC%c%02ld:%02ld); exported CSV files give them in UTC.",
        named ? zone + ", " : std::string(), offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

int HistoryWindow::InitialRange() const
{
    // The shortest quick range in which the newest recording stands well
    // inside; a device polled now gets the first.
    const DeviceHistory *h = store.Find(deviceId);
    if (!h || h->Empty())
        return kRanges[0];
    const int64_t age = store.Clock().NowMs() - h->NewestMs();
    for (int seconds : kRanges)
        if (age <= seconds * 1000LL * 3 / 4)
            return seconds;
    return kRanges[kRangeCount - 1];
}

HistoryArchive *HistoryWindow::Archive() const
{
    HistoryRecording *recording = ProgramRecording();
    return recording && &recording->Store() == &store ? recording->Archive() : nullptr;
}

int HistoryWindow::ActiveRange() const
{
    return activeRange;
}

void HistoryWindow::MarkActiveRange(int seconds)
{
    activeRange = seconds;
    for (int i = 0; i < kRangeCount; ++i) {
        wxFont font = rangeButtons[i]->GetFont();
        font.SetWeight(kRanges[i] == seconds ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
        rangeButtons[i]->SetFont(font);
    }
    GetChildren().front()->Layout();
}

void HistoryWindow::ShowLast(int seconds)
{
    MarkActiveRange(seconds);
    follow = true;
    const double now = store.Clock().NowMs() / 1000.0;
    plot->SetTimeRange(now - seconds, now);
    Reload();
}

void HistoryWindow::OnRangeChanged()
{
    // Dragging or zooming to the present keeps following it.
    const double now = store.Clock().NowMs() / 1000.0;
    follow = plot->GetEnd() >= now - 1.0 && plot->GetEnd() <= now + 1.0;
    // A range of the user's own: no quick range is the one shown.
    MarkActiveRange(0);
    Reload();
}

void HistoryWindow::Reload()
{
    // The name may have changed in the settings file.
    const wxString title =
        wxString::Format("History of [%s] %s", ZelIdText(static_cast<uint32_t>(deviceId)),
                         FromSettingsText(device_settings_name(device_settings_get(deviceId))));
    if (GetTitle() != title)
        SetTitle(title);
    const DeviceHistory *h = store.Find(deviceId);
    const int64_t nowMs = store.Clock().NowMs();
    if (follow) {
        const double span = plot->GetEnd() - plot->GetStart();
        plot->SetTimeRange(nowMs / 1000.0 - span, nowMs / 1000.0);
    }
    const double span = plot->GetEnd() - plot->GetStart();
    // A margin of one span on each side, so that a small pan needs no new read.
    const int64_t from = static_cast<int64_t>((plot->GetStart() - span) * 1000);
    const int64_t to = static_cast<int64_t>((plot->GetEnd() + span) * 1000);
    if (h)
        ExtractHistoryWithArchive(deviceId, *h, Archive(), from, to, points);
    else
        points = HistorySeries();

    const HistoryNames names = Names();
    std::vector<TimePlot::Series> &series = plot->GetSeries();
    series.clear();
    size_t colour = 0;
    auto add = [&](const wxString &label, bool binary, HistoryPoints &p) {
        TimePlot::Series one;
        one.label = label;
        one.colour = PALETTE[colour++ % PALETTE_SIZE];
        one.binary = binary;
        one.t.swap(p.t), one.v.swap(p.v), one.lo.swap(p.lo), one.hi.swap(p.hi);
        series.push_back(std::move(one));
    };
    for (int s = 0; s < names.sensorCount; ++s)
        add(FromSettingsText(names.sensors[s].c_str()), false, points.sensors[s]);
    for (int line = 0; line < ZEL_LINE_COUNT; ++line)
        if (names.lineMask & (1 << line))
            add(FromSettingsText(names.lines[line].c_str()), true, points.lines[line]);
    // Counters climb far beyond the temperatures: listed on hover only.
    for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k) {
        if (points.counters[k].t.empty())
            continue;
        add(FromSettingsText(names.lines[ZEL_LINE_COUNT - ZEL_MODULE_LINE_COUNT + k].c_str()) +
                " count",
            false, points.counters[k]);
        series.back().hoverOnly = true;
    }

    if (h && !h->Empty() && names.sensorCount == 0)
        sensorsNote = series.empty()
                          ? "This controller has reported no 1-Wire sensors and has no lines: "
                            "there is nothing to plot."
                          : "This controller has reported no 1-Wire sensors: only its lines are "
                            "plotted.";
    else
        sensorsNote.clear();
    ShowNotice();

    if (!h || h->Empty())
        status->SetLabel("Nothing recorded yet");
    else if (nowMs - h->NewestMs() > DeviceHistory::kPollGapMs)
        status->SetLabel("Not polled now (not connected or hidden)");
    else
        status->SetLabel("");
    plot->Refresh();
}

bool HistoryWindow::ExportCsv(const std::string &path, std::string &error) const
{
    const DeviceHistory *h = store.Find(deviceId);
    if (!h) {
        error = "nothing has been recorded";
        return false;
    }
    const int64_t from = static_cast<int64_t>(std::floor(plot->GetStart() * 1000));
    const int64_t to = static_cast<int64_t>(std::ceil(plot->GetEnd() * 1000));
    // What the plot shows from the history file is written too.
    std::vector<HistoryBucket> older;
    HistoryArchive *archive = Archive();
    std::vector<StoredBucket> stored;
    if (archive && from < h->FiveMinutesFromMs() &&
        archive->Read(deviceId, from, std::min(to, h->FiveMinutesFromMs() - 1), stored))
        older = PlacedBuckets(stored, *h);
    return WriteTextFile(path, HistoryCsv(*h, from, to, Names(), older), error);
}

bool HistoryWindow::ExportTo(const wxString &path, std::string &error)
{
    const bool ok = ExportCsv(std::string(path.fn_str()), error);
    exportNote = ok ? "Exported the range shown to " + path
                    : "Could not export to " + path + ": " + wxString(error.c_str(), wxConvLibc);
    ShowNotice();
    return ok;
}

wxString HistoryWindow::Notice() const
{
    return notice->GetLabel();
}

void HistoryWindow::ShowNotice()
{
    wxString text = sensorsNote;
    if (!exportNote.empty())
        text += (text.empty() ? "" : "  ") + exportNote;
    if (notice->GetLabel() == text)
        return;
    notice->SetLabel(text);
    notice->GetParent()->Layout();
}

void HistoryWindow::OnExport()
{
    wxFileDialog dialog(
        this, "Export the range shown as CSV", "",
        wxString::Format("zel-%s-history.csv", ZelIdText(static_cast<uint32_t>(deviceId))),
        "CSV files (*.csv)|*.csv|All files|*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return;
    std::string error;
    const wxString path = dialog.GetPath();
    if (!ExportTo(path, error))
        ReportFileFailure(this, "Exporting the range shown as CSV", path,
                          wxString(error.c_str(), wxConvLibc));
}
