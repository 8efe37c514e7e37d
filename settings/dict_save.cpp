// Writing a dictionary to its settings file without ever losing what the
// file held.
//
// How a save keeps the user's data:
// - The whole text goes to a new temporary file beside the settings file;
//   every write, the fsync and the close are checked, and only then does one
//   rename put it in the settings file's place. Any failure returns false
//   with the error message set, removes the temporary file and leaves the
//   old settings file as it was. A crash during a save leaves either the old
//   or the new file, never a mix; the temporary file that a killed save
//   leaves goes at the next save (dict_temporary.cpp). The new file keeps the old one's
//   permissions, and a symbolic link is followed, not replaced.
// - A settings file that we may not write, or that has no write permission
//   for anyone (a file the user made read-only; root too may write it, but
//   must not), is left alone ("couldn't open the file"), as it would be
//   without the rename (EACCES). A path that names an existing folder, pipe,
//   device or other file that is not a regular file is refused at once
//   ("not a regular file"; a folder: "couldn't open the file", EISDIR): it
//   cannot be replaced, and writing into it could wait for ever.
// - A failure keeps the system's reason of the call that failed in
//   error_number (0 when there is none), never one left by an earlier call.
// - When a load read the settings file only in part (it stopped at an
//   error, or the file could not be read), the first save over that file
//   first keeps the old file beside it as "<file>.bak", or "<file>.bak.1",
//   "<file>.bak.2" ... when that name is taken: an earlier copy is never
//   overwritten. If no copy can be kept, the save fails.
// - Every value reads back exactly:
//   * a line feed in a value starts a new line beginning with "+", which
//     the reader drops;
//   * the part of a value that one line cannot carry (more than the reader's
//     line limit, white space at the start of the value, or white space at
//     the end of one of its lines, which the reader would trim) goes on
//     following lines that begin with "&": the reader appends the rest of
//     such a line to the value byte for byte, without a line feed.
//   Ordinary values are written exactly as "key = value".
// - The comment and blank lines that a load kept with a section or key are
//   written just before its header or key line; those after the last key
//   end the file. A dictionary without comments gives the same bytes as
//   it always did. A file read with a UTF-8 byte order mark gets it back.
// - Names that the format cannot carry (white space or "]" in a name, an
//   empty key, keys that would read as comments, continuations, headers or
//   "&" lines, a named section of a type without a name, names too long for
//   a line) are refused: the save fails with
//   "name can't be written to the file" and the file is not touched. Loads
//   and the device settings never make such names.
#include "dict.h"
#include "dict_file.h"
#include "dict_text.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

bool is_utf8_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

bool has_space_or_bracket(const char *name)
{
    for (; *name; ++name)
        if (dict_is_space(*name) || *name == ']')
            return true;
    return false;
}

// A key reads back as itself only if its line is a parameter line.
bool key_writable(const char *key)
{
    size_t length = strlen(key);
    if (length == 0 || length + 2 > DICT_LINE_MAX)
        return false;
    if (strchr(";#+[", key[0]) || key[0] == DICT_JOIN_MARK)
        return false;
    for (const char *p = key; *p; ++p)
        if (dict_is_space(*p))
            return false;
    return true;
}

// The header that selects section s of type t on reading, or "" when there
// is none. A long type with an empty section name may drop the blank before
// "]": a header without a section name selects the type's first section.
std::string header_for(const dict_type *t, const dict_section *s)
{
    if (has_space_or_bracket(t->name) || has_space_or_bracket(s->name))
        return "";
    if (t->name[0] == '\0' && s->name[0] != '\0')
        return ""; // "[ name]" would read as the type "name"
    std::string header = std::string("[") + t->name + " " + s->name + "]";
    if (header.size() <= DICT_LINE_MAX)
        return header;
    if (s->name[0] == '\0' && s == t->sections)
        return std::string("[") + t->name + "]";
    return "";
}

bool names_writable(const dictionary *d)
{
    for (const dict_type *t = d->types; t; t = t->next)
        for (const dict_section *s = t->sections; s; s = s->next) {
            if (header_for(t, s).empty())
                return false;
            for (const dict_param *p = s->params; p; p = p->next)
                if (!key_writable(p->name))
                    return false;
        }
    return true;
}

// How much of a value line fits the room left on a key or "+" line: no
// more than the room, not ending in white space (the reader trims it), and
// where possible not cutting a UTF-8 character in two.
size_t head_length(const char *text, size_t length, size_t room)
{
    size_t n = length < room ? length : room;
    for (int i = 0; i < 3 && n > 0 && n < length && is_utf8_continuation(text[n]); ++i)
        --n;
    return dict_trimmed_length(text, n);
}

// How much of the rest goes on one "&" line.
size_t chunk_length(const char *text, size_t length)
{
    const size_t room = DICT_LINE_MAX - 1;
    if (length <= room)
        return length;
    size_t n = room;
    for (int i = 0; i < 3 && n > 1 && is_utf8_continuation(text[n]); ++i)
        --n;
    return n;
}

void append_param(std::string &out, const dict_param *p)
{
    size_t key_length = strlen(p->name);
    const char *line = p->value;
    bool first = true;
    for (;;) {
        const char *feed = strchr(line, '\n');
        size_t length = feed ? static_cast<size_t>(feed - line) : strlen(line);
        size_t room;
        if (first && key_length + 3 <= DICT_LINE_MAX) {
            out.append(p->name).append(" = ");
            room = DICT_LINE_MAX - key_length - 3;
        } else if (first) {
            out.append(p->name).append(" =");
            room = 0;
        } else {
            out += '+';
            room = DICT_LINE_MAX - 1;
        }
        // The reader skips white space after "=", so a value that starts
        // with white space goes entirely on "&" lines.
        size_t head = (first && dict_is_space(line[0])) ? 0 : head_length(line, length, room);
        out.append(line, head).append("\n");
        for (size_t at = head; at < length;) {
            size_t n = chunk_length(line + at, length - at);
            out.append(1, DICT_JOIN_MARK).append(line + at, n).append("\n");
            at += n;
        }
        if (!feed)
            break;
        line = feed + 1;
        first = false;
    }
}

void append_comments(std::string &out, const char *comments)
{
    if (comments)
        out.append(comments);
}

std::string text_of(const dictionary *d)
{
    std::string out;
    if (d->byte_order_mark)
        out.append("\xef\xbb\xbf");
    for (const dict_type *t = d->types; t; t = t->next)
        for (const dict_section *s = t->sections; s; s = s->next) {
            append_comments(out, s->comments);
            out.append(header_for(t, s)).append("\n\n");
            for (const dict_param *p = s->params; p; p = p->next) {
                append_comments(out, p->comments);
                append_param(out, p);
            }
            out.append("\n\n");
        }
    append_comments(out, d->comments);
    return out;
}

bool write_all(int fd, const char *data, size_t left)
{
    while (left > 0) {
        ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC; // write makes no progress: the device is full
        if (n <= 0)
            return false;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a finished rename durable; a failure here loses nothing that is
// not also lost by a crash just before the rename, so it is not reported.
void sync_folder(const std::string &path)
{
    int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

enum copy_result { COPY_DONE, COPY_NAME_TAKEN, COPY_FAILED };

copy_result copy_file(const std::string &from, const std::string &to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return COPY_FAILED;
    struct stat info;
    mode_t mode = fstat(in, &info) == 0 ? (info.st_mode & 07777) : 0600;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        close(in);
        return errno == EEXIST ? COPY_NAME_TAKEN : COPY_FAILED;
    }
    bool ok = true;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!write_all(out, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ok = fsync(out) == 0 && ok;
    ok = close(out) == 0 && ok;
    close(in);
    if (!ok)
        unlink(to.c_str());
    return ok ? COPY_DONE : COPY_FAILED;
}

// Keeps the file at path under the first free name of "<path>.bak",
// "<path>.bak.1", ... A hard link keeps it without reading it; where the
// file system has none, the bytes are copied.
bool keep_copy(const std::string &path)
{
    for (int i = 0; i < 1000; ++i) {
        std::string name = path + ".bak";
        if (i > 0)
            name += "." + std::to_string(i);
        if (link(path.c_str(), name.c_str()) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        copy_result copied = copy_file(path, name);
        if (copied == COPY_DONE)
            return true;
        if (copied == COPY_FAILED)
            return false;
    }
    return false;
}

// Keeps a copy of target first if a load read it only in part.
bool keep_unread(dictionary *d, const std::string &target)
{
    for (dict_unread **u = &d->unread; *u; u = &(*u)->next) {
        if (target != (*u)->path)
            continue;
        struct stat info;
        if (stat(target.c_str(), &info) == 0 && !keep_copy(target))
            return false;
        dict_unread *kept = *u;
        *u = kept->next;
        free(kept->path);
        free(kept);
        return true;
    }
    return true;
}

// error: the errno of the call that failed, or 0.
bool fail(dictionary *d, const char *message, int error)
{
    d->error_message = message;
    d->error_number = error;
    return false;
}

} // namespace

char *dict_text(const dictionary *d)
{
    const std::string text = text_of(d);
    return dict_copy(text.data(), text.size());
}

bool dict_save(dictionary *d, const char *path)
{
    return dict_save_checked(d, path, nullptr, nullptr);
}

bool dict_save_checked(dictionary *d, const char *path, dict_save_check unchanged, void *context)
{
    d->error_line = -1;
    d->error_message = nullptr;
    d->error_number = 0;
    if (!names_writable(d))
        return fail(d, DICT_ERR_NAME, 0);
    if (!path[0])
        return fail(d, DICT_ERR_OPEN, ENOENT);

    std::string text = text_of(d);
    char *resolved = dict_resolved_path(path);
    std::string target = resolved;
    free(resolved);

    struct stat old;
    bool exists = stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return fail(d, DICT_ERR_OPEN, EISDIR);
    if (exists && !S_ISREG(old.st_mode))
        return fail(d, DICT_ERR_NOT_REGULAR, 0);
    // A file we may not write stays as it is, even though the folder would
    // let us replace it. Root may write any file, so a file without a write
    // bit counts as read-only by its own permissions.
    if (exists && (old.st_mode & 0222) == 0)
        return fail(d, DICT_ERR_OPEN, EACCES);
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return fail(d, DICT_ERR_OPEN, errno);

    // Killed saves leave their temporary files; the first save after them
    // removes them.
    dict_remove_stale_temporaries(target);
    std::string temp_name;
    int temp_lock = -1;
    int fd = dict_temporary_create(target, &temp_name, &temp_lock);
    if (fd < 0)
        return fail(d, DICT_ERR_OPEN, errno);
    if (exists) {
        // Keep the owner and the permissions of the file being replaced.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not allowed to: the new file is ours, which loses nothing.
        }
        fchmod(fd, old.st_mode & 07777);
    }

    // The first failing call's errno is the reason.
    int reason = 0;
    bool written = write_all(fd, text.data(), text.size());
    if (!written)
        reason = errno;
    if (fsync(fd) != 0 && written) {
        reason = errno;
        written = false;
    }
    if (close(fd) != 0 && written) {
        reason = errno;
        written = false;
    }
    const char *error = nullptr;
    if (!written) {
        error = DICT_ERR_WRITE;
    } else if (unchanged && !unchanged(context)) {
        error = DICT_ERR_CHANGED;
        reason = 0;
    } else if (!keep_unread(d, target)) {
        error = DICT_ERR_KEEP;
        reason = errno;
    } else if (rename(temp_name.c_str(), target.c_str()) != 0) {
        error = DICT_ERR_WRITE;
        reason = errno;
    }
    if (error)
        unlink(temp_name.c_str());
    dict_temporary_release(temp_lock);
    if (error)
        return fail(d, error, reason);
    sync_folder(target);
    return true;
}
