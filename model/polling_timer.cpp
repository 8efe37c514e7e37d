// The polling timer: every period, one Tick of the device list on the GUI
// thread, and the device list's results brought back to that thread.
#include "polling_timer.h"

#include "zel_devlist.h"

PollingTimer::PollingTimer(ZelDevList *list, int period) : wxTimer(), deviceList(list), interval(period) {}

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
    // Any number of results arriving together cost one queued call.
    deviceList->StartWorkers([this] {
        if (applyQueued.exchange(true))
            return;
        CallAfter([this] {
            applyQueued = false;
            deviceList->ApplyResults();
        });
    });
}
