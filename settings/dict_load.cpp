// Reading a settings file into a dictionary: the whole file at once, then
// line by line.
#include "dict.h"
#include "dict_file.h"
#include "dict_text.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

char *dict_resolved_path(const char *path)
{
    char resolved[PATH_MAX];
    if (realpath(path, resolved))
        return dict_copy(resolved);
    // A symbolic link to a file not made yet: follow it, so that a save
    // makes the file it names instead of replacing the link.
    std::string followed = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(followed.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            break;
        char target[PATH_MAX];
        ssize_t length = readlink(followed.c_str(), target, sizeof target - 1);
        if (length <= 0)
            break;
        target[length] = '\0';
        size_t slash = followed.rfind('/');
        if (target[0] == '/' || slash == std::string::npos)
            followed = target;
        else
            followed = followed.substr(0, slash + 1) + target;
    }
    return dict_copy(followed.c_str());
}

void dict_mark_unread(dictionary *d, const char *path)
{
    char *resolved = dict_resolved_path(path);
    for (dict_unread *u = d->unread; u; u = u->next)
        if (strcmp(u->path, resolved) == 0) {
            free(resolved);
            return;
        }
    dict_unread *u = static_cast<dict_unread *>(calloc(1, sizeof(dict_unread)));
    u->path = resolved;
    u->next = d->unread;
    d->unread = u;
}

namespace {

enum line_status { LINE_READ, LINE_TOO_LONG, LINE_HAS_NUL, LINE_END };

// The file's text, read a line at a time.
struct text_cursor {
    const char *at;
    const char *end;
};

// Reads one line without its line feed into buffer (DICT_LINE_MAX + 1 bytes).
// A NUL byte cannot be held by a name or a value (a save would cut the
// value there), so a line holding one is refused like any other mistake.
line_status read_line(text_cursor *text, char *buffer)
{
    if (text->at == text->end)
        return LINE_END;
    const char *feed = static_cast<const char *>(memchr(text->at, '\n', text->end - text->at));
    const char *line_end = feed ? feed : text->end;
    const size_t length = static_cast<size_t>(line_end - text->at);
    if (length > DICT_LINE_MAX)
        return LINE_TOO_LONG;
    if (memchr(text->at, '\0', length))
        return LINE_HAS_NUL;
    memcpy(buffer, text->at, length);
    buffer[length] = '\0';
    text->at = feed ? feed + 1 : text->end;
    return LINE_READ;
}

char *skip_space(char *p)
{
    while (dict_is_space(*p))
        ++p;
    return p;
}

char *skip_word(char *p)
{
    while (*p && !dict_is_space(*p) && *p != ']')
        ++p;
    return p;
}

// "[", optional white space, an optional type word, then "]" or white space,
// an optional section word and "]" (white space allowed before it).
// Whatever follows the "]" is ignored. Cuts the words out of line in place;
// section is null when the header names none.
bool parse_header(char *line, const char **type, const char **section)
{
    char *p = skip_space(line + 1);
    char *type_end = skip_word(p);
    *type = p;
    *section = nullptr;
    if (*type_end == ']') {
        *type_end = '\0';
        return true;
    }
    if (!dict_is_space(*type_end))
        return false;
    char *name = skip_space(type_end);
    char *name_end = skip_word(name);
    char *close = dict_is_space(*name_end) ? skip_space(name_end) : name_end;
    if (*close != ']')
        return false;
    *type_end = '\0';
    *name_end = '\0';
    *section = name;
    return true;
}

// The key up to the first white space, white space, "=", and the value after
// any white space. Cuts the key out of line in place.
bool parse_parameter(char *line, const char **key, const char **value)
{
    char *key_end = line;
    while (*key_end && !dict_is_space(*key_end))
        ++key_end;
    if (!*key_end)
        return false;
    char *p = skip_space(key_end);
    if (*p != '=')
        return false;
    *key_end = '\0';
    *key = line;
    *value = skip_space(p + 1);
    return true;
}

bool is_blank(const char *line)
{
    while (dict_is_space(*line))
        ++line;
    return *line == '\0';
}

bool is_comment(const char *line)
{
    while (dict_is_space(*line))
        ++line;
    return *line == ';' || *line == '#';
}

// Comment and blank lines on their way to the line that they belong to.
// A block starts at its first comment: blank lines before it are spacing.
struct comment_block {
    std::string lines;

    void add(const char *line)
    {
        if (!lines.empty() || is_comment(line))
            lines.append(line).append("\n");
    }
    void hand_to(char **comments)
    {
        if (!lines.empty())
            dict_append_text(comments, lines.data(), lines.size());
        lines.clear();
    }
};

} // namespace

namespace {

// dict_read_file; *opened tells a failed read from a failed open.
char *read_whole_file(const char *path, size_t *length, bool *opened)
{
    *opened = false;
    // Without O_NONBLOCK the open of a pipe would wait for a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = error;
        return nullptr;
    }
    *opened = true;
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return nullptr;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    *length = text.size();
    return dict_copy(text.data(), text.size());
}

} // namespace

char *dict_read_file(const char *path, size_t *length)
{
    bool opened;
    return read_whole_file(path, length, &opened);
}

bool dict_load(dictionary *d, const char *path)
{
    d->error_line = -1;
    d->error_message = nullptr;
    d->error_number = 0;

    size_t length = 0;
    bool opened;
    char *text = read_whole_file(path, &length, &opened);
    if (!text) {
        const int error = errno;
        // A file that exists but cannot be read must not be replaced by a
        // save as if it were empty; a folder or a pipe is never replaced.
        struct stat info;
        const bool exists = error != ENOENT && stat(path, &info) == 0;
        if (exists && S_ISREG(info.st_mode))
            dict_mark_unread(d, path);
        d->error_message = exists && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)
                               ? DICT_ERR_NOT_REGULAR
                           : opened ? DICT_ERR_READ
                                    : DICT_ERR_OPEN;
        d->error_number = d->error_message == DICT_ERR_NOT_REGULAR ? 0 : error;
        return false;
    }
    const bool ok = dict_load_text(d, text, length, path);
    free(text);
    return ok;
}

bool dict_load_text(dictionary *d, const char *text_start, size_t text_length, const char *path)
{
    d->error_line = -1;
    d->error_message = nullptr;
    d->error_number = 0;
    text_cursor file = {text_start, text_start + text_length};
    // Editors on some systems start a UTF-8 file with a byte order mark: it
    // is no part of the first line, and the writer puts it back.
    static const char kByteOrderMark[] = "\xef\xbb\xbf";
    if (text_length >= 3 && memcmp(text_start, kByteOrderMark, 3) == 0) {
        file.at += 3;
        d->byte_order_mark = true;
    }

    char line[DICT_LINE_MAX + 1];
    dict_section *section = nullptr;
    dict_param *param = nullptr;
    int32_t line_number = 0;
    const char *error = nullptr;
    comment_block comments;

    while (!error) {
        line_status status = read_line(&file, line);
        if (status == LINE_END)
            break;
        ++line_number;
        if (status == LINE_TOO_LONG) {
            error = DICT_ERR_TOO_LONG;
        } else if (status == LINE_HAS_NUL) {
            error = DICT_ERR_NUL;
        } else if (is_blank(line) || is_comment(line)) {
            comments.add(line);
        } else if (dict_is_space(line[0]) || line[0] == '+') {
            if (!param) {
                error = DICT_ERR_NO_PARAM;
            } else {
                // Comments inside a value go before its key.
                comments.hand_to(&param->comments);
                dict_param_continue(param, line + 1);
            }
        } else if (line[0] == '[') {
            const char *type, *name;
            if (!parse_header(line, &type, &name)) {
                error = DICT_ERR_HEADER;
            } else {
                section = dict_section_get(d, type, name);
                comments.hand_to(&section->comments);
            }
        } else if (line[0] == DICT_JOIN_MARK) {
            // The rest of a value too long for one line, taken byte for byte.
            if (!param) {
                error = DICT_ERR_NO_PARAM;
            } else {
                comments.hand_to(&param->comments);
                char *joined = dict_join(param->value, nullptr, line + 1, strlen(line + 1));
                free(param->value);
                param->value = joined;
            }
        } else {
            const char *key, *value;
            if (!section)
                error = DICT_ERR_NO_SECTION;
            else if (!parse_parameter(line, &key, &value))
                error = DICT_ERR_LINE;
            else {
                param = dict_param_get(section, key);
                comments.hand_to(&param->comments);
                dict_param_assign(param, value, false);
            }
        }
    }
    if (!error)
        comments.hand_to(&d->comments);

    if (error) {
        d->error_line = line_number;
        d->error_message = error;
        dict_mark_unread(d, path);
        return false;
    }
    return true;
}
