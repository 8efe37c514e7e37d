#include "soak_settings_file.h"

#include <unistd.h>

#include <filesystem>

#include "dict.h"

namespace soak {

std::set<std::string> SettingsLedger::Temporaries(const std::string &path)
{
    const std::filesystem::path file(path);
    const std::string prefix = file.filename().string() + ".new-";
    std::set<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0)
            names.insert(name);
    }
    return names;
}

std::string SettingsLedger::Check(const std::string &path, int maxTemporaries)
{
    const int temporaries = static_cast<int>(Temporaries(path).size());
    if (temporaries > maxTemporaries)
        return std::to_string(temporaries) + " temporary files of saves beside " + path;
    if (access(path.c_str(), F_OK) != 0)
        return keys.empty() ? "" : "the settings file is gone";

    dictionary d;
    dict_init(&d);
    std::string problem;
    if (!dict_load(&d, path.c_str())) {
        problem = std::string("the settings file does not load: ") +
                  (d.error_message ? d.error_message : "?") + " at line " +
                  std::to_string(d.error_line);
    } else {
        std::set<std::string> now;
        for (const dict_type *t = d.types; t; t = t->next)
            for (const dict_section *s = t->sections; s; s = s->next)
                for (const dict_param *p = s->params; p; p = p->next)
                    now.insert(std::string("[") + t->name + " " + s->name + "] " + p->name);
        for (const std::string &key : keys)
            if (!now.count(key)) {
                problem = "the settings file lost " + key;
                break;
            }
        keys.insert(now.begin(), now.end());
    }
    dict_free(&d);
    return problem;
}

} // namespace soak
