// Which lines a controller has, of what kind, and which bit of its state
// report's line word carries each line's state: the one reading of the
// hardware configuration word and of the firmware's bit mapping that every
// program uses, so the window, zelctl, the bridge and the history never
// disagree about a line.
#ifndef ZEL_MODEL_LINE_LAYOUT_H
#define ZEL_MODEL_LINE_LAYOUT_H

#include <stdint.h>

#include "zel_interfaces.h"

enum class LineKind : uint8_t { NONE, OUTPUT, INPUT };

struct LineLayout {
    struct Line {
        LineKind kind = LineKind::NONE;
        int slot = -1; // -1: the base board (lines 0-3); 0 or 1: an extension slot
        // The bit of the line word that holds the line's state; -1 for a line
        // the controller does not have, and for one whose bit the firmware
        // also uses for another line (its state cannot be told).
        int bit = -1;
    };

    uint32_t modules[2] = {0, 0}; // the slots' module numbers, as reported
    Line lines[ZEL_LINE_COUNT];

    LineKind Kind(int line) const { return Valid(line) ? lines[line].kind : LineKind::NONE; }
    bool IsOutput(int line) const { return Kind(line) == LineKind::OUTPUT; }
    bool IsInput(int line) const { return Kind(line) == LineKind::INPUT; }
    // Whether the state report tells the state of a line the controller has.
    bool Confirmable(int line) const
    {
        return Kind(line) != LineKind::NONE && lines[line].bit >= 0;
    }
    static bool Valid(int line) { return line >= 0 && line < ZEL_LINE_COUNT; }
};

// The layout of a controller reporting `hwConfig` (its low byte: the module
// of slot 0 in bits 0-3, of slot 1 in bits 4-7) with firmware `version`.
// A slot holds inputs, outputs, or no lines (empty, or a module number this
// program does not know). Lines 0-3 are always outputs.
LineLayout LayoutOf(uint32_t hwConfig, int32_t version);

// The line-word bit of output line `line` (4-11) under a firmware version:
// the inverse of ZelDevice::ModuleBitToLine.
int OutputLineBit(int line, int32_t version);

// "none", "input", "output" (the settings file's words), or "unknown" for a
// module number this program does not know.
const char *ModuleText(uint32_t module);

#endif
