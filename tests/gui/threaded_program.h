// The application as start-up makes it for the threaded window tests: the
// polling timer drives the device list's workers from before the first scan.
#ifndef ZEL_TESTS_GUI_THREADED_PROGRAM_H
#define ZEL_TESTS_GUI_THREADED_PROGRAM_H

#include "polling_timer.h"
#include "vevezuveru_gui.h"
#include "zel_devlist.h"

namespace guitest {

class ThreadedProgram : public VevEzuveruGui {
public:
    explicit ThreadedProgram(ZelDevList *list) : VevEzuveruGui(list), list(list) {}
    bool OnInit() override
    {
        timer = new PollingTimer(list, ZEL_POLL_INTERVAL_MS);
        SetPollingTimer(timer);
        timer->RunOnWorkers();
        timer->Start(ZEL_POLL_INTERVAL_MS, wxTIMER_CONTINUOUS);
        return VevEzuveruGui::OnInit();
    }
    int OnExit() override
    {
        SetPollingTimer(nullptr); // the frame may outlive it
        delete timer;
        return VevEzuveruGui::OnExit();
    }

private:
    ZelDevList *list;
    PollingTimer *timer = nullptr;
};

} // namespace guitest

#endif
