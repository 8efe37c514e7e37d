// Telling a settings file that another program has finished writing from
// one that it is still writing in place.
//
// An editor that writes the file in place, slowly, leaves it shorter or cut
// in the middle of a line for a while. A text read then must not be taken
// for the file: a reload would show it, and a save that merged onto it
// would make the loss permanent. A text that looks incomplete (shorter than
// the one this program knew, not ending in a line feed, or not loading) is
// taken only once the file has stood still for the settle time: no write
// since then, and the same size and time before and after the read. A text
// that looks whole is taken at once (an editor that renames a finished file
// into place always gives one), unless a process still holds the file open
// for writing: a writer that has written a text that happens to look whole
// (one more blank line) is not done either. That look goes through /proc,
// so it sees the processes that this one may see (its user's, or all for
// root).
//
// No window classes here: the window's follower and the window-less
// services use the same rule.
#ifndef ZEL_SETTINGS_SETTINGS_SETTLE_H
#define ZEL_SETTINGS_SETTINGS_SETTLE_H

#include <chrono>
#include <functional>
#include <string>

// How long a file must stand still before an incomplete-looking text of it
// is believed.
constexpr std::chrono::milliseconds kSettingsSettleTime{500};

struct SettingsFileRead {
    enum Status {
        READ,          // text is the file's content
        MISSING,       // there is no file
        FAILED,        // it exists but cannot be read (error: errno)
        BEING_WRITTEN, // text looks incomplete and the file moved within the settle time
    };
    Status status = MISSING;
    std::string text;
    int error = 0;
    // BEING_WRITTEN: how long until the file may have settled.
    std::chrono::milliseconds wait{0};
};

// What a text read of the file looks like beside the one this program knew.
enum class SettingsTextLook {
    KNOWN, // the text this program knew: nobody wrote anything new
    WHOLE,
    CUT, // may be incomplete
};
using SettingsTextCheck = std::function<SettingsTextLook(const std::string &text)>;

// Reads the file once and classifies what it read. `look` tells a new text
// from the known one and a cut one from a whole one: BEING_WRITTEN for a
// new text while a process holds the file open for writing, and for a cut
// one until the file stood still for `settleTime`.
SettingsFileRead ReadSettingsFile(const std::string &path, std::chrono::milliseconds settleTime,
                                  const SettingsTextCheck &look);

// ReadSettingsFile again and again while it answers BEING_WRITTEN, for at
// most `limit`; then its last answer.
SettingsFileRead ReadSettledSettingsFile(const std::string &path,
                                         std::chrono::milliseconds settleTime,
                                         std::chrono::milliseconds limit,
                                         const SettingsTextCheck &look);

// Whether a process holds the file (as stat gave it) open for writing.
struct stat;
bool SettingsFileHeldForWriting(const struct stat &file);

// The usual signs of a text cut short: shorter than `previous`, or not
// ending in a line feed.
bool SettingsTextLooksCut(const std::string &text, const std::string &previous);

#endif
