// The log of a service (zel-mqtt, zel-web): one line per event on stderr,
// where systemd's journal picks it up, after the program's name and the
// level. Never given a password, a hash, a session or a token. Tests replace
// the sink to see what was logged.
#ifndef ZEL_HEADLESS_SERVICE_LOG_H
#define ZEL_HEADLESS_SERVICE_LOG_H

#include <functional>
#include <string>

enum class LogLevel { Info, Warning, Error };

// The name before each line; until it is set, the running program's file name.
void SetLogProgram(const std::string &name);

void Log(LogLevel level, const std::string &text);
inline void LogInfo(const std::string &text)
{
    Log(LogLevel::Info, text);
}
inline void LogWarning(const std::string &text)
{
    Log(LogLevel::Warning, text);
}
inline void LogError(const std::string &text)
{
    Log(LogLevel::Error, text);
}

// Replaces where log lines go; an empty function restores stderr.
void SetLogSink(std::function<void(LogLevel, const std::string &)> sink);

// Runs a service's main: whatever escapes it (out of memory, a thread that
// cannot start) is logged and ends the service with status 1, not an abort.
int RunService(int (*run)(int, char **), int argc, char **argv);

#endif
