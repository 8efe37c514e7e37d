// A settings file shared with other programs; see shared_settings_file.h.
#include "shared_settings_file.h"
#include "dict_file.h"
#include "dict_merge.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

void note_conflict(const char *type, const char *section, const char *key, void *context)
{
    std::string &where = *static_cast<std::string *>(context);
    where += where.empty() ? "" : ", ";
    where += std::string("[") + type + " " + section + "]" + (key ? std::string(" ") + key : "");
}

} // namespace

SharedSettingsFile::SharedSettingsFile(std::string path) : path_(std::move(path))
{
    dict_init(&dict_);
}

SharedSettingsFile::~SharedSettingsFile()
{
    dict_free(&dict_);
}

bool SharedSettingsFile::Note(bool ok, const dictionary &d)
{
    errorLine_ = d.error_line;
    error_.clear();
    unusable_ = !ok && (d.error_message == DICT_ERR_NOT_REGULAR ||
                        (d.error_message == DICT_ERR_OPEN && d.error_number == EISDIR));
    if (ok)
        return true;
    error_ = d.error_message ? d.error_message : "unknown error";
    if (d.error_number != 0)
        error_ += std::string(" (") + strerror(d.error_number) + ")";
    return false;
}

bool SharedSettingsFile::ReadNow(std::string *text) const
{
    size_t length = 0;
    char *read = dict_read_file(path_.c_str(), &length);
    if (!read)
        return false;
    text->assign(read, length);
    free(read);
    return true;
}

bool SharedSettingsFile::Load()
{
    std::string text;
    if (!ReadNow(&text))
        return Note(dict_load(&dict_, path_.c_str()), dict_); // says why
    baseText_ = text;
    return Note(dict_load_text(&dict_, text.data(), text.size(), path_.c_str()), dict_);
}

// The file as it is now (`text`) with this program's changes since the base
// carried over becomes the dictionary.
bool SharedSettingsFile::Adopt(const std::string &text, bool requireWhole, std::string *conflicts)
{
    dictionary now;
    dict_init(&now);
    const bool whole = dict_load_text(&now, text.data(), text.size(), path_.c_str());
    if (!whole && requireWhole) {
        Note(false, now);
        dict_free(&now);
        return false;
    }
    dictionary base;
    dict_init(&base);
    dict_load_text(&base, baseText_.data(), baseText_.size(), path_.c_str());
    dict_merge_changes(&now, &base, &dict_, note_conflict, conflicts);
    dict_free(&base);
    // The file read now replaces the one that an earlier load may have read
    // only in part: a copy is kept only if this one did not load whole.
    dict_free(&dict_);
    dict_ = now;
    baseText_ = text;
    return true;
}

bool SharedSettingsFile::Save()
{
    notice_.clear();
    std::string now, conflicts;
    if (ReadNow(&now) && now != baseText_) {
        Adopt(now, false, &conflicts);
        if (!conflicts.empty())
            dict_mark_unread(&dict_, path_.c_str());
    }
    char *text = dict_text(&dict_);
    const bool ok = dict_save(&dict_, path_.c_str());
    if (ok)
        baseText_ = text;
    free(text);
    if (!conflicts.empty())
        notice_ = "The settings file " + path_ +
                  " was changed by another program too; this program's value was kept for " +
                  conflicts +
                  (ok ? "; the file's previous version is kept beside it as a .bak copy" : "");
    return Note(ok, dict_);
}

settings_reload_result SharedSettingsFile::Reload()
{
    std::string now, conflicts;
    // A file that is gone or cannot be read leaves the settings as they are.
    if (!ReadNow(&now) || now == baseText_ || now == refusedText_)
        return SETTINGS_UNCHANGED;
    if (!Adopt(now, true, &conflicts)) {
        refusedText_ = now;
        return SETTINGS_NOT_RELOADED;
    }
    refusedText_.clear();
    Note(true, dict_);
    return SETTINGS_RELOADED;
}
