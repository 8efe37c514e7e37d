// The temporary files of saves: a save removes those that earlier, killed
// saves of the same file left behind, and never one that a live save may
// still rename.
#include "dict.h"
#include "dict_testing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

// A process that is gone: its pid names no process any more.
pid_t gone_pid()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A process that lives until the object goes.
struct live_process {
    pid_t pid;
    live_process() : pid(fork())
    {
        if (pid == 0) {
            pause();
            _exit(0);
        }
    }
    ~live_process()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

std::string temporary_of(const std::string &path, long pid, int n = 0)
{
    return path + ".new-" + std::to_string(pid) + "-" + std::to_string(n);
}

bool save_one(const std::string &path)
{
    owned_dictionary d;
    dict_set(d, "Device", "1e61", "Name", "Boiler");
    return dict_save(d, path.c_str());
}

TEST(SaveTemporaries, OnlyThoseOfGoneSavesOfTheSameFileAreRemoved)
{
    scratch_folder folder;
    const std::string path = folder / "settings.rc";
    const pid_t gone = gone_pid();
    live_process alive;
    const std::string name = "settings.rc";
    struct leftover {
        std::string file;
        bool removed;
    } cases[] = {
        {temporary_of(name, gone), true},
        {temporary_of(name, gone, 17), true},
        {temporary_of(name, getpid(), 3), true}, // an earlier process with our pid
        {temporary_of(name, alive.pid), false},  // may still be renamed
        {temporary_of("other.rc", gone), false},
        {name + ".new-" + std::to_string(gone), false},
        {name + ".new-x-0", false},
        {temporary_of(name, gone) + ".txt", false},
        {name + ".bak", false},
        {name + ".new-99999999999999999999-0", false},
    };
    write_file(path, "old\n");
    for (const leftover &c : cases)
        write_file(folder / c.file, "half a save");
    // Not files a save makes: left alone.
    std::filesystem::create_directory(folder / temporary_of(name, gone, 5));
    ASSERT_EQ(symlink(path.c_str(), (folder / temporary_of(name, gone, 6)).c_str()), 0);

    ASSERT_TRUE(save_one(path));

    for (const leftover &c : cases)
        EXPECT_EQ(std::filesystem::exists(folder / c.file), !c.removed) << c.file;
    EXPECT_TRUE(std::filesystem::is_directory(folder / temporary_of(name, gone, 5)));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / temporary_of(name, gone, 6)));
    EXPECT_EQ(read_file(path), "[Device 1e61]\n\nName = Boiler\n\n\n");
}

// A file that a save holds locked is kept, whatever its pid says: a save in
// another PID namespace (where the pid means nothing here) or in another
// thread of this process, between its creation and its rename.
TEST(SaveTemporaries, LockedFileIsKeptWhateverItsPid)
{
    scratch_folder folder;
    const std::string path = folder / "settings.rc";
    for (long pid : {static_cast<long>(gone_pid()), static_cast<long>(getpid())}) {
        SCOPED_TRACE(pid == getpid() ? "our own pid" : "a gone pid");
        const std::string temporary = temporary_of(path, pid, 9);
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        ASSERT_TRUE(save_one(path));
        EXPECT_TRUE(std::filesystem::exists(temporary));
        close(fd); // the save ended without a rename
        ASSERT_TRUE(save_one(path));
        EXPECT_FALSE(std::filesystem::exists(temporary));
    }
    EXPECT_EQ(folder.listing(), "settings.rc\n");
}

// Saves of one file from two threads at once: none removes the other's
// temporary file, so every save goes through.
TEST(SaveTemporaries, SavesFromTwoThreadsAtOnceAllGoThrough)
{
    scratch_folder folder(scratch_folder::IN_MEMORY_IF_POSSIBLE);
    const std::string path = folder / "settings.rc";
    int failed[2] = {0, 0};
    auto saver = [&](int which) {
        for (int i = 0; i < 300; ++i)
            failed[which] += !save_one(path);
    };
    std::thread first(saver, 0), second(saver, 1);
    first.join();
    second.join();
    EXPECT_EQ(failed[0] + failed[1], 0);
    EXPECT_EQ(folder.listing(), "settings.rc\n");
}

} // namespace
