// The device collection of the programs without a window: the one device
// collection with rules of its own. It follows chosen controllers (or all of
// them) across unplugging and plugging: rescans keep the controllers held
// and open only what is new; while one is lost, or while a chosen one is
// missing (or all are followed), it rescans every few ticks; a controller
// that comes back gets the view it had.
#ifndef ZEL_HEADLESS_DEVICE_TRACKER_H
#define ZEL_HEADLESS_DEVICE_TRACKER_H

#include <functional>
#include <string>
#include <vector>

#include "state_view.h"
#include "zel_devlist.h"

class DeviceTracker : public ZelDevList {
public:
    // `chosen`: device ids and connection paths to follow; empty follows every
    // controller. The views report to `listener`.
    DeviceTracker(const std::vector<std::string> &chosen, StateListener *listener);
    ~DeviceTracker() override;

    // Controllers whose id `skip` names are left closed and unfollowed (the
    // MQTT bridge's Show = Ignore).
    void SetSkip(std::function<bool(int id)> skipId) { skip = std::move(skipId); }
    // With every controller followed, whether rescans also look for new
    // ones (true) or happen only while one is lost.
    void SetFollowNew(bool follow) { followNew = follow; }
    // A view for `id` before its controller is found (none if it has one):
    // the controller takes it when it comes.
    StateView *Expect(int id) { return static_cast<StateView *>(views->GetCtrlset(id)); }
    std::vector<StateView *> Views() const { return views->Views(); }

protected:
    bool Admits(const ZelDevice &device) override;
    ZelCtrlsetInterface *AttachView(ZelDevice *device, bool userInitiated) override;
    bool KeepsConnected() const override { return true; }
    bool ListsNewestFirst() const override { return false; }
    bool RescanDue() override;

private:
    bool Chosen(int id, const std::string &path) const;

    std::vector<std::string> chosen;
    std::function<bool(int id)> skip;
    bool followNew = true;
    StateViews *views; // owned; deleted after the devices
};

#endif
