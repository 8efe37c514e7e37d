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

// The names of the boiler-room controller (1e61) and a controller the
// settings hide from every program (7775), as the bridge and web tests
// expect them.
constexpr char kBoilerRoomSettings[] = "[Device 1e61]\n"
                                       "Name = Boiler room\n"
                                       "Line:0 = Pump\n"
                                       "Line:4 = Door contact\n"
                                       "Line:8 = Siren\n"
                                       "Sensor:0000000000001028 = Boiler flow\n"
                                       "\n[Device 7775]\nShow = Ignore\n";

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
