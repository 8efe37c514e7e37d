// Reading a settings file that may be in the middle of a write; see
// settings_settle.h.
#include "settings_settle.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <algorithm>
#include <thread>

namespace {

const std::chrono::seconds kHeldWriterWindow{10};

bool SameState(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// How long ago the file was last written, by the system's clock. A time in
// the future (the clock was set back) counts as long ago: waiting for it
// would never end.
std::chrono::milliseconds SinceLastWrite(const struct stat &info)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const long long ms = (static_cast<long long>(now.tv_sec) - info.st_mtim.tv_sec) * 1000 +
                         (now.tv_nsec - info.st_mtim.tv_nsec) / 1000000;
    if (ms < -1000)
        return std::chrono::hours(1);
    return std::chrono::milliseconds(ms < 0 ? 0 : ms);
}

// Whether the descriptor's flags in /proc/PID/fdinfo/FD open it for writing.
bool OpenForWriting(const std::string &fdinfo)
{
    FILE *info = fopen(fdinfo.c_str(), "re");
    if (!info)
        return false;
    char line[128];
    unsigned long flags = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, info))
        found = sscanf(line, "flags: %lo", &flags) == 1;
    fclose(info);
    return found && (flags & O_ACCMODE) != O_RDONLY;
}

} // namespace

bool SettingsFileHeldForWriting(const struct stat &file)
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return false;
    bool held = false;
    while (const dirent *process = readdir(proc)) {
        if (held)
            break;
        if (process->d_name[0] < '0' || process->d_name[0] > '9')
            continue;
        const std::string base = std::string("/proc/") + process->d_name;
        DIR *fds = opendir((base + "/fd").c_str());
        if (!fds)
            continue; // gone, or another user's
        while (const dirent *fd = readdir(fds)) {
            if (fd->d_name[0] < '0' || fd->d_name[0] > '9')
                continue;
            struct stat open;
            if (stat((base + "/fd/" + fd->d_name).c_str(), &open) != 0 ||
                open.st_dev != file.st_dev || open.st_ino != file.st_ino)
                continue;
            if (OpenForWriting(base + "/fdinfo/" + fd->d_name)) {
                held = true;
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return held;
}

bool SettingsTextLooksCut(const std::string &text, const std::string &previous)
{
    return text.size() < previous.size() || (!text.empty() && text.back() != '\n');
}

SettingsFileRead ReadSettingsFile(const std::string &path, std::chrono::milliseconds settleTime,
                                  const SettingsTextCheck &look)
{
    SettingsFileRead result;
    // Without O_NONBLOCK the open of a pipe would wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.status = errno == ENOENT ? SettingsFileRead::MISSING : SettingsFileRead::FAILED;
        result.error = errno;
        return result;
    }
    struct stat before, after;
    if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        result.status = SettingsFileRead::FAILED;
        result.error = S_ISDIR(before.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return result;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.status = SettingsFileRead::FAILED;
            result.error = errno;
            close(fd);
            return result;
        }
        if (n == 0)
            break;
        result.text.append(buffer, static_cast<size_t>(n));
    }
    const bool stoodStill = fstat(fd, &after) == 0 && SameState(before, after);
    close(fd);
    result.status = SettingsFileRead::READ;
    const std::chrono::milliseconds since = SinceLastWrite(after);
    const SettingsTextLook seen = look(result.text);
    const bool cut = seen == SettingsTextLook::CUT;
    // A writer that still holds the file open may not be done, whatever the
    // text looks like and however long it paused. Asked only of a new text
    // that looks cut or was written lately: the look through /proc takes
    // some milliseconds, and a writer that left the file alone that long
    // holding it open is no editor.
    if (seen != SettingsTextLook::KNOWN && settleTime.count() > 0 &&
        (cut || since < kHeldWriterWindow) && SettingsFileHeldForWriting(after)) {
        result.status = SettingsFileRead::BEING_WRITTEN;
        result.wait = std::chrono::milliseconds(50);
        return result;
    }
    if (stoodStill && (!cut || since >= settleTime))
        return result;
    result.status = SettingsFileRead::BEING_WRITTEN;
    result.wait = stoodStill ? settleTime - since : std::chrono::milliseconds(1);
    return result;
}

SettingsFileRead ReadSettledSettingsFile(const std::string &path,
                                         std::chrono::milliseconds settleTime,
                                         std::chrono::milliseconds limit,
                                         const SettingsTextCheck &look)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        SettingsFileRead read = ReadSettingsFile(path, settleTime, look);
        const auto now = std::chrono::steady_clock::now();
        if (read.status != SettingsFileRead::BEING_WRITTEN || now >= give_up)
            return read;
        // The writer may finish long before the file would count as settled.
        const std::chrono::steady_clock::duration step =
            std::min<std::chrono::milliseconds>(read.wait, std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::min(step, give_up - now));
    }
}
