// Log lines on stderr, prefixed with their level; the sink is swappable.
#include "bridge_log.h"

#include <stdio.h>

#include <mutex>

namespace {

std::mutex sinkLock;
std::function<void(LogLevel, const std::string &)> currentSink;

const char *LevelText(LogLevel level)
{
    switch (level) {
    case LogLevel::Warning:
        return "warning: ";
    case LogLevel::Error:
        return "error: ";
    default:
        return "";
    }
}

} // namespace

void Log(LogLevel level, const std::string &text)
{
    std::lock_guard<std::mutex> hold(sinkLock);
    if (currentSink) {
        currentSink(level, text);
        return;
    }
    fprintf(stderr, "zel-mqtt: %s%s\n", LevelText(level), text.c_str());
    fflush(stderr);
}

void SetLogSink(std::function<void(LogLevel, const std::string &)> sink)
{
    std::lock_guard<std::mutex> hold(sinkLock);
    currentSink = std::move(sink);
}
