/*
 * Shows one register word as flag check boxes and two hexadecimal fields, and puts it together
 * again from them for the write. Each accepted edit is kept at once as a number in actionWords,
 * from which the word is composed, and it also adjusts the other field. OK queues the write and
 * returns; the result comes back later through Written, which closes the dialog on success and
 * leaves it open on failure. The owner pointer may become null at any time in between, so each use
 * tests it.
 */
#include "rreg_dialog.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <algorithm>

#include "config_flags.h"
#include "hw_conf_dialog.h"
#include "number_text.h"
#include "report_failure.h"
#include "zel_interfaces.h"
#include "zel_vocabulary.h"

namespace {

wxString TitleFor(int reg, int deviceId)
{
    return wxString::Format("ZEL: R%d @ %s", reg, ZelIdText(static_cast<uint32_t>(deviceId)));
}

// Indexed by ACTION_ON and ACTION_OFF, as are kFieldIds, actionFields and actionWords; the order
// must stay the same in all of them.
const char *const kEventNames[2] = {"<<ON>>", "<<OFF>>"};

} // namespace

// OK and Cancel are handled here in place of wxDialog's own handlers, which would only hide a
// modeless dialog and not destroy it. The title bar's close box also ends in OnCancel, since
// wxDialog turns a close into a Cancel press.
wxBEGIN_EVENT_TABLE(RRegDialog, wxDialog) EVT_BUTTON(wxID_OK, RRegDialog::OnOk)
    EVT_BUTTON(wxID_CANCEL, RRegDialog::OnCancel) EVT_TEXT(wxID_ANY, RRegDialog::OnText)
        wxEND_EVENT_TABLE()

            RRegDialog::RRegDialog(int deviceId, int reg, uint32_t value,
                                   ZelDeviceCollection *devices, HwConfDialog *owner)
    : wxDialog(nullptr, wxID_ANY, TitleFor(reg, deviceId), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER |
                   wxDIALOG_NO_PARENT,
               "dialog"),
      deviceId(deviceId), reg(reg), value(value), devices(devices), owner(owner)
{
    auto *topSizer = new wxBoxSizer(wxVERTICAL);

    // flagBoxes owns just the array of pointers; the check boxes themselves are children of the
    // dialog and are deleted with it.
    flagCount = CreateFlagCheckBoxes(this, topSizer, ReactionFlags, flagBoxes);
    TickFlagCheckBoxes(ReactionFlags, flagBoxes.get(), flagCount, value);

    static const int kFieldIds[2] = {ID_RREG_ON_ACTION, ID_RREG_OFF_ACTION};
    for (int action = ACTION_ON; action <= ACTION_OFF; ++action) {
        auto *row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(
            new wxStaticText(this, wxID_STATIC, wxString(kEventNames[action]) + " event action"), 0,
            wxALIGN_CENTER_VERTICAL);
        row->AddStretchSpacer(1);
        actionFields[action] =
            new wxTextCtrl(this, kFieldIds[action], wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           0, wxDefaultValidator, "text");
        row->Add(actionFields[action]); // right-aligned by the stretch spacer
        topSizer->Add(row, 0, wxEXPAND);
    }

    // The fields were created empty; they get their text only now that actionWords holds the
    // register's values.
    const ReactionFields fields = SplitReaction(value);
    actionWords[ACTION_ON] = static_cast<int>(fields.actions[EVENT_ON]);
    actionWords[ACTION_OFF] = static_cast<int>(fields.actions[EVENT_OFF]);
    FormatActionWord(ACTION_ON);
    FormatActionWord(ACTION_OFF);

    topSizer->Add(CreateSeparatedButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND);
    topSizer->SetSizeHints(this);
    SetSizer(topSizer);
    Fit();
}

RRegDialog::~RRegDialog()
{
    // Reached with an owner only when the dialog is destroyed without CloseDialog, which clears
    // the pointer.
    if (owner)
        owner->ForgetRegisterDialog(reg);
}

void RRegDialog::SetDeviceId(int id)
{
    deviceId = id;
    SetTitle(TitleFor(reg, deviceId));
}

uint32_t RRegDialog::ComposeRegister() const
{
    ReactionFields fields;
    fields.flags = TickedFlags(ReactionFlags, flagBoxes.get(), flagCount);
    fields.actions[EVENT_ON] = static_cast<uint32_t>(actionWords[ACTION_ON]);
    fields.actions[EVENT_OFF] = static_cast<uint32_t>(actionWords[ACTION_OFF]);
    return BuildReaction(fields);
}

// Shows an action word without a text event, so that the dialog's own
// updates never reach OnActionText.
void RRegDialog::FormatActionWord(int action)
{
    // Padded to four digits: 0x2a is shown as "002a".
    actionFields[action]->ChangeValue(wxString::Format("%04x", actionWords[action]));
}

void RRegDialog::OnText(wxCommandEvent &event)
{
    if (event.GetId() == ID_RREG_ON_ACTION)
        OnActionText(ACTION_ON, ACTION_OFF);
    else if (event.GetId() == ID_RREG_OFF_ACTION)
        OnActionText(ACTION_OFF, ACTION_ON);
    else
        event.Skip();
}

void RRegDialog::OnActionText(int edited, int other)
{
    wxTextCtrl *field = actionFields[edited];
    int typed;
    if (!ParseActionWord(field->GetValue().utf8_string(), &typed)) {
        // Undo the edit: back to the last valid value, caret kept in place.
        const long caret = field->GetInsertionPoint();
        FormatActionWord(edited);
        // The restored text may be shorter than the refused one: with a fifth character typed at
        // the end the caret stood at 5, and it is put at 4.
        field->SetInsertionPoint(std::min(caret, field->GetLastPosition()));
        return;
    }
    // The text changed but not its number, so the other field needs no update.
    if (typed == actionWords[edited])
        return;
    actionWords[edited] = typed;
    // The two actions share their high byte, so the other one takes it over and keeps its low
    // byte: with 1234 and 1256, changing the first to 2234 makes the second 2256.
    actionWords[other] = static_cast<int>(FollowSharedHighByte(
        static_cast<uint32_t>(actionWords[other]), static_cast<uint32_t>(typed)));
    FormatActionWord(other);
}

void RRegDialog::OnOk(wxCommandEvent &)
{
    // The fields undo edits that are not action words as they are typed;
    // checked again here, since a write sends exactly what is shown or
    // nothing.
    for (int action = ACTION_ON; action <= ACTION_OFF; ++action) {
        int typed;
        const wxString text = actionFields[action]->GetValue();
        if (!ParseActionWord(text.utf8_string(), &typed)) {
            ReportInvalidField(this, wxString(kEventNames[action]) + " event action", text,
                               "four hexadecimal digits, 0000 to ffff");
            return;
        }
    }
    const uint32_t word = ComposeRegister();
    const int index = reg;
    // OK waits with the write; the dialog stays responsive and may be
    // closed meanwhile.
    FindWindow(wxID_OK)->Disable();
    // The dialog may be destroyed before the result arrives; the weak reference is then null and
    // the result is dropped.
    wxWeakRef<RRegDialog> self(this);
    CommandDone done = [self, word](const CommandResult &result) {
        if (self)
            self->Written(word, result);
    };
    // Captures copies and not the dialog, so the write can still run after the dialog has closed.
    DeviceCommand write = [index, word](ZelDeviceInterface &device) {
        return device.SetReactionRegister(index, word);
    };
    if (devices)
        devices->QueueCommand(deviceId, std::move(write), std::move(done));
    else
        RunCommandNow(nullptr, write, done);
}

void RRegDialog::Written(uint32_t word, const CommandResult &result)
{
    FindWindow(wxID_OK)->Enable();
    if (!result.ok) {
        // The dialog stays open with its edits, to try again.
        ReportCommandFailure(this, deviceId, wxString::Format("writing reaction register R%d", reg),
                             result);
        return;
    }
    // This is the word that was sent, which may differ from the controls if they were edited
    // during the wait.
    value = word;
    // Must come before CloseDialog, which clears owner.
    if (owner)
        owner->ReloadConfigOrReport();
    CloseDialog();
}

void RRegDialog::OnCancel(wxCommandEvent &)
{
    CloseDialog();
}

void RRegDialog::CloseDialog()
{
    // Free the owner's place first: its next button press makes a new dialog.
    if (owner) {
        owner->ForgetRegisterDialog(reg);
        // Cleared so that the destructor does not call ForgetRegisterDialog again, when the owner
        // may already have a new dialog for this register.
        owner = nullptr;
    }
    // The toolkit defers deleting a top-level window, so the handlers that called this can still
    // return through it.
    Destroy();
}
