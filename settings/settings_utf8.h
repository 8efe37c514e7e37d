// Texts from the settings file (device, line and sensor names) as every
// program shows them. The file holds bytes: most files are UTF-8, older ones
// were written in Latin-1, and a name must never turn into U+FFFD.
#ifndef ZEL_SETTINGS_SETTINGS_UTF8_H
#define ZEL_SETTINGS_SETTINGS_UTF8_H

#include <string>

// The text as UTF-8: unchanged when it is valid UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), else every byte read as Latin-1.
std::string SettingsTextToUtf8(const std::string &text);

// Whether `text` is valid UTF-8 by the rules above.
bool IsValidUtf8(const std::string &text);

#endif
