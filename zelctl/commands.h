// The subcommands, each called with its parsed options once the command line
// is known to be well formed. Each returns the exit status or throws
// CommandError.
#ifndef ZEL_ZELCTL_COMMANDS_H
#define ZEL_ZELCTL_COMMANDS_H

#include <string>
#include <vector>

#include "zelctl.h"

int ListCommand(bool json, ZelctlIo &io);
int ShowCommand(const std::string &device, bool json, ZelctlIo &io);
int SetCommand(const std::string &device, const std::vector<std::string> &assignments, bool json,
               ZelctlIo &io);
int WatchCommand(const std::vector<std::string> &devices, int intervalMs, bool json, ZelctlIo &io);

// A field named twice with different values, in one option or in several,
// is refused: neither value is guessed to be the one meant.
struct ConfigOptions {
    std::vector<std::string> user;      // "flag=on|off" and "delay=N", comma-separated
    std::vector<std::string> registers; // "N:flag=on|off,on-action=HEX,off-action=HEX"
    std::vector<std::string> hardware;  // "slot0=KIND,slot1=KIND,tact-length=N"
    bool yesIKnow = false;
    bool newIdGiven = false; // --set-id was given, even with an empty text
    std::string newId;       // hex
    bool saveEeprom = false;
    bool restoreEeprom = false;
    bool factoryDefaults = false;
};
int ConfigCommand(const std::string &device, const ConfigOptions &options, bool json, ZelctlIo &io);

#endif
