// One controller named on the command line, opened for a subcommand: its
// discovery record, a device on its handle, and a view that keeps its state.
// Every way an argument can fail to name one ready controller ends the
// command with the matching exit status; nothing is sent before that.
#ifndef ZEL_ZELCTL_CONTROLLER_SESSION_H
#define ZEL_ZELCTL_CONTROLLER_SESSION_H

#include <memory>
#include <string>
#include <vector>

#include "found_controllers.h"
#include "state_view.h"
#include "zel_device.h"

class ControllerSession {
public:
    explicit ControllerSession(const std::string &argument);

    // Reads the state (two reports); a lost controller ends the command.
    void Poll();

    const FoundController &Found() const { return found[index]; }
    int32_t Id() const { return Found().id; }
    ZelDevice &Device() { return *device; }
    const ControllerState &State() const { return view->State(); }
    // "1e61 (path)", for messages.
    std::string Label() const;

private:
    std::vector<FoundController> found;
    size_t index;
    StateViews views; // before the device: the device goes first
    std::unique_ptr<ZelDevice> device;
    StateView *view; // owned by `views`
};

// Throws the usage error for a device argument that is neither an id nor a path.
void CheckDeviceArgument(const std::string &argument);

#endif
