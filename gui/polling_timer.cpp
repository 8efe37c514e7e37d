// The polling timer: every period, one Tick of the device list on the GUI
// thread, and the device list's results brought back to that thread.
#include "polling_timer.h"

#include <chrono>

#include "zel_devlist.h"

namespace {

// How long one turn of applying results may go on before the loop gets the
// thread back: a panel takes about 10 ms to build, so a turn stays under
// 20 ms.
constexpr std::chrono::milliseconds kApplyBudget(5);

} // namespace

PollingTimer::PollingTimer(ZelDevList *list, int period)
    : wxTimer(), deviceList(list), interval(period)
{
}

PollingTimer::~PollingTimer()
{
    if (startedWorkers)
        deviceList->StopWorkers();
}

void PollingTimer::Notify()
{
    deviceList->Tick();
}

void PollingTimer::RunOnWorkers()
{
    startedWorkers = true;
    deviceList->StartWorkers([this] { QueueTurn(); });
}

void PollingTimer::QueueTurn()
{
    // Any number of results arriving together cost one queued call.
    if (applyQueued.exchange(true))
        return;
    CallAfter([this] {
        applyQueued = false;
        // What a turn leaves is applied after whatever was queued meanwhile.
        if (!deviceList->ApplyResultsFor(kApplyBudget))
            QueueTurn();
    });
}
