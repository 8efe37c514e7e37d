// Running the toolkit's pending work from a test that drives the program
// itself (no event loop of the toolkit's own is running).
#include <wx/app.h>
#include <wx/evtloop.h>

#include <chrono>
#include <thread>

#include "wx_test_env.h"

namespace wxtest {

void Pump(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        wxEventLoopBase *loop = wxEventLoopBase::GetActive();
        for (int i = 0; i < 1000 && loop && loop->Pending(); ++i)
            loop->Dispatch();
        if (wxTheApp) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->ProcessIdle();
        }
        if (std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
}

} // namespace wxtest
