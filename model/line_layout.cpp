// Line kinds from the modules, line-word bits from the firmware version.
#include "line_layout.h"

#include "device_settings.h"
#include "zel.h"

int OutputLineBit(int line, int32_t version)
{
    if (line < 4)
        return line;
    if (version < ZEL_VERSION_THRESHOLD)
        return line + 4;                // slot 0 on bits 8-11, slot 1 on bits 12-15
    return line >= 8 ? line : line + 8; // newer firmware swaps the slots' bits
}

LineLayout LayoutOf(uint32_t hwConfig, int32_t version)
{
    LineLayout layout;
    layout.modules[0] = hwConfig & 0x0F;
    layout.modules[1] = (hwConfig >> 4) & 0x0F;
    for (int line = 0; line < 4; ++line)
        layout.lines[line] = {LineKind::OUTPUT, -1, line};
    for (int line = 4; line < ZEL_LINE_COUNT; ++line) {
        const int slot = (line - 4) / 4;
        LineLayout::Line &l = layout.lines[line];
        l.slot = slot;
        if (layout.modules[slot] == MODULE_INPUT) {
            // An input's state bit is that of its counter position, on every
            // firmware: module line k = line - 4 on bit 8 + k.
            l.kind = LineKind::INPUT;
            l.bit = 8 + (line - 4);
        } else if (layout.modules[slot] == MODULE_OUTPUT) {
            l.kind = LineKind::OUTPUT;
            l.bit = OutputLineBit(line, version);
        }
    }
    // Newer firmware with an input module beside an output module puts both
    // slots' lines on the same four bits: neither state can be told, and a
    // line must never show another line's state.
    for (int a = 0; a < ZEL_LINE_COUNT; ++a) {
        for (int b = a + 1; b < ZEL_LINE_COUNT; ++b) {
            const int shared = layout.lines[a].bit;
            if (shared >= 0 && shared == layout.lines[b].bit) {
                for (LineLayout::Line &l : layout.lines)
                    if (l.bit == shared)
                        l.bit = -1;
            }
        }
    }
    return layout;
}

const char *ModuleText(uint32_t module)
{
    if (module == MODULE_NONE || module == MODULE_INPUT || module == MODULE_OUTPUT)
        return module_kind_name(static_cast<int>(module));
    return "unknown";
}
