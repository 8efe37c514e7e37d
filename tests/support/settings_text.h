// Loads a settings text as the programs load their settings file: written
// to a temporary file, loaded, and the file removed again.
#ifndef ZEL_TESTS_SETTINGS_TEXT_H
#define ZEL_TESTS_SETTINGS_TEXT_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "device_settings.h"

// False when the temporary file could not be made or the load failed.
inline bool LoadSettingsText(const std::string &text)
{
    char path[] = "/tmp/zel_test_settings_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    close(fd);
    std::ofstream(path) << text;
    const bool loaded = settings_load(path);
    remove(path);
    return loaded;
}

#endif
