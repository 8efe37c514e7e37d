// What the soak asks of the settings file at any moment, also right after
// the program was killed: it loads completely, keeps every key it ever held
// (the program never removes one), and no more temporary files of saves lie
// beside it than may be in flight.
#ifndef ZEL_TESTS_SOAK_SOAK_SETTINGS_FILE_H
#define ZEL_TESTS_SOAK_SOAK_SETTINGS_FILE_H

#include <set>
#include <string>

namespace soak {

class SettingsLedger {
public:
    // "" when all is well, else what is wrong. A file not written yet is
    // well while no key was ever seen.
    std::string Check(const std::string &path, int maxTemporaries);
    size_t KeyCount() const { return keys.size(); }
    // Names of the temporary files of saves beside the settings file.
    static std::set<std::string> Temporaries(const std::string &path);

private:
    std::set<std::string> keys; // "[type section] key", every one ever read
};

} // namespace soak

#endif
