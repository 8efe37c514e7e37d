// The program's only periodic activity: one Tick of the device list per period.
#ifndef ZEL_MODEL_POLLING_TIMER_H
#define ZEL_MODEL_POLLING_TIMER_H

#include <wx/timer.h>

class ZelDevList;

class PollingTimer : public wxTimer {
public:
    PollingTimer(ZelDevList *deviceList, int interval);
    void Notify() override;

    int GetPollInterval() const { return interval; }

private:
    ZelDevList *deviceList;
    int interval;
};

#endif
