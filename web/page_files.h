// The page's files (HTML, CSS, JavaScript, icon), built into the program
// from web/page/ so that it serves them without a folder of its own.
#ifndef ZEL_WEB_PAGE_FILES_H
#define ZEL_WEB_PAGE_FILES_H

#include <stddef.h>

struct PageFile {
    const char *name; // "app.js"
    const char *contentType;
    const unsigned char *data;
    size_t size;
};

// The file of that name, or null.
const PageFile *FindPageFile(const char *name);

#endif
