// A settings file that another program writes too: every save keeps what the
// other program wrote and carries over only this program's changes, checked
// on the file's text.
#include "dict.h"
#include "dict_testing.h"
#include "shared_settings_file.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <functional>

namespace {

const char kStart[] = "; pumps\n"
                      "[Device 0077]\nName = Pump\nShow = Always\n"
                      "\n[Device 0078]\nName = Well\n";

struct merge_case {
    const char *what;
    std::function<void(const std::string &path)> outside; // the other program's edit
    std::function<void(dictionary *d)> ours;              // this program's change
    const char *expected;                                 // the file afterwards
    const char *notice;                                   // what the notice names, or ""
};

std::ostream &operator<<(std::ostream &out, const merge_case &c)
{
    return out << c.what;
}

void set(dictionary *d, const char *section, const char *key, const char *value)
{
    dict_set(d, "Device", section, key, value);
}

const merge_case merge_cases[] = {
    {"another key",
     [](const std::string &p) {
         write_file(p, "; pumps\n[Device 0077]\nName = Pump\nShow = Always\n\n[Device 0078]\n"
                       "Name = Deep well\n");
     },
     [](dictionary *d) { set(d, "0077", "Show", "Never"); },
     "; pumps\n[Device 0077]\n\nName = Pump\nShow = Never\n\n\n[Device 0078]\n\nName = Deep "
     "well\n\n\n",
     ""},
    {"the same key",
     [](const std::string &p) {
         write_file(p, "; pumps\n[Device 0077]\nName = Pump\nShow = Default\n\n[Device 0078]\n"
                       "Name = Well\n");
     },
     [](dictionary *d) { set(d, "0077", "Show", "Never"); },
     "; pumps\n[Device 0077]\n\nName = Pump\nShow = Never\n\n\n[Device 0078]\n\nName = Well\n\n\n",
     "[Device 0077] Show"},
    {"a new section with a comment",
     [](const std::string &p) {
         write_file(p, std::string(kStart) + "\n# added\n[Device 77]\nName = New\n");
     },
     [](dictionary *d) { set(d, "0077", "Name", "Pumps"); },
     "; pumps\n[Device 0077]\n\nName = Pumps\nShow = Always\n\n\n[Device 0078]\n\nName = Well\n\n\n"
     "# added\n[Device 77]\n\nName = New\n\n\n",
     ""},
    {"a removed section",
     [](const std::string &p) {
         write_file(p, "; pumps\n[Device 0077]\nName = Pump\nShow = Always\n");
     },
     [](dictionary *d) { set(d, "0077", "Show", "Never"); },
     "; pumps\n[Device 0077]\n\nName = Pump\nShow = Never\n\n\n", ""},
    {"comments added",
     [](const std::string &p) {
         write_file(p, "; pumps\n[Device 0077]\n# the big one\nName = Pump\nShow = Always\n\n"
                       "[Device 0078]\nName = Well\n# end\n");
     },
     [](dictionary *d) { set(d, "0077", "Name", "Pumps"); },
     "; pumps\n[Device 0077]\n\n# the big one\nName = Pumps\nShow = Always\n\n\n[Device 0078]\n\n"
     "Name = Well\n\n\n# end\n",
     ""},
    {"a section that we removed, another that they changed",
     [](const std::string &p) {
         write_file(p, "; pumps\n[Device 0077]\nName = Pump\nShow = Always\nLine:0 = valve\n\n"
                       "[Device 0078]\nName = Well\n");
     },
     [](dictionary *d) { dict_remove_section(d, "Device", "0078"); },
     "; pumps\n[Device 0077]\n\nName = Pump\nShow = Always\nLine:0 = valve\n\n\n", ""},
    {"a section that we removed and they changed",
     [](const std::string &p) {
         write_file(p, "; pumps\n[Device 0077]\nName = Pump\nShow = Always\n\n[Device 0078]\n"
                       "Name = Deep well\n");
     },
     [](dictionary *d) { dict_remove_section(d, "Device", "0078"); },
     "; pumps\n[Device 0077]\n\nName = Pump\nShow = Always\n\n\n", "[Device 0078]"},
    {"a key that we removed",
     [](const std::string &p) { write_file(p, std::string(kStart) + "Line:1 = tap\n"); },
     [](dictionary *d) { dict_param_remove(dict_section_get(d, "Device", "0077"), "Show"); },
     "; pumps\n[Device 0077]\n\nName = Pump\n\n\n[Device 0078]\n\nName = Well\nLine:1 = tap\n\n\n",
     ""},
    {"the file replaced by another (a new inode)",
     [](const std::string &p) {
         write_file(p + ".other", "[Device 0100]\nName = Other\n");
         ASSERT_EQ(rename((p + ".other").c_str(), p.c_str()), 0);
     },
     [](dictionary *d) { set(d, "0077", "Show", "Never"); },
     // Our section comes back with its comment and the key we changed.
     "[Device 0100]\n\nName = Other\n\n\n; pumps\n[Device 0077]\n\nShow = Never\n\n\n", ""},
    {"the file deleted: written anew from what we hold",
     [](const std::string &p) { ASSERT_EQ(unlink(p.c_str()), 0); },
     [](dictionary *d) { set(d, "0077", "Show", "Never"); },
     "; pumps\n[Device 0077]\n\nName = Pump\nShow = Never\n\n\n[Device 0078]\n\nName = Well\n\n\n",
     ""},
};

class MergeOnSave : public ::testing::TestWithParam<merge_case> {};

TEST_P(MergeOnSave, KeepsTheOtherProgramsEdits)
{
    const merge_case &c = GetParam();
    scratch_folder folder;
    const std::string path = folder / "settings.rc";
    write_file(path, kStart);
    SharedSettingsFile file(path);
    // The other program's edit is finished: no wait for the file to settle.
    file.SetSettleTimes(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    ASSERT_TRUE(file.Load()) << file.Error();

    c.outside(path);
    const bool theyLeftAFile = access(path.c_str(), F_OK) == 0;
    const std::string theirs = theyLeftAFile ? read_file(path) : "";
    c.ours(&file.Dict());
    ASSERT_TRUE(file.Save()) << file.Error();
    EXPECT_EQ(dict_escaped(read_file(path).c_str()), dict_escaped(c.expected));
    if (c.notice[0])
        EXPECT_NE(file.Notice().find(c.notice), std::string::npos) << file.Notice();
    else
        EXPECT_EQ(file.Notice(), "");
    // Their text, which this program never read, is kept as it was.
    if (theyLeftAFile) {
        EXPECT_EQ(folder.listing(), "settings.rc\nsettings.rc.bak\n");
        EXPECT_EQ(read_file(path + ".bak"), theirs);
    } else {
        EXPECT_EQ(folder.listing(), "settings.rc\n");
    }

    // The save is the new base: a second save changes nothing.
    ASSERT_TRUE(file.Save());
    EXPECT_EQ(dict_escaped(read_file(path).c_str()), dict_escaped(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeOnSave, ::testing::ValuesIn(merge_cases),
                         [](const ::testing::TestParamInfo<merge_case> &info) {
                             std::string name;
                             for (const char *p = info.param.what; *p; ++p)
                                 if (isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// An outside edit between two of our saves, and a second program doing the
// same as this one: each save keeps the other's changes.
TEST(MergeOnSave, TwoProgramsTakingTurns)
{
    scratch_folder folder;
    const std::string path = folder / "settings.rc";
    write_file(path, kStart);
    SharedSettingsFile one(path), two(path);
    ASSERT_TRUE(one.Load());
    ASSERT_TRUE(two.Load());

    set(&one.Dict(), "0077", "Show", "Never");
    ASSERT_TRUE(one.Save());
    set(&two.Dict(), "0078", "Name", "Deep well");
    ASSERT_TRUE(two.Save());
    set(&one.Dict(), "0077", "Name", "Pumps");
    ASSERT_TRUE(one.Save());

    EXPECT_EQ(read_file(path), "; pumps\n[Device 0077]\n\nName = Pumps\nShow = Never\n\n\n"
                               "[Device 0078]\n\nName = Deep well\n\n\n");
    // Each save replaced a text that its program had not read: both kept.
    EXPECT_EQ(folder.listing(), "settings.rc\nsettings.rc.bak\nsettings.rc.bak.1\n");
    EXPECT_STREQ(dict_get(&one.Dict(), "Device", "0078", "Name"), "Deep well");
}

// Reload follows an outside edit, keeps what this program has not saved
// yet, and tells a text that does not load once, keeping the last good state.
TEST(Reload, FollowsTheFileAndKeepsTheLastGoodState)
{
    scratch_folder folder;
    const std::string path = folder / "settings.rc";
    write_file(path, kStart);
    SharedSettingsFile file(path);
    // Every edit here is finished when it is read.
    file.SetSettleTimes(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    ASSERT_TRUE(file.Load());
    EXPECT_EQ(file.Reload(), SETTINGS_UNCHANGED);

    set(&file.Dict(), "0078", "Show", "Never"); // not saved yet
    write_file(path, "[Device 0077]\nName = Renamed\n");
    EXPECT_EQ(file.Reload(), SETTINGS_RELOADED);
    EXPECT_STREQ(dict_get(&file.Dict(), "Device", "0077", "Name"), "Renamed");
    EXPECT_STREQ(dict_get(&file.Dict(), "Device", "0078", "Show"), "Never");
    EXPECT_EQ(file.Reload(), SETTINGS_UNCHANGED);

    write_file(path, "[Device 0077]\nName = Broken\noops\n");
    EXPECT_EQ(file.Reload(), SETTINGS_NOT_RELOADED);
    EXPECT_EQ(file.ErrorLine(), 3);
    EXPECT_EQ(file.Error(), DICT_ERR_LINE);
    EXPECT_EQ(file.Reload(), SETTINGS_UNCHANGED); // told once
    EXPECT_STREQ(dict_get(&file.Dict(), "Device", "0077", "Name"), "Renamed");

    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(file.Reload(), SETTINGS_UNCHANGED);
    EXPECT_STREQ(dict_get(&file.Dict(), "Device", "0077", "Name"), "Renamed");
}

// As root, a file without write permission is refused with its own reason,
// not one that an earlier call left behind.
TEST(SaveFailure, ReasonIsTheFailedCallsOwn)
{
    scratch_folder folder;
    const std::string path = folder / "settings.rc";
    write_file(path, kStart);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    SharedSettingsFile file(path);
    ASSERT_TRUE(file.Load());
    set(&file.Dict(), "0077", "Show", "Never");
    errno = EINVAL;
    EXPECT_FALSE(file.Save());
    EXPECT_EQ(file.Error(), std::string(DICT_ERR_OPEN) + " (" + strerror(EACCES) + ")");
    EXPECT_EQ(read_file(path), kStart);
}

} // namespace

namespace {

// A file that stopped loading at a mistake is kept as a copy at the first
// save, unless the user fixed it meanwhile: then it was read whole.
TEST(MergeOnSave, CopyOfAFileReadInPartOnlyWhileItStillIsOne)
{
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed before the save" : "still broken");
        scratch_folder folder;
        const std::string path = folder / "settings.rc";
        const std::string broken = "[Device 0077]\nName = Pump\noops\n[Device 0078]\nName = Well\n";
        write_file(path, broken);
        SharedSettingsFile file(path);
        file.SetSettleTimes(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        EXPECT_FALSE(file.Load());
        if (fixed)
            write_file(path, "[Device 0077]\nName = Pump\n[Device 0078]\nName = Well\n");
        set(&file.Dict(), "0077", "Show", "Never");
        ASSERT_TRUE(file.Save()) << file.Error();
        EXPECT_EQ(read_file(path), fixed ? "[Device 0077]\n\nName = Pump\nShow = Never\n\n\n"
                                           "[Device 0078]\n\nName = Well\n\n\n"
                                         : "[Device 0077]\n\nName = Pump\nShow = Never\n\n\n");
        // Fixed or not, the text replaced was never read whole.
        EXPECT_EQ(folder.listing(), "settings.rc\nsettings.rc.bak\n");
        EXPECT_EQ(read_file(path + ".bak"),
                  fixed ? "[Device 0077]\nName = Pump\n[Device 0078]\nName = Well\n" : broken);
    }
}

} // namespace
