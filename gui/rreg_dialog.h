// Edits one reaction register of a controller: five flags and the ON and
// OFF event actions (four hex digits each, sharing their high byte). Opened
// and owned by a HwConfDialog; OK queues the write of the register, waits
// for it and makes the owner read the configuration again.
#ifndef ZEL_GUI_RREG_DIALOG_H
#define ZEL_GUI_RREG_DIALOG_H

#include <stdint.h>

#include <wx/dialog.h>

#include <memory>

class wxCheckBox;
class wxTextCtrl;
class HwConfDialog;
class ZelDeviceCollection;
struct CommandResult;

enum { ID_RREG_ON_ACTION = 6013, ID_RREG_OFF_ACTION = 6014 };

class RRegDialog : public wxDialog {
public:
    enum { ACTION_ON = 0, ACTION_OFF = 1 };

    RRegDialog(int deviceId, int reg, uint32_t value, ZelDeviceCollection *devices,
               HwConfDialog *owner);
    ~RRegDialog() override;

    // The owner is going away: this dialog must not call it any more.
    void DetachFromOwner() { owner = nullptr; }
    // The owner moved to a new device id ("Set"): follow it, title too.
    void SetDeviceId(int id);

    int GetDeviceId() const { return deviceId; }
    int GetRegisterIndex() const { return reg; }
    int GetActionWord(int action) const { return actionWords[action]; }

    // The register word the controls describe now.
    uint32_t ComposeRegister() const;

private:
    void FormatActionWord(int action);
    void OnActionText(int edited, int other);
    void CloseDialog();
    void Written(uint32_t word, const CommandResult &result);

    void OnOk(wxCommandEvent &event);
    void OnCancel(wxCommandEvent &event);
    void OnText(wxCommandEvent &event);

    int deviceId;
    int reg;
    uint32_t value;
    ZelDeviceCollection *devices;
    HwConfDialog *owner;
    std::unique_ptr<wxCheckBox *[]> flagBoxes;
    int flagCount;
    wxTextCtrl *actionFields[2];
    int actionWords[2];

    wxDECLARE_EVENT_TABLE();
};

#endif
