// A view without a window: keeps the last state each controller reported
// through the model-view interfaces (lines, counters, 1-Wire sensors read
// from the status text, attached or not), for programs that pass it on.
#ifndef ZEL_MQTT_CONTROLLER_VIEW_H
#define ZEL_MQTT_CONTROLLER_VIEW_H

#include <string>
#include <vector>

#include "sensor_text.h"
#include "zel_interfaces.h"

class ControllerView : public ZelCtrlsetInterface {
public:
    ControllerView(ZelCtrlsetCollection *collection, int deviceId);

    void ShowInput(int index, bool on) override;
    void ShowOutput(int line, bool on) override;
    void ShowCounter(int index, int value) override;
    void ShowText(const char *text) override;
    void UpdateTitle() override;
    void BuildControls() override {}

    ZelDeviceInterface *Device() const { return device; }
    // A poll has come through since the device was attached, so the state
    // below is the controller's, not the starting zeros.
    bool Current() const { return device && polled; }

    bool Output(int line) const { return line >= 0 && line < ZEL_LINE_COUNT && outputs[line]; }
    bool Input(int k) const { return k >= 0 && k < ZEL_MODULE_LINE_COUNT && inputs[k]; }
    int Counter(int k) const { return k >= 0 && k < ZEL_MODULE_LINE_COUNT ? counters[k] : 0; }
    // False while the extra-state report fails.
    bool SensorsRead() const { return sensorsRead; }
    const std::vector<SensorEntry> &Sensors() const { return sensors; }
    const std::string &StatusText() const { return statusText; }
    // Whether anything above changed since the last call (a poll that
    // brings nothing new leaves it false).
    // Counts the devices attached so far; a new one may have new modules.
    unsigned Attachments() const { return attachments; }
    bool TakeChanged()
    {
        const bool was = changed;
        changed = false;
        return was;
    }

private:
    void ForgetState();

    bool polled = false;
    bool changed = true;
    unsigned attachments = 0;
    bool outputs[ZEL_LINE_COUNT];
    bool inputs[ZEL_MODULE_LINE_COUNT];
    int counters[ZEL_MODULE_LINE_COUNT];
    bool sensorsRead = false;
    std::vector<SensorEntry> sensors;
    std::string statusText;
};

// One ControllerView per device id, made on first request.
class ControllerViews : public ZelCtrlsetCollection {
public:
    explicit ControllerViews(ZelDeviceCollection *devices) : ZelCtrlsetCollection(devices) {}
    ZelCtrlsetInterface *GetCtrlset(int deviceId) override;
    ControllerView *Find(int deviceId) const;
};

#endif
