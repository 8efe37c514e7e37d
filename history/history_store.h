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
    // The history of `id`, made when missing (for buckets read back).
    DeviceHistory &Get(int id);
    HistoryClock &Clock() { return clock; }
    // Calls f(int id, const DeviceHistory &) for every history, by id.
    template <typename F> void ForEach(F f) const
    {
        for (const auto &h : histories)
            f(h.first, static_cast<const DeviceHistory &>(*h.second));
    }

private:
    HistoryClock &clock;
    std::map<int, std::unique_ptr<DeviceHistory>> histories;
};

#endif
