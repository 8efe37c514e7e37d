// Choosing, opening and polling the controller a subcommand works on.
#include "controller_session.h"

#include "command_error.h"
#include "interruption.h"
#include "output_format.h"
#include "zelctl.h"

namespace {

CommandError NotADevice(const std::string &argument)
{
    return CommandError(ZELCTL_USAGE, "'" + argument +
                                          "' is neither a device id (hex, as `zelctl list` "
                                          "shows it) nor a connection path");
}

} // namespace

void CheckDeviceArgument(const std::string &argument)
{
    int32_t id;
    if (!ParseDeviceId(argument, &id) && argument.find('/') == std::string::npos)
        throw NotADevice(argument);
}

ControllerSession::ControllerSession(const std::string &argument)
    : index(0), views(nullptr, nullptr), view(nullptr)
{
    StopIfInterrupted("looking for the controller");
    UnopenableList unopenable;
    found = FindControllers(&unopenable);
    const ControllerChoice choice = ChooseController(found, argument);
    switch (choice.outcome) {
    case ControllerChoice::NOT_A_DEVICE:
        throw NotADevice(argument);
    case ControllerChoice::NONE:
        // Found, but it could not be opened: say why rather than "not connected".
        for (const UnopenableController &c : unopenable)
            if (c.path == argument || (choice.id != -1 && c.id == choice.id))
                throw CommandError(ZELCTL_NOT_CONNECTED, Printable(c.Message()));
        throw CommandError(ZELCTL_NOT_CONNECTED, argument + ": not connected");
    case ControllerChoice::SEVERAL: {
        std::string paths;
        for (size_t i : choice.matches)
            paths += (paths.empty() ? "" : ", ") + found[i].path;
        throw CommandError(ZELCTL_USAGE, HexId(choice.id) + ": " +
                                             std::to_string(choice.matches.size()) +
                                             " controllers report this id (" + paths +
                                             "); name one by its connection path");
    }
    case ControllerChoice::ONE:
        break;
    }
    index = choice.index;
    const FoundController &c = found[index];
    if (!c.usable)
        throw CommandError(ZELCTL_DEVICE_FAILED,
                           Label() + ": this product is listed but never opened for use");
    if (!c.Ready()) {
        const char *reason = c.handle ? zel_error_text(c.handle.get()) : nullptr;
        throw CommandError(ZELCTL_DEVICE_FAILED,
                           Label() + ": the info report could not be read" +
                               (reason ? std::string(" (") + reason + ")" : std::string()));
    }
    // Default line names follow the modules plugged in, as in the window.
    ZelDevice::NoteSeenModules(c.id, c.hwConfig);
    // The hardware configuration from discovery's info read: no further transfer.
    device.reset(new ZelDevice(c.id, found[index].handle.release(), c.hwConfig));
    device->SetOrigin(c.path, c.serial, c.manufacturer);
    view = new StateView(&views, c.id, nullptr);
    view->Attach(device.get());
}

void ControllerSession::Poll()
{
    StopIfInterrupted("reading the state");
    device->Poll();
    if (!device->IsConnected())
        throw CommandError(ZELCTL_DEVICE_FAILED,
                           Label() + ": reading the state failed; the controller is gone");
}

std::string ControllerSession::Label() const
{
    return HexId(Found().id) + " (" + Found().path + ")";
}
