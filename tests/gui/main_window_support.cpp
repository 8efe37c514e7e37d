/*
 * Gives the GUI tests a settings file of their own, text views of a device panel and simulated
 * clicks. Tests look a panel up by device id in the list, then read its title, grid cells or
 * status text as plain strings to compare. Clicks go straight into the window's event handler, so
 * the program's own handlers run. The settings path is the one piece of shared state, set up by
 * the first call that asks for it.
 */
#include "main_window_support.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/gbsizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "device_settings.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "temp_folder.h"

namespace guitest {

// Only the first call in a process writes and loads its content; later calls ignore the argument
// and return the same path.
const std::string &LoadTestSettings(const std::string &initialContent)
{
    static const TempFolder folder("zel-gui-test"); // removed at exit
    static const std::string path = [&] {
        std::string file = folder / "test.rc";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // settings_load reads it.
        std::ofstream(file) << initialContent;
        settings_load(file.c_str());
        return file;
    }();
    return path;
}

// A file that can't be opened yields an empty string, the same as an empty file.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Matches only the lower-case header form without 0x: id 0x1e61 finds "[Device 1e61]" but not
// "[Device 0x1E61]", and -2 looks for "[Device fffffffe]". The result runs up to the next line
// that starts with a bracket, or to the end of the text.
std::string DeviceSection(const std::string &fileText, int deviceId)
{
    char header[32];
    snprintf(header, sizeof header, "[Device %04x]", deviceId);
    size_t start = fileText.find(header);
    if (start == std::string::npos)
        return "";
    size_t end = fileText.find("\n[", start);
    return fileText.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void Link(ZelCtrlsetInterface *view, ZelDeviceInterface *device)
{
    view->SetDevice(device);
    device->SetCtrlset(view);
    // Comes last, when view and device already refer to each other.
    view->UpdateTitle();
}

SingleDevicePanel *PanelOf(ScrolledDeviceList *list, int deviceId)
{
    ZelCtrlsetCollection::Cursor cursor = list->IterateCtrlsets();
    while (ZelCtrlsetInterface *view = cursor.Next()) {
        if (view->GetId() == deviceId)
            return dynamic_cast<SingleDevicePanel *>(view);
    }
    return nullptr;
}

std::vector<int> PanelIds(ScrolledDeviceList *list)
{
    std::vector<int> ids;
    ZelCtrlsetCollection::Cursor cursor = list->IterateCtrlsets();
    while (ZelCtrlsetInterface *view = cursor.Next())
        ids.push_back(view->GetId());
    return ids;
}

std::wstring Title(SingleDevicePanel *panel)
{
    for (wxWindow *child : panel->GetChildren()) {
        if (auto *box = dynamic_cast<wxStaticBox *>(child))
            return box->GetLabelText().ToStdWstring();
    }
    return L"<no title>";
}

std::string TitleUtf8(SingleDevicePanel *panel)
{
    return wxString(Title(panel)).utf8_string();
}

wxGridBagSizer *LineGrid(SingleDevicePanel *panel)
{
    // The cast picks the overload that takes an index; a bare 0 would also fit the pointer
    // overloads and be ambiguous.
    wxSizerItem *first = panel->GetSizer()->GetItem(static_cast<size_t>(0));
    return first ? dynamic_cast<wxGridBagSizer *>(first->GetSizer()) : nullptr;
}

namespace {

std::string Describe(wxWindow *window)
{
    if (!window)
        return "";
    if (auto *toggle = dynamic_cast<wxToggleButton *>(window))
        return "toggle:" + std::to_string(toggle->GetId() - ID_OUTPUT_FIRST);
    if (dynamic_cast<wxGauge *>(window))
        return "gauge";
    if (auto *button = dynamic_cast<wxButton *>(window))
        return "button:" + button->GetLabelText().utf8_string();
    if (auto *text = dynamic_cast<wxStaticText *>(window))
        return text->GetLabelText().utf8_string();
    return "?";
}

} // namespace

std::string Cell(SingleDevicePanel *panel, int row, int column)
{
    wxGBSizerItem *item = LineGrid(panel)->FindItemAtPosition(wxGBPosition(row, column));
    return item ? Describe(item->GetWindow()) : "";
}

std::string Snapshot(SingleDevicePanel *panel)
{
    std::ostringstream out;
    for (wxWindow *child : panel->GetChildren()) {
        out << Describe(child);
        if (auto *toggle = dynamic_cast<wxToggleButton *>(child))
            out << "=" << toggle->GetValue();
        if (auto *gauge = dynamic_cast<wxGauge *>(child))
            out << "=" << gauge->GetValue();
        if (auto *text = dynamic_cast<wxStaticText *>(child))
            out << "/" << text->GetForegroundColour().GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
        out << ";";
    }
    return out.str();
}

std::string StatusText(SingleDevicePanel *panel)
{
    // The status text is the frame sizer's second item, below the grid.
    wxSizerItem *item = panel->GetSizer()->GetItem(static_cast<size_t>(1));
    auto *text = item ? dynamic_cast<wxStaticText *>(item->GetWindow()) : nullptr;
    return text ? text->GetLabelText().utf8_string() : "<none>";
}

// The handlers have finished when this returns, so a test can check their effect without pumping
// events.
void Click(wxWindow *button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// Sends only the event: the button's own value stays as it was unless a handler changes it, so a
// test wanting the pressed look calls SetValue first.
void SendToggle(wxToggleButton *button, bool pressed)
{
    wxCommandEvent event(wxEVT_TOGGLEBUTTON, button->GetId());
    event.SetEventObject(button);
    event.SetInt(pressed ? 1 : 0);
    button->GetEventHandler()->ProcessEvent(event);
}

} // namespace guitest
