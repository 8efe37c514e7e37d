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

// Where this program stands when a node was not its to open: whether the
// udev rule that gives the controllers to the user at the seat is
// installed, whether this program runs in a seat's session (not from ssh,
// cron or a service), and whether the controllers' group from zel-mqtt's
// rule exists, to which other users can be added.
struct AccessSituation {
    bool ruleInstalled = false;
    bool atSeat = false;
    bool groupExists = false;
    // This computer and this process.
    static AccessSituation Here();
};
// What to do about a node that may not be opened, for that situation.
std::string AccessHint(const AccessSituation &situation);

// Takes discovery's list (freeing it) in bus order.
UnopenableList TakeUnopenable(zel_unopenable *list);

#endif
