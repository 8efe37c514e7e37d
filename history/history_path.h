// Where a program keeps its history file when none is configured: the
// user's state folder ($XDG_STATE_HOME, or ~/.local/state), one folder per
// program, so that the demo's controllers never enter the real history.
// For a service started by systemd with StateDirectory=, $STATE_DIRECTORY
// comes first.
#ifndef ZEL_HISTORY_HISTORY_PATH_H
#define ZEL_HISTORY_HISTORY_PATH_H

#include <string>

constexpr int kDefaultHistoryDays = 365;

// "<state>/<program>/history.sqlite"; "" when no absolute folder is known.
std::string UserHistoryPath(const std::string &program);
// $STATE_DIRECTORY's first folder + "/history.sqlite" when set, else
// UserHistoryPath(program).
std::string ServiceHistoryPath(const std::string &program);

#endif
