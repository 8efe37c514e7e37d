// A rescan's bus work on its own thread.
#include "background_rescan.h"

#include "zel.h"

DeviceVector DiscoverDevices(UnopenableList *unopenable)
{
    DeviceVector devices;
    zel_unopenable *closed = nullptr;
    zel_found_device *found = zel_find_devices_noting(0, unopenable ? &closed : nullptr);
    if (unopenable)
        *unopenable = TakeUnopenable(closed);
    for (zel_found_device *entry = found; entry; entry = entry->next) {
        if (entry->version == 0 || !entry->handle)
            continue;
        // The info report read by discovery gives the counter range and the
        // modules; the controller is not asked again.
        devices.emplace_back(
            new ZelDevice(entry->serial_parts[2], entry->handle, zel_get_u32(entry->info + ZEL_INFO_HW_CONFIG)));
        entry->handle = nullptr;
    }
    zel_free_found_devices(found);
    return devices;
}

BackgroundRescan::BackgroundRescan(WorkerVector oldWorkers, DeviceVector oldDevices, std::function<void()> wakeUp)
    : wake(std::move(wakeUp))
{
    thread = std::thread(&BackgroundRescan::Run, this, std::move(oldWorkers), std::move(oldDevices));
}

BackgroundRescan::~BackgroundRescan()
{
    if (thread.joinable())
        thread.join();
}

DeviceVector BackgroundRescan::TakeFound()
{
    if (thread.joinable())
        thread.join();
    return std::move(found);
}

UnopenableList BackgroundRescan::TakeUnopenable()
{
    if (thread.joinable())
        thread.join();
    return std::move(unopenable);
}

void BackgroundRescan::Run(WorkerVector oldWorkers, DeviceVector oldDevices)
{
    // Every handle is closed before discovery opens the controllers again;
    // a poll thread ends before its device.
    for (auto &worker : oldWorkers)
        worker->Stop();
    oldWorkers.clear();
    oldDevices.clear();
    found = DiscoverDevices(&unopenable);
    finished = true;
    wake();
}
