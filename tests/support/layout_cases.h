// The module layouts every program must read alike: each pair of slot
// modules (unknown module numbers among them) on firmware before and from
// 4000000, and what a controller reporting each of a few line words has, line
// by line. The expectations are written out by hand from the reporting rules,
// not computed by the code under test:
// - lines 0-3 are outputs on bits 0-3; bits 4-7 carry nothing;
// - an input module's lines (module line k = line - 4) are on bit 8 + k on
//   every firmware;
// - an output module's lines: before 4000000 slot 0 on bits 8-11 and slot 1
//   on bits 12-15; from 4000000 the other way round;
// - an empty slot, or one with a module number this program does not know,
//   has no lines;
// - where two lines share a bit (an input module beside an output module on
//   firmware from 4000000), neither line's state can be told.
// The window's panel, zelctl, zel-mqtt and the history are each checked
// against this one table.
#ifndef ZEL_TESTS_SUPPORT_LAYOUT_CASES_H
#define ZEL_TESTS_SUPPORT_LAYOUT_CASES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace layouts {

constexpr int32_t kOlderFirmware = 3999999;
constexpr int32_t kNewerFirmware = 4000000; // the first with the newer bit mapping

// The line words each layout is read with: nothing on; bit 9 alone (an
// input of slot 0, or line 5 or 9 of an output module); bit 0, the unused
// bits 4-7, bit 9 and bit 14; every bit.
constexpr uint16_t kLineWords[] = {0x0000, 0x0200, 0x42F1, 0xFFFF};
constexpr int kWordCount = sizeof kLineWords / sizeof kLineWords[0];

struct Row {
    const char *name;
    uint32_t hwConfig;
    int32_t firmware;
    const char *slots[2]; // what each slot reads as: none, input, output, unknown
    // Lines 0-11 in groups of four (blanks are for reading only):
    // o an output, i an input, - no such line.
    const char *kinds;
    // Per line word of kLineWords: 1 on, 0 off, ? this firmware's line word
    // does not tell, - no such line.
    const char *states[kWordCount];
};

// clang-format off
const Row kRows[] = {
    {"none/none, older firmware", 0x46000000, kOlderFirmware, {"none", "none"}, "oooo ---- ----",
     {"0000 ---- ----", "0000 ---- ----", "1000 ---- ----", "1111 ---- ----"}},
    {"none/none, newer firmware", 0x46000000, kNewerFirmware, {"none", "none"}, "oooo ---- ----",
     {"0000 ---- ----", "0000 ---- ----", "1000 ---- ----", "1111 ---- ----"}},
    {"input/none, older firmware", 0x46000004, kOlderFirmware, {"input", "none"}, "oooo iiii ----",
     {"0000 0000 ----", "0000 0100 ----", "1000 0100 ----", "1111 1111 ----"}},
    {"input/none, newer firmware", 0x46000004, kNewerFirmware, {"input", "none"}, "oooo iiii ----",
     {"0000 0000 ----", "0000 0100 ----", "1000 0100 ----", "1111 1111 ----"}},
    {"none/input, older firmware", 0x46000040, kOlderFirmware, {"none", "input"}, "oooo ---- iiii",
     {"0000 ---- 0000", "0000 ---- 0000", "1000 ---- 0010", "1111 ---- 1111"}},
    {"none/input, newer firmware", 0x46000040, kNewerFirmware, {"none", "input"}, "oooo ---- iiii",
     {"0000 ---- 0000", "0000 ---- 0000", "1000 ---- 0010", "1111 ---- 1111"}},
    {"input/input, older firmware", 0x46000044, kOlderFirmware, {"input", "input"}, "oooo iiii iiii",
     {"0000 0000 0000", "0000 0100 0000", "1000 0100 0010", "1111 1111 1111"}},
    {"input/input, newer firmware", 0x46000044, kNewerFirmware, {"input", "input"}, "oooo iiii iiii",
     {"0000 0000 0000", "0000 0100 0000", "1000 0100 0010", "1111 1111 1111"}},
    {"output/output, older firmware", 0x460000FF, kOlderFirmware, {"output", "output"}, "oooo oooo oooo",
     {"0000 0000 0000", "0000 0100 0000", "1000 0100 0010", "1111 1111 1111"}},
    {"output/output, newer firmware", 0x460000FF, kNewerFirmware, {"output", "output"}, "oooo oooo oooo",
     {"0000 0000 0000", "0000 0000 0100", "1000 0010 0100", "1111 1111 1111"}},
    {"input/output, older firmware", 0x460000F4, kOlderFirmware, {"input", "output"}, "oooo iiii oooo",
     {"0000 0000 0000", "0000 0100 0000", "1000 0100 0010", "1111 1111 1111"}},
    {"input/output, newer firmware", 0x460000F4, kNewerFirmware, {"input", "output"}, "oooo iiii oooo",
     {"0000 ???? ????", "0000 ???? ????", "1000 ???? ????", "1111 ???? ????"}},
    {"output/input, older firmware", 0x4600004F, kOlderFirmware, {"output", "input"}, "oooo oooo iiii",
     {"0000 0000 0000", "0000 0100 0000", "1000 0100 0010", "1111 1111 1111"}},
    {"output/input, newer firmware", 0x4600004F, kNewerFirmware, {"output", "input"}, "oooo oooo iiii",
     {"0000 ???? ????", "0000 ???? ????", "1000 ???? ????", "1111 ???? ????"}},
    {"output/none (0x0f), older firmware", 0x4600000F, kOlderFirmware, {"output", "none"}, "oooo oooo ----",
     {"0000 0000 ----", "0000 0100 ----", "1000 0100 ----", "1111 1111 ----"}},
    {"output/none (0x0f), newer firmware", 0x4600000F, kNewerFirmware, {"output", "none"}, "oooo oooo ----",
     {"0000 0000 ----", "0000 0000 ----", "1000 0010 ----", "1111 1111 ----"}},
    {"none/output, older firmware", 0x460000F0, kOlderFirmware, {"none", "output"}, "oooo ---- oooo",
     {"0000 ---- 0000", "0000 ---- 0000", "1000 ---- 0010", "1111 ---- 1111"}},
    {"none/output, newer firmware", 0x460000F0, kNewerFirmware, {"none", "output"}, "oooo ---- oooo",
     {"0000 ---- 0000", "0000 ---- 0100", "1000 ---- 0100", "1111 ---- 1111"}},
    {"unknown/unknown (1, 7), older firmware", 0x46000071, kOlderFirmware, {"unknown", "unknown"}, "oooo ---- ----",
     {"0000 ---- ----", "0000 ---- ----", "1000 ---- ----", "1111 ---- ----"}},
    {"unknown/unknown (1, 7), newer firmware", 0x46000071, kNewerFirmware, {"unknown", "unknown"}, "oooo ---- ----",
     {"0000 ---- ----", "0000 ---- ----", "1000 ---- ----", "1111 ---- ----"}},
    {"input/unknown (14), older firmware", 0x460000E4, kOlderFirmware, {"input", "unknown"}, "oooo iiii ----",
     {"0000 0000 ----", "0000 0100 ----", "1000 0100 ----", "1111 1111 ----"}},
    {"input/unknown (14), newer firmware", 0x460000E4, kNewerFirmware, {"input", "unknown"}, "oooo iiii ----",
     {"0000 0000 ----", "0000 0100 ----", "1000 0100 ----", "1111 1111 ----"}},
    {"unknown (3)/output, older firmware", 0x460000F3, kOlderFirmware, {"unknown", "output"}, "oooo ---- oooo",
     {"0000 ---- 0000", "0000 ---- 0000", "1000 ---- 0010", "1111 ---- 1111"}},
    {"unknown (3)/output, newer firmware", 0x460000F3, kNewerFirmware, {"unknown", "output"}, "oooo ---- oooo",
     {"0000 ---- 0000", "0000 ---- 0100", "1000 ---- 0100", "1111 ---- 1111"}},
};
// clang-format on
constexpr int kRowCount = sizeof kRows / sizeof kRows[0];

// The character of line 0-11 in a string of groups of four.
inline char LineChar(const char *lines, int line)
{
    int seen = 0;
    for (const char *c = lines; *c; ++c) {
        if (*c == ' ')
            continue;
        if (seen++ == line)
            return *c;
    }
    return '\0';
}

inline char Kind(const Row &row, int line)
{
    return LineChar(row.kinds, line);
}
inline char State(const Row &row, int word, int line)
{
    return LineChar(row.states[word], line);
}

// The lines of one kind ('o' or 'i'), in order.
inline std::vector<int> LinesOf(const Row &row, char kind)
{
    std::vector<int> lines;
    for (int line = 0; line < 12; ++line)
        if (Kind(row, line) == kind)
            lines.push_back(line);
    return lines;
}

// A distinct device id for each row, for tests that plug the whole table.
inline int32_t RowId(int row)
{
    return 0x5100 + row;
}

// The command report that switches one output line: report 4, code 28, then
// the action word (two bits per line of a group of four, 01 on, 10 off; the
// group in the high byte: 0 base lines, 1 slot 0, 2 slot 1), little-endian.
inline std::vector<unsigned char> OutputCommand(int line, bool on)
{
    const int group = line / 4;
    const int action = (on ? 1 : 2) << (2 * (line % 4));
    return {0x04,
            0x1C,
            0x00,
            0x00,
            static_cast<unsigned char>(action),
            static_cast<unsigned char>(group),
            0x00,
            0x00};
}

// "line word 0x42f1" for traces.
inline std::string WordText(int word)
{
    static const char hex[] = "0123456789abcdef";
    std::string text = "line word 0x";
    for (int shift = 12; shift >= 0; shift -= 4)
        text += hex[(kLineWords[word] >> shift) & 15];
    return text;
}

} // namespace layouts

#endif
