// Controllers that discovery saw but could not open, and the one text every
// program tells the user about each: which node, why, and what to do.
#ifndef ZEL_MODEL_UNOPENABLE_CONTROLLERS_H
#define ZEL_MODEL_UNOPENABLE_CONTROLLERS_H

#include <stdint.h>

#include <string>
#include <vector>

struct zel_unopenable;

struct UnopenableController {
    int32_t id = -1;           // the serial number's third field; -1 when it has none
    std::string path;          // the node, e.g. "/dev/hidraw3"
    std::string serial;        // the serial-number string
    std::string reason;        // why opening failed, e.g. "Permission denied"
    bool accessDenied = false; // the user may not open the node
    // What the user can do about it.
    std::string Hint() const;
    // "Controller 00a1 on /dev/hidraw3 cannot be opened: Permission denied. <hint>"
    std::string Message() const { return Message(Hint()); }
    // The same with a program's own hint.
    std::string Message(const std::string &hint) const;

    bool operator==(const UnopenableController &other) const
    {
        return path == other.path && id == other.id && reason == other.reason &&
               accessDenied == other.accessDenied;
    }
};

using UnopenableList = std::vector<UnopenableController>;

// Takes discovery's list (freeing it) in bus order.
UnopenableList TakeUnopenable(zel_unopenable *list);

#endif
