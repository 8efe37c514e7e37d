// The temporary files of saves, "<target>.new-<pid>-<n>" beside the settings
// file, and the removal of those that saves killed before their rename left
// behind.
//
// A temporary file is removed only when nothing can still rename it: the
// process named in it is gone (or is this one), and no save holds the file
// locked. A save locks its file from creation until after its rename, so a
// live save in another PID namespace, or another thread of this process,
// keeps its file. A process that is alive under that pid keeps the file
// even when it is not the saver (a reused pid): it goes at a later save.
#include "dict_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

// Taken around creating and locking a temporary file and around the
// clean-up, so that the clean-up never meets one of this process's files
// in the moment between its creation and its lock.
std::mutex &temporaries_mutex()
{
    static std::mutex mutex;
    return mutex;
}

const char kTemporaryMark[] = ".new-";

// Reads "<digits>-<digits>" exactly, keeping the first number (the pid).
bool parse_temporary_suffix(const char *suffix, long *pid)
{
    char *end = nullptr;
    if (*suffix < '0' || *suffix > '9')
        return false;
    errno = 0;
    long value = strtol(suffix, &end, 10);
    if (errno != 0 || *end != '-' || end[1] < '0' || end[1] > '9')
        return false;
    for (const char *p = end + 1; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    *pid = value;
    return true;
}

bool process_alive(long pid)
{
    if (pid <= 0 || static_cast<long>(static_cast<pid_t>(pid)) != pid)
        return false; // no process can have that number
    // EPERM: the process exists but belongs to someone else.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Removes the temporary file `name` in the folder `dir` unless a save may
// still own it.
void remove_if_stale(int dir, const char *name, long pid)
{
    const bool ours = pid == static_cast<long>(getpid());
    if (!ours && process_alive(pid))
        return;
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info;
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    bool locked_by_a_save = false;
    bool lock_known = true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        locked_by_a_save = errno == EWOULDBLOCK;
        lock_known = locked_by_a_save;
    }
    // Without locks on this file system the pid alone tells; our own pid
    // then cannot tell an earlier process from a save in another thread.
    if (regular && !locked_by_a_save && (lock_known || !ours))
        unlinkat(dir, name, 0);
    close(fd); // lets go of the lock after the name is gone
}

} // namespace

int dict_temporary_create(const std::string &target, std::string *name, int *lock)
{
    std::lock_guard<std::mutex> guard(temporaries_mutex());
    *lock = -1;
    for (int n = 0; n < 100; ++n) {
        *name = target + kTemporaryMark + std::to_string(getpid()) + "-" + std::to_string(n);
        int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0)
            *lock = fcntl(fd, F_DUPFD_CLOEXEC, 0); // holds the lock after the writer is closed
        return fd;
    }
    return -1;
}

void dict_temporary_release(int lock)
{
    if (lock >= 0)
        close(lock);
}

void dict_remove_stale_temporaries(const std::string &target)
{
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : target.substr(0, slash);
    std::string prefix =
        (slash == std::string::npos ? target : target.substr(slash + 1)) + kTemporaryMark;

    std::lock_guard<std::mutex> guard(temporaries_mutex());
    DIR *listing = opendir(folder.c_str());
    if (!listing)
        return;
    const int dir = dirfd(listing);
    while (const dirent *entry = readdir(listing)) {
        long pid = 0;
        if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
            parse_temporary_suffix(entry->d_name + prefix.size(), &pid))
            remove_if_stale(dir, entry->d_name, pid);
    }
    closedir(listing);
}
