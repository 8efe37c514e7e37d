// A set of simulated ZEL0xx controllers (and other HID devices) behind
// hidapi's own C API. Tests, benchmarks and the demo link this library in
// place of the system's hidapi; the production program never does.
//
// Every function here is safe to call from any thread; the simulated hidapi
// calls and the simulator share one lock. Bus latency is slept outside that lock,
// on the wire of the controller: transfers to different controllers overlap
// in time (each has its own port), transfers to one controller take turns,
// one whole transfer after the other (SetSharedBus makes every controller
// share one wire, as behind a single hub).
//
// How the simulated hidapi behaves:
// - hid_enumerate lists the plugged devices in the order they were plugged;
//   a replugged device comes last, under a new path. Every field that the
//   simulator does not fill is zero.
// - hid_get_feature_report delivers min(length, report size) bytes of the
//   report named in byte 0 and returns that count; a report the device does
//   not have fails with -1. hid_send_feature_report returns `length` when the
//   controller takes the report: a command (id 4) of at least 8 bytes or a
//   sub-command (id 5) of at least 16; anything shorter, any other report id
//   and every report to a device that is not a controller fails with -1.
// - hid_read returns 0 (no input report is ever queued), -1 once the device
//   has gone. hid_write fails: the controllers have no output reports.
// - A handle belongs to one plug of its device: after Unplug every call
//   through it fails with -1 and hid_error gives "device disconnected", also
//   after a Replug. hid_close(NULL) does nothing.
//
// How a simulated controller behaves:
// - Command 28 switches exactly the lines its action word names; module lines
//   only in a slot that holds an output module (kind 15). Line-word bits 0-3
//   are the base lines; firmware below 4000000 shows lines 4-11 on bits 8-15,
//   newer firmware shows lines 8-11 on bits 8-11 and lines 4-7 on bits 12-15.
//   Input k (module line index 0-7) is always bit 8+k and counter k.
// - Commands 21-24 set the hardware configuration, user configuration,
//   device id (all 32 bits) and reaction register `index` (0-7; other indexes
//   are taken without effect). A slot whose module kind changes starts with
//   its lines off. 25 saves configuration, registers and id to the EEPROM,
//   26 restores them, 27 loads the factory defaults (below). Command 32 clears
//   the eight counters. Every other code, and the sub-commands, are taken
//   without effect. The controller's EEPROM holds its plug-time configuration
//   until the first save.
// - The values report carries the eight counters. The bulk report is a dump:
//   the state report's bytes 1-63, and on 128-byte firmware (version up to
//   4000000) the whole info report at byte 64.
// - The serial string, when the ControllerSpec leaves it empty, is built from the
//   current device id at every enumeration, so a new id shows at the next.
#ifndef ZEL_SIM_ZEL_SIM_H
#define ZEL_SIM_ZEL_SIM_H

#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelsim {

// Identifies one plugged device for the lifetime of the simulator (until Reset).
using DeviceRef = int;

// A 1-Wire sensor on a controller's bus.
struct Sensor {
    unsigned char rom[8] = {0}; // byte 0 first; byte 0 == 0 marks an empty place
    int16_t raw = 0;            // 1/16 degree C; 0x7FFF = CRC error, 0x8000 = no temperature
};

// Markers for Sensor::raw.
constexpr int16_t kCrcError = 0x7FFF;
constexpr int16_t kNoTemperature = static_cast<int16_t>(0x8000);

// A sensor with a ROM code (byte 0 first; missing bytes are 0) and a raw
// temperature, cut to 16 bits as the controller reports it.
Sensor MakeSensor(const std::vector<unsigned char> &rom, int raw);
// The demo's temperature sensors (family 0x28), which differ in the one byte
// `serial`: 28 ff 4a 1b 63 16 <serial> 9e, shown as 9e<serial>16631b4aff28.
Sensor MakeDemoSensor(unsigned char serial, int raw);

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
    uint32_t hwConfig = 0x46000000; // slot kinds in bits 0-7, tact length in bits 16-31
    uint32_t userConfig = 0x00800005;
    uint32_t reaction[8] = {0};
    int extraLayout = 1;         // 0, 1, 2, or anything else (invalid)
    std::vector<Sensor> sensors; // up to 4 (layout 0) or 6 (layout 1) reported
};

// Which transfer a fault or a transcript entry concerns.
enum class Op { GetFeature, SendFeature, Read };

struct Transfer {
    Op op;
    int reportId;                    // byte 0 of the buffer as the program passed it; -1 for reads
    int length;                      // length the program asked for
    int result;                      // what the simulated hidapi returned
    std::vector<unsigned char> data; // bytes sent, or bytes delivered to the program
    std::chrono::steady_clock::time_point at{}; // when it went on the wire
};

enum class FaultKind {
    Fail,       // the transfer returns -1
    WrongCount, // a transfer that succeeds returns `count` instead of the real byte
                // count (a command sent this way still reaches the controller)
    Vanish      // the device is unplugged just before this transfer (which fails)
};

struct Fault {
    Op op = Op::GetFeature;
    int reportId = -1; // -1: any report
    FaultKind kind = FaultKind::Fail;
    int count = 0; // result for WrongCount
    int times = 1; // how many matching transfers it hits; -1 = for ever
};

// Latency of the simulated bus, applied to every transfer as
// fixedMicros + perByteMicros * length (sleeping in the calling thread),
// except for lengths given their own figure with SetLatencyForLength.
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
// What a transfer of `length` bytes costs on the simulator now: the figure set
// for exactly that length if there is one, else the simulator's Latency formula.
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
void Unplug(DeviceRef dev); // open handles to it fail from now on
void Replug(DeviceRef dev); // back on the bus with its state (a new path)
bool IsPlugged(DeviceRef dev);
std::string PathOf(DeviceRef dev); // the hidapi path of its current plug; empty while unplugged
void Reset();                      // remove every device, fault, transcript and latency

// ---- the controller's world ----
// Module line index 0-7; a rising edge adds one to counter `index` (wrapping
// at 16 bits). Ignored unless the line's slot holds an input module (kind 4).
void SetInput(DeviceRef dev, int index, bool on);
// Sensor places 0-5; the extra-state report shows places 0-3 (layout 0) or
// 0-5 (layout 1). Setting a place beyond the list fills the gap with empty places.
void SetSensor(DeviceRef dev, int place, const Sensor &sensor);
void SetTemperature(DeviceRef dev, int place, int16_t raw);
void SetExtraLayout(DeviceRef dev, int layout);
void SetCounter(DeviceRef dev, int position, uint16_t value);
// Bits the controller sets in its line word besides those of its lines: what
// a module of a kind this program does not know might show, or bits of a slot
// that holds no lines. 0 at plug time. LineWord includes them.
void SetStrayLineBits(DeviceRef dev, uint16_t bits);

// ---- what the controller now holds ----
uint16_t LineWord(DeviceRef dev);
// Whether the relay of output line 0-11 is on; false for module lines of a
// slot without an output module. Which line-word bit shows it depends on the
// firmware (see above); on newer firmware an input module in slot 1 shares
// bits 12-15 with the outputs of slot 0, so read the relay here, not the bit.
bool OutputOn(DeviceRef dev, int line);
uint16_t Counter(DeviceRef dev, int position);
uint32_t HwConfig(DeviceRef dev);
uint32_t UserConfig(DeviceRef dev);
uint32_t Reaction(DeviceRef dev, int reg);
int32_t DeviceId(DeviceRef dev);
int32_t Version(DeviceRef dev);
int OpenCount(DeviceRef dev); // handles currently open on it
// The sensor places as set (places beyond the list are empty) and the
// extra-state layout the controller reports.
std::vector<Sensor> Sensors(DeviceRef dev);
int ExtraLayout(DeviceRef dev);

// ---- inspection and faults ----
// Every transfer through any handle on the device, failed ones included.
std::vector<Transfer> Transcript(DeviceRef dev);
void ClearTranscript(DeviceRef dev); // also empties SentCommands
// Every command report (id 4) the controller took, as its first 8 bytes.
// Failed transfers and refused (short) reports are not in it.
std::vector<std::vector<unsigned char>> SentCommands(DeviceRef dev);
void InjectFault(DeviceRef dev, const Fault &fault);
void ClearFaults(DeviceRef dev);
void FailOpen(DeviceRef dev, bool fail); // hid_open_path fails while set
// Unplugged between enumeration and its next open (false: no more).
void VanishOnOpen(DeviceRef dev, bool vanish = true);
void SetLatency(const Latency &latency);
// True: every transfer on the simulator takes turns on one wire, whichever
// controller it goes to (one shared hub). False (the default, and after
// Reset): each controller has its own wire.
void SetSharedBus(bool shared);
// The topology as a program reads it, for ZelDevList::SetSegmentLookup: the
// hub the device at `path` hangs from while the bus is shared, else empty
// (a port of its own).
std::string HubOf(const std::string &path);
// Sets the cost of every transfer of exactly `length` bytes (a figure
// measured on a real bus, say), in place of the formula; a negative `micros`
// goes back to the formula for that length. Reset forgets every such figure.
void SetLatencyForLength(int length, int micros);

} // namespace zelsim

#endif
