// A bench of simulated ZEL0xx controllers (and other HID devices) behind
// hidapi's own C API. Tests, benchmarks and the demo link this library in
// place of the system's hidapi; the production program never does.
//
// Every function here is safe to call from any thread; the simulated hidapi
// calls and the bench share one lock.
#ifndef ZEL_SIM_ZEL_SIM_H
#define ZEL_SIM_ZEL_SIM_H

#include <stdint.h>

#include <string>
#include <vector>

namespace zelsim {

// Identifies one plugged device for the lifetime of the bench (until Reset).
using DeviceRef = int;

// A 1-Wire sensor on a controller's bus.
struct Sensor {
    unsigned char rom[8] = {0}; // byte 0 first; byte 0 == 0 marks an empty place
    int16_t raw = 0;            // 1/16 degree C; 0x7FFF = CRC error, 0x8000 = no temperature
};

// Markers for Sensor::raw.
constexpr int16_t kCrcError = 0x7FFF;
constexpr int16_t kNoTemperature = static_cast<int16_t>(0x8000);

// The manufacturer string a genuine controller reports.
extern const wchar_t kManufacturer[];

struct ControllerSpec {
    uint16_t vendorId = 0x16C0;
    uint16_t productId = 0x05DF;
    std::wstring manufacturer = kManufacturer;
    std::wstring product = L"ZEL0xx";
    // Serial-number string. Empty: built from the two prefix fields and the
    // device id as "%04x:%04x:%04x" (and rebuilt after the id changes).
    std::wstring serial;
    bool nullStrings = false; // manufacturer, product and serial reported as null
    uint16_t serialPrefix[2] = {1, 1};
    int32_t deviceId = 0x1e61;
    int32_t version = 4000001;
    uint32_t hwConfig = 0x46000000;       // slot kinds in bits 0-7, tact length in bits 16-31
    uint32_t userConfig = 0x00800005;
    uint32_t reaction[8] = {0};
    int extraLayout = 1;                   // 0, 1, 2, or anything else (invalid)
    std::vector<Sensor> sensors;           // up to 4 (layout 0) or 6 (layout 1) reported
};

// Which transfer a fault or a transcript entry concerns.
enum class Op { GetFeature, SendFeature, Read };

struct Transfer {
    Op op;
    int reportId;                    // byte 0 of the buffer as the program passed it
    int length;                      // length the program asked for
    int result;                      // what the simulated hidapi returned
    std::vector<unsigned char> data; // bytes sent, or bytes delivered to the program
};

enum class FaultKind {
    Fail,       // the transfer returns -1
    WrongCount, // the transfer returns `count` instead of the real byte count
    Vanish      // the device is unplugged just before this transfer (which fails)
};

struct Fault {
    Op op = Op::GetFeature;
    int reportId = -1; // -1: any report
    FaultKind kind = FaultKind::Fail;
    int count = 0;     // result for WrongCount
    int times = 1;     // how many matching transfers it hits; -1 = for ever
};

// Latency of the simulated bus, applied to every transfer as
// fixedMicros + perByteMicros * length (sleeping in the calling thread).
struct Latency {
    int fixedMicros = 0;
    int perByteMicros = 0;
};
// A low-speed USB device: 8-byte control packets at about one per
// millisecond frame, so a 64-byte report takes close to ten milliseconds.
// Figures: 2000 us for the setup and status stages plus 125 us per byte
// (1 ms per 8-byte data packet): 3 ms for a command, about 4 ms for the
// values report, 10 ms for a 64-byte report, 18 ms for a 128-byte one.
Latency LowSpeedLatency();
// What a transfer of `length` bytes costs under `latency`, in microseconds.
// Feature transfers are charged by the bytes that cross the bus (the bytes
// delivered or sent; the length asked for when the transfer fails). hid_read
// costs nothing: no data is ever queued.
int TransferMicros(const Latency &latency, int length);
// The same under the latency currently set on the bench.
int TransferMicros(int length);

// Factory defaults (command 27): tact length 17920, user configuration
// 0x00800005 (scan the 1-Wire bus, input line delay 5), every reaction
// register 0. The module kinds in bits 0-7 of the hardware configuration
// describe what is plugged into the slots and are kept, and so is the
// device id. The EEPROM copy is left alone.
constexpr uint16_t kFactoryTactLength = 17920;
constexpr uint32_t kFactoryUserConfig = 0x00800005;

// ---- plugging ----
DeviceRef PlugController(const ControllerSpec &spec);
DeviceRef PlugOtherDevice(uint16_t vendorId, uint16_t productId, const std::wstring &manufacturer,
                          const std::wstring &product, const std::wstring &serial);
void Unplug(DeviceRef dev);     // open handles to it fail from now on
void Replug(DeviceRef dev);     // back on the bus with its state (a new path)
bool IsPlugged(DeviceRef dev);
std::string PathOf(DeviceRef dev); // the hidapi path of its current plug; empty while unplugged
void Reset();                   // remove every device, fault, transcript and latency

// ---- the controller's world ----
void SetInput(DeviceRef dev, int index, bool on); // module line index 0-7; rising edges count
void SetSensor(DeviceRef dev, int place, const Sensor &sensor);
void SetTemperature(DeviceRef dev, int place, int16_t raw);
void SetExtraLayout(DeviceRef dev, int layout);
void SetCounter(DeviceRef dev, int position, uint16_t value);

// ---- what the controller now holds ----
uint16_t LineWord(DeviceRef dev);
bool OutputOn(DeviceRef dev, int line); // line 0-11, through the firmware's bit mapping
uint16_t Counter(DeviceRef dev, int position);
uint32_t HwConfig(DeviceRef dev);
uint32_t UserConfig(DeviceRef dev);
uint32_t Reaction(DeviceRef dev, int reg);
int32_t DeviceId(DeviceRef dev);
int32_t Version(DeviceRef dev);
int OpenCount(DeviceRef dev); // handles currently open on it

// ---- inspection and faults ----
std::vector<Transfer> Transcript(DeviceRef dev);
void ClearTranscript(DeviceRef dev);
// Every command report (id 4) sent to the device, as the 8 bytes sent.
std::vector<std::vector<unsigned char>> SentCommands(DeviceRef dev);
void InjectFault(DeviceRef dev, const Fault &fault);
void ClearFaults(DeviceRef dev);
void FailOpen(DeviceRef dev, bool fail);       // hid_open_path fails while set
void VanishOnOpen(DeviceRef dev);              // unplugged between enumeration and open
void SetLatency(const Latency &latency);

} // namespace zelsim

#endif
