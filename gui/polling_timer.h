// The program's only periodic activity: one Tick of the device list per
// period. With RunOnWorkers the tick only starts polls on the device list's
// threads, and their results are applied on this timer's (the GUI) thread.
#ifndef ZEL_MODEL_POLLING_TIMER_H
#define ZEL_MODEL_POLLING_TIMER_H

#include <wx/timer.h>

#include <atomic>

class ZelDevList;

class PollingTimer : public wxTimer {
public:
    PollingTimer(ZelDevList *deviceList, int interval);
    // Stops the device list's threads if this timer started them: they
    // would wake a timer that no longer exists.
    ~PollingTimer() override;
    void Notify() override;
    // Starts the device list's threads; they wake this timer's thread, which
    // applies their results.
    void RunOnWorkers();

    int GetPollInterval() const { return interval; }
    ZelDevList *GetDeviceList() const { return deviceList; }

private:
    // Queues one turn of applying the threads' results (at most one waits
    // at a time); a turn that leaves work queues the next.
    void QueueTurn();

    ZelDevList *deviceList;
    int interval;
    bool startedWorkers = false;
    std::atomic<bool> applyQueued{false};
};

#endif
