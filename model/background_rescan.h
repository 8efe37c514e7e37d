// The bus work of one rescan on its own thread: it lets go of the devices
// that leave the list (their poll threads first, then their handles), then
// finds and opens the controllers not held. The views' thread attaches what
// it found.
#ifndef ZEL_MODEL_BACKGROUND_RESCAN_H
#define ZEL_MODEL_BACKGROUND_RESCAN_H

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "poll_worker.h"
#include "unopenable_controllers.h"
#include "zel_device.h"

using DeviceVector = std::vector<std::unique_ptr<ZelDevice>>;
using WorkerVector = std::vector<std::unique_ptr<PollWorker>>;

// Finds and opens every usable controller (one info read each) except those
// at the connection paths in `held`; the controllers it could not open go to
// `unopenable` when given. Any thread.
DeviceVector DiscoverDevices(const std::set<std::string> &held = {},
                             UnopenableList *unopenable = nullptr);

class BackgroundRescan {
public:
    // `wake` is called on the rescan thread when the devices are found.
    // `held`: connection paths of devices kept, not opened again.
    BackgroundRescan(WorkerVector oldWorkers, DeviceVector oldDevices, std::set<std::string> held,
                     std::function<void()> wake);
    // Drops whatever is found and joins the thread.
    ~BackgroundRescan();

    bool Finished() const { return finished; }
    // Once finished: the devices found, in discovery order.
    DeviceVector TakeFound();
    // Once finished: the controllers it could not open.
    UnopenableList TakeUnopenable();

private:
    void Run(WorkerVector oldWorkers, DeviceVector oldDevices, const std::set<std::string> &held);

    const std::function<void()> wake;
    std::atomic<bool> finished{false};
    DeviceVector found;        // written by the thread until `finished`
    UnopenableList unopenable; // likewise
    std::thread thread;
};

#endif
