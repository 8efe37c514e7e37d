// A view without a window: keeps the typed state its device last pushed
// (lines, counters, 1-Wire sensors, connection, names) and, once per poll,
// reports every difference from what it reported before to a listener.
// Across a lost connection it keeps the last reported state, so after the
// controller comes back only what really changed is reported, after the
// news that its first poll is in (POLLED): a listener that shows nothing
// until a controller is read must not wait for a change. It prints nothing
// itself.
#ifndef ZEL_HEADLESS_STATE_VIEW_H
#define ZEL_HEADLESS_STATE_VIEW_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "controller_state.h"
#include "zel_interfaces.h"

class ZelDevice;

struct StateChange {
    enum What {
        CONNECTED, // text: the connection path
        DISCONNECTED,
        MODULES,     // the lines the controller has changed (its modules)
        OUTPUT,      // line, state
        INPUT,       // line, state
        COUNTER,     // line (of the input), value
        SENSOR,      // sensor: a new ROM code or a new reading
        SENSOR_GONE, // sensor: the last reading of a ROM code no longer listed
        ERROR,       // text: why the sensors are unknown, empty when that has cleared
        POLLED,      // the first poll since CONNECTED: the state is read, whatever it is
        NAMES        // the names of the controller, its lines or its sensors changed
    };
    explicit StateChange(What what) : what(what) {}

    What what;
    int line = -1;
    LineState state = LineState::OFF;
    int value = 0;
    SensorEntry sensor;
    std::string text;
};

class StateView;

class StateListener {
public:
    virtual ~StateListener() = default;
    virtual void OnStateChange(const StateView &view, const StateChange &change) = 0;
};

class StateView : public ZelCtrlsetInterface {
public:
    // The listener may be null (a view that is only read).
    StateView(ZelCtrlsetCollection *collection, int deviceId, StateListener *listener);

    // Links device and view both ways for a new connection and takes the
    // device's state (its lines from discovery); reports CONNECTED.
    void Attach(ZelDevice *dev);

    // The line, counter and text calls carry nothing the typed state does
    // not; the state is what counts.
    void ShowInput(int, bool) override {}
    void ShowOutput(int, bool) override {}
    void ShowCounter(int, int) override {}
    void ShowText(const char *) override {}
    // The last call of every poll, and the news of a lost controller:
    // reports the changes.
    void ShowState(const ControllerState &state) override;
    // Reports DISCONNECTED once the device has let go of the view.
    void UpdateTitle() override;
    void BuildControls() override {}

    // The names from the settings as they are now (after a reload); reports
    // NAMES when they differ from those reported.
    void RefreshNames();

    const ControllerState &State() const { return current; }
    const std::string &Path() const { return current.path; }
    // Its USB port (else its path) at the last Attach: see usb_port.h.
    const std::string &Place() const { return place; }
    ZelDeviceInterface *Device() const { return device; }
    // Whether a poll has completed since the last Attach.
    bool HasPolled() const { return current.polled; }

private:
    void Report(const StateChange &change);
    void ReportDifferences();

    StateListener *listener;
    std::string place;
    ControllerState current;  // as the device last pushed it
    ControllerState reported; // as last reported to the listener
    bool reportedAny;         // false until the first poll's report
    bool pollDue = false;     // attached, its first poll not reported yet
};

// A view collection of StateViews that all report to one listener.
class StateViews : public ZelCtrlsetCollection {
public:
    StateViews(ZelDeviceCollection *devices, StateListener *listener);

    // The first view for the id, or a new one.
    ZelCtrlsetInterface *GetCtrlset(int deviceId) override;
    // The view last attached in the same place (USB port, else `path`), else
    // the first view for the id that has no device, else a new one: a
    // controller that comes back keeps its view.
    StateView *ViewFor(int deviceId, const std::string &path);
    // Every view, front to back.
    std::vector<StateView *> Views() const;

private:
    StateListener *listener;
};

#endif
