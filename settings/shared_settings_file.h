// A settings file that other programs (an editor, a second window) may write
// while this one holds it: its dictionary, and the file's text as this
// program last read or wrote it, against which its own changes are told
// from everyone else's.
//
// A save that finds the file changed reads it again and carries only this
// program's own changes over to it (keys set, keys removed, sections
// removed; see dict_merge.h), so nothing written elsewhere is lost. Where
// both changed the same key this program's value (the user's latest action)
// wins, and the notice names the keys. Whenever a save replaces a text that
// this program has not read or written itself, that text is kept beside the
// file as a ".bak" copy first (dict_save's copy of an unread file). A file
// that is gone is written anew from what this program holds. The save stays
// dict_save's: atomic, refusing read-only and non-regular files.
//
// Another program may write at any moment, also during a save. Just before
// its new file takes the old one's place, a save reads the file once more:
// if it is no longer the text that the save merged onto, the new file is
// dropped and the save merges again onto what is there now, a few times at
// most; then it keeps the other program's version, fails and says so (this
// program's changes stay, for its next save). A text that looks cut short
// while the file is still moving (an editor writing in place) is never
// taken: a load and a save wait for it to settle, and a reload answers
// SETTINGS_BEING_WRITTEN (see settings_settle.h).
#ifndef ZEL_SETTINGS_SHARED_SETTINGS_FILE_H
#define ZEL_SETTINGS_SHARED_SETTINGS_FILE_H

#include <chrono>
#include <functional>
#include <string>

#include "dict.h"
#include "settings_settle.h"

enum settings_reload_result {
    SETTINGS_UNCHANGED,     // the file is as this program last read or wrote it, or gone
    SETTINGS_RELOADED,      // another program changed it: the dictionary follows
    SETTINGS_NOT_RELOADED,  // it changed but does not load completely: kept as before
    SETTINGS_BEING_WRITTEN, // another program is writing it: ask again after SettleWait()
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
    // How often the dictionary took in another program's text (a reload, or
    // a save that merged onto the file as another program left it): a
    // follower that sees this move updates what shows the settings.
    unsigned long Adoptions() const { return adoptions_; }
    // After SETTINGS_BEING_WRITTEN: when the file may have settled.
    std::chrono::milliseconds SettleWait() const { return settleWait_; }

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

    // How long the file must stand still before a text of it that looks cut
    // short is believed, and how long a load or a save waits for that.
    void SetSettleTimes(std::chrono::milliseconds settle, std::chrono::milliseconds limit);
    // A save makes the file's missing folders first (the user's own
    // settings folder, made with the first file in it).
    void SetMakeFolder(bool make) { makeFolder_ = make; }
    // Called in a save after the merge, just before its last look at the
    // file: where a test plays the other program.
    void SetBeforeLastLookForTesting(std::function<void()> hook)
    {
        beforeLastLook_ = std::move(hook);
    }

private:
    bool Note(bool ok, const dictionary &d);
    bool FailWith(const std::string &error);
    SettingsFileRead ReadSettled(const std::string &previous) const;
    bool Adopt(const std::string &text, bool requireWhole, std::string *conflicts);
    static bool StillAsMerged(void *context);

    std::string path_;
    dictionary dict_;
    std::string baseText_; // "" while the file had none
    std::string refusedText_;
    std::string error_;
    int errorLine_ = -1;
    bool unusable_ = false;
    std::string notice_;
    std::chrono::milliseconds settleTime_ = kSettingsSettleTime;
    std::chrono::milliseconds settleLimit_{3000};
    std::chrono::milliseconds settleWait_{0};
    std::function<void()> beforeLastLook_;
    bool makeFolder_ = false;
    unsigned long adoptions_ = 0;
    // A save's view of the file that it merged onto, for its last look.
    SettingsFileRead merged_;
};

#endif
