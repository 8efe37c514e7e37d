// The controller's configuration words: the flag tables, the field limits,
// and the one place that splits a word into its fields and builds it back.
// The hardware configuration dialogs and the command line both build the
// words sent here, so they never disagree on what a setting means.
#ifndef ZEL_MODEL_CONFIG_WORDS_H
#define ZEL_MODEL_CONFIG_WORDS_H

#include <stdint.h>

#include "zel_vocabulary.h"

struct ConfigFlag {
    uint32_t mask;     // one bit set; 0 ends the table
    const char *label; // as the dialogs show it; null in the end row
    const char *key;   // short name for scripts; null in the end row
};

// Flags of the user configuration word, top to bottom as shown.
extern const ConfigFlag UserConfigFlags[];
// Flags of a reaction register word, top to bottom as shown.
extern const ConfigFlag ReactionFlags[];
// Module kind of each slot choice index ("None", "Input", "Output").
extern const uint32_t SlotModuleKinds[3];

// Rows of a flag table before its end row.
int CountFlags(const ConfigFlag *table);
// The masks of every row, or-ed together.
uint32_t AllFlags(const ConfigFlag *table);

// Largest value each field of a word can hold.
enum : uint32_t {
    INPUT_DELAY_MAX = 0xFF,   // user configuration bits 0-7
    TACT_LENGTH_MAX = 0xFFFF, // hardware configuration bits 16-31
    EVENT_ACTION_MAX = 0xFFFF // a reaction register's ON or OFF action
};

// Slots of the hardware configuration: slot s is bits 4s to 4s+3.

// The user configuration: flags (from UserConfigFlags) and the input line
// delay. Bits outside both are not kept, as in the dialog.
struct UserConfigFields {
    uint32_t flags;
    uint32_t delay;
};
UserConfigFields SplitUserConfig(uint32_t word);
uint32_t BuildUserConfig(const UserConfigFields &fields);

// The hardware configuration: the module kind of each slot (one of
// SlotModuleKinds) and the tact length.
struct HardwareConfigFields {
    uint32_t slotKinds[ZEL_SLOT_COUNT];
    uint32_t tactLength;
};
HardwareConfigFields SplitHardwareConfig(uint32_t word);
uint32_t BuildHardwareConfig(const HardwareConfigFields &fields);
// Whether a slot nibble is one of the known module kinds.
bool IsSlotModuleKind(uint32_t kind);

// A reaction register: flags (from ReactionFlags) and the ON and OFF event
// actions. The two actions share their high byte (bits 16-23); their low
// bytes are bits 0-7 (ON) and 8-15 (OFF).
enum { EVENT_ON = 0, EVENT_OFF = 1 };
struct ReactionFields {
    uint32_t flags;
    uint32_t actions[2]; // EVENT_ON, EVENT_OFF
};
ReactionFields SplitReaction(uint32_t word);
// The OFF action carries the shared high byte into the word.
uint32_t BuildReaction(const ReactionFields &fields);
// `other` after an edit of the other action to `edited`: it takes over the
// edited action's high byte and keeps its own low byte.
uint32_t FollowSharedHighByte(uint32_t other, uint32_t edited);

#endif
