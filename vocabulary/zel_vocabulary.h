// The words every layer uses for the parts of a controller: its lines, the
// two extension slots, the module kinds a slot can hold, and the text of a
// device id. The protocol, the settings, the model and every program take
// them from here, so each has one name and one value.
#ifndef ZEL_VOCABULARY_ZEL_VOCABULARY_H
#define ZEL_VOCABULARY_ZEL_VOCABULARY_H

#include <stdint.h>
#include <stdio.h>

#include <string>

// Lines 0-3 are the board's own outputs; lines 4-7 belong to slot 0 and
// lines 8-11 to slot 1. A module line 4 + k has counter k.
enum {
    ZEL_LINE_COUNT = 12,
    ZEL_BASE_LINE_COUNT = 4,
    ZEL_SLOT_COUNT = 2,
    ZEL_SLOT_LINE_COUNT = 4,
    ZEL_MODULE_LINE_COUNT = ZEL_SLOT_COUNT * ZEL_SLOT_LINE_COUNT
};

// The module kind of a slot, as the hardware configuration word holds it.
enum { MODULE_NONE = 0, MODULE_INPUT = 4, MODULE_OUTPUT = 15 };

// A device id as every program shows it and the settings file keys it:
// lower-case hex, at least four digits ("00a1", "12345678").
inline std::string ZelIdText(uint32_t id)
{
    char text[12];
    snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
    return text;
}

#endif
