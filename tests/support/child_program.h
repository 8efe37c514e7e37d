// A built program run as a child process by a test: its standard streams
// from and into files, its exit status, its end.
#ifndef ZEL_TESTS_CHILD_PROGRAM_H
#define ZEL_TESTS_CHILD_PROGRAM_H

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Starts `program` with `args`: standard input from the file `input` ("":
// /dev/null), output and errors into the files named, made afresh ("":
// /dev/null), in the working folder `folder` ("": the test's). The child's
// pid.
inline pid_t SpawnProgram(const std::string &program, const std::vector<std::string> &args,
                          const std::string &input, const std::string &output,
                          const std::string &errors, const std::string &folder = "")
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (!folder.empty() && chdir(folder.c_str()) != 0)
        _exit(126);
    auto use = [](const std::string &path, int flags, int fd) {
        const int opened =
            path.empty() ? open("/dev/null", flags) : open(path.c_str(), flags, 0600);
        if (opened < 0 || dup2(opened, fd) < 0)
            _exit(126);
    };
    use(input, O_RDONLY, 0);
    use(output, O_WRONLY | O_CREAT | O_TRUNC, 1);
    use(errors, O_WRONLY | O_CREAT | O_TRUNC, 2);
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// Waits for the child to end: its exit status (128 + the signal that ended
// it), or -1 when it still runs after `timeout`.
inline int WaitForExit(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Ends a child that may still run and reaps it.
inline void KillProgram(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The whole text of a file; "" when there is none.
inline std::string FileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

#endif
