// Histories by device id.
#include "history_store.h"

// Looks histories up by device id: recording goes through a lookup that adds a missing entry,
// while Find leaves the map alone and returns a pointer the store still owns.
DeviceHistory &HistoryStore::Get(int id)
{
    auto it = histories.find(id);
    if (it == histories.end())
        it = histories.emplace(id, std::make_unique<DeviceHistory>()).first;
    return *it->second;
}

void HistoryStore::Record(int id, const PollValues &poll)
{
    Get(id).Record(clock.NowMs(), poll);
}

const DeviceHistory *HistoryStore::Find(int id) const
{
    auto it = histories.find(id);
    return it == histories.end() ? nullptr : it->second.get();
}
