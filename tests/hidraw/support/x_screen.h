// The X screen as a user sees it, for driving a program from outside its
// process: top-level windows by title, pictures of screen areas, and mouse
// clicks through the XTEST extension (Xvfb has it).
#ifndef ZEL_TESTS_HIDRAW_X_SCREEN_H
#define ZEL_TESTS_HIDRAW_X_SCREEN_H

#include <stdint.h>

#include <string>
#include <vector>

namespace zelhidraw {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The pixels of one screen area, 0x00RRGGBB each, row by row.
struct Picture {
    ScreenRect area;
    std::vector<uint32_t> pixels;
    bool operator==(const Picture &other) const { return pixels == other.pixels; }
    bool operator!=(const Picture &other) const { return !(*this == other); }
    // Writes a PPM file, for looking at a failure.
    bool Save(const std::string &path) const;
    // The part of this picture at `part` (screen coordinates inside area).
    Picture Cut(const ScreenRect &part) const;
};

class XScreen {
public:
    XScreen(); // the display in $DISPLAY; throws when there is none
    ~XScreen();
    XScreen(const XScreen &) = delete;
    XScreen &operator=(const XScreen &) = delete;

    // Whether a mapped top-level window has exactly this title.
    bool HasWindow(const std::string &title);
    Picture Grab(const ScreenRect &area);
    void Click(int x, int y);
    void ClickCentre(const ScreenRect &r) { Click(r.x + r.width / 2, r.y + r.height / 2); }

private:
    void *display_; // Display
};

} // namespace zelhidraw

#endif
