// Log lines on stderr, prefixed with the program and their level.
#include "web_log.h"

#include <stdio.h>

#include <mutex>

namespace {

// Held for the whole write or sink call, so lines of several threads stay whole and SetWebLogSink
// cannot swap a sink in use.
std::mutex sinkLock;
std::function<void(WebLogLevel, const std::string &)> currentSink;

const char *LevelText(WebLogLevel level)
{
    switch (level) {
    case WebLogLevel::Warning:
        return "warning: ";
    case WebLogLevel::Error:
        return "error: ";
    default:
        return "";
    }
}

} // namespace

void WebLog(WebLogLevel level, const std::string &text)
{
    std::lock_guard<std::mutex> hold(sinkLock);
    if (currentSink) {
        // Runs with sinkLock held: a sink that itself calls WebLog or SetWebLogSink would lock the
        // same mutex twice.
        currentSink(level, text);
        return;
    }
    fprintf(stderr, "zel-web: %s%s\n", LevelText(level), text.c_str());
    fflush(stderr);
}

void SetWebLogSink(std::function<void(WebLogLevel, const std::string &)> sink)
{
    std::lock_guard<std::mutex> hold(sinkLock);
    currentSink = std::move(sink);
}
