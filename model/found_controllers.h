// The controllers on the bus as one discovery found them, each with its
// connection path and the configuration read while finding it, and the one
// rule by which programs pick a controller: a connection path, or a device id
// that only one controller reports.
#ifndef ZEL_MODEL_FOUND_CONTROLLERS_H
#define ZEL_MODEL_FOUND_CONTROLLERS_H

#include <stdint.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "unopenable_controllers.h"
#include "zel.h"

struct HandleCloser {
    void operator()(zel_handle *h) const { zel_close(h); }
};
using HandlePtr = std::unique_ptr<zel_handle, HandleCloser>;

struct FoundController {
    int32_t id = -1;          // the serial number's third field; -1 when it has none
    std::string path;         // hidapi's connection path
    std::string serial;       // the serial-number string
    std::string manufacturer; // the manufacturer string
    bool usable = false;      // false for products that are listed but never opened for use
    int32_t version = 0;      // 0 when the info report could not be read
    uint32_t hwConfig = 0;
    uint32_t userConfig = 0;
    uint32_t registers[ZEL_REACTION_REGISTERS] = {};
    HandlePtr handle; // open when usable; null once taken

    // Whether the controller can be polled and configured.
    bool Ready() const { return usable && version != 0 && handle; }
};

// Every controller on the bus, in bus order (the order hidapi lists them);
// those that could not be opened go to `unopenable` when given.
std::vector<FoundController> FindControllers(UnopenableList *unopenable = nullptr);
// The same without opening the connection paths in `held`: controllers a
// program already holds cost no transfer.
std::vector<FoundController> FindControllers(const std::set<std::string> &held,
                                             UnopenableList *unopenable);

// Which found controllers a device argument names.
struct ControllerChoice {
    enum Outcome {
        ONE,         // exactly one: `index`
        NONE,        // a valid id or path that no controller has
        SEVERAL,     // an id that several controllers report: `matches`
        NOT_A_DEVICE // neither a path found nor a device id
    };
    Outcome outcome = NOT_A_DEVICE;
    size_t index = 0;
    std::vector<size_t> matches;
    int32_t id = -1; // the id read from the argument, when it is one
};

// A connection path as FindControllers gives it names that controller; any
// other text is read as a hexadecimal device id (as the window shows it).
// Text with a '/' that matches no path is an absent path (NONE).
ControllerChoice ChooseController(const std::vector<FoundController> &found,
                                  const std::string &argument);

// Reads a device id as the window writes it: hexadecimal, 32 bits.
bool ParseDeviceId(const std::string &text, int32_t *id);

#endif
