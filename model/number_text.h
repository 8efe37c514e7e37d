// Number entry of the dialogs and the command line: a whole text must be
// one number as strtoul/strtol read it (leading blanks, a sign, a 0x prefix in base 16),
// with nothing after it; empty text and values beyond 32 bits fail.
#ifndef ZEL_MODEL_NUMBER_TEXT_H
#define ZEL_MODEL_NUMBER_TEXT_H

#include <stdint.h>

#include <string>

// strtoul on a 32-bit unsigned long: a minus sign gives the two's complement.
bool ParseWholeUnsigned32(const std::string &text, int base, uint32_t *value);

// strtol: the value must fit a signed 32-bit number (a device id).
bool ParseWholeSigned32(const std::string &text, int base, int32_t *value);

// strtol in base 16, accepted only for values 0 to 0xFFFF (an event action).
bool ParseActionWord(const std::string &text, int *value);

#endif
