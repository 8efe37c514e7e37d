// The bridge's log: one line per event on stderr, where systemd's journal
// picks it up. Tests replace the sink to see what was logged.
#ifndef ZEL_MQTT_BRIDGE_LOG_H
#define ZEL_MQTT_BRIDGE_LOG_H

#include <functional>
#include <string>

enum class LogLevel { Info, Warning, Error };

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

#endif
