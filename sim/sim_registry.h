// The simulator's registry of simulated devices, shared by the simulator API and the
// simulated hidapi. Everything in it is guarded by Registry::mutex; the wires
// (which stand for bus time) are taken before that lock, never inside it.
#ifndef ZEL_SIM_SIM_REGISTRY_H
#define ZEL_SIM_SIM_REGISTRY_H

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller.h"
#include "zel_sim.h"

namespace zelsim {

struct SimDevice {
    bool IsController() const { return controller != nullptr; }
    // The serial-number string as enumeration reports it now.
    std::wstring SerialString() const;
    // Takes one use of the first fault that matches; false when none does.
    bool TakeFault(Op op, int reportId, Fault *hit);

    std::unique_ptr<Controller> controller; // null for other HID devices
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::wstring manufacturer;
    std::wstring product;
    std::wstring fixedSerial; // used unless autoSerial
    bool autoSerial = false;  // serial built from the prefix and the live device id
    uint16_t serialPrefix[2] = {0, 0};
    bool nullStrings = false;

    bool plugged = false;
    uint64_t plugSeq = 0; // new at every plug; orders enumeration and ties handles to a plug
    std::string path;

    std::vector<Transfer> transcript;
    std::vector<std::vector<unsigned char>> commands; // command reports the controller took
    std::vector<Fault> faults;
    // Held for the whole of each transfer to this controller, bus time
    // included: one controller answers one control transfer at a time.
    std::shared_ptr<std::mutex> wire = std::make_shared<std::mutex>();
    bool failOpen = false;
    bool vanishOnOpen = false;
    int openCount = 0;
};

struct Registry {
    std::mutex mutex;
    std::map<DeviceRef, SimDevice> devices;
    DeviceRef nextRef = 1; // never reused, so stale handles never meet a new device
    uint64_t nextPlugSeq = 1;
    Latency latency;
    std::map<int, int> lengthMicros; // figures set for one transfer length
    // One hub for every controller: its wire is taken in place of each
    // controller's own, so all transfers on the simulator take turns.
    bool sharedBus = false;
    std::shared_ptr<std::mutex> hubWire = std::make_shared<std::mutex>();

    // Bus time of a transfer of `length` bytes.
    int BusMicros(int length) const;

    SimDevice *Find(DeviceRef ref);
    void Plug(SimDevice &device, DeviceRef ref);
    // Plugged devices in enumeration order (the order they were plugged in).
    std::vector<std::pair<DeviceRef, SimDevice *>> OnBus();
};

Registry &TheRegistry();

} // namespace zelsim

#endif
