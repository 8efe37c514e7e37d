// Another program writing the settings file while this one saves or
// follows it: an editor's rename or rewrite in the last moment of a save,
// an editor writing the file in place slowly, and the bytes that a text
// file should not hold (NUL, a byte order mark). Nothing anyone wrote may
// be lost, and no half-written text may be taken for the file.
#include "dict.h"
#include "dict_testing.h"
#include "shared_settings_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using std::chrono::milliseconds;
using namespace std::string_literals;

// Nine sections: the user's own and the window's devices.
std::string NineSections()
{
    std::string text = "; my notes\n[Garden hose]\nLength = 25 m\n";
    for (int i = 1; i <= 8; ++i)
        text += "[Device 00" + std::to_string(10 + i) + "]\nName = Device " + std::to_string(i) +
                "\nShow = Always\n";
    return text;
}

// What an editor does to the file: the three ways editors save.
struct editor_save {
    const char *what;
    std::function<void(const std::string &path, const std::string &text)> write;
};

const editor_save editor_saves[] = {
    {"a new file renamed into place",
     [](const std::string &path, const std::string &text) {
         write_file(path + ".swp", text);
         ASSERT_EQ(rename((path + ".swp").c_str(), path.c_str()), 0);
     }},
    {"the file rewritten in place",
     [](const std::string &path, const std::string &text) { write_file(path, text); }},
    {"the file deleted and written anew",
     [](const std::string &path, const std::string &text) {
         ASSERT_EQ(unlink(path.c_str()), 0);
         write_file(path, text);
     }},
};

class EditDuringSave : public ::testing::TestWithParam<editor_save> {};

// The editor saves between the save's merge and its rename: the save merges
// again, and both the editor's key and ours are in the file.
TEST_P(EditDuringSave, KeepsTheEditorsKeyAndOurs)
{
    const editor_save &editor = GetParam();
    scratch_folder folder;
    const std::string path = folder / "settings.rc";
    write_file(path, NineSections());
    SharedSettingsFile file(path);
    file.SetSettleTimes(milliseconds(0), milliseconds(0));
    ASSERT_TRUE(file.Load()) << file.Error();

    const std::string edited = NineSections() + "[Device 0042]\nName = Added by hand\n";
    int looks = 0;
    file.SetBeforeLastLookForTesting([&] {
        if (looks++ == 0)
            editor.write(path, edited);
    });
    dict_set(&file.Dict(), "Device", "0011", "Name", "Pump");
    ASSERT_TRUE(file.Save()) << file.Error();

    EXPECT_EQ(looks, 2); // merged again once
    owned_dictionary after;
    ASSERT_TRUE(dict_load(after, path.c_str()));
    EXPECT_STREQ(dict_get(after, "Device", "0042", "Name"), "Added by hand");
    EXPECT_STREQ(dict_get(after, "Device", "0011", "Name"), "Pump");
    EXPECT_STREQ(dict_get(after, "Garden", "hose", "Length"), "25 m");
    EXPECT_EQ(dict_section_count(after, "Device"), 9);
    // The editor's text, never read by the program before the save, is kept.
    EXPECT_EQ(read_file(path + ".bak"), edited);
    EXPECT_EQ(folder.listing(), "settings.rc\nsettings.rc.bak\n");
}

INSTANTIATE_TEST_SUITE_P(Editors, EditDuringSave, ::testing::ValuesIn(editor_saves),
                         [](const ::testing::TestParamInfo<editor_save> &info) {
                             std::string name;
                             for (const char *p = info.param.what; *p; ++p)
                                 if (isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// An editor that writes at every attempt: the save gives up, leaves the
// editor's version in place and says so; its own change goes into the
// next save, which keeps the editor's last change too.
TEST(EditDuringSave, AnEditorThatNeverStopsWinsAndNothingIsLost)
{
    scratch_folder folder;
    const std::string path = folder / "settings.rc";
    write_file(path, NineSections());
    SharedSettingsFile file(path);
    file.SetSettleTimes(milliseconds(0), milliseconds(0));
    ASSERT_TRUE(file.Load());

    int looks = 0;
    std::string last;
    file.SetBeforeLastLookForTesting([&] {
        last = NineSections() + "[Device 0042]\nName = Edit " + std::to_string(++looks) + "\n";
        write_file(path, last);
    });
    dict_set(&file.Dict(), "Device", "0011", "Name", "Pump");
    EXPECT_FALSE(file.Save());
    EXPECT_NE(file.Error().find(DICT_ERR_CHANGED), std::string::npos) << file.Error();
    EXPECT_NE(file.Error().find("its version stays"), std::string::npos) << file.Error();
    EXPECT_GE(looks, 2);
    EXPECT_LE(looks, 10);
    EXPECT_EQ(read_file(path), last);
    EXPECT_EQ(folder.listing(), "settings.rc\n"); // no temporary file left

    file.SetBeforeLastLookForTesting(nullptr);
    ASSERT_TRUE(file.Save()) << file.Error();
    owned_dictionary after;
    ASSERT_TRUE(dict_load(after, path.c_str()));
    EXPECT_STREQ(dict_get(after, "Device", "0011", "Name"), "Pump");
    EXPECT_STREQ(dict_get(after, "Device", "0042", "Name"),
                 ("Edit " + std::to_string(looks)).c_str());
    EXPECT_EQ(read_file(path + ".bak"), last);
}

// The first part of the nine sections, as an editor writing in place has
// written them so far (its last line cut or not).
std::string FirstPart(bool cutInALine)
{
    const std::string all = NineSections();
    const size_t third = all.find("[Device 0013]");
    return cutInALine ? all.substr(0, third + 8) : all.substr(0, third);
}

void SetWriteTime(const std::string &path, milliseconds ago)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const long long ns = now.tv_sec * 1000000000LL + now.tv_nsec - ago.count() * 1000000LL;
    const struct timespec times[2] = {{ns / 1000000000, ns % 1000000000},
                                      {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The window's follower meets the half-written file: it does not take it
// while the file moves, takes the finished file at once, and believes a
// shorter file only once it has stood still (the user did remove sections).
TEST(SlowWriter, ReloadNeverTakesAHalfWrittenFile)
{
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut in a line" : "cut after a line");
        scratch_folder folder;
        const std::string path = folder / "settings.rc";
        write_file(path, NineSections());
        SharedSettingsFile file(path);
        file.SetSettleTimes(milliseconds(60000), milliseconds(0)); // the file is always "fresh"
        ASSERT_TRUE(file.Load());

        write_file(path, FirstPart(cut));
        EXPECT_EQ(file.Reload(), SETTINGS_BEING_WRITTEN);
        EXPECT_GT(file.SettleWait().count(), 0);
        EXPECT_EQ(dict_section_count(&file.Dict(), "Device"), 8);
        EXPECT_EQ(file.Error(), ""); // nothing to tell the user yet

        // A save meanwhile does not start from the half-written text.
        dict_set(&file.Dict(), "Device", "0011", "Name", "Pump");
        EXPECT_FALSE(file.Save());
        EXPECT_NE(file.Error().find("still writing"), std::string::npos) << file.Error();
        EXPECT_EQ(read_file(path), FirstPart(cut));

        const std::string finished = NineSections() + "[Device 0042]\nName = New\n";
        write_file(path, finished);
        EXPECT_EQ(file.Reload(), SETTINGS_RELOADED);
        EXPECT_EQ(dict_section_count(&file.Dict(), "Device"), 9);
        EXPECT_STREQ(dict_get(&file.Dict(), "Device", "0011", "Name"), "Pump"); // ours, unsaved

        // A shorter file that stood still is what the user wants.
        write_file(path, FirstPart(false));
        SetWriteTime(path, milliseconds(120000));
        EXPECT_EQ(file.Reload(), SETTINGS_RELOADED);
        EXPECT_EQ(dict_section_count(&file.Dict(), "Device"), 2);
    }
}

// A save that starts while the editor is half way waits for the editor to
// finish, then merges onto its whole text: the 9 sections, the editor's
// key and ours.
TEST(SlowWriter, SaveWaitsForTheWriterToFinish)
{
    scratch_folder folder;
    const std::string path = folder / "settings.rc";
    write_file(path, NineSections());
    SharedSettingsFile file(path);
    file.SetSettleTimes(milliseconds(60000), milliseconds(20000));
    ASSERT_TRUE(file.Load());

    const std::string finished = NineSections() + "[Device 0042]\nName = New\n";
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string first = FirstPart(true);
    ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::thread writer([&] {
        std::this_thread::sleep_for(milliseconds(150));
        const std::string rest = finished.substr(first.size());
        EXPECT_EQ(write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        close(fd);
    });

    dict_set(&file.Dict(), "Device", "0011", "Name", "Pump");
    const bool saved = file.Save();
    writer.join();
    ASSERT_TRUE(saved) << file.Error();
    owned_dictionary after;
    ASSERT_TRUE(dict_load(after, path.c_str()));
    EXPECT_EQ(dict_section_count(after, "Device"), 9);
    EXPECT_STREQ(dict_get(after, "Garden", "hose", "Length"), "25 m");
    EXPECT_STREQ(dict_get(after, "Device", "0042", "Name"), "New");
    EXPECT_STREQ(dict_get(after, "Device", "0011", "Name"), "Pump");
    EXPECT_EQ(read_file(path + ".bak"), finished);
}

// An editor still holding the file open for writing is not done, even when
// what it has written so far looks whole (here: the file and one more blank
// line): neither a reload nor a save takes that text.
TEST(SlowWriter, AWriterThatHoldsTheFileIsWaitedForWhateverItWrote)
{
    scratch_folder folder;
    const std::string path = folder / "settings.rc";
    write_file(path, NineSections());
    SharedSettingsFile file(path);
    file.SetSettleTimes(milliseconds(500), milliseconds(20000));
    ASSERT_TRUE(file.Load());

    const std::string soFar = NineSections() + "\n";
    const std::string rest = "[Device 0042]\nName = New\n";
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, soFar.data(), soFar.size()), static_cast<ssize_t>(soFar.size()));
    EXPECT_EQ(file.Reload(), SETTINGS_BEING_WRITTEN);

    std::thread writer([&] {
        std::this_thread::sleep_for(milliseconds(700)); // longer than the settle time
        EXPECT_EQ(write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        close(fd);
    });
    dict_set(&file.Dict(), "Device", "0011", "Name", "Pump");
    const bool saved = file.Save();
    writer.join();
    ASSERT_TRUE(saved) << file.Error();
    owned_dictionary after;
    ASSERT_TRUE(dict_load(after, path.c_str()));
    EXPECT_STREQ(dict_get(after, "Device", "0042", "Name"), "New");
    EXPECT_STREQ(dict_get(after, "Device", "0011", "Name"), "Pump");
    EXPECT_EQ(dict_section_count(after, "Device"), 9);
}

// A NUL byte stops the load at its line; the first save keeps the whole
// file as it was, so the value that holds it loses nothing. A byte order
// mark is read past and written back.
TEST(OddBytes, NulIsRefusedWithItsLineAndByteOrderMarkIsKept)
{
    scratch_folder folder;
    const std::string path = folder / "settings.rc";
    const std::string withNul =
        "[Device 0011]\nName = Pump\nLine:0 = va\0lve\n[Device 0012]\nName = Well\n"s;
    write_file(path, withNul);
    SharedSettingsFile file(path);
    EXPECT_FALSE(file.Load());
    EXPECT_EQ(file.ErrorLine(), 3);
    EXPECT_EQ(file.Error(), DICT_ERR_NUL);
    dict_set(&file.Dict(), "Device", "0011", "Show", "Never");
    ASSERT_TRUE(file.Save()) << file.Error();
    EXPECT_EQ(read_file(path + ".bak"), withNul);
    EXPECT_EQ(read_file(path), "[Device 0011]\n\nName = Pump\nShow = Never\n\n\n");

    const std::string withMark = "\xef\xbb\xbf; mine\n[Device 0011]\nName = Pump\n";
    write_file(path, withMark);
    SharedSettingsFile marked(path);
    ASSERT_TRUE(marked.Load()) << marked.Error();
    EXPECT_STREQ(dict_get(&marked.Dict(), "Device", "0011", "Name"), "Pump");
    dict_set(&marked.Dict(), "Device", "0011", "Show", "Never");
    ASSERT_TRUE(marked.Save()) << marked.Error();
    EXPECT_EQ(read_file(path),
              "\xef\xbb\xbf; mine\n[Device 0011]\n\nName = Pump\nShow = Never\n\n\n");
}

} // namespace
