// Flag tables and the splitting and building of the configuration words.
#include "config_words.h"

#include "device_settings.h"

// Translates configuration words to fields and back, with tables that give each flag its mask,
// label and script key. A row with mask 0 ends a table, and CountFlags and AllFlags walk until
// they meet it, so it must stay last. The Split functions take a word apart and the Build
// functions mask each field to its width before joining, so an oversized value cannot spill into
// its neighbour. Flag bits without a row in the table are dropped both ways.
const ConfigFlag UserConfigFlags[] = {
    {0x00800000, "Scan 1-Wire bus", "scan-1wire"},
    {0x00400000, "Output 1-Wire IDs on connection", "ids-on-connect"},
    {0x00200000, "Output 1-Wire IDs on disconnection", "ids-on-disconnect"},
    {0x00100000, "Handle 1-Wire temperature gauges", "temperature-gauges"},
    {0x00080000, "Scan E-regs for iButton keys", "eregs-ibutton"},
    {0x00040000, "Scan E-regs for temperature events", "eregs-temperature"},
    {0x00000100, "Enable USB output stream", "usb-stream"},
    {0, nullptr, nullptr},
};

const ConfigFlag ReactionFlags[] = {
    {0x40000000, "Increment counter when looped", "count-looped"},
    {0x20000000, "Increment counter when unlooped", "count-unlooped"},
    {0x10000000, "Keep counter's parity", "keep-parity"},
    {0x08000000, "Output message when looped", "message-looped"},
    {0x04000000, "Output message when unlooped", "message-unlooped"},
    {0, nullptr, nullptr},
};

const uint32_t SlotModuleKinds[3] = {MODULE_NONE, MODULE_INPUT, MODULE_OUTPUT};

int CountFlags(const ConfigFlag *table)
{
    int count = 0;
    while (table[count].mask != 0)
        ++count;
    return count;
}

uint32_t AllFlags(const ConfigFlag *table)
{
    uint32_t masks = 0;
    for (; table->mask != 0; ++table)
        masks |= table->mask;
    return masks;
}

UserConfigFields SplitUserConfig(uint32_t word)
{
    // The flag masks add up to 0x00FC0100, so 0x00FC0132 splits into those flags and a delay of
    // 0x32, or 50.
    return UserConfigFields{word & AllFlags(UserConfigFlags), word & INPUT_DELAY_MAX};
}

uint32_t BuildUserConfig(const UserConfigFields &fields)
{
    return (fields.flags & AllFlags(UserConfigFlags)) | (fields.delay & INPUT_DELAY_MAX);
}

HardwareConfigFields SplitHardwareConfig(uint32_t word)
{
    HardwareConfigFields fields;
    // One hex digit per slot from the low end: 0x00640021 gives slot 0 kind 1, slot 1 kind 2 and
    // tact length 100.
    for (int slot = 0; slot < ZEL_SLOT_COUNT; ++slot)
        fields.slotKinds[slot] = (word >> (4 * slot)) & 0xF;
    fields.tactLength = word >> 16;
    return fields;
}

uint32_t BuildHardwareConfig(const HardwareConfigFields &fields)
{
    uint32_t word = (fields.tactLength & TACT_LENGTH_MAX) << 16;
    for (int slot = 0; slot < ZEL_SLOT_COUNT; ++slot)
        word |= (fields.slotKinds[slot] & 0xF) << (4 * slot);
    return word;
}

bool IsSlotModuleKind(uint32_t kind)
{
    // Kinds are compared with the table, as a nibble can hold values that name no known module.
    for (uint32_t known : SlotModuleKinds)
        if (kind == known)
            return true;
    return false;
}

ReactionFields SplitReaction(uint32_t word)
{
    const uint32_t highByte = (word >> 16) & 0xFF;
    ReactionFields fields;
    fields.flags = word & AllFlags(ReactionFlags);
    // For 0x40123456 the shared byte is 0x12, so ON is 0x1256 and OFF is 0x1234.
    fields.actions[EVENT_ON] = (highByte << 8) | (word & 0xFF);
    fields.actions[EVENT_OFF] = (word >> 8) & 0xFFFF;
    return fields;
}

uint32_t BuildReaction(const ReactionFields &fields)
{
    // Only the low byte of ON is used. If its high byte differs from OFF's it is lost, so an
    // editor keeps the two in step with FollowSharedHighByte.
    return (fields.flags & AllFlags(ReactionFlags)) |
           ((fields.actions[EVENT_OFF] & EVENT_ACTION_MAX) << 8) |
           (fields.actions[EVENT_ON] & 0xFF);
}

uint32_t FollowSharedHighByte(uint32_t other, uint32_t edited)
{
    // With `other` 0x1234 and `edited` 0x5678 the result is 0x5634.
    return (edited & 0xFF00) | (other & 0xFF);
}
