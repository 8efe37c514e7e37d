#include "about_dialog.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "about_picture.h"
#include "device_settings.h"
#include "device_dialogs.h"

#include "zel_version.h"

namespace {
const int kPictureSize = 150;
}

wxBEGIN_EVENT_TABLE(ZELAboutDialog, wxDialog) EVT_BUTTON(wxID_OK, ZELAboutDialog::OnOk)
    wxEND_EVENT_TABLE()

        ZELAboutDialog::ZELAboutDialog()
    : wxDialog(nullptr, wxID_ANY, "ZEL Monitor: About", wxDefaultPosition, wxDefaultSize, wxCAPTION,
               "dialog")
{
    auto *topSizer = new wxBoxSizer(wxVERTICAL);
    auto *row = new wxBoxSizer(wxHORIZONTAL);

    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(kAboutPicture, kAboutPictureSize);
    const wxImage image(stream, wxBITMAP_TYPE_PNG);
    // A picture that cannot be decoded leaves an empty place of the same size.
    const wxBitmap bitmap = image.IsOk() ? wxBitmap(image) : wxBitmap();
    row->Add(new wxStaticBitmap(this, wxID_ANY, bitmap, wxDefaultPosition,
                                wxSize(kPictureSize, kPictureSize), 0, "staticBitmap"),
             0, 0, 0);
    row->Add(new wxStaticText(this, wxID_STATIC, AboutText()), 0, 0, 0);
    topSizer->Add(row, 0, 0, 0);

    topSizer->Add(CreateSeparatedButtonSizer(wxOK), 0, wxEXPAND);
    topSizer->SetSizeHints(this);
    SetSizer(topSizer);
    Fit();
}

ZELAboutDialog::~ZELAboutDialog() = default;

wxString ZELAboutDialog::AboutText()
{
    return "The ZEL Monitor program:\n"
           "ZEL0xx managed electric switches control\n"
           "\n"
           "ZEL Monitor developers\n"
           "https://zel-monitor.example\n"
           "\n"
           "Version " ZEL_VERSION "\n"
           "Copyright (c) 2026 ZEL Monitor developers\n"
           "Distributed under the MIT licence; see the LICENSE file for details\n"
           "\n"
           "Built with wxWidgets " wxVERSION_NUM_DOT_STRING "\n"
           "\n" +
           wxString::FromUTF8("Settings file: " + settings_file_description() + "\n");
}

void ZELAboutDialog::OnOk(wxCommandEvent &)
{
    EndModal(wxID_OK);
}

void ShowAboutDialog()
{
    auto *dialog = new ZELAboutDialog;
    dialog->ShowModal();
    dialog->Destroy();
}
