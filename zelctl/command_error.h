// How a subcommand gives up: an exit status and the message for stderr.
#ifndef ZEL_ZELCTL_COMMAND_ERROR_H
#define ZEL_ZELCTL_COMMAND_ERROR_H

#include <stdexcept>
#include <string>

class CommandError : public std::runtime_error {
public:
    CommandError(int status, const std::string &message)
        : std::runtime_error(message), status(status)
    {
    }
    const int status;
};

#endif
