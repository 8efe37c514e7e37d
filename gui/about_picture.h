// The About box picture, a PNG built into the program from
// gui/about/about_picture.png.
#ifndef ZEL_GUI_ABOUT_PICTURE_H
#define ZEL_GUI_ABOUT_PICTURE_H

#include <cstddef>

extern const unsigned char kAboutPicture[];
extern const std::size_t kAboutPictureSize;

#endif
