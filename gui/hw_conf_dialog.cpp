#include "hw_conf_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/weakref.h>

#include <algorithm>

#include "config_flags.h"
#include "device_dialogs.h"
#include "number_text.h"
#include "report_failure.h"
#include "rreg_dialog.h"
#include "zel_interfaces.h"
#include "zel_vocabulary.h"

namespace {

const wxString kSlotItems[] = {"None", "Input", "Output"};

wxString Writing()
{
    return wxString::FromUTF8("Writing to the controller\xe2\x80\xa6");
}

// The word the user must type before the hardware configuration is written.
const char kConfirmationWord[] = "zqejgn";

// Choice index of a slot nibble; an unknown nibble has none.
int SelectionOfNibble(uint32_t nibble)
{
    for (int i = 0; i < 3; ++i)
        if (SlotModuleKinds[i] == nibble)
            return i;
    return wxNOT_FOUND;
}

// Fields and check boxes take generated ids: the toolkit refuses the
// reserved negative id wxID_NONE for a window, and nothing here looks a field
// up by its id.
wxTextCtrl *NewNumberField(wxWindow *parent, const wxString &value = wxEmptyString)
{
    return new wxTextCtrl(parent, wxID_ANY, value, wxDefaultPosition, wxDefaultSize, 0,
                          wxDefaultValidator, "text");
}

} // namespace

wxBEGIN_EVENT_TABLE(HwConfDialog, wxDialog)
    EVT_BUTTON(ID_HW_SAVE_USER_CONFIG, HwConfDialog::OnSaveUserConfig)
        EVT_BUTTON(ID_HW_SET_ID, HwConfDialog::OnSetId)
            EVT_BUTTON(ID_HW_SET_HW_CONFIG, HwConfDialog::OnSetHardwareConfig)
                EVT_BUTTON(ID_HW_SAVE_EEPROM, HwConfDialog::OnSaveToEeprom)
                    EVT_BUTTON(ID_HW_RESTORE_EEPROM, HwConfDialog::OnRestoreFromEeprom)
                        EVT_BUTTON(ID_HW_FACTORY_DEFAULTS, HwConfDialog::OnRestoreFactoryDefaults)
                            EVT_BUTTON(wxID_EXIT, HwConfDialog::OnCloseButton)
                                EVT_BUTTON(wxID_ANY, HwConfDialog::OnRegisterButton)
                                    EVT_CLOSE(HwConfDialog::OnCloseWindow) wxEND_EVENT_TABLE()

                                        HwConfDialog::HwConfDialog(int deviceId,
                                                                   ZelDeviceCollection *devices)
    : wxDialog(nullptr, wxID_ANY,
               wxString::Format("ZEL: regs for %s", ZelIdText(static_cast<uint32_t>(deviceId))),
               wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER |
                   wxDIALOG_NO_PARENT,
               "dialog"),
      deviceId(deviceId), devices(devices), flagCount(0), firstReadDone(false), hwConfig(0),
      userConfig(0)
{
    for (int i = 0; i < REGISTER_COUNT; ++i) {
        registerDialogs[i] = nullptr;
        registers[i] = 0;
    }
    BuildLayout();
    ReloadConfig([this](const CommandResult &result) {
        firstReadDone = result.ok;
        if (result.ok)
            return;
        if (shownForReports) {
            ReportCommandFailure(this, this->deviceId, "reading the configuration", result);
        } else {
            firstReadToReport = true;
            firstReadResult = result;
        }
    });
    topSizer->SetSizeHints(this);
    SetSizer(topSizer);
    Fit();
}

HwConfDialog::~HwConfDialog()
{
    // Register dialogs may outlive this one by their deferred destruction:
    // cut their link back here first so they never call a dead owner.
    for (int i = 0; i < REGISTER_COUNT; ++i) {
        if (RRegDialog *dialog = registerDialogs[i]) {
            registerDialogs[i] = nullptr;
            dialog->DetachFromOwner();
            dialog->Destroy();
        }
    }
}

void HwConfDialog::BuildLayout()
{
    topSizer = new wxBoxSizer(wxHORIZONTAL);

    // User configuration: the flags, the input line delay and "Save".
    auto *userBox = new wxStaticBoxSizer(wxVERTICAL, this, "User configuration");
    wxWindow *userParent = userBox->GetStaticBox();
    flagCount = CreateFlagCheckBoxes(userParent, userBox, UserConfigFlags, flagBoxes);
    userBox->AddSpacer(5);
    auto *delayRow = new wxBoxSizer(wxHORIZONTAL);
    delayRow->Add(new wxStaticText(userParent, wxID_STATIC, "Input line delay:"), 0,
                  wxALIGN_BOTTOM);
    delayField = NewNumberField(userParent);
    delayRow->Add(delayField);
    userBox->Add(delayRow);
    userBox->AddSpacer(5);
    actionButtons.push_back(new wxButton(userParent, ID_HW_SAVE_USER_CONFIG, "Save"));
    userBox->Add(actionButtons.back(), 0, wxALIGN_RIGHT);
    topSizer->Add(userBox, 0, wxEXPAND);

    // Reaction registers: one line and one " >>> " button per register.
    auto *registerBox = new wxStaticBoxSizer(wxVERTICAL, this, "Reaction registers");
    wxWindow *registerParent = registerBox->GetStaticBox();
    for (int i = 0; i < REGISTER_COUNT; ++i) {
        auto *row = new wxBoxSizer(wxHORIZONTAL);
        registerLabels[i] = new wxStaticText(registerParent, wxID_STATIC, wxEmptyString);
        row->Add(registerLabels[i], 0, wxALIGN_CENTER_VERTICAL);
        row->AddStretchSpacer(1);
        registerButtons[i] = new wxButton(registerParent, ID_HW_REGISTER_FIRST + i, " >>> ",
                                          wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
        // The stretch spacer puts the button at the right; the toolkit
        // refuses horizontal alignment flags in a horizontal sizer.
        row->Add(registerButtons[i]);
        registerBox->Add(row, 0, wxEXPAND);
    }
    topSizer->Add(registerBox, 0, wxEXPAND);

    auto *column = new wxBoxSizer(wxVERTICAL);

    auto *idBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "Id");
    idField =
        NewNumberField(idBox->GetStaticBox(), wxString(ZelIdText(static_cast<uint32_t>(deviceId))));
    idBox->Add(idField, 0, wxALIGN_CENTER_VERTICAL);
    idBox->AddStretchSpacer(1);
    actionButtons.push_back(new wxButton(idBox->GetStaticBox(), ID_HW_SET_ID, "Set"));
    idBox->Add(actionButtons.back());
    column->Add(idBox);

    auto *hwBox = new wxStaticBoxSizer(wxVERTICAL, this, "Hardware config");
    wxWindow *hwParent = hwBox->GetStaticBox();
    for (int slot = 0; slot < ZEL_SLOT_COUNT; ++slot) {
        auto *row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticText(hwParent, wxID_STATIC, wxString::Format("Slot %d: ", slot)), 0,
                 wxALIGN_CENTER_VERTICAL);
        row->AddStretchSpacer(1);
        slotChoices[slot] = new wxChoice(hwParent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                         WXSIZEOF(kSlotItems), kSlotItems);
        row->Add(slotChoices[slot]);
        hwBox->Add(row, 0, wxEXPAND);
    }
    auto *tactRow = new wxBoxSizer(wxHORIZONTAL);
    tactRow->Add(new wxStaticText(hwParent, wxID_STATIC, "Tact length: "), 0,
                 wxALIGN_CENTER_VERTICAL);
    tactRow->AddStretchSpacer(1);
    tactLengthField = NewNumberField(hwParent);
    tactRow->Add(tactLengthField);
    hwBox->Add(tactRow, 0, wxEXPAND);
    hwBox->AddSpacer(5);
    actionButtons.push_back(new wxButton(hwParent, ID_HW_SET_HW_CONFIG, "Set!"));
    hwBox->Add(actionButtons.back(), 0, wxALIGN_RIGHT);
    column->Add(hwBox, 0, wxEXPAND);

    for (wxButton *button :
         {new wxButton(this, ID_HW_SAVE_EEPROM, "Save to EEPROM"),
          new wxButton(this, ID_HW_RESTORE_EEPROM, "Restore from EEPROM"),
          new wxButton(this, ID_HW_FACTORY_DEFAULTS, "Restore factory defaults")}) {
        actionButtons.push_back(button);
        column->Add(button, 0, wxEXPAND);
    }
    column->AddSpacer(5);
    // Says what is out while the controller is being read or written.
    busyText = new wxStaticText(this, wxID_STATIC, wxEmptyString);
    column->Add(busyText, 0, wxEXPAND);
    // Last in its column, so at the bottom; the toolkit refuses vertical
    // alignment flags in a vertical sizer.
    column->Add(new wxButton(this, wxID_EXIT, "Close"), 0, wxALIGN_RIGHT);
    topSizer->Add(column);

    topSizer->AddSpacer(5);
}

namespace {

// What a configuration read brings back, filled on the I/O thread and read
// on the dialog's once the read is done.
struct ConfigRead {
    uint32_t hw = 0;
    uint32_t user = 0;
    uint32_t registers[HwConfDialog::REGISTER_COUNT] = {0};
};

} // namespace

void HwConfDialog::Run(const wxString &doing, DeviceCommand command, CommandDone then)
{
    SetBusy(+1, doing);
    wxWeakRef<HwConfDialog> self(this);
    CommandDone done = [self, then](const CommandResult &result) {
        if (!self)
            return; // closed meanwhile
        self->SetBusy(-1);
        if (then)
            then(result);
    };
    if (devices)
        devices->QueueCommand(deviceId, std::move(command), std::move(done));
    else
        RunCommandNow(nullptr, command, done);
}

void HwConfDialog::SetBusy(int change, const wxString &doing)
{
    busy += change;
    for (wxButton *button : actionButtons)
        button->Enable(busy == 0);
    if (busy == 0)
        busyText->SetLabel(wxEmptyString);
    else if (!doing.empty())
        busyText->SetLabel(doing);
}

void HwConfDialog::ReloadConfig(CommandDone then)
{
    auto read = std::make_shared<ConfigRead>();
    Run(
        wxString::FromUTF8("Reading the configuration\xe2\x80\xa6"),
        [read](ZelDeviceInterface &device) {
            return device.ReadConfig(&read->hw, &read->user, read->registers);
        },
        [this, read, then](const CommandResult &result) {
            if (result.ok)
                ShowConfig(read->hw, read->user, read->registers);
            if (then)
                then(result);
        });
}

void HwConfDialog::ShowConfig(uint32_t hw, uint32_t user, const uint32_t regs[REGISTER_COUNT])
{
    hwConfig = hw;
    userConfig = user;
    for (int i = 0; i < REGISTER_COUNT; ++i)
        registers[i] = regs[i];

    TickFlagCheckBoxes(UserConfigFlags, flagBoxes.get(), flagCount, userConfig);
    delayField->SetValue(wxString::Format("%02lu", (unsigned long)(userConfig & 0xFF)));
    for (int i = 0; i < REGISTER_COUNT; ++i)
        registerLabels[i]->SetLabel(wxString::Format("R%d: %08lx", i, (unsigned long)registers[i]));
    for (int slot = 0; slot < ZEL_SLOT_COUNT; ++slot)
        slotChoices[slot]->SetSelection(SelectionOfNibble((hwConfig >> (4 * slot)) & 0xF));
    tactLengthField->SetValue(wxString::Format("%ld", (long)(hwConfig >> 16)));
    // The register texts may now need more room than the first layout gave.
    if (wxSizer *sizer = GetSizer()) {
        const wxSize needed = sizer->ComputeFittingWindowSize(this);
        SetMinSize(needed);
        const wxSize size = GetSize();
        if (size.x < needed.x || size.y < needed.y)
            SetSize(wxSize(std::max(size.x, needed.x), std::max(size.y, needed.y)));
        Layout();
    }
}

void HwConfDialog::ReloadConfigOrReport(CommandDone then)
{
    ReloadConfig([this, then](const CommandResult &result) {
        if (!result.ok)
            ReportCommandFailure(this, deviceId, "reading the configuration", result);
        if (then)
            then(result);
    });
}

void HwConfDialog::ReportFirstReadFailure()
{
    shownForReports = true;
    if (!firstReadToReport)
        return;
    firstReadToReport = false;
    ReportCommandFailure(this, deviceId, "reading the configuration", firstReadResult);
}

bool HwConfDialog::ReadField(wxTextCtrl *field, const wxString &name, int base, uint32_t max,
                             const wxString &allowed, uint32_t *value)
{
    const wxString text = field->GetValue();
    uint32_t number = 0;
    if (ParseWholeUnsigned32(text.utf8_string(), base, &number) && number <= max) {
        *value = number;
        return true;
    }
    ReportInvalidField(this, name, text, allowed);
    return false;
}

ZelDeviceInterface *HwConfDialog::FindDevice() const
{
    return devices ? devices->FindDevice(deviceId) : nullptr;
}

void HwConfDialog::ForgetRegisterDialog(int reg)
{
    if (reg >= 0 && reg < REGISTER_COUNT)
        registerDialogs[reg] = nullptr;
}

RRegDialog *HwConfDialog::GetRegisterDialog(int reg) const
{
    return reg >= 0 && reg < REGISTER_COUNT ? registerDialogs[reg] : nullptr;
}

void HwConfDialog::OnSaveUserConfig(wxCommandEvent &)
{
    uint32_t delay;
    if (!ReadField(delayField, "input line delay", 10, INPUT_DELAY_MAX,
                   "a whole number from 0 to 255", &delay))
        return;
    UserConfigFields fields;
    fields.flags = TickedFlags(UserConfigFlags, flagBoxes.get(), flagCount);
    fields.delay = delay;
    const uint32_t word = BuildUserConfig(fields);
    Run(
        Writing(), [word](ZelDeviceInterface &device) { return device.SetUserConfig(word); },
        [this](const CommandResult &result) {
            if (!result.ok)
                ReportCommandFailure(this, deviceId, "saving the user configuration", result);
        });
}

void HwConfDialog::OnSetId(wxCommandEvent &)
{
    uint32_t newId;
    if (!ReadField(idField, "ID", 16, UINT32_MAX, "a hexadecimal number from 0 to ffffffff",
                   &newId))
        return;
    const wxString action = wxString::Format("changing the id to %04lx", (unsigned long)newId);
    Run(
        Writing(),
        [newId](ZelDeviceInterface &device) { return device.SetId(static_cast<int>(newId)); },
        [this, newId, action](const CommandResult &result) {
            IdSet(static_cast<int>(newId), action, result);
        });
}

void HwConfDialog::IdSet(int newId, const wxString &action, const CommandResult &result)
{
    if (!result.ok) {
        // The controller keeps its id, and so does the dialog.
        idField->ChangeValue(wxString(ZelIdText(static_cast<uint32_t>(deviceId))));
        ReportCommandFailure(this, deviceId, action, result);
        return;
    }
    deviceId = newId;
    SetTitle(wxString::Format("ZEL: regs for %s", ZelIdText(static_cast<uint32_t>(deviceId))));
    idField->ChangeValue(wxString(ZelIdText(static_cast<uint32_t>(deviceId))));
    // The open register dialogs edit this dialog's device: they follow it.
    for (RRegDialog *dialog : registerDialogs)
        if (dialog)
            dialog->SetDeviceId(deviceId);
    // The controller answers to its new id from now on: find it again, so
    // that it shows under that id without a "Rescan".
    if (devices)
        devices->Rescan(false);
}

void HwConfDialog::OnSetHardwareConfig(wxCommandEvent &)
{
    // The field is checked before the confirmation: a refused value must
    // not be confirmed first.
    uint32_t tactLength;
    if (!ReadField(tactLengthField, "tact length", 10, TACT_LENGTH_MAX,
                   "a whole number from 0 to 65535", &tactLength))
        return;
    const wxString answer = wxGetTextFromUser(
        "Are you absolutely sure\nyou know what you're doing?\nType the word ``zqejgn'' to confirm",
        "DANGEROUS! please confirm", wxEmptyString, this, wxDefaultCoord, wxDefaultCoord, true);
    if (answer != kConfirmationWord) {
        ReportNotConfirmed();
        return;
    }
    HardwareConfigFields fields;
    fields.tactLength = tactLength;
    for (int slot = 0; slot < ZEL_SLOT_COUNT; ++slot) {
        const int selection = slotChoices[slot]->GetSelection();
        fields.slotKinds[slot] = selection >= 0 && selection < 3 ? SlotModuleKinds[selection] : 0;
    }
    const uint32_t word = BuildHardwareConfig(fields);
    Run(
        Writing(), [word](ZelDeviceInterface &device) { return device.SetHardwareConfig(word); },
        [this](const CommandResult &result) {
            if (!result.ok) {
                ReportCommandFailure(this, deviceId, "setting the hardware configuration", result);
                return;
            }
            // The slots may hold other modules now: find the controller
            // again, so that its panel shows their lines and its polls read
            // them.
            if (devices)
                devices->Rescan(false);
        });
}

void HwConfDialog::OnSaveToEeprom(wxCommandEvent &)
{
    Run(
        Writing(), [](ZelDeviceInterface &device) { return device.SaveToEeprom(); },
        [this](const CommandResult &result) {
            if (!result.ok)
                ReportCommandFailure(this, deviceId, "saving to EEPROM", result);
        });
}

void HwConfDialog::OnRestoreFromEeprom(wxCommandEvent &)
{
    Run(
        Writing(), [](ZelDeviceInterface &device) { return device.RestoreFromEeprom(); },
        [this](const CommandResult &result) {
            if (!result.ok) {
                ReportCommandFailure(this, deviceId, "restoring from EEPROM", result);
                return;
            }
            // The rescan waits for the read: it may replace the device the
            // read is queued to.
            ReloadConfigOrReport([this](const CommandResult &) { RescanAfterRestore(); });
        });
}

void HwConfDialog::RescanAfterRestore()
{
    // The EEPROM also holds an id and slot modules, which may not be the
    // controller's until now: find it again, as after "Set" and "Set!".
    if (!devices)
        return;
    devices->Rescan(false);
    // The rescan may attach later (on the device list's threads); the dialog
    // may be gone by then.
    wxWeakRef<HwConfDialog> self(this);
    devices->WhenRescanned([self] {
        if (!self || self->FindDevice())
            return;
        ReportNotice(self.get(),
                     wxString::Format("Controller %s was restored from its EEPROM, and no "
                                      "controller answers to %s since: the EEPROM may have "
                                      "given it back the id saved there.",
                                      ZelIdText(static_cast<uint32_t>(self->deviceId)),
                                      ZelIdText(static_cast<uint32_t>(self->deviceId))),
                     "Restored from EEPROM");
    });
}

void HwConfDialog::OnRestoreFactoryDefaults(wxCommandEvent &)
{
    Run(
        Writing(), [](ZelDeviceInterface &device) { return device.RestoreFactoryDefaults(); },
        [this](const CommandResult &result) {
            if (!result.ok) {
                ReportCommandFailure(this, deviceId, "restoring the factory defaults", result);
                return;
            }
            ReloadConfigOrReport();
        });
}

void HwConfDialog::OnCloseButton(wxCommandEvent &)
{
    Destroy();
}

// A hidden dialog could never be shown again: the title bar's close box
// ends the dialog just like "Close".
void HwConfDialog::OnCloseWindow(wxCloseEvent &)
{
    Destroy();
}

void HwConfDialog::OnRegisterButton(wxCommandEvent &event)
{
    const int reg = event.GetId() - ID_HW_REGISTER_FIRST;
    if (reg < 0 || reg >= REGISTER_COUNT) {
        event.Skip();
        return;
    }
    if (!registerDialogs[reg])
        registerDialogs[reg] = new RRegDialog(deviceId, reg, registers[reg], devices, this);
    registerDialogs[reg]->Show(true);
    registerDialogs[reg]->Raise();
}

void OpenHwConfDialog(int deviceId, ZelDeviceCollection *devices)
{
    auto *dialog = new HwConfDialog(deviceId, devices);
    dialog->Show(true);
    dialog->ReportFirstReadFailure();
}
