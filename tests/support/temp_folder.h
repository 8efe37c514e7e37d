// A fresh folder under the system's temporary folder ($TMPDIR or /tmp) that
// is removed with everything in it when the object goes, so that tests leave
// nothing behind. Only the process that made it removes it: a child that
// ends through exit() (a death test, a forked scenario) leaves it to its
// parent.
#ifndef ZEL_TESTS_SUPPORT_TEMP_FOLDER_H
#define ZEL_TESTS_SUPPORT_TEMP_FOLDER_H

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

class TempFolder {
public:
    explicit TempFolder(const std::string &prefix = "zel-test") : owner(getpid())
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        folder = mkdtemp(&pattern[0]) ? pattern : "";
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!folder.empty() && getpid() == owner)
            std::filesystem::remove_all(folder, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &Path() const { return folder; }
    std::string operator/(const std::string &name) const { return folder + "/" + name; }

private:
    std::string folder;
    pid_t owner;
};

#endif
