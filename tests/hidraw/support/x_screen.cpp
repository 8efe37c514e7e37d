#include "x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <unistd.h>

#include <stdexcept>

namespace zelhidraw {

namespace {

Display *D(void *display)
{
    return static_cast<Display *>(display);
}

} // namespace

bool Picture::Save(const std::string &path) const
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    fprintf(file, "P6\n%d %d\n255\n", area.width, area.height);
    for (uint32_t pixel : pixels) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                      static_cast<unsigned char>(pixel >> 8),
                                      static_cast<unsigned char>(pixel)};
        fwrite(rgb, 1, 3, file);
    }
    return fclose(file) == 0;
}

Picture Picture::Cut(const ScreenRect &part) const
{
    Picture cut;
    cut.area = part;
    for (int y = part.y; y < part.y + part.height; ++y)
        for (int x = part.x; x < part.x + part.width; ++x) {
            const int px = x - area.x, py = y - area.y;
            const bool inside = px >= 0 && py >= 0 && px < area.width && py < area.height;
            cut.pixels.push_back(inside ? pixels[static_cast<size_t>(py) * area.width + px]
                                        : 0xFF000000u);
        }
    return cut;
}

XScreen::XScreen() : display_(XOpenDisplay(nullptr))
{
    if (!display_)
        throw std::runtime_error("no X display");
    int event, error, major, minor;
    if (!XTestQueryExtension(D(display_), &event, &error, &major, &minor))
        throw std::runtime_error("the X server has no XTEST extension");
}

XScreen::~XScreen()
{
    XCloseDisplay(D(display_));
}

bool XScreen::HasWindow(const std::string &title)
{
    Display *display = D(display_);
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        char *name = nullptr;
        if (XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable && XFetchName(display, children[i], &name) && name)
            found = title == name;
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return found;
}

Picture XScreen::Grab(const ScreenRect &area)
{
    Display *display = D(display_);
    Picture picture;
    picture.area = area;
    XImage *image = XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                              static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                              AllPlanes, ZPixmap);
    if (!image)
        return picture;
    picture.pixels.reserve(static_cast<size_t>(area.width) * area.height);
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x)
            picture.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
    XDestroyImage(image);
    return picture;
}

void XScreen::Click(int x, int y)
{
    Display *display = D(display_);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    usleep(100 * 1000); // the toolkit sees the pointer enter before the press
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    usleep(50 * 1000);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

} // namespace zelhidraw
