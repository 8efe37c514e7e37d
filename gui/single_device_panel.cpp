#include "single_device_panel.h"

#include <wx/button.h>
#include <wx/colour.h>
#include <wx/gauge.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/weakref.h>

#include "controller_state.h"
#include "device_dialogs.h"
#include "device_settings.h"
#include "history_recording.h"
#include "history_window.h"
#include "report_failure.h"
#include "scrolled_device_list.h"
#include "settings_text.h"
#include "zel_vocabulary.h"

namespace {

// User-given names may contain '&', which labels would take as a mnemonic.
wxString LabelFor(const wxString &text)
{
    return wxControl::EscapeMnemonics(text);
}

} // namespace

wxBEGIN_EVENT_TABLE(SingleDevicePanel, wxPanel) EVT_BUTTON(ID_COUNTERS,
                                                           SingleDevicePanel::OnCountersButton)
    EVT_BUTTON(ID_OPTIONS, SingleDevicePanel::OnOptions)
        EVT_BUTTON(ID_TUNE_DEVICE, SingleDevicePanel::OnTuneDevice)
            EVT_BUTTON(ID_HISTORY, SingleDevicePanel::OnHistory)
                EVT_BUTTON(ID_HIDE, SingleDevicePanel::OnHide) wxEND_EVENT_TABLE()

                    SingleDevicePanel::SingleDevicePanel(ScrolledDeviceList *listView, int deviceId)
    : wxPanel(listView, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      ZelCtrlsetInterface(listView, deviceId), listView(listView), frameSizer(nullptr),
      lineGrid(nullptr), unknownLines(0), statusText(nullptr), countersButton(nullptr),
      optionsButton(nullptr), tuneButton(nullptr), historyButton(nullptr), hideButton(nullptr)
{
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        outputButtons[line] = nullptr;
        reportedOutputs[line] = false;
        pendingOutputs[line] = 0;
        awaitingOutputs[line] = false;
    }
    for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k) {
        reportedInputs[k] = false;
        reportedCounters[k] = -1;
        inputSeparators[k] = nullptr;
        inputCounters[k] = nullptr;
        inputGauges[k] = nullptr;
        inputNames[k] = nullptr;
    }

    frameSizer = new wxStaticBoxSizer(wxVERTICAL, this, LabelFor(TitleText()));

    lineGrid = new wxGridBagSizer(2, 2);
    frameSizer->Add(lineGrid, 0, wxEXPAND, 0);
    lineGrid->SetFlexibleDirection(wxHORIZONTAL);
    // A bag learns its column count from its items at layout time; tell it
    // now so that the growable columns can be named before the items exist.
    lineGrid->SetCols(5);
    lineGrid->AddGrowableCol(0, 0);
    lineGrid->AddGrowableCol(4, 0);

    lineGrid->Add(new wxStaticText(this, wxID_STATIC, "Relays"), wxGBPosition(0, 0));
    lineGrid->Add(new wxStaticText(this, wxID_STATIC, ""), wxGBPosition(0, 1));
    lineGrid->Add(new wxStaticText(this, wxID_STATIC, ""), wxGBPosition(0, 2));
    countersButton =
        new wxButton(this, ID_COUNTERS, ">0<", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    lineGrid->Add(countersButton, wxGBPosition(0, 3));
    lineGrid->Add(new wxStaticText(this, wxID_STATIC, "Inputs"), wxGBPosition(0, 4));

    statusText = new wxStaticText(this, wxID_STATIC, "");
    frameSizer->Add(statusText, 0, wxEXPAND, 0);

    BuildControls();

    Connect(wxID_ANY, wxEVT_TOGGLEBUTTON,
            wxCommandEventHandler(SingleDevicePanel::OnOutputToggled));

    wxBoxSizer *buttonRow = new wxBoxSizer(wxHORIZONTAL);
    optionsButton = new wxButton(this, ID_OPTIONS, "Options");
    tuneButton = new wxButton(this, ID_TUNE_DEVICE, "Tune device");
    historyButton = new wxButton(this, ID_HISTORY, "History");
    hideButton = new wxButton(this, ID_HIDE, "Hide");
    buttonRow->Add(optionsButton, 0, 0, 0);
    buttonRow->Add(tuneButton, 0, 0, 0);
    buttonRow->Add(historyButton, 0, 0, 0);
    buttonRow->Add(hideButton, 0, 0, 0);
    frameSizer->Add(buttonRow, 0, wxALIGN_RIGHT, 0);

    frameSizer->SetSizeHints(this);
    SetSizer(frameSizer);
}

// The control-set base unregisters the panel and unlinks its device.
SingleDevicePanel::~SingleDevicePanel() = default;

wxString SingleDevicePanel::TitleText() const
{
    device_settings *settings = device_settings_get(deviceId);
    wxString title = wxString::Format("[%s] ", ZelIdText(static_cast<uint32_t>(deviceId)));
    title += FromSettingsText(device_settings_name(settings));
    if (!device)
        title += " {not connected}";
    return title;
}

void SingleDevicePanel::DestroyLineControls()
{
    auto destroy = [this](auto *&control) {
        if (!control)
            return;
        lineGrid->Detach(control);
        control->Destroy();
        control = nullptr;
    };
    for (int line = 0; line < ZEL_LINE_COUNT; ++line)
        destroy(outputButtons[line]);
    for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k) {
        destroy(inputSeparators[k]);
        destroy(inputCounters[k]);
        destroy(inputGauges[k]);
        destroy(inputNames[k]);
    }
}

void SingleDevicePanel::BuildControls()
{
    DestroyLineControls();
    unknownLines = 0;

    device_settings *settings = device_settings_get(deviceId);
    UpdateTitle();

    int outputRow = 1;
    int inputRow = 1;
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        int kind = device_settings_line_kind(settings, line);
        if (kind == MODULE_INPUT) {
            int k = line - 4;
            wxString name = FromSettingsText(device_settings_line_name(settings, line));
            inputSeparators[k] = new wxStaticText(this, wxID_STATIC, " | ");
            lineGrid->Add(inputSeparators[k], wxGBPosition(inputRow, 1));
            inputGauges[k] = new wxGauge(this, wxID_STATIC, 100, wxDefaultPosition, wxSize(20, 20),
                                         wxGA_HORIZONTAL);
            lineGrid->Add(inputGauges[k], wxGBPosition(inputRow, 2));
            inputGauges[k]->SetValue(reportedInputs[k] ? 100 : 0);
            inputCounters[k] = new wxStaticText(
                this, wxID_STATIC,
                wxString::Format("[%d]", reportedCounters[k] < 0 ? 0 : reportedCounters[k]));
            lineGrid->Add(inputCounters[k], wxGBPosition(inputRow, 3));
            inputNames[k] = new wxStaticText(this, wxID_STATIC, LabelFor(name));
            if (reportedInputs[k])
                inputNames[k]->SetForegroundColour(wxTheColourDatabase->Find("RED"));
            lineGrid->Add(inputNames[k], wxGBPosition(inputRow, 4), wxDefaultSpan, wxEXPAND);
            ++inputRow;
        } else if (kind == MODULE_OUTPUT) {
            wxString name = FromSettingsText(device_settings_line_name(settings, line));
            outputButtons[line] = new wxToggleButton(this, ID_OUTPUT_FIRST + line, LabelFor(name));
            outputButtons[line]->SetValue(reportedOutputs[line]);
            if (awaitingOutputs[line])
                LabelOutput(line);
            lineGrid->Add(outputButtons[line], wxGBPosition(outputRow, 0), wxDefaultSpan, wxEXPAND);
            ++outputRow;
        }
    }

    lineGrid->Layout();
    frameSizer->Layout();
    frameSizer->SetSizeHints(this);
    Fit();
    listView->Relayout();
}

void SingleDevicePanel::UpdateTitle()
{
    frameSizer->GetStaticBox()->SetLabel(LabelFor(TitleText()));
    Refresh(true);
}

void SingleDevicePanel::ShowInput(int index, bool on)
{
    if (index < 0 || index >= ZEL_MODULE_LINE_COUNT)
        return;
    reportedInputs[index] = on;
    if (!inputGauges[index])
        return;
    inputGauges[index]->SetValue(on ? 100 : 0);
    inputNames[index]->SetForegroundColour(wxTheColourDatabase->Find(on ? "RED" : "BLACK"));
    inputNames[index]->Refresh();
}

void SingleDevicePanel::ShowOutput(int line, bool on)
{
    if (line < 0 || line >= ZEL_LINE_COUNT)
        return;
    reportedOutputs[line] = on;
    // A command still out shows where it is going; once none is, the
    // controller's word is final.
    if (pendingOutputs[line] > 0)
        return;
    const bool wasAwaiting = awaitingOutputs[line];
    awaitingOutputs[line] = false;
    if (outputButtons[line]) {
        outputButtons[line]->SetValue(on);
        if (wasAwaiting)
            LabelOutput(line);
    }
}

void SingleDevicePanel::LabelOutput(int line)
{
    if (!outputButtons[line])
        return;
    const bool unknown = (unknownLines >> line) & 1;
    wxString name =
        FromSettingsText(device_settings_line_name(device_settings_get(deviceId), line));
    if (unknown)
        name += " (?)";
    if (awaitingOutputs[line])
        name += wxString::FromUTF8(" \xe2\x80\xa6");
    outputButtons[line]->SetLabel(LabelFor(name));
    if (awaitingOutputs[line])
        outputButtons[line]->SetToolTip("Waiting for the controller to confirm this switch");
    else
        outputButtons[line]->SetToolTip(
            unknown ? wxString("This controller's firmware does not report this line's state")
                    : wxString());
}

void SingleDevicePanel::ShowState(const ControllerState &state)
{
    if (!state.connected)
        return; // the title says so
    for (int line = 0; line < ZEL_LINE_COUNT; ++line)
        MarkUnknown(line, state.lines[line] == LineState::UNKNOWN);
}

void SingleDevicePanel::MarkUnknown(int line, bool unknown)
{
    const unsigned bit = 1u << line;
    if (((unknownLines & bit) != 0) == unknown)
        return;
    unknownLines ^= bit;
    const wxString why =
        unknown ? wxString("This controller's firmware does not report this line's state")
                : wxString();
    // The button keeps the last command sent; the mark says it is not
    // confirmed.
    LabelOutput(line);
    const int k = line - 4;
    if (k >= 0 && inputGauges[k]) {
        if (unknown)
            inputGauges[k]->SetValue(50);
        inputNames[k]->SetForegroundColour(wxTheColourDatabase->Find(unknown ? "GREY" : "BLACK"));
        inputNames[k]->SetToolTip(why);
        inputNames[k]->Refresh();
    }
}

void SingleDevicePanel::ShowCounter(int index, int value)
{
    if (index < 0 || index >= ZEL_MODULE_LINE_COUNT)
        return;
    reportedCounters[index] = value;
    if (!inputCounters[index])
        return;
    wxString label = wxString::Format("[%d]", value);
    if (inputCounters[index]->GetLabel() == label)
        return;
    wxSize before = inputCounters[index]->GetBestSize();
    inputCounters[index]->SetLabel(label);
    RefitIfNeeded(inputCounters[index], before);
}

void SingleDevicePanel::ShowText(const char *text)
{
    wxString label = LabelFor(wxString::FromUTF8(text));
    // Every poll repeats the status text; an unchanged one costs nothing.
    if (statusText->GetLabel() == label)
        return;
    wxSize before = statusText->GetBestSize();
    statusText->SetLabel(label);
    RefitIfNeeded(statusText, before);
}

void SingleDevicePanel::RefitIfNeeded(wxStaticText *label, const wxSize &before)
{
    if (label->GetBestSize() == before)
        return;
    frameSizer->Layout();
    frameSizer->SetSizeHints(this);
    Fit();
    listView->Relayout();
}

void SingleDevicePanel::OnOutputToggled(wxCommandEvent &event)
{
    int id = event.GetId();
    if (id < ID_OUTPUT_FIRST || id > ID_OUTPUT_LAST) {
        event.Skip();
        return;
    }
    const int line = id - ID_OUTPUT_FIRST;
    const bool on = event.GetInt() == 1;
    // The button shows the state asked for, marked as waiting, until the
    // command is done and a poll has shown the line.
    if (line < ZEL_LINE_COUNT) {
        ++pendingOutputs[line];
        awaitingOutputs[line] = true;
        LabelOutput(line);
    }
    wxWeakRef<SingleDevicePanel> self(this);
    QueueCommand([line, on](ZelDeviceInterface &target) { return target.SetOutput(line, on); },
                 [self, line, on](const CommandResult &result) {
                     if (self)
                         self->OutputCommandDone(line, on, result);
                 });
}

void SingleDevicePanel::OutputCommandDone(int line, bool on, const CommandResult &result)
{
    if (line < ZEL_LINE_COUNT)
        --pendingOutputs[line];
    if (result.ok) {
        // The next poll shows what the controller did; a line whose state
        // this firmware does not report keeps only its "(?)".
        if (line < ZEL_LINE_COUNT && pendingOutputs[line] == 0 && ((unknownLines >> line) & 1)) {
            awaitingOutputs[line] = false;
            LabelOutput(line);
        }
        return;
    }
    if (line < ZEL_LINE_COUNT && pendingOutputs[line] == 0) {
        awaitingOutputs[line] = false;
        if (outputButtons[line])
            outputButtons[line]->SetValue(reportedOutputs[line]);
        LabelOutput(line);
    }
    ReportCommandFailure(this, deviceId,
                         wxString::Format("switching output %d %s", line, on ? "on" : "off"),
                         result);
}

void SingleDevicePanel::OnCountersButton(wxCommandEvent &)
{
    // One read at a time: the button waits with it.
    countersButton->Disable();
    countersButton->SetToolTip("Reading the counters");
    wxWeakRef<SingleDevicePanel> self(this);
    QueueCommand([](ZelDeviceInterface &target) { return target.ReadCounters() >= 0; },
                 [self](const CommandResult &result) {
                     if (self)
                         self->CountersDone(result);
                 });
}

void SingleDevicePanel::CountersDone(const CommandResult &result)
{
    countersButton->Enable();
    countersButton->UnsetToolTip();
    if (!result.ok)
        ReportCommandFailure(this, deviceId, "reading the counters (\">0<\")", result);
}

void SingleDevicePanel::OnOptions(wxCommandEvent &)
{
    ShowDevOptionsDialog(deviceId, collection);
}

void SingleDevicePanel::OnTuneDevice(wxCommandEvent &)
{
    OpenHwConfDialog(deviceId, collection->GetDeviceCollection());
}

void SingleDevicePanel::OnHistory(wxCommandEvent &)
{
    // Also for a panel without a controller: its past is still there.
    if (HistoryRecording *recording = ProgramRecording())
        HistoryWindow::Open(recording->Store(), deviceId);
}

void SingleDevicePanel::OnHide(wxCommandEvent &)
{
    device_settings *settings = device_settings_get(deviceId);
    device_settings_set_show_policy(settings, device ? SHOW_NEVER : SHOW_DEFAULT);
    if (!settings_save())
        ReportSettingsSaveFailure(this);
    Withdraw();
}

void SingleDevicePanel::Withdraw()
{
    // A click may still be being delivered by one of this panel's buttons,
    // so the window itself goes at the next turn of the event loop.
    // Everything the user and the model can see happens now: the panel
    // leaves the view collection, lets go of its device and disappears from
    // the list.
    if (device) {
        device->ClearCtrlset();
        device = nullptr;
    }
    collection->RemoveCtrlset(this);
    Hide();
    if (wxSizer *sizer = GetContainingSizer())
        sizer->Detach(this);
    listView->Relayout();

    ScrolledDeviceList *list = listView;
    CallAfter([this, list] {
        Destroy();
        list->Relayout();
    });
}
