// The simulated controller itself: its configuration, EEPROM copy, lines,
// counters and 1-Wire sensors, the feature reports it delivers and the
// command reports it obeys. No locking and no hidapi here; the simulator holds
// the lock around every call.
#ifndef ZEL_SIM_CONTROLLER_H
#define ZEL_SIM_CONTROLLER_H

#include <stdint.h>

#include <vector>

#include "zel_sim.h"

namespace zelsim {

// Report ids and sizes (report id byte included).
enum : int {
    kReportBulk = 1,
    kReportInfo = 2,
    kReportState = 3,
    kReportCommand = 4,
    kReportSubcommand = 5,
    kReportValues = 6,
    kReportExtra = 7
};
constexpr int kInfoSize = 64;
constexpr int kStateSize = 64;
constexpr int kExtraSize = 64;
constexpr int kValuesSize = 17;
constexpr int kCommandSize = 8;
constexpr int kSubcommandSize = 16;
constexpr int kMaxSensors = 6;

// Module kinds of the hardware configuration nibbles.
constexpr int kModuleNone = 0;
constexpr int kModuleInput = 4;
constexpr int kModuleOutput = 15;

// Firmware at or above this version maps the module line bits differently.
constexpr int32_t kNewLineMappingVersion = 4000000;

class Controller {
public:
    explicit Controller(const ControllerSpec &spec);

    // The report `reportId` as the controller would send it; empty when the
    // controller has no such readable report.
    std::vector<unsigned char> Report(int reportId) const;

    // Handles a command (id 4) or sub-command (id 5) report. False when the
    // controller refuses it: too short, or a report id it does not accept.
    bool Receive(const unsigned char *data, int length);

    void SetInput(int index, bool on);
    void SetSensor(int place, const Sensor &sensor);
    void SetTemperature(int place, int16_t raw);
    void SetExtraLayout(int layout) { extraLayout_ = layout; }
    void SetCounter(int position, uint16_t value);
    // Bits set in the line word besides those of the lines (see zel_sim.h).
    void SetStrayLineBits(uint16_t bits) { strayBits_ = bits; }

    uint16_t LineWord() const;
    bool OutputOn(int line) const;
    uint16_t Counter(int position) const;
    uint32_t HwConfig() const { return hw_; }
    uint32_t UserConfig() const { return user_; }
    uint32_t Reaction(int reg) const;
    int32_t DeviceId() const { return id_; }
    int32_t Version() const { return version_; }
    const std::vector<Sensor> &Sensors() const { return sensors_; }
    int ExtraLayout() const { return extraLayout_; }
    int BulkSize() const { return version_ > kNewLineMappingVersion ? 64 : 128; }

    // Line-word bit of output line 4-11 for this firmware.
    int ModuleOutputBit(int line) const;
    int SlotKind(int slot) const { return static_cast<int>((hw_ >> (4 * slot)) & 0xF); }

private:
    struct Config {
        uint32_t hw;
        uint32_t user;
        uint32_t reaction[8];
        int32_t id;
    };

    void RunCommand(int code, int index, uint32_t value);
    void SetHwConfig(uint32_t word);
    void SetOutputs(uint32_t actionWord);
    Config Saved() const;
    void Load(const Config &config);

    std::vector<unsigned char> InfoReport() const;
    std::vector<unsigned char> StateReport() const;
    std::vector<unsigned char> ValuesReport() const;
    std::vector<unsigned char> ExtraReport() const;
    std::vector<unsigned char> BulkReport() const;

    int32_t version_;
    uint32_t hw_;
    uint32_t user_;
    uint32_t reaction_[8];
    int32_t id_;
    Config eeprom_;

    bool outputs_[12] = {false}; // by line number; lines 4-11 only count in output slots
    bool inputs_[8] = {false};   // by module line index
    uint16_t counters_[8] = {0};
    uint16_t strayBits_ = 0;

    int extraLayout_;
    std::vector<Sensor> sensors_;
};

} // namespace zelsim

#endif
