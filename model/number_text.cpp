#include "number_text.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// Splits the text into sign and magnitude; the magnitude must fit 32 bits.
bool ParseSignAndMagnitude(const std::string &text, int base, bool *negative, uint32_t *magnitude)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    *negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        *negative = text[i] == '-';
        ++i;
    }
    // "0x" counts as a prefix only when a hex digit follows it, as in strtoul;
    // otherwise the "0" is the number and the "x" is left over.
    if (base == 16 && i + 2 < text.size() && text[i] == '0' &&
        (text[i + 1] == 'x' || text[i + 1] == 'X') && DigitValue(text[i + 2]) < 16)
        i += 2;
    const size_t firstDigit = i;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit >= base)
            return false; // something other than a digit follows
        value = value * base + digit;
        if (value > 0xFFFFFFFFu)
            return false; // overflow
    }
    if (i == firstDigit)
        return false; // no digits at all
    *magnitude = static_cast<uint32_t>(value);
    return true;
}

} // namespace

bool ParseWholeUnsigned32(const std::string &text, int base, uint32_t *value)
{
    bool negative;
    uint32_t magnitude;
    if (!ParseSignAndMagnitude(text, base, &negative, &magnitude))
        return false;
    *value = negative ? 0u - magnitude : magnitude;
    return true;
}

bool ParseWholeSigned32(const std::string &text, int base, int32_t *value)
{
    bool negative;
    uint32_t magnitude;
    if (!ParseSignAndMagnitude(text, base, &negative, &magnitude))
        return false;
    if (magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu))
        return false; // out of range, as strtol's ERANGE
    *value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    return true;
}

bool ParseActionWord(const std::string &text, int *value)
{
    bool negative;
    uint32_t magnitude;
    if (!ParseSignAndMagnitude(text, 16, &negative, &magnitude))
        return false;
    if (magnitude > 0xFFFF || (negative && magnitude != 0))
        return false;
    *value = static_cast<int>(magnitude);
    return true;
}
