// Shared pieces of the dialog tests: a settings file per test binary, finding
// and driving controls, and small fakes of the view and device collections.
#ifndef ZEL_TESTS_GUI_DIALOG_TEST_SUPPORT_H
#define ZEL_TESTS_GUI_DIALOG_TEST_SUPPORT_H

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "zel_interfaces.h"

namespace dlgtest {

// Loads an empty settings file from a fresh temporary directory the first
// time it is called (settings load once per process) and returns its path.
const std::string &SettingsPath();
bool SettingsFileExists();
std::string SettingsFileText();
void RemoveSettingsFile();

// Top-level dialogs that are alive and not waiting for deletion.
std::vector<wxDialog *> OpenDialogs();
// The one open dialog with this title, or null.
wxDialog *FindDialog(const wxString &title);
int CountDialogs(const wxString &title);
// Destroys every open dialog and lets the deferred deletions run.
void CloseAllDialogs();

// Descendants of a window of one class, depth first in creation order.
template <class T> std::vector<T *> Controls(wxWindow *root)
{
    std::vector<T *> found;
    for (wxWindow *child : root->GetChildren()) {
        if (T *control = dynamic_cast<T *>(child))
            found.push_back(control);
        for (T *inner : Controls<T>(child))
            found.push_back(inner);
    }
    return found;
}
wxButton *FindButton(wxWindow *root, const wxString &label);
wxCheckBox *FindCheckBox(wxWindow *root, const wxString &label);
// Labels of the ticked check boxes, top to bottom.
std::vector<std::string> TickedLabels(wxWindow *root);

// A click on a button, delivered from the button as the toolkit does.
void Click(wxWindow *button);
// The user picks an item of a choice (selection and choice event).
void Choose(wxChoice *choice, int index);

// What the fakes below were asked, in order, for checking the order of
// calls: "build <id>, file saved"/"build <id>, no file" and "rescan".
std::vector<std::string> &CallJournal();

// A view that records what the model asked of it.
class FakeView : public ZelCtrlsetInterface {
public:
    FakeView(ZelCtrlsetCollection *views, int id) : ZelCtrlsetInterface(views, id) {}
    void ShowInput(int, bool) override {}
    void ShowOutput(int, bool) override {}
    void ShowCounter(int, int) override {}
    void ShowText(const char *) override {}
    void UpdateTitle() override {}
    void BuildControls() override;
    int builds = 0;
};

class FakeViews : public ZelCtrlsetCollection {
public:
    explicit FakeViews(ZelDeviceCollection *devices) : ZelCtrlsetCollection(devices) {}
    ZelCtrlsetInterface *GetCtrlset(int id) override;
    FakeView *View(int id); // null when there is none
};

// A device collection without devices that counts its rescans.
class CountingDevices : public ZelDeviceCollection {
public:
    void Rescan(bool userInitiated) override;
    void Tick() override {}
    ZelDeviceInterface *FindDevice(int) override { return nullptr; }
    std::vector<bool> rescans;
};

} // namespace dlgtest

#endif
