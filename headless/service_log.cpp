// Log lines on stderr, after the program's name and their level; the sink
// is swappable.
#include "service_log.h"

#include <errno.h>
#include <stdio.h>

#include <exception>
#include <mutex>

namespace {

// One lock guards both the sink and the program name, so a change to either waits until the line
// being logged is out.
std::mutex sinkLock;
std::function<void(LogLevel, const std::string &)> currentSink;
std::string program = program_invocation_short_name;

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

void SetLogProgram(const std::string &name)
{
    std::lock_guard<std::mutex> hold(sinkLock);
    program = name;
}

void Log(LogLevel level, const std::string &text)
{
    std::lock_guard<std::mutex> hold(sinkLock);
    if (currentSink) {
        // The sink gets the bare text, without program name or level. It runs with the lock held,
        // so a sink that itself calls Log would block on it.
        currentSink(level, text);
        return;
    }
    // With the program name zel-web, a warning "x" prints "zel-web: warning: x", and an info line
    // just "zel-web: x".
    fprintf(stderr, "%s: %s%s\n", program.c_str(), LevelText(level), text.c_str());
    fflush(stderr);
}

void SetLogSink(std::function<void(LogLevel, const std::string &)> sink)
{
    std::lock_guard<std::mutex> hold(sinkLock);
    currentSink = std::move(sink);
}

int RunService(int (*run)(int, char **), int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        LogError(std::string("stopped: ") + e.what());
    } catch (...) {
        LogError("stopped: unknown error");
    }
    return 1;
}
