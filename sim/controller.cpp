/*
 * Simulates a relay controller in memory: state changes through incoming reports and direct
 * setters, and is read back as byte-exact reports. Receive checks a report's id and length and
 * hands commands to RunCommand, while Report picks a builder that encodes the current fields
 * afresh on each call. The configuration (two config words, reaction registers, id) exists twice,
 * live and in eeprom_; the save command copies live values there and the restore command brings
 * them back. Outputs, inputs, counters and sensors have no saved copy. SetInput, SetSensor,
 * SetTemperature and SetCounter play the outside world.
 */
#include "controller.h"

#include <string.h>

namespace zelsim {

const wchar_t kManufacturer[] = L"Switchmaker https://switchmaker.example";

namespace {

// Low byte first: 0x1234 at offset 20 puts 0x34 in byte 20 and 0x12 in byte 21. The caller must
// keep both bytes inside the report, as vector indexing is unchecked.
void Put16(std::vector<unsigned char> &report, int offset, uint16_t value)
{
    report[offset] = static_cast<unsigned char>(value & 0xFF);
    report[offset + 1] = static_cast<unsigned char>(value >> 8);
}

void Put32(std::vector<unsigned char> &report, int offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        report[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t Get32(const unsigned char *bytes)
{
    // Each byte is widened to unsigned before its shift, because a promoted int holding 0x80 or
    // more would run into the sign bit at 24. Bytes 78 56 34 12 (hex) give 0x12345678.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Bytes that a builder does not fill stay zero; size must be at least 1 for the id.
std::vector<unsigned char> Blank(int reportId, int size)
{
    std::vector<unsigned char> report(size, 0);
    report[0] = static_cast<unsigned char>(reportId);
    return report;
}

enum : int {
    kCmdSetHwConfig = 21,
    kCmdSetUserConfig = 22,
    kCmdSetId = 23,
    kCmdSetReaction = 24,
    kCmdSaveEeprom = 25,
    kCmdRestoreEeprom = 26,
    kCmdFactoryDefaults = 27,
    kCmdSetOutputs = 28,
    kCmdClearCounters = 32
};

} // namespace

Controller::Controller(const ControllerSpec &spec)
    : version_(spec.version), hw_(spec.hwConfig), user_(spec.userConfig), id_(spec.deviceId),
      extraLayout_(spec.extraLayout)
{
    // The reaction registers have to be in place before Saved() copies them into eeprom_ below.
    // Sensors past kMaxSensors are dropped.
    memcpy(reaction_, spec.reaction, sizeof reaction_);
    for (size_t i = 0; i < spec.sensors.size() && i < kMaxSensors; ++i)
        sensors_.push_back(spec.sensors[i]);
    // A controller leaves the factory with its configuration saved.
    eeprom_ = Saved();
}

std::vector<unsigned char> Controller::Report(int reportId) const
{
    switch (reportId) {
    case kReportBulk:
        return BulkReport();
    case kReportInfo:
        return InfoReport();
    case kReportState:
        return StateReport();
    case kReportValues:
        return ValuesReport();
    case kReportExtra:
        return ExtraReport();
    default:
        return {};
    }
}

std::vector<unsigned char> Controller::InfoReport() const
{
    std::vector<unsigned char> report = Blank(kReportInfo, kInfoSize);
    Put32(report, 4, static_cast<uint32_t>(version_));
    Put32(report, 16, hw_);
    Put32(report, 20, user_);
    for (int k = 0; k < 8; ++k)
        Put32(report, 32 + 4 * k, reaction_[k]);
    return report;
}

std::vector<unsigned char> Controller::StateReport() const
{
    std::vector<unsigned char> report = Blank(kReportState, kStateSize);
    for (int k = 0; k < 8; ++k)
        Put16(report, 4 + 2 * k, counters_[k]);
    Put16(report, 20, LineWord());
    return report;
}

std::vector<unsigned char> Controller::ValuesReport() const
{
    std::vector<unsigned char> report = Blank(kReportValues, kValuesSize);
    // The counters follow the id directly, at odd offsets from 1, whereas the state report has
    // them from 4.
    for (int k = 0; k < 8; ++k)
        Put16(report, 1 + 2 * k, counters_[k]);
    return report;
}

std::vector<unsigned char> Controller::ExtraReport() const
{
    std::vector<unsigned char> report = Blank(kReportExtra, kExtraSize);
    report[2] = static_cast<unsigned char>(extraLayout_);
    // Layout 0 has four places (temperatures in bytes 24-31, ROMs in 32-63), layout 1 has six
    // (4-15 and 16-63). With another layout places stays 0 and no sensor is written.
    int places = 0, tempAt = 0, romAt = 0;
    if (extraLayout_ == 0) {
        places = 4, tempAt = 24, romAt = 32;
    } else if (extraLayout_ == 1) {
        places = 6, tempAt = 4, romAt = 16;
    }
    // Sensors beyond the layout's places are left out, so layout 0 shows four of six; places
    // without a sensor stay zero.
    for (int k = 0; k < places && k < static_cast<int>(sensors_.size()); ++k) {
        Put16(report, tempAt + 2 * k, static_cast<uint16_t>(sensors_[k].raw));
        memcpy(&report[romAt + 8 * k], sensors_[k].rom, 8);
    }
    return report;
}

// The bulk report carries a dump of the controller: the state report's bytes
// after its id, and on 128-byte firmware the info report after that.
std::vector<unsigned char> Controller::BulkReport() const
{
    std::vector<unsigned char> report = Blank(kReportBulk, BulkSize());
    std::vector<unsigned char> state = StateReport();
    memcpy(&report[1], &state[1], kStateSize - 1);
    if (BulkSize() == 128) {
        std::vector<unsigned char> info = InfoReport();
        // The info report is copied with its own id, which lands in byte 64, so its field at
        // offset 16 is found at 80. The state bytes keep their own offsets.
        memcpy(&report[64], info.data(), kInfoSize);
    }
    return report;
}

bool Controller::Receive(const unsigned char *data, int length)
{
    if (length < 1)
        return false;
    if (data[0] == kReportCommand) {
        if (length < kCommandSize)
            return false;
        // Byte 1 is the code, byte 2 the index and bytes 4-7 the value; byte 3 is not read. The
        // answer is true even when the command changes nothing, such as an unknown code.
        RunCommand(data[1], data[2], Get32(data + 4));
        return true;
    }
    // Sub-commands are taken and have no visible effect.
    if (data[0] == kReportSubcommand)
        return length >= kSubcommandSize;
    return false;
}

void Controller::RunCommand(int code, int index, uint32_t value)
{
    switch (code) {
    case kCmdSetHwConfig:
        SetHwConfig(value);
        break;
    case kCmdSetUserConfig:
        user_ = value;
        break;
    case kCmdSetId:
        id_ = static_cast<int32_t>(value);
        break;
    case kCmdSetReaction:
        // The index comes from an unsigned byte, so only its upper bound needs a check.
        if (index < 8)
            reaction_[index] = value;
        break;
    case kCmdSaveEeprom:
        eeprom_ = Saved();
        break;
    case kCmdRestoreEeprom:
        Load(eeprom_);
        break;
    case kCmdFactoryDefaults: {
        // Starting from the live values keeps the id. The hardware word keeps its low byte, which
        // declares the two modules, so their lines are not switched off by Load. eeprom_ is
        // untouched: a restore still brings back the last saved configuration.
        Config defaults = Saved();
        defaults.hw = (hw_ & 0xFF) | (static_cast<uint32_t>(kFactoryTactLength) << 16);
        defaults.user = kFactoryUserConfig;
        memset(defaults.reaction, 0, sizeof defaults.reaction);
        Load(defaults);
        break;
    }
    case kCmdSetOutputs:
        SetOutputs(value);
        break;
    case kCmdClearCounters:
        memset(counters_, 0, sizeof counters_);
        break;
    default:
        break; // other codes are taken without effect
    }
}

Controller::Config Controller::Saved() const
{
    Config config;
    config.hw = hw_;
    config.user = user_;
    memcpy(config.reaction, reaction_, sizeof config.reaction);
    config.id = id_;
    return config;
}

void Controller::Load(const Config &config)
{
    // Goes through SetHwConfig rather than assigning hw_, so that a restore which changes a module
    // also clears that slot's lines.
    SetHwConfig(config.hw);
    user_ = config.user;
    memcpy(reaction_, config.reaction, sizeof reaction_);
    id_ = config.id;
}

// A slot whose declared module changes starts with its lines off.
void Controller::SetHwConfig(uint32_t word)
{
    // Slot 0 is declared in bits 0-3 and slot 1 in bits 4-7. A slot that keeps its kind keeps its
    // line states.
    for (int slot = 0; slot < 2; ++slot) {
        if (static_cast<int>((word >> (4 * slot)) & 0xF) == SlotKind(slot))
            continue;
        for (int j = 0; j < 4; ++j) {
            outputs_[4 + 4 * slot + j] = false;
            inputs_[4 * slot + j] = false;
        }
    }
    // Stored last, because the loop compares the new word with the kinds declared so far.
    hw_ = word;
}

void Controller::SetOutputs(uint32_t actionWord)
{
    // Bits 8-15 choose the group, and the low byte holds two bits per line: 1 is on, 2 is off, 0
    // and 3 leave the line alone. For example 0x0109 is group 1 with actions 1, 2, 0, 0:
    // outputs_[4] goes on and outputs_[5] off, provided slot 0 holds an output module.
    int group = static_cast<int>((actionWord >> 8) & 0xFF);
    if (group > 2)
        return;
    // Group 0 is the four lines outside the module slots, so it needs no module check.
    if (group > 0 && SlotKind(group - 1) != kModuleOutput)
        return;
    for (int j = 0; j < 4; ++j) {
        int action = static_cast<int>((actionWord >> (2 * j)) & 3);
        if (action == 1)
            outputs_[4 * group + j] = true;
        else if (action == 2)
            outputs_[4 * group + j] = false;
    }
}

void Controller::SetInput(int index, bool on)
{
    if (index < 0 || index > 7 || SlotKind(index / 4) != kModuleInput)
        return;
    // Only a change from off to on counts; setting an input on twice adds one.
    if (on && !inputs_[index])
        ++counters_[index];
    inputs_[index] = on;
}

void Controller::SetSensor(int place, const Sensor &sensor)
{
    if (place < 0 || place >= kMaxSensors)
        return;
    if (static_cast<int>(sensors_.size()) <= place)
        sensors_.resize(place + 1);
    sensors_[place] = sensor;
}

void Controller::SetTemperature(int place, int16_t raw)
{
    if (place < 0 || place >= kMaxSensors)
        return;
    // Growing the list fills skipped places with default sensors. Unlike SetSensor, this leaves
    // the ROM of an existing sensor alone.
    if (static_cast<int>(sensors_.size()) <= place)
        sensors_.resize(place + 1);
    sensors_[place].raw = raw;
}

void Controller::SetCounter(int position, uint16_t value)
{
    if (position >= 0 && position < 8)
        counters_[position] = value;
}

int Controller::ModuleOutputBit(int line) const
{
    if (version_ < kNewLineMappingVersion)
        return line + 4;
    return line >= 8 ? line : line + 8;
}

uint16_t Controller::LineWord() const
{
    unsigned word = 0;
    for (int line = 0; line < 4; ++line)
        if (outputs_[line])
            word |= 1u << line;
    for (int slot = 0; slot < 2; ++slot) {
        int kind = SlotKind(slot);
        for (int j = 0; j < 4; ++j) {
            // k runs from 0 to 7 over both slots: inputs_ uses it directly, while outputs_ is
            // shifted by the four lines before the modules.
            int k = 4 * slot + j; // module line index
            if (kind == kModuleInput && inputs_[k])
                word |= 1u << (8 + k);
            else if (kind == kModuleOutput && outputs_[4 + k])
                word |= 1u << ModuleOutputBit(4 + k);
        }
    }
    // Stray bits are added whatever the lines do, so a set bit here need not mean that OutputOn
    // answers true.
    return static_cast<uint16_t>(word | strayBits_);
}

// The relay itself: on newer firmware an input in slot 1 and an output in
// slot 0 show on the same line-word bit, so the bit cannot tell them apart.
bool Controller::OutputOn(int line) const
{
    if (line < 0 || line > 11)
        return false;
    if (line >= 4 && SlotKind((line - 4) / 4) != kModuleOutput)
        return false;
    return outputs_[line];
}

uint16_t Controller::Counter(int position) const
{
    // A position out of range reads as 0, the same as a counter that has not counted.
    return position >= 0 && position < 8 ? counters_[position] : 0;
}

uint32_t Controller::Reaction(int reg) const
{
    return reg >= 0 && reg < 8 ? reaction_[reg] : 0;
}

} // namespace zelsim
