// The tuning dialog of one controller: reads its configuration once and
// writes the user configuration, the device id and the hardware
// configuration; saves to and restores from EEPROM, restores the factory
// defaults and opens one reaction register dialog per register.
// It holds the device id only and looks the device up for every action.
#ifndef ZEL_GUI_HW_CONF_DIALOG_H
#define ZEL_GUI_HW_CONF_DIALOG_H

#include <stdint.h>

#include <wx/dialog.h>
#include <wx/string.h>

#include <memory>

#include "zel_vocabulary.h"

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxStaticText;
class wxTextCtrl;
class RRegDialog;
class ZelDeviceCollection;
class ZelDeviceInterface;

enum {
    ID_HW_SAVE_USER_CONFIG = 6007,
    ID_HW_SET_ID = 6008,
    ID_HW_SET_HW_CONFIG = 6009,
    ID_HW_SAVE_EEPROM = 6010,
    ID_HW_RESTORE_EEPROM = 6011,
    ID_HW_FACTORY_DEFAULTS = 6012,
    ID_HW_REGISTER_FIRST = 7200 // register i has the button 7200 + i
};

class HwConfDialog : public wxDialog {
public:
    enum { REGISTER_COUNT = 8 };

    HwConfDialog(int deviceId, ZelDeviceCollection *devices);
    ~HwConfDialog() override;

    // Reads the configuration from the device and shows it; keeps what is
    // shown and returns false when the device is missing or the read fails.
    bool ReloadConfig();
    // The same, telling the user why when it fails.
    void ReloadConfigOrReport();
    // Whether the read when the dialog was made succeeded; if not, tells
    // the user why (once the dialog is on screen).
    void ReportFirstReadFailure();
    // A register dialog that goes away clears its place here.
    void ForgetRegisterDialog(int reg);

    int GetDeviceId() const { return deviceId; }
    RRegDialog *GetRegisterDialog(int reg) const;

private:
    void BuildLayout();
    // The device under the dialog's id now, or null; looked up before every
    // device action, since a rescan may replace every device object.
    ZelDeviceInterface *FindDevice() const;
    // Tells the user that `action` failed on the dialog's controller.
    void ReportActionFailure(const wxString &action, const ZelDeviceInterface *device);
    // Reads a whole number from a field, refusing (with a message naming the
    // field and the range) text that is not one or lies above `max`.
    bool ReadField(wxTextCtrl *field, const wxString &name, int base, uint32_t max,
                   const wxString &allowed, uint32_t *value);

    void OnSaveUserConfig(wxCommandEvent &event);
    void OnSetId(wxCommandEvent &event);
    void OnSetHardwareConfig(wxCommandEvent &event);
    void OnSaveToEeprom(wxCommandEvent &event);
    void OnRestoreFromEeprom(wxCommandEvent &event);
    void OnRestoreFactoryDefaults(wxCommandEvent &event);
    void OnCloseButton(wxCommandEvent &event);
    void OnRegisterButton(wxCommandEvent &event);
    void OnCloseWindow(wxCloseEvent &event);

    int deviceId;
    ZelDeviceCollection *devices;
    wxBoxSizer *topSizer;
    std::unique_ptr<wxCheckBox *[]> flagBoxes;
    int flagCount;
    wxTextCtrl *delayField;
    wxStaticText *registerLabels[REGISTER_COUNT];
    wxButton *registerButtons[REGISTER_COUNT];
    wxTextCtrl *idField;
    wxChoice *slotChoices[ZEL_SLOT_COUNT];
    wxTextCtrl *tactLengthField;
    RRegDialog *registerDialogs[REGISTER_COUNT];
    bool firstReadDone;
    uint32_t hwConfig;
    uint32_t userConfig;
    uint32_t registers[REGISTER_COUNT];

    wxDECLARE_EVENT_TABLE();
};

#endif
