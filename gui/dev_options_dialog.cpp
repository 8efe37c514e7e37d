#include "dev_options_dialog.h"

#include <wx/choice.h>
#include <wx/gbsizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <vector>

#include "config_flags.h"
#include "device_dialogs.h"
#include "device_settings.h"
#include "history_recording.h"
#include "history_window.h"
#include "report_failure.h"
#include "settings_text.h"
#include "zel_interfaces.h"
#include "zel_vocabulary.h"

namespace {

// Open dialogs by device id, newest first.
struct OpenDialog {
    int deviceId;
    DevOptionsDialog *dialog;
};
std::vector<OpenDialog> &Registry()
{
    static std::vector<OpenDialog> registry;
    return registry;
}

void Register(int deviceId, DevOptionsDialog *dialog)
{
    auto &registry = Registry();
    registry.insert(registry.begin(), OpenDialog{deviceId, dialog});
}

void Unregister(DevOptionsDialog *dialog)
{
    auto &registry = Registry();
    registry.erase(std::remove_if(registry.begin(), registry.end(),
                                  [dialog](const OpenDialog &e) { return e.dialog == dialog; }),
                   registry.end());
}

const wxString kSlotItems[] = {"None", "Input", "Output"};

// Selection index of a slot choice for a module kind.
int SelectionOfKind(int kind)
{
    if (kind == MODULE_INPUT)
        return 1;
    if (kind == MODULE_OUTPUT)
        return 2;
    return 0;
}

} // namespace

wxBEGIN_EVENT_TABLE(DevOptionsDialog, wxDialog) EVT_BUTTON(wxID_OK, DevOptionsDialog::OnOk)
    EVT_BUTTON(wxID_CANCEL, DevOptionsDialog::OnCancel)
        EVT_CHOICE(wxID_ANY, DevOptionsDialog::OnModuleChoice) wxEND_EVENT_TABLE()

            DevOptionsDialog::DevOptionsDialog(int deviceId, ZelCtrlsetCollection *views)
    : wxDialog(nullptr, wxID_ANY,
               wxString::Format("Options for: %s", ZelIdText(static_cast<uint32_t>(deviceId))),
               wxDefaultPosition, wxSize(600, 500),
               wxCAPTION | wxMINIMIZE_BOX | wxRESIZE_BORDER | wxDIALOG_NO_PARENT, "dialog"),
      deviceId(deviceId), views(views), settings(device_settings_get(deviceId))
{
    sizer = new wxGridBagSizer(2, 2);
    sizer->SetRows(15);
    sizer->SetCols(3);
    sizer->AddGrowableCol(2, 0);

    // The text fields take generated ids: the toolkit refuses the reserved
    // negative id wxID_NONE for a window, and no handler looks at their ids.
    auto *box = new wxBoxSizer(wxHORIZONTAL);
    box->Add(new wxStaticText(this, wxID_STATIC, "Name: ", wxDefaultPosition, wxDefaultSize, 0,
                              "staticText"));
    nameField = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1), 0,
                               wxDefaultValidator, "text");
    box->Add(nameField);
    for (int slot = 0; slot < ZEL_SLOT_COUNT; ++slot) {
        box->Add(new wxStaticText(this, wxID_STATIC, wxString::Format("Slot %d: ", slot + 1)));
        slotChoices[slot] =
            new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, WXSIZEOF(kSlotItems),
                         kSlotItems, 0, wxDefaultValidator, "choice");
        box->Add(slotChoices[slot]);
        initialSelections[slot] = 0;
    }
    sizer->Add(box, wxGBPosition(0, 0), wxGBSpan(1, 3), wxEXPAND);

    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        lineLabels[line] = new wxStaticText(this, wxID_STATIC, wxEmptyString, wxDefaultPosition,
                                            wxDefaultSize, 0, "staticText");
        sizer->Add(lineLabels[line], wxGBPosition(line + 1, 0));
        lineFields[line] = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                          wxSize(300, -1), 0, wxDefaultValidator, "text");
        sizer->Add(lineFields[line], wxGBPosition(line + 1, 2), wxDefaultSpan, wxEXPAND);
    }

    // The sensors the controller has reported, as the history keeps them.
    int row = ZEL_LINE_COUNT + 1;
    HistoryRecording *recording = ProgramRecording();
    if (const DeviceHistory *history = recording ? recording->Store().Find(deviceId) : nullptr) {
        for (int s = 0; s < history->SensorCount(); ++s) {
            char rom[17];
            FormatRomCode(history->SensorRom(s), rom);
            sizer->Add(new wxStaticText(this, wxID_STATIC, wxString::Format("Sensor %s", rom),
                                        wxDefaultPosition, wxDefaultSize, 0, "staticText"),
                       wxGBPosition(row, 0));
            auto *field = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                         wxSize(300, -1), 0, wxDefaultValidator, "sensorName");
            sizer->Add(field, wxGBPosition(row, 2), wxDefaultSpan, wxEXPAND);
            sensorFields.emplace_back(rom, field);
            ++row;
        }
    }

    FillFromSettings();

    // A slot whose module the controller reported shows that module; the
    // declared one would have no effect, so it cannot be chosen.
    bool anySeen = false;
    for (int slot = 0; slot < ZEL_SLOT_COUNT; ++slot) {
        if (!device_settings_module_seen(settings, slot))
            continue;
        anySeen = true;
        slotChoices[slot]->Disable();
        slotChoices[slot]->SetToolTip("Reported by the controller");
    }
    if (anySeen)
        sizer->Add(new wxStaticText(this, wxID_STATIC,
                                    "Greyed slots show the module the controller reported; "
                                    "change it with \"Tune device\"."),
                   wxGBPosition(row, 0), wxGBSpan(1, 3));

    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), wxGBPosition(row + 1, 0),
               wxGBSpan(1, 3), wxEXPAND);
    sizer->SetSizeHints(this);
    SetSizer(sizer);
    Fit();

    Register(deviceId, this);
}

DevOptionsDialog::~DevOptionsDialog()
{
    Unregister(this);
}

DevOptionsDialog *DevOptionsDialog::FindOpen(int deviceId)
{
    for (const OpenDialog &entry : Registry())
        if (entry.deviceId == deviceId)
            return entry.dialog;
    return nullptr;
}

void DevOptionsDialog::FillFromSettings()
{
    nameField->ChangeValue(FromSettingsText(device_settings_name(settings)));
    for (int slot = 0; slot < ZEL_SLOT_COUNT; ++slot) {
        initialSelections[slot] = SelectionOfKind(device_settings_module(settings, slot));
        slotChoices[slot]->SetSelection(initialSelections[slot]);
    }
    UpdateLineLabels();
    for (int line = 0; line < ZEL_LINE_COUNT; ++line)
        lineFields[line]->ChangeValue(FromSettingsText(device_settings_line_name(settings, line)));
    for (auto &sensor : sensorFields)
        sensor.second->ChangeValue(
            FromSettingsText(device_settings_sensor_name(settings, sensor.first.c_str())));
}

void DevOptionsDialog::UpdateLineLabels()
{
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        int kindIndex = 2; // the base lines are outputs
        if (line >= 4)
            kindIndex = slotChoices[line < 8 ? 0 : 1]->GetSelection();
        wxString label;
        if (kindIndex == 1)
            label.Printf("Input #%d", line - 4);
        else if (kindIndex == 2)
            label.Printf("Output #%d", line);
        else if (kindIndex == 0)
            label = "(no module)";
        lineLabels[line]->SetLabel(label);
    }
}

void DevOptionsDialog::OnModuleChoice(wxCommandEvent &)
{
    UpdateLineLabels();
}

void DevOptionsDialog::OnOk(wxCommandEvent &)
{
    bool changed = false;
    if (nameField->IsModified()) {
        device_settings_set_name(settings, nameField->GetValue().utf8_str());
        changed = true;
    }
    for (int slot = 0; slot < ZEL_SLOT_COUNT; ++slot) {
        const int selection = slotChoices[slot]->GetSelection();
        if (slotChoices[slot]->IsEnabled() && selection != initialSelections[slot] &&
            selection >= 0 && selection < 3) {
            device_settings_set_module(settings, slot, static_cast<int>(SlotModuleKinds[selection]),
                                       false);
            changed = true;
        }
    }
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        if (lineFields[line]->IsModified()) {
            device_settings_set_line_name(settings, line, lineFields[line]->GetValue().utf8_str());
            changed = true;
        }
    }
    bool sensorsRenamed = false;
    for (auto &sensor : sensorFields) {
        if (sensor.second->IsModified()) {
            device_settings_set_sensor_name(settings, sensor.first.c_str(),
                                            sensor.second->GetValue().utf8_str());
            sensorsRenamed = true;
        }
    }
    if (changed || sensorsRenamed) {
        // The settings stay changed in memory and on the panel: only the
        // file lags behind, and the next save writes it.
        if (!settings_save())
            ReportSettingsSaveFailure(this);
        // The log's columns carry the names.
        if (HistoryRecording *recording = ProgramRecording())
            recording->NamesChanged(deviceId);
    }
    // Sensor names change nothing on the panel: no rebuild or rescan.
    if (changed && views) {
        views->RebuildControls(deviceId);
        if (ZelDeviceCollection *devices = views->GetDeviceCollection())
            devices->Rescan(false);
    }
    CloseDialog();
}

void DevOptionsDialog::OnCancel(wxCommandEvent &)
{
    CloseDialog();
}

void DevOptionsDialog::CloseDialog()
{
    // Leave the registry at once, so that an "Options" click before the
    // deferred destruction opens a fresh dialog instead of this dying one.
    Unregister(this);
    Destroy();
}

void ShowDevOptionsDialog(int deviceId, ZelCtrlsetCollection *views)
{
    DevOptionsDialog *dialog = DevOptionsDialog::FindOpen(deviceId);
    if (!dialog)
        dialog = new DevOptionsDialog(deviceId, views);
    dialog->Show(true);
    dialog->Raise();
}
