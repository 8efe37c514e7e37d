// Switching an output line and reading back what the controller did: the
// one way every program without a window switches (zelctl set, a message on
// MQTT, a click on the web page). The state is read back, never assumed.
#ifndef ZEL_HEADLESS_SWITCH_OUTPUT_H
#define ZEL_HEADLESS_SWITCH_OUTPUT_H

#include <string>

#include "controller_state.h"
#include "zel_interfaces.h"

// Sends the command for output `line`; false with the controller's reason
// in `failure` when it did not take it. The caller polls afterwards.
bool SendSwitch(ZelDeviceInterface &device, int line, bool on, std::string &failure);

enum class Confirmation {
    CONFIRMED,       // the controller reports the line as wanted
    NOT_CONFIRMABLE, // its firmware does not report the line's state
    DIFFERENT,       // it reports the other state
    NOT_CONNECTED    // it went away before it could be read
};

// What the state read after the command says of output `line`.
Confirmation Confirm(const ControllerState &after, int line, bool wanted);

struct SwitchReport {
    bool sent = false;
    std::string failure; // why the command was not taken
    Confirmation confirmation = Confirmation::NOT_CONNECTED;
    LineState now = LineState::UNKNOWN; // as read afterwards
};

// Sends, polls once, and reads back output `line`; `state` is the view's
// state, which the poll updates.
SwitchReport SwitchAndConfirm(ZelDeviceInterface &device, const ControllerState &state, int line,
                              bool on);

#endif
