// A view without a window: keeps what its device last told it (lines,
// counters, 1-Wire sensors, connection) and, once per poll, reports every
// difference from what it reported before to a listener. Across a lost
// connection it keeps the last reported state, so after the controller comes
// back only what really changed is reported. It prints nothing itself.
#ifndef ZEL_HEADLESS_STATE_VIEW_H
#define ZEL_HEADLESS_STATE_VIEW_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "sensor_text.h"
#include "zel_interfaces.h"

enum class LineKind { NONE, OUTPUT, INPUT };

// Kind of each of the 12 lines under a hardware configuration word: 0-3
// outputs, then four lines per slot as the slot's module says.
LineKind LineKindOf(uint32_t hwConfig, int line);

struct DeviceState {
    bool connected = false;
    LineKind kinds[ZEL_LINE_COUNT] = {};
    bool on[ZEL_LINE_COUNT] = {};
    int counters[ZEL_MODULE_LINE_COUNT] = {}; // input k is line k + 4
    std::vector<SensorEntry> sensors;
    std::string error; // the device's text when the 1-Wire state could not be read
};

struct StateChange {
    enum What {
        CONNECTED,    // text: the connection path
        DISCONNECTED,
        OUTPUT,       // line, on
        INPUT,        // line, on
        COUNTER,      // line (of the input), value
        SENSOR,       // sensor: a new ROM code or a new reading
        SENSOR_GONE,  // sensor: the last reading of a ROM code no longer listed
        ERROR         // text: the device's error text, empty when it has cleared
    };
    explicit StateChange(What what) : what(what) {}

    What what;
    int line = -1;
    bool on = false;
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

    // Links device and view both ways for a new connection at `path`, with
    // the line kinds of `hwConfig`; reports CONNECTED.
    void Attach(ZelDeviceInterface *dev, uint32_t hwConfig, const std::string &path);

    void ShowInput(int index, bool on) override;
    void ShowOutput(int line, bool on) override;
    void ShowCounter(int index, int value) override;
    // The last call of every poll that read the state: reports the changes.
    void ShowText(const char *text) override;
    // Reports DISCONNECTED once the device has let go of the view.
    void UpdateTitle() override;
    void BuildControls() override {}

    const DeviceState &State() const { return current; }
    const std::string &Path() const { return path; }
    // Its USB port (else its path) at the last Attach: see usb_port.h.
    const std::string &Place() const { return place; }
    ZelDeviceInterface *Device() const { return device; }
    // Whether a poll has completed since the last Attach.
    bool HasPolled() const { return polled; }
    // The hardware configuration word of the last Attach.
    uint32_t HardwareConfig() const { return hwConfig; }
    // The USB manufacturer and serial-number strings of the controller last
    // attached; empty until one was. Kept while it is lost.
    void SetUsbStrings(const std::string &manufacturerText, const std::string &serialText);
    const std::string &Manufacturer() const { return manufacturer; }
    const std::string &Serial() const { return serial; }

private:
    void Report(const StateChange &change);
    void ReportDifferences();

    StateListener *listener;
    std::string path;
    std::string place;
    std::string manufacturer;
    std::string serial;
    uint32_t hwConfig = 0;
    DeviceState current;  // as the device has told it since Attach
    DeviceState reported; // as last reported to the listener
    bool reportedAny;     // false until the first poll's report
    bool polled;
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
