// A device collection that follows chosen controllers (or all of them) across
// unplugging and plugging: each poll tick polls every connected one; while
// one is lost, or while a chosen one is missing (or all are followed), it
// rescans every few ticks, keeping the devices still connected and giving a
// controller that comes back the view it had.
#ifndef ZEL_HEADLESS_DEVICE_TRACKER_H
#define ZEL_HEADLESS_DEVICE_TRACKER_H

#include <functional>
#include <string>
#include <vector>

#include "state_view.h"
#include "zel_interfaces.h"

class DeviceTracker : public ZelDeviceCollection {
public:
    // `chosen`: device ids and connection paths to follow; empty follows every
    // controller. The views report to `listener`.
    DeviceTracker(const std::vector<std::string> &chosen, StateListener *listener);
    ~DeviceTracker() override;

    void Rescan(bool userInitiated) override;
    void Tick() override;
    ZelDeviceInterface *FindDevice(int id) override;

    // Ticks between rescans while one is due (default ZEL_RESCAN_TICKS).
    void SetRescanTicks(int ticks) { rescanTicks = ticks > 0 ? ticks : 1; }
    // Controllers whose id `skip` names are left closed and unfollowed (the
    // MQTT bridge's Show = Ignore).
    void SetSkip(std::function<bool(int id)> skipId) { skip = std::move(skipId); }
    // With every controller followed, whether rescans also look for new
    // ones (true) or happen only while one is lost.
    void SetFollowNew(bool follow) { followNew = follow; }
    // Told after every rescan which controllers it could not open.
    void SetUnopenableListener(std::function<void(const UnopenableList &)> listener)
    {
        unopenableListener = std::move(listener);
    }
    // A view for `id` before its controller is found (none if it has one):
    // the controller takes it when it comes.
    StateView *Expect(int id) { return static_cast<StateView *>(views->GetCtrlset(id)); }
    std::vector<StateView *> Views() const { return views->Views(); }

private:
    bool Chosen(int id, const std::string &path) const;
    bool RescanDue() const;
    void DeleteLostDevices();

    std::vector<std::string> chosen;
    std::function<bool(int id)> skip;
    std::function<void(const UnopenableList &)> unopenableListener;
    bool followNew = true;
    StateViews *views; // owned; deleted after the devices
    int rescanTicks;
    int ticksToRescan;
};

#endif
