// Helpers for the settings tests and the settings-file fuzzer: comparing and
// printing dictionaries, and files in a scratch folder.
#ifndef ZEL_TESTS_SETTINGS_DICT_TESTING_H
#define ZEL_TESTS_SETTINGS_DICT_TESTING_H

#include "dict.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Comments compare equal when both are missing or empty.
inline bool dict_same_comments(const char *a, const char *b)
{
    return strcmp(a ? a : "", b ? b : "") == 0;
}

// Exact comparison of names, values, comments and list orders.
inline bool dict_equal(const dictionary *a, const dictionary *b)
{
    const dict_type *ta = a->types, *tb = b->types;
    for (; ta && tb; ta = ta->next, tb = tb->next) {
        if (strcmp(ta->name, tb->name) != 0)
            return false;
        const dict_section *sa = ta->sections, *sb = tb->sections;
        for (; sa && sb; sa = sa->next, sb = sb->next) {
            if (strcmp(sa->name, sb->name) != 0 || !dict_same_comments(sa->comments, sb->comments))
                return false;
            const dict_param *pa = sa->params, *pb = sb->params;
            for (; pa && pb; pa = pa->next, pb = pb->next)
                if (strcmp(pa->name, pb->name) != 0 || strcmp(pa->value, pb->value) != 0 ||
                    !dict_same_comments(pa->comments, pb->comments))
                    return false;
            if (pa || pb)
                return false;
        }
        if (sa || sb)
            return false;
    }
    return !ta && !tb && dict_same_comments(a->comments, b->comments);
}

// Stores a value exactly as given; dict_set would trim its trailing white
// space, which a load can still produce through "&" lines.
inline void dict_set_exactly(dictionary *d, const char *type, const char *section, const char *key,
                             const char *value)
{
    dict_param *p = dict_param_get(dict_section_get(d, type, section), key);
    free(p->value);
    p->value = strdup(value);
}

// Text with line feeds, backslashes and unprintable bytes escaped.
inline std::string dict_escaped(const char *text)
{
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p == '\n')
            out += "\\n";
        else if (*p == '\\')
            out += "\\\\";
        else if (*p < 0x20 || *p >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        } else
            out += static_cast<char>(*p);
    }
    return out;
}

// One line per section ("[type|section]") and per parameter ("key=value");
// comments show as "(comments)" lines before what they belong to.
inline std::string dict_dump(const dictionary *d)
{
    std::string out;
    auto comments = [&out](const char *text) {
        if (text && text[0])
            out += "(" + dict_escaped(text) + ")\n";
    };
    for (const dict_type *t = d->types; t; t = t->next)
        for (const dict_section *s = t->sections; s; s = s->next) {
            comments(s->comments);
            out += "[" + dict_escaped(t->name) + "|" + dict_escaped(s->name) + "]\n";
            for (const dict_param *p = s->params; p; p = p->next) {
                comments(p->comments);
                out += dict_escaped(p->name) + "=" + dict_escaped(p->value) + "\n";
            }
        }
    comments(d->comments);
    return out;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class scratch_folder {
public:
    // Memory-backed folders make the many synced saves of a long test cheap.
    enum where { ON_DISK, IN_MEMORY_IF_POSSIBLE };

    explicit scratch_folder(where place = ON_DISK)
    {
        std::error_code ignored;
        std::filesystem::path parent = std::filesystem::temp_directory_path();
        if (place == IN_MEMORY_IF_POSSIBLE && std::filesystem::is_directory("/dev/shm", ignored))
            parent = "/dev/shm";
        std::string pattern = (parent / "zel-settings-XXXXXX").string();
        path_ = mkdtemp(&pattern[0]) ? pattern : "";
    }
    ~scratch_folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_folder(const scratch_folder &) = delete;
    scratch_folder &operator=(const scratch_folder &) = delete;

    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

    // Names of the files in the folder, sorted, one per line.
    std::string listing() const
    {
        std::string names;
        std::vector<std::string> all;
        for (const auto &entry : std::filesystem::directory_iterator(path_))
            all.push_back(entry.path().filename().string());
        std::sort(all.begin(), all.end());
        for (const auto &name : all)
            names += name + "\n";
        return names;
    }

private:
    std::string path_;
};

// A dictionary that releases itself.
struct owned_dictionary {
    dictionary d;
    owned_dictionary() { dict_init(&d); }
    ~owned_dictionary() { dict_free(&d); }
    owned_dictionary(const owned_dictionary &) = delete;
    owned_dictionary &operator=(const owned_dictionary &) = delete;
    operator dictionary *() { return &d; }
    dictionary *operator->() { return &d; }
};

#endif
