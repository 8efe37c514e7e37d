// The polling timer on wxBase alone: each expiry runs one Tick of its list.
#include <wx/evtloop.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <gtest/gtest.h>

#include "polling_timer.h"
#include "zel_devlist.h"

namespace {

class CountingList : public ZelDevList {
public:
    void Tick() override
    {
        ++ticks;
        if (ticks == stopAfter && loop)
            loop->Exit();
    }
    int ticks = 0;
    int stopAfter = 0;
    wxEventLoopBase *loop = nullptr;
};

TEST(PollingTimer, NotifyRunsOneTick)
{
    CountingList list;
    PollingTimer timer(&list, 200);
    EXPECT_EQ(timer.GetPollInterval(), 200);
    EXPECT_FALSE(timer.IsRunning()); // started by the program, not by itself
    timer.Notify();
    timer.Notify();
    EXPECT_EQ(list.ticks, 2);
}

TEST(PollingTimer, RepeatsWhileTheEventLoopRuns)
{
    wxInitializer init;
    ASSERT_TRUE(init.IsOk());
    CountingList list;
    PollingTimer timer(&list, 5);
    // The console event loop of wxBase; no window library is involved.
    wxEventLoopBase *eventLoop = wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop();
    ASSERT_NE(eventLoop, nullptr);
    {
        wxEventLoopActivator active(eventLoop);
        list.loop = eventLoop;
        list.stopAfter = 3;
        ASSERT_TRUE(timer.Start(timer.GetPollInterval(), wxTIMER_CONTINUOUS));
        // Without ticks the loop would never end: give up after 10 s.
        wxTimer deadline;
        deadline.Bind(wxEVT_TIMER, [eventLoop](wxTimerEvent &) { eventLoop->Exit(); });
        deadline.StartOnce(10000);
        eventLoop->Run();
    }
    timer.Stop();
    delete eventLoop;
    EXPECT_EQ(list.ticks, 3);
}

} // namespace
