// Texts from the settings file as the windows show them.
#ifndef ZEL_GUI_SETTINGS_TEXT_H
#define ZEL_GUI_SETTINGS_TEXT_H

#include <wx/string.h>

// Settings texts are bytes; most files are UTF-8, anything else is shown
// byte for byte as Latin-1 rather than vanishing.
inline wxString FromSettingsText(const char *text) {
    wxString converted = wxString::FromUTF8(text);
    if (converted.empty() && text[0] != '\0')
        converted = wxString(text, wxConvISO8859_1);
    return converted;
}

#endif
