// One device's panel in the device list: a titled frame with a toggle button
// per output line, a lamp, counter and name per input line, the status text
// and the "Options", "Tune device", "History" and "Hide" buttons. It is the device's
// view: the device pushes every change through ZelCtrlsetInterface.
#ifndef ZEL_GUI_SINGLE_DEVICE_PANEL_H
#define ZEL_GUI_SINGLE_DEVICE_PANEL_H

#include <wx/panel.h>

#include "zel_interfaces.h"

class ScrolledDeviceList;
class wxButton;
class wxGauge;
class wxGridBagSizer;
class wxStaticBoxSizer;
class wxStaticText;
class wxToggleButton;

enum {
    ID_HIDE = 6003,
    ID_OPTIONS = 6004,
    ID_TUNE_DEVICE = 6005,
    ID_COUNTERS = 6006,
    ID_HISTORY = 6007,
    ID_OUTPUT_FIRST = 7000,
    ID_OUTPUT_LAST = 7098
};

class SingleDevicePanel : public wxPanel, public ZelCtrlsetInterface {
public:
    SingleDevicePanel(ScrolledDeviceList *listView, int deviceId);
    ~SingleDevicePanel() override;

    void ShowInput(int index, bool on) override;
    void ShowOutput(int line, bool on) override;
    void ShowCounter(int index, int value) override;
    void ShowText(const char *text) override;
    void UpdateTitle() override;
    void BuildControls() override;
    void ShowState(const ControllerState &state) override;

    // Leaves the list at once, as "Hide" does, without touching the
    // settings: lets go of its device, leaves the view collection and is
    // destroyed at the next turn of the event loop.
    void Withdraw();

private:
    void OnOutputToggled(wxCommandEvent &event);
    void OnCountersButton(wxCommandEvent &event);
    void OnOptions(wxCommandEvent &event);
    void OnTuneDevice(wxCommandEvent &event);
    void OnHistory(wxCommandEvent &event);
    void OnHide(wxCommandEvent &event);

    wxString TitleText() const;
    void MarkUnknown(int line, bool unknown);
    // The button's label and tip: its name, and whether its state is
    // unknown or waits for the controller.
    void LabelOutput(int line);
    void OutputCommandDone(int line, bool on, const CommandResult &result);
    void CountersDone(const CommandResult &result);
    void DestroyLineControls();
    // Lets the panel and the list grow or shrink to fit a label whose text
    // changed size, so that no text is clipped.
    void RefitIfNeeded(wxStaticText *label, const wxSize &before);

    ScrolledDeviceList *listView;
    wxStaticBoxSizer *frameSizer;
    wxGridBagSizer *lineGrid;
    wxToggleButton *outputButtons[ZEL_LINE_COUNT];
    // What the controller last reported for each output line: a click that
    // changes nothing returns its button to this.
    bool reportedOutputs[ZEL_LINE_COUNT];
    // Commands queued for each output line and not yet done; while any is,
    // or until a poll shows the line after the last one, the button shows
    // the state asked for with a waiting mark.
    int pendingOutputs[ZEL_LINE_COUNT];
    bool awaitingOutputs[ZEL_LINE_COUNT];
    // Lines shown as "state unknown": this firmware's state report does not
    // tell them (bit n: line n).
    unsigned unknownLines;
    // What the controller last reported for each input line and counter
    // (-1: nothing yet): a rebuild (new line names) shows it again.
    bool reportedInputs[ZEL_MODULE_LINE_COUNT];
    int reportedCounters[ZEL_MODULE_LINE_COUNT];
    wxStaticText *inputSeparators[ZEL_MODULE_LINE_COUNT];
    wxStaticText *inputCounters[ZEL_MODULE_LINE_COUNT];
    wxGauge *inputGauges[ZEL_MODULE_LINE_COUNT];
    wxStaticText *inputNames[ZEL_MODULE_LINE_COUNT];
    wxStaticText *statusText;
    wxButton *countersButton;
    wxButton *optionsButton;
    wxButton *tuneButton;
    wxButton *historyButton;
    wxButton *hideButton;

    wxDECLARE_EVENT_TABLE();
};

#endif
