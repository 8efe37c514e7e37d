// A rescan's bus work on its own thread.
#include "background_rescan.h"

#include "found_controllers.h"
#include "zel.h"

DeviceVector DiscoverDevices(const std::set<std::string> &held, UnopenableList *unopenable)
{
    DeviceVector devices;
    std::vector<FoundController> found = FindControllers(held, unopenable);
    // The window lists the controller enumerated last first, as discovery
    // has always given them.
    for (auto c = found.rbegin(); c != found.rend(); ++c) {
        if (!c->Ready())
            continue;
        // The info report read by discovery gives the modules; the
        // controller is not asked again.
        std::unique_ptr<ZelDevice> device(new ZelDevice(c->id, c->handle.release(), c->hwConfig));
        device->SetOrigin(c->path, c->serial, c->manufacturer);
        devices.push_back(std::move(device));
    }
    return devices;
}

BackgroundRescan::BackgroundRescan(WorkerVector oldWorkers, DeviceVector oldDevices,
                                   std::set<std::string> held, std::function<void()> wakeUp)
    : wake(std::move(wakeUp))
{
    thread = std::thread(&BackgroundRescan::Run, this, std::move(oldWorkers), std::move(oldDevices),
                         std::move(held));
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

void BackgroundRescan::Run(WorkerVector oldWorkers, DeviceVector oldDevices,
                           const std::set<std::string> &held)
{
    // Every handle is closed before discovery opens the controllers again;
    // a poll thread ends before its device.
    for (auto &worker : oldWorkers)
        worker->Stop();
    oldWorkers.clear();
    oldDevices.clear();
    found = DiscoverDevices(held, &unopenable);
    finished = true;
    wake();
}
