// Typing into a text field as the user does: key events go through GTK's
// own key handling and input method, so the field changes, reports its
// text event and counts as modified exactly as with a keyboard.
#ifndef ZEL_TESTS_GUI_DIALOG_TYPING_H
#define ZEL_TESTS_GUI_DIALOG_TYPING_H

#include <string>

class wxTextCtrl;

namespace dlgtest {

// Types the printable ASCII characters of `keys` at the caret (replacing the
// selection, if any, with the first one).
void TypeKeys(wxTextCtrl *field, const std::string &keys);
// The Backspace key's action: deletes the selection or the character before
// the caret.
void Backspace(wxTextCtrl *field);
// Selects everything and types `text` over it; an empty text deletes all.
void Retype(wxTextCtrl *field, const std::string &text);

} // namespace dlgtest

#endif
