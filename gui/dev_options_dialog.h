// The options dialog of one device: its name, the module declared in each
// slot, the name of each line and of each 1-Wire sensor the controller has
// reported (by ROM code), read from and stored to the device settings.
// Modeless, without parent, at most one per device id.
#ifndef ZEL_GUI_DEV_OPTIONS_DIALOG_H
#define ZEL_GUI_DEV_OPTIONS_DIALOG_H

#include <wx/dialog.h>

#include <string>
#include <utility>
#include <vector>

#include "zel_vocabulary.h"

class wxChoice;
class wxGridBagSizer;
class wxStaticText;
class wxTextCtrl;
class ZelCtrlsetCollection;
struct device_settings;

class DevOptionsDialog : public wxDialog {
public:
    DevOptionsDialog(int deviceId, ZelCtrlsetCollection *views);
    ~DevOptionsDialog() override;

    int GetDeviceId() const { return deviceId; }
    // The open dialog of a device id, or null.
    static DevOptionsDialog *FindOpen(int deviceId);

private:
    void FillFromSettings();
    void UpdateLineLabels();
    void CloseDialog();

    void OnOk(wxCommandEvent &event);
    void OnCancel(wxCommandEvent &event);
    void OnModuleChoice(wxCommandEvent &event);

    int deviceId;
    ZelCtrlsetCollection *views;
    device_settings *settings;
    wxGridBagSizer *sizer;
    wxTextCtrl *nameField;
    wxChoice *slotChoices[ZEL_SLOT_COUNT];
    int initialSelections[ZEL_SLOT_COUNT];
    wxStaticText *lineLabels[ZEL_LINE_COUNT];
    wxTextCtrl *lineFields[ZEL_LINE_COUNT];
    // ROM code (as the status text shows it) and name field of each sensor.
    std::vector<std::pair<std::string, wxTextCtrl *>> sensorFields;

    wxDECLARE_EVENT_TABLE();
};

#endif
