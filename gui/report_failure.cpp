// The one path by which failures and background events reach the user.
#include "report_failure.h"

#include <wx/infobar.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include "device_settings.h"
#include "zel_interfaces.h"
#include "zel_vocabulary.h"

namespace {

// These targets are borrowed: nothing here deletes them. They start out null and each use tests
// its pointer first, so a report made while a target is unset skips it. Whoever sets a target has
// to reset it before the window goes.
wxStaticText *statusLine = nullptr;
wxLogWindow *eventLog = nullptr;
wxInfoBar *noticeBar = nullptr;
wxString shownNotice; // the notice bar's text, when ReportBackgroundNotice put it there

// Keeps a copy of a reported failure in the event log, when there is one.
void Log(const wxString &text)
{
    // eventLog only decides whether a copy is made; the text itself goes through the toolkit's
    // active log target. It is passed as an argument to "%s" so that a percent sign in a reason or
    // a path is not read as a format.
    if (eventLog)
        wxLogMessage("%s", text);
}

void ShowError(wxWindow *parent, const wxString &message, const wxString &title)
{
    // Logged first, because wxMessageBox returns only when the user has closed the box.
    Log(message);
    wxMessageBox(message, title, wxOK | wxICON_ERROR, parent);
}

} // namespace

void ReportFailure(wxWindow *parent, int deviceId, const wxString &action, const wxString &reason)
{
    ShowError(parent,
              wxString::Format("Controller %s: %s failed.\n\nReason: %s",
                               ZelIdText(static_cast<uint32_t>(deviceId)), action, reason),
              "Error");
}

void ReportDeviceFailure(wxWindow *parent, int deviceId, const wxString &action,
                         const ZelDeviceInterface *device)
{
    wxString reason = "the controller is not connected";
    // A null device and a device that has recorded no failure both keep the default reason above.
    if (device && !device->LastFailure().empty())
        reason = wxString::FromUTF8(device->LastFailure());
    ReportFailure(parent, deviceId, action, reason);
}

void ReportCommandFailure(wxWindow *parent, int deviceId, const wxString &action,
                          const CommandResult &result)
{
    const wxString reason = result.failure.empty() ? wxString(ZEL_NOT_CONNECTED_TEXT)
                                                   : wxString::FromUTF8(result.failure);
    ReportFailure(parent, deviceId, action, reason);
}

void ReportSettingsSaveFailure(wxWindow *parent)
{
    // Either pointer may be null: the path is then shown as an empty line and the reason as
    // "unknown".
    const char *path = settings_file_path();
    const char *reason = settings_error_text();
    ShowError(parent,
              wxString::Format("The settings file could not be written:\n%s\n\nReason: %s\n\n"
                               "The file was left as it was.",
                               wxString::FromUTF8(path ? path : ""),
                               wxString::FromUTF8(reason ? reason : "unknown")),
              "Error");
}

void ReportInvalidField(wxWindow *parent, const wxString &field, const wxString &typed,
                        const wxString &allowed)
{
    // Keeps the start of the message that the id field has always shown.
    ShowError(parent,
              wxString::Format("Invalid %s: \"%s\"\n\nAllowed: %s.\nNothing was sent to the "
                               "controller.",
                               field, typed, allowed),
              "Sorry...");
}

void ReportRefusedEntry(const wxString &text, const wxString &title)
{
    Log(text);
    wxMessageBox(text, title, wxOK | wxICON_ERROR, nullptr);
}

void ReportNotConfirmed()
{
    Log("Not confirmed: nothing was sent");
    // The toolkit adds its information icon.
    wxMessageBox("Not confirmed", "Cancelled", wxOK | wxCENTRE, nullptr);
}

void ReportFileFailure(wxWindow *parent, const wxString &action, const wxString &path,
                       const wxString &reason)
{
    ShowError(
        parent,
        wxString::Format("%s failed: could not write\n%s\n\nReason: %s", action, path, reason),
        "Error");
}

void ReportNotice(wxWindow *parent, const wxString &text, const wxString &title)
{
    Log(text);
    wxMessageBox(text, title, wxOK | wxICON_INFORMATION, parent);
}

void ReportBackgroundEvent(const wxString &text)
{
    // A label takes "&" as the mark of a keyboard mnemonic, so a name such as "A & B" would lose
    // its ampersand without the escape.
    if (statusLine)
        statusLine->SetLabel(wxControl::EscapeMnemonics(text));
    Log(text);
}

void ReportBackgroundFailure(const wxString &text)
{
    ReportBackgroundEvent(text);
    if (noticeBar) {
        noticeBar->ShowMessage(text, wxICON_ERROR);
        // The bar now shows a failure, not a notice. If the old text stayed here, withdrawing that
        // notice later would dismiss the failure unseen.
        shownNotice.clear();
    }
}

void ReportBackgroundNotice(const wxString &text)
{
    ReportBackgroundEvent(text);
    if (noticeBar) {
        noticeBar->ShowMessage(text, wxICON_WARNING);
        shownNotice = text;
    }
}

void WithdrawBackgroundNotice(const wxString &text)
{
    // The text must match, since the bar holds one message: after notice A and then notice B,
    // withdrawing A leaves B standing. IsShown covers a bar that the user has closed meanwhile.
    if (noticeBar && noticeBar->IsShown() && shownNotice == text) {
        noticeBar->Dismiss();
        shownNotice.clear();
    }
}

void SetFailureNoticeBar(wxInfoBar *bar)
{
    noticeBar = bar;
}

void SetBackgroundEventTargets(wxStaticText *line, wxLogWindow *log)
{
    statusLine = line;
    eventLog = log;
}
