// The text forms of poll values.
#include "poll_values.h"

void FormatRomCode(const unsigned char rom[8], char text[17])
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        text[2 * i] = hex[rom[7 - i] >> 4];
        text[2 * i + 1] = hex[rom[7 - i] & 15];
    }
    text[16] = '\0';
}
