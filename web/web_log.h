// zel-web's log: one line per event on stderr, where systemd's journal picks
// it up. Never given a password, a hash, a session or a CSRF token. Tests
// replace the sink to see what was logged.
#ifndef ZEL_WEB_WEB_LOG_H
#define ZEL_WEB_WEB_LOG_H

#include <functional>
#include <string>

enum class WebLogLevel { Info, Warning, Error };

void WebLog(WebLogLevel level, const std::string &text);
inline void WebLogInfo(const std::string &text)
{
    WebLog(WebLogLevel::Info, text);
}
inline void WebLogWarning(const std::string &text)
{
    WebLog(WebLogLevel::Warning, text);
}
inline void WebLogError(const std::string &text)
{
    WebLog(WebLogLevel::Error, text);
}

// Replaces where log lines go; an empty function restores stderr.
void SetWebLogSink(std::function<void(WebLogLevel, const std::string &)> sink);

#endif
