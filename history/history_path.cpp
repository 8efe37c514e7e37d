// The history file's default places.
#include "history_path.h"

#include <stdlib.h>

// Builds the default file path from environment variables, using a folder only when it is
// absolute; nothing is created here.
std::string UserHistoryPath(const std::string &program)
{
    const char *state = getenv("XDG_STATE_HOME");
    std::string folder;
    if (state && state[0] == '/') {
        folder = state;
    } else {
        const char *home = getenv("HOME");
        if (!home || home[0] != '/')
            return "";
        folder = std::string(home) + "/.local/state";
    }
    return folder + "/" + program + "/history.sqlite";
}

std::string ServiceHistoryPath(const std::string &program)
{
    // systemd gives a colon-separated list; ours names one folder.
    const char *state = getenv("STATE_DIRECTORY");
    if (state && state[0] == '/') {
        const std::string folders = state;
        // Without a colon, find gives npos and the whole text is kept; "/a:/b" gives
        // "/a/history.sqlite".
        return folders.substr(0, folders.find(':')) + "/history.sqlite";
    }
    return UserHistoryPath(program);
}
