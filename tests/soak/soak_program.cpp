// The program's side of the soak: answering its modal prompts, running its
// events, and starting and closing its main frame.
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/toplevel.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <deque>
#include <thread>

#include "polling_timer.h"
#include "soak.h"
#include "vevezuveru_gui.h"
#include "zel_device.h"
#include "zel_devlist.h"

namespace soak {

namespace {

// Answers every modal dialog at once: a text entry with the planned text
// (or Cancel), a message box with OK (its text is kept), anything else
// (the About box) with OK.
class Prompts : public wxModalDialogHook {
public:
    std::deque<std::string> texts;
    std::vector<std::string> messages;

protected:
    int Enter(wxDialog *dialog) override
    {
        if (auto *entry = dynamic_cast<wxTextEntryDialog *>(dialog)) {
            std::string text = "\x1b";
            if (!texts.empty()) {
                text = texts.front();
                texts.pop_front();
            }
            Note("  prompt \"" + dialog->GetTitle().utf8_string() +
                 "\": " + (text == "\x1b" ? std::string("Cancel") : "\"" + text + "\""));
            if (text == "\x1b")
                return wxID_CANCEL;
            entry->SetValue(wxString::FromUTF8(text));
            return wxID_OK;
        }
        if (auto *message = dynamic_cast<wxMessageDialogBase *>(dialog)) {
            std::string text = message->GetMessage().utf8_string();
            Note("  message \"" + dialog->GetTitle().utf8_string() +
                 "\": " + text.substr(0, text.find('\n')));
            messages.push_back(text);
            return (message->GetMessageDialogStyle() & wxOK) ? wxID_OK : wxID_YES;
        }
        Note("  modal \"" + dialog->GetTitle().utf8_string() + "\": OK");
        return wxID_OK;
    }
    void Exit(wxDialog *) override {}
};

Prompts *prompts = nullptr;

} // namespace

void InstallPrompts()
{
    prompts = new Prompts;
    prompts->Register();
}

void RemovePrompts()
{
    prompts->Unregister();
    delete prompts;
    prompts = nullptr;
}

void AnswerNextTextWith(const std::string &text)
{
    prompts->texts.push_back(text);
}

std::vector<std::string> TakeMessages()
{
    std::vector<std::string> taken;
    taken.swap(prompts->messages);
    return taken;
}

std::vector<int> Threads()
{
    std::vector<int> ids;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task", error))
        ids.push_back(std::atoi(entry.path().filename().c_str()));
    std::sort(ids.begin(), ids.end());
    return ids;
}

namespace {

std::string ThreadName(int id)
{
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Threads that came after `before` and are still here. The toolkit's own
// libraries name theirs ("gmain", "gdbus", "pool-..."); a thread that kept
// the program's name is the program's.
std::vector<int> ProgramThreadsSince(const std::vector<int> &before)
{
    const std::string program = ThreadName(static_cast<int>(getpid()));
    std::vector<int> left;
    for (int id : Threads())
        if (!std::binary_search(before.begin(), before.end(), id) && ThreadName(id) == program)
            left.push_back(id);
    return left;
}

} // namespace

void StartFrame(World &world)
{
    Check(world.app->GetMainFrame() == nullptr, "a main frame is still open");
    world.threadsBeforeFrame = Threads();
    if (!world.app->OnInit())
        Fail("the main frame did not start again");
    world.timer->Start(world.options.pollMs, wxTIMER_CONTINUOUS);
    Pump();
}

void CloseFrame(World &world)
{
    wxFrame *frame = world.app->GetMainFrame();
    Check(frame != nullptr, "no main frame to close");
    int dialogs = 0;
    for (wxWindow *window : wxTopLevelWindows)
        dialogs += dynamic_cast<wxDialog *>(window) != nullptr;
    Note("close the main frame with " + std::to_string(dialogs) + " dialogs open");
    frame->Close(true);
    Pump(3 * world.options.pollMs);
    Check(world.app->GetMainFrame() == nullptr, "the main frame did not close");
    Check(!world.timer->IsRunning(), "the polling timer runs on after the main frame closed");
    // Without a frame nothing is polled.
    for (zelsim::DeviceRef ref : world.controllers)
        zelsim::ClearTranscript(ref);
    Pump(3 * world.options.pollMs);
    for (zelsim::DeviceRef ref : world.controllers)
        for (const zelsim::Transfer &t : zelsim::Transcript(ref))
            Fail("controller #" + std::to_string(ref) + " gets report " +
                 std::to_string(t.reportId) + " transfers after the main frame closed");
    std::vector<int> threads = ProgramThreadsSince(world.threadsBeforeFrame);
    if (!threads.empty()) {
        // Say whether they are only ending late or stay.
        Pump(2000);
        const std::vector<int> stay = ProgramThreadsSince(world.threadsBeforeFrame);
        std::string detail;
        for (int id : threads)
            detail += " " + std::to_string(id) +
                      (std::binary_search(stay.begin(), stay.end(), id) ? " (still there 2 s later)"
                                                                        : " (gone 2 s later)");
        Fail(std::to_string(threads.size()) +
             " threads of the program outlive the main frame:" + detail);
    }
    for (wxWindow *window : wxTopLevelWindows)
        Fail("a window outlives the main frame: \"" + window->GetLabel().utf8_string() + "\" (" +
             wxString(window->GetClassInfo()->GetClassName()).utf8_string() + ")");
    // Nothing may still point at the panels that went with the frame.
    Check(world.deviceList->GetCtrlsetCollection() == nullptr,
          "the device list keeps the closed view");
    ZelDeviceCollection::Cursor cursor = world.deviceList->IterateDevices();
    while (ZelDevice *device = cursor.Next())
        Check(!device->HasCtrlset(), "a device keeps a panel of the closed frame");
}

} // namespace soak
