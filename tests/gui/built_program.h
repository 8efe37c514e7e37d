// Runs a built program (zel-monitor, zel-monitor-demo) as a separate process
// with chosen arguments, working folder and environment, and collects what it
// printed and how it ended.
#ifndef ZEL_TESTS_GUI_BUILT_PROGRAM_H
#define ZEL_TESTS_GUI_BUILT_PROGRAM_H

#include <string>
#include <utility>
#include <vector>

namespace builtprog {

struct Outcome {
    int exitStatus = -1; // -1 when it did not exit normally (signal, time-out)
    std::string out;
    std::string err;
};

struct Run {
    std::string program; // path of the binary
    std::vector<std::string> args;
    std::string folder;                                   // working folder; empty: the test's own
    std::vector<std::string> unset;                       // environment variables removed
    std::vector<std::pair<std::string, std::string>> set; // and set
    int timeoutSeconds = 30;                              // then the program is killed
};

Outcome Start(const Run &run);

} // namespace builtprog

#endif
