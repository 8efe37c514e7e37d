/*
 * Gives the dialog tests a settings file of their own, finds windows and controls, and sends them
 * the events a user's actions would cause. Events are processed before Click or Choose returns,
 * but destroyed dialogs are deleted later, so a test pumps the event loop before it checks that
 * one is gone. The fakes at the end write to one shared journal, which lets a test check the order
 * of calls across objects.
 */
#include "dialog_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/toplevel.h>

#include <fstream>
#include <sstream>

#include "device_settings.h"
#include "temp_folder.h"
#include "wx_test_env.h"

namespace dlgtest {

const std::string &SettingsPath()
{
    // The statics are set up once, on the first call from any of the settings helpers. The folder
    // is declared before the path that is built from it, and outlives it at exit.
    static const TempFolder folder("zel-dialog-test"); // removed at exit
    static const std::string path = [] {
        EXPECT_NE(folder.Path(), "");
        std::string file = folder / "settings.rc";
        // The temporary stream creates the empty file and closes it at the end of this statement,
        // before the file is loaded.
        std::ofstream(file) << "";
        settings_load(file.c_str());
        return file;
    }();
    return path;
}

bool SettingsFileExists()
{
    return access(SettingsPath().c_str(), F_OK) == 0;
}

std::string SettingsFileText()
{
    std::ifstream in(SettingsPath());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void RemoveSettingsFile()
{
    unlink(SettingsPath().c_str());
}

std::vector<wxDialog *> OpenDialogs()
{
    std::vector<wxDialog *> dialogs;
    for (wxWindow *window : wxTopLevelWindows) {
        auto *dialog = dynamic_cast<wxDialog *>(window);
        // A destroyed dialog stays in wxTopLevelWindows until its deferred deletion runs, so it
        // has to be filtered out here.
        if (dialog && !dialog->IsBeingDeleted() && !wxPendingDelete.Member(dialog))
            dialogs.push_back(dialog);
    }
    return dialogs;
}

wxDialog *FindDialog(const wxString &title)
{
    wxDialog *found = nullptr;
    for (wxDialog *dialog : OpenDialogs()) {
        if (dialog->GetTitle() == title) {
            // The search goes on after a match so that a duplicate title is reported; the last
            // match is then returned.
            EXPECT_EQ(found, nullptr) << "two dialogs titled " << title;
            found = dialog;
        }
    }
    return found;
}

int CountDialogs(const wxString &title)
{
    int count = 0;
    for (wxDialog *dialog : OpenDialogs())
        count += dialog->GetTitle() == title;
    return count;
}

void CloseAllDialogs()
{
    // OpenDialogs returns a separate list, so Destroy cannot disturb this loop.
    for (wxDialog *dialog : OpenDialogs())
        dialog->Destroy();
    wxtest::Pump();
}

wxButton *FindButton(wxWindow *root, const wxString &label)
{
    for (wxButton *button : Controls<wxButton>(root))
        if (button->GetLabel() == label)
            return button;
    ADD_FAILURE() << "no button " << label;
    return nullptr;
}

wxCheckBox *FindCheckBox(wxWindow *root, const wxString &label)
{
    for (wxCheckBox *box : Controls<wxCheckBox>(root))
        if (box->GetLabel() == label)
            return box;
    ADD_FAILURE() << "no check box " << label;
    return nullptr;
}

std::vector<std::string> TickedLabels(wxWindow *root)
{
    std::vector<std::string> labels;
    for (wxCheckBox *box : Controls<wxCheckBox>(root))
        if (box->GetValue())
            labels.push_back(box->GetLabel().ToStdString());
    return labels;
}

void Click(wxWindow *button)
{
    ASSERT_NE(button, nullptr);
    // Starting at the button's own event handler lets the event travel up to its parents, as a
    // command event does, so handlers bound on the dialog run too.
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

void Choose(wxChoice *choice, int index)
{
    ASSERT_NE(choice, nullptr);
    // SetSelection sends no event, so the choice event is made by hand, with the index and text
    // that handlers may read.
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(index);
    event.SetString(choice->GetString(index));
    choice->GetEventHandler()->ProcessEvent(event);
}

std::vector<std::string> &CallJournal()
{
    static std::vector<std::string> journal;
    return journal;
}

void FakeView::BuildControls()
{
    ++builds;
    // Looks for the file at the moment of the call, which shows whether the settings were saved
    // before the controls were rebuilt.
    CallJournal().push_back(wxString::Format("build %04x, ", GetId()).ToStdString() +
                            (SettingsFileExists() ? "file saved" : "no file"));
}

void CountingDevices::Rescan(bool userInitiated)
{
    rescans.push_back(userInitiated);
    CallJournal().push_back("rescan");
}

ZelCtrlsetInterface *FakeViews::GetCtrlset(int id)
{
    // A known id gives back the same view, so its builds count goes on.
    if (FakeView *view = View(id))
        return view;
    return new FakeView(this, id);
}

FakeView *FakeViews::View(int id)
{
    Cursor cursor = IterateCtrlsets();
    // The cast is right as long as the collection holds FakeView objects only, which is what
    // GetCtrlset creates.
    while (ZelCtrlsetInterface *view = cursor.Next())
        if (view->GetId() == id)
            return static_cast<FakeView *>(view);
    return nullptr;
}

} // namespace dlgtest
