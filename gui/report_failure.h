// How failures and background events reach the user, in one place.
// A failed action that the user started is told where the user acted: a
// message box naming the controller, what was attempted and why. Background
// events (a controller lost or found again, an automatic rescan, a settings
// file that did not load) go to the main frame's status line and its event
// log, never to a modal box, since they happen while the program polls.
#ifndef ZEL_GUI_REPORT_FAILURE_H
#define ZEL_GUI_REPORT_FAILURE_H

#include <wx/string.h>

class ZelDeviceInterface;
struct CommandResult;
class wxInfoBar;
class wxLogWindow;
class wxStaticText;
class wxWindow;

// "Controller <id>: <action> failed." with the reason, in a message box.
void ReportFailure(wxWindow *parent, int deviceId, const wxString &action, const wxString &reason);
// The same with the device's own last failure; a null device is one that
// is not connected.
void ReportDeviceFailure(wxWindow *parent, int deviceId, const wxString &action,
                         const ZelDeviceInterface *device);
// The same with a queued command's result.
void ReportCommandFailure(wxWindow *parent, int deviceId, const wxString &action,
                          const CommandResult &result);
// The settings file could not be written: its path and the reason.
void ReportSettingsSaveFailure(wxWindow *parent);
// A field whose text was refused before anything was sent: its name, what
// was typed and what it may hold.
void ReportInvalidField(wxWindow *parent, const wxString &field, const wxString &typed,
                        const wxString &allowed);

// An entry that was refused before anything happened, as a message box
// with the error icon and no parent: `text` ("Invalid id") and `title`.
void ReportRefusedEntry(const wxString &text, const wxString &title);
// A dangerous action that the user did not confirm: "Not confirmed".
void ReportNotConfirmed();
// A file that could not be written: what was attempted, the file and why.
void ReportFileFailure(wxWindow *parent, const wxString &action, const wxString &path,
                       const wxString &reason);
// Something the user should know after an action that did what was asked
// (the controller's id may have changed): an information box.
void ReportNotice(wxWindow *parent, const wxString &text, const wxString &title);

// A background event: shown in the status line and kept in the event log.
void ReportBackgroundEvent(const wxString &text);
// A failure of something the program does on its own (writing the log
// files): shown as a background event and in the notice bar above the
// panels, without a modal box. The caller reports it once.
void ReportBackgroundFailure(const wxString &text);
// Something the user should act on that stops nothing (a controller that
// cannot be opened): a background event shown in the notice bar as a
// warning. The caller reports it once.
void ReportBackgroundNotice(const wxString &text);
// Takes a notice that ReportBackgroundNotice showed off the notice bar
// again, when the bar still shows it (the reason went away).
void WithdrawBackgroundNotice(const wxString &text);
void SetFailureNoticeBar(wxInfoBar *bar);
// Where background events go; set by the application while its main frame
// lives, cleared (nulls) when it goes. Without them events are dropped.
void SetBackgroundEventTargets(wxStaticText *statusLine, wxLogWindow *log);

#endif
