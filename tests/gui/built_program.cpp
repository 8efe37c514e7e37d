/*
 * Runs a program as a child process under a time limit and returns how it ended with what it wrote
 * to stdout and stderr. Start builds the argument and environment arrays, then forks; the child
 * points its output at two pipes and calls execve, while the parent polls for its end and then
 * drains the pipes.
 */
#include "built_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char **environ;

namespace builtprog {

namespace {

// Reads to end of file, which comes once no process holds the write end of the pipe. A read error
// also ends the loop and gives what was gathered so far.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// The environment as `run` wants it, made before fork so that the child
// only calls what is safe between fork and exec.
std::vector<std::string> Environment(const Run &run)
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool drop = false;
        for (const std::string &gone : run.unset)
            drop = drop || name == gone;
        // Inherited entries for these names are dropped and the new values appended below, so the
        // child does not get two entries for one name.
        for (const auto &changed : run.set)
            drop = drop || name == changed.first;
        if (!drop)
            entries.push_back(text);
    }
    for (const auto &[name, value] : run.set)
        entries.push_back(name + "=" + value);
    return entries;
}

// The pointers refer into texts, which must stay alive and unchanged until execve; the closing
// null marks the end of the array.
std::vector<char *> Pointers(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

Outcome Start(const Run &run)
{
    Outcome outcome;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the executed program; the copies made by
    // dup2 lack the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return outcome;
    std::vector<std::string> environment = Environment(run);
    std::vector<std::string> arguments{run.program};
    arguments.insert(arguments.end(), run.args.begin(), run.args.end());
    std::vector<char *> envp = Pointers(environment);
    std::vector<char *> argv = Pointers(arguments);
    const pid_t child = fork();
    if (child == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        if (!run.folder.empty() && chdir(run.folder.c_str()) != 0)
            _exit(126);
        execve(run.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, ReadAll would never reach end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (child < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return outcome;
    }
    // The program's output is small; the pipes hold it until it has ended.
    int status = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(run.timeoutSeconds);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status))
        outcome.exitStatus = WEXITSTATUS(status);
    outcome.out = ReadAll(outPipe[0]);
    outcome.err = ReadAll(errPipe[0]);
    close(outPipe[0]);
    close(errPipe[0]);
    return outcome;
}

} // namespace builtprog
