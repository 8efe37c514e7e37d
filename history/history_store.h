// Every recorded controller's history, by device id. Histories outlive the
// device objects (a rescan makes new ones), so a controller lost and found
// again continues its own history, with a gap.
#ifndef ZEL_MODEL_HISTORY_STORE_H
#define ZEL_MODEL_HISTORY_STORE_H

#include <map>
#include <memory>

#include "device_history.h"
#include "history_clock.h"

class HistoryStore {
public:
    explicit HistoryStore(HistoryClock &clock) : clock(clock) {}

    // Records one poll of device `id` at the clock's time; the first poll of
    // an id allocates its history.
    void Record(int id, const PollValues &poll);
    // Null until `id` has been recorded.
    const DeviceHistory *Find(int id) const;
    HistoryClock &Clock() { return clock; }

private:
    HistoryClock &clock;
    std::map<int, std::unique_ptr<DeviceHistory>> histories;
};

#endif
