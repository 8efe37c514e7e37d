// The tuning dialog of one controller: reads its configuration once and
// writes the user configuration, the device id and the hardware
// configuration; saves to and restores from EEPROM, restores the factory
// defaults and opens one reaction register dialog per register.
// It holds the device id only and queues every read and write to that id;
// while one is out the dialog says so and its action buttons wait, and a
// dialog closed meanwhile simply never hears the result.
#ifndef ZEL_GUI_HW_CONF_DIALOG_H
#define ZEL_GUI_HW_CONF_DIALOG_H

#include <stdint.h>

#include <wx/dialog.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <vector>

#include "zel_interfaces.h"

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
    // shown when the device is missing or the read fails. `then` hears how
    // it went.
    void ReloadConfig(CommandDone then = nullptr);
    // The same, telling the user why when it fails.
    void ReloadConfigOrReport(CommandDone then = nullptr);
    // The dialog is on screen: a failure of the read made with the dialog
    // is told now if it came already, else when it comes.
    void ReportFirstReadFailure();
    // Reads or writes queued and not yet done.
    bool IsBusy() const { return busy > 0; }
    // A register dialog that goes away clears its place here.
    void ForgetRegisterDialog(int reg);

    int GetDeviceId() const { return deviceId; }
    RRegDialog *GetRegisterDialog(int reg) const;

private:
    void BuildLayout();
    // Queues a command to the dialog's controller; the action buttons wait
    // and `doing` is shown until `then` has been told the result.
    void Run(const wxString &doing, DeviceCommand command, CommandDone then);
    void SetBusy(int change, const wxString &doing = wxString());
    void ShowConfig(uint32_t hw, uint32_t user, const uint32_t regs[REGISTER_COUNT]);
    // The device under the dialog's id now, or null; looked up before every
    // device action, since a rescan may replace every device object.
    ZelDeviceInterface *FindDevice() const;
    // Reads a whole number from a field, refusing (with a message naming the
    // field and the range) text that is not one or lies above `max`.
    bool ReadField(wxTextCtrl *field, const wxString &name, int base, uint32_t max,
                   const wxString &allowed, uint32_t *value);

    void OnSaveUserConfig(wxCommandEvent &event);
    void OnSetId(wxCommandEvent &event);
    void OnSetHardwareConfig(wxCommandEvent &event);
    void OnSaveToEeprom(wxCommandEvent &event);
    void OnRestoreFromEeprom(wxCommandEvent &event);
    void RescanAfterRestore();
    // "Set" done: the dialog follows the controller to its new id.
    void IdSet(int newId, const wxString &action, const CommandResult &result);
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
    bool firstReadToReport = false; // failed before the dialog was shown
    CommandResult firstReadResult;
    bool shownForReports = false;
    int busy = 0;
    wxStaticText *busyText = nullptr;
    std::vector<wxButton *> actionButtons; // wait while a command is out
    uint32_t hwConfig;
    uint32_t userConfig;
    uint32_t registers[REGISTER_COUNT];

    wxDECLARE_EVENT_TABLE();
};

#endif
