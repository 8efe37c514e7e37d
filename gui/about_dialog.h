// The program's About box: its picture beside a short text, OK below.
#ifndef ZEL_GUI_ABOUT_DIALOG_H
#define ZEL_GUI_ABOUT_DIALOG_H

#include <wx/dialog.h>

class ZELAboutDialog : public wxDialog {
public:
    ZELAboutDialog();
    ~ZELAboutDialog() override;

    // The text beside the picture: eleven lines, each ended by a line break.
    static wxString AboutText();

private:
    void OnOk(wxCommandEvent &event);

    wxDECLARE_EVENT_TABLE();
};

#endif
