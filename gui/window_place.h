// Where the main frame was left, kept from one run to the next in a small
// file of the program's own state, apart from the settings file: the
// settings file is the user's (shared with zelctl and zel-mqtt, written only
// when the user changes a setting), a window's place is not worth a write
// of it. A place read back is moved onto a display that exists now.
#ifndef ZEL_GUI_WINDOW_PLACE_H
#define ZEL_GUI_WINDOW_PLACE_H

#include <wx/gdicmn.h>

#include <optional>
#include <string>
#include <vector>

struct WindowPlace {
    wxRect rect; // the frame's outer position and size, when not maximized
    bool maximized = false;
};

// The smallest frame a remembered size gives; the buttons' row needs it.
constexpr int kWindowPlaceMinWidth = 300;
constexpr int kWindowPlaceMinHeight = 150;

// "$XDG_STATE_HOME/<program>/window", or "$HOME/.local/state/<program>/window"
// when XDG_STATE_HOME is unset or not absolute; empty without either.
std::string WindowPlacePath(const std::string &program);

// The place in `path`; nothing when the file is missing or does not hold a
// whole place.
std::optional<WindowPlace> LoadWindowPlace(const std::string &path);
// Writes the place to `path` through a temporary file and a rename, making
// the folders it needs. False when it could not.
bool SaveWindowPlace(const std::string &path, const WindowPlace &place);

// `rect` moved and, if need be, shrunk to lie on one of `displays` (their
// usable areas): the one it overlaps most, or the nearest when it overlaps
// none. No smaller than the minimum size unless the display is. Unchanged
// without displays.
wxRect PlaceOnDisplays(const wxRect &rect, const std::vector<wxRect> &displays);

#endif
