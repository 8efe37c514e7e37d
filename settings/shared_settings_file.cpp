// A settings file shared with other programs; see shared_settings_file.h.
#include "shared_settings_file.h"
#include "dict_file.h"
#include "dict_merge.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// How often a save merges again onto a file that another program keeps
// changing before it gives up and leaves that program's version in place.
const int kSaveAttempts = 4;

// Lines that open a section.
size_t HeaderCount(const std::string &text)
{
    size_t count = text.compare(0, 1, "[") == 0 ? 1 : 0;
    for (size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 1))
        ++count;
    return count;
}

// Makes the folders above path that are missing, for the owner only (as
// the user's configuration folders are made).
void MakeFoldersOf(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            return;
}

// Cut short, or fewer sections than the text this program knew.
SettingsTextCheck LooksIncompleteBeside(const std::string &previous)
{
    return [&previous](const std::string &text) {
        if (text == previous)
            return SettingsTextLook::KNOWN;
        return SettingsTextLooksCut(text, previous) || HeaderCount(text) < HeaderCount(previous)
                   ? SettingsTextLook::CUT
                   : SettingsTextLook::WHOLE;
    };
}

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

bool SharedSettingsFile::FailWith(const std::string &error)
{
    error_ = error;
    errorLine_ = -1;
    return false;
}

void SharedSettingsFile::SetSettleTimes(std::chrono::milliseconds settle,
                                        std::chrono::milliseconds limit)
{
    settleTime_ = settle;
    settleLimit_ = limit;
}

SettingsFileRead SharedSettingsFile::ReadSettled(const std::string &previous) const
{
    return ReadSettledSettingsFile(path_, settleTime_, settleLimit_,
                                   LooksIncompleteBeside(previous));
}

bool SharedSettingsFile::Load()
{
    // A file still being written after the wait is taken as it is: a later
    // save merges onto the file as it is then, so nothing is lost by that.
    const SettingsFileRead read = ReadSettled(baseText_);
    if (read.status != SettingsFileRead::READ && read.status != SettingsFileRead::BEING_WRITTEN)
        return Note(dict_load(&dict_, path_.c_str()), dict_); // says why
    baseText_ = read.text;
    return Note(dict_load_text(&dict_, read.text.data(), read.text.size(), path_.c_str()), dict_);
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
    ++adoptions_;
    return true;
}

// The file is still what the save merged onto: the same text, or still
// missing, or still unreadable.
bool SharedSettingsFile::StillAsMerged(void *context)
{
    auto *self = static_cast<SharedSettingsFile *>(context);
    if (self->beforeLastLook_)
        self->beforeLastLook_();
    const SettingsFileRead now =
        ReadSettingsFile(self->path_, std::chrono::milliseconds(0),
                         [](const std::string &) { return SettingsTextLook::WHOLE; });
    return now.status == self->merged_.status && now.text == self->merged_.text;
}

bool SharedSettingsFile::Save()
{
    notice_.clear();
    std::string conflicts;
    bool replacesUnseen = false;
    bool ok = false;
    if (makeFolder_)
        MakeFoldersOf(path_);
    for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
        merged_ = ReadSettled(baseText_);
        if (merged_.status == SettingsFileRead::BEING_WRITTEN)
            return FailWith("another program is still writing the file; nothing was saved, and "
                            "this program's changes go into its next save");
        if (merged_.status == SettingsFileRead::READ && merged_.text != baseText_) {
            Adopt(merged_.text, false, &conflicts);
            // A text that this program never saw is kept as it was.
            dict_mark_unread(&dict_, path_.c_str());
            replacesUnseen = true;
        }
        char *text = dict_text(&dict_);
        ok = dict_save_checked(&dict_, path_.c_str(), StillAsMerged, this);
        if (ok)
            baseText_ = text;
        free(text);
        if (ok || dict_.error_message != DICT_ERR_CHANGED)
            break;
    }
    merged_ = SettingsFileRead();
    if (!conflicts.empty())
        notice_ =
            "The settings file " + path_ +
            " was changed by another program too; this program's value was kept for " + conflicts +
            (ok && replacesUnseen ? "; the file's previous version is kept beside it as a .bak copy"
                                  : "");
    Note(ok, dict_);
    if (!ok && dict_.error_message == DICT_ERR_CHANGED)
        error_ += " (another program kept writing it: its version stays, and this program's "
                  "changes go into its next save)";
    return ok;
}

settings_reload_result SharedSettingsFile::Reload()
{
    const SettingsFileRead read =
        ReadSettingsFile(path_, settleTime_, LooksIncompleteBeside(baseText_));
    if (read.status == SettingsFileRead::BEING_WRITTEN) {
        settleWait_ = read.wait;
        return SETTINGS_BEING_WRITTEN;
    }
    std::string conflicts;
    // A file that is gone or cannot be read leaves the settings as they are.
    if (read.status != SettingsFileRead::READ || read.text == baseText_ ||
        read.text == refusedText_)
        return SETTINGS_UNCHANGED;
    if (!Adopt(read.text, true, &conflicts)) {
        refusedText_ = read.text;
        return SETTINGS_NOT_RELOADED;
    }
    refusedText_.clear();
    Note(true, dict_);
    return SETTINGS_RELOADED;
}
