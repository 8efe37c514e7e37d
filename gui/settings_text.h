// Texts from the settings file as the windows show them.
#ifndef ZEL_GUI_SETTINGS_TEXT_H
#define ZEL_GUI_SETTINGS_TEXT_H

#include <wx/string.h>

#include "settings_utf8.h"

// Settings texts are bytes; most files are UTF-8, anything else is shown
// byte for byte as Latin-1 rather than vanishing: the one rule every
// program uses.
inline wxString FromSettingsText(const char *text)
{
    return wxString::FromUTF8(SettingsTextToUtf8(text ? text : ""));
}

#endif
