// The polling timer: every period, one Tick of the device list on the GUI
// thread.
#include "polling_timer.h"

#include "zel_devlist.h"

PollingTimer::PollingTimer(ZelDevList *list, int period) : wxTimer(), deviceList(list), interval(period) {}

void PollingTimer::Notify()
{
    deviceList->Tick();
}
