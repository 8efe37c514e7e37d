// Switch, poll, read back.
#include "switch_output.h"

// SwitchAndConfirm sends the command through SendSwitch, polls the device and lets Confirm judge
// the state read afterwards, also when the command was refused. This needs `state` to be the
// object the poll updates: a copy would still show the line as it was before.
bool SendSwitch(ZelDeviceInterface &device, int line, bool on, std::string &failure)
{
    if (device.SetOutput(line, on)) {
        failure.clear();
        return true;
    }
    failure = device.LastFailure();
    if (failure.empty())
        failure = "the controller did not take the command";
    return false;
}

Confirmation Confirm(const ControllerState &after, int line, bool wanted)
{
    if (!after.connected)
        return Confirmation::NOT_CONNECTED;
    const LineState now = after.lines[line];
    if (now == LineState::UNKNOWN)
        return Confirmation::NOT_CONFIRMABLE;
    // Wanted off and read OFF gives false == false, so CONFIRMED. UNKNOWN is sorted out above, or
    // it would pass for off here.
    return (now == LineState::ON) == wanted ? Confirmation::CONFIRMED : Confirmation::DIFFERENT;
}

SwitchReport SwitchAndConfirm(ZelDeviceInterface &device, const ControllerState &state, int line,
                              bool on)
{
    SwitchReport report;
    report.sent = SendSwitch(device, line, on, report.failure);
    // What the controller reports now is the answer, whether the command
    // took or not.
    device.Poll();
    report.confirmation = Confirm(state, line, on);
    report.now = state.connected ? state.lines[line] : LineState::UNKNOWN;
    return report;
}
