// A settings file that other programs (an editor, a second window) may write
// while this one holds it: its dictionary, and the file's text as this
// program last read or wrote it, against which its own changes are told
// from everyone else's.
//
// A save that finds the file changed reads it again and carries only this
// program's own changes over to it (keys set, keys removed, sections
// removed; see dict_merge.h), so nothing written elsewhere is lost. Where
// both changed the same key this program's value (the user's latest action)
// wins, the file's previous version is kept beside it as a ".bak" copy
// (dict_save's copy of an unread file), and the notice names the keys. A
// file that is gone is written anew from what this program holds. The save
// stays dict_save's: atomic, refusing read-only and non-regular files.
#ifndef ZEL_SETTINGS_SHARED_SETTINGS_FILE_H
#define ZEL_SETTINGS_SHARED_SETTINGS_FILE_H

#include <string>

#include "dict.h"

enum settings_reload_result {
    SETTINGS_UNCHANGED,    // the file is as this program last read or wrote it, or gone
    SETTINGS_RELOADED,     // another program changed it: the dictionary follows
    SETTINGS_NOT_RELOADED, // it changed but does not load completely: kept as before
};

class SharedSettingsFile {
public:
    explicit SharedSettingsFile(std::string path);
    ~SharedSettingsFile();
    SharedSettingsFile(const SharedSettingsFile &) = delete;
    SharedSettingsFile &operator=(const SharedSettingsFile &) = delete;

    // dict_load, keeping the text read.
    bool Load();
    bool Save();
    // Follows the file when another program changed it; this program's
    // changes not yet saved stay on top. A text that did not load is
    // answered SETTINGS_NOT_RELOADED once, then SETTINGS_UNCHANGED.
    settings_reload_result Reload();

    dictionary &Dict() { return dict_; }
    const std::string &Path() const { return path_; }
    // Why the last load, save or reload failed: the dictionary's message and
    // the system's reason of the call that failed; "" after a success.
    const std::string &Error() const { return error_; }
    int ErrorLine() const { return errorLine_; }
    // What the last save should tell the user besides a failure (keys that
    // another program changed too); "" when nothing.
    const std::string &Notice() const { return notice_; }
    // The path names a folder, a pipe or another file that is not a regular
    // file (found by the last load or save).
    bool Unusable() const { return unusable_; }

private:
    bool Note(bool ok, const dictionary &d);
    bool ReadNow(std::string *text) const;
    bool Adopt(const std::string &text, bool requireWhole, std::string *conflicts);

    std::string path_;
    dictionary dict_;
    std::string baseText_; // "" while the file had none
    std::string refusedText_;
    std::string error_;
    int errorLine_ = -1;
    bool unusable_ = false;
    std::string notice_;
};

#endif
