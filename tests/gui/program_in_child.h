// Helpers for tests that run the whole program (RunZelMonitor) in a child
// process and drive it from inside its own event loop.
#ifndef ZEL_TESTS_GUI_PROGRAM_IN_CHILD_H
#define ZEL_TESTS_GUI_PROGRAM_IN_CHILD_H

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "polling_timer.h"
#include "startup.h"
#include "vevezuveru_gui.h"
#include "zel_devlist.h"

namespace childprog {

// The child's findings go to stderr, where the death-test matcher sees them.
inline void Say(const std::string &text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

inline void Click(wxWindow *button)
{
    if (!button) {
        Say("no such button");
        return;
    }
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// Runs `script` once inside the program's event loop, as soon as the main
// frame is up, the first scan has attached its panels and the loop has gone
// idle.
class ScriptWhenUp : public wxEventFilter {
public:
    explicit ScriptWhenUp(std::function<void()> script) : script(std::move(script))
    {
        wxEvtHandler::AddFilter(this);
    }
    int FilterEvent(wxEvent &event) override
    {
        // The first scan runs in the background; its panels come first.
        if (!started && event.GetEventType() == wxEVT_IDLE && zelApplication &&
            zelApplication->GetMainFrame() &&
            !(zelPollingTimer && zelPollingTimer->GetDeviceList()->IsRescanning())) {
            started = true;
            zelApplication->CallAfter(script);
        }
        return Event_Skip;
    }

private:
    std::function<void()> script;
    bool started = false;
};

// Lets the program run (and poll) for `ms`, then closes the main frame as
// its title bar does.
inline void CloseMainFrameLater(int ms)
{
    wxFrame *frame = zelApplication->GetMainFrame();
    static wxTimer later;
    later.Bind(wxEVT_TIMER, [frame](wxTimerEvent &) {
        Say("closing");
        frame->Close();
    });
    later.StartOnce(ms);
}

inline SingleDevicePanel *PanelOf(int id)
{
    ZelCtrlsetCollection::Cursor cursor = zelApplication->GetDeviceListView()->IterateCtrlsets();
    while (ZelCtrlsetInterface *view = cursor.Next())
        if (view->GetId() == id)
            return dynamic_cast<SingleDevicePanel *>(view);
    return nullptr;
}

} // namespace childprog

#endif
