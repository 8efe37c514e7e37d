// Writing settings files: the layout, values that need more than one line,
// names the format cannot hold, and a save that never loses the old file.
#include "dict.h"
#include "dict_testing.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

namespace {

// Saves d to a fresh file and returns what was written.
std::string saved_text(dictionary *d)
{
    // A folder of its own for each call keeps results apart. The check is an EXPECT because ASSERT
    // can only be used in functions that return void.
    scratch_folder folder;
    EXPECT_TRUE(dict_save(d, (folder / "out.rc").c_str())) << d->error_message;
    return read_file(folder / "out.rc");
}

// Saves d, loads the file into a new dictionary and checks it is the same.
void expect_round_trip(dictionary *d)
{
    scratch_folder folder;
    std::string path = folder / "out.rc";
    ASSERT_TRUE(dict_save(d, path.c_str())) << d->error_message;
    owned_dictionary back;
    EXPECT_TRUE(dict_load(back, path.c_str()))
        << back->error_message << " at line " << back->error_line;
    EXPECT_TRUE(dict_equal(d, back)) << "saved:\n"
                                     << dict_dump(d) << "read back:\n"
                                     << dict_dump(back);
    std::string text = read_file(path);
    size_t start = 0;
    // Measures each line without its line feed. A line that is too long could be written without
    // trouble and fail only at the next load, so the length is checked here on its own.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, size_t(DICT_LINE_MAX)) << "a line the reader refuses";
}

TEST(SaveLayout, ExampleFileByteForByte)
{
    // Sections and parameters come out in the order they were first set, not sorted: 1e61 stays
    // before 0a2f. Each section is a header, a blank line, its parameters and two blank lines.
    owned_dictionary d;
    dict_set(d, "Device", "1e61", "Show", "Always");
    dict_set(d, "Device", "1e61", "Module0:seen", "input");
    dict_set(d, "Device", "1e61", "Module1:seen", "output");
    dict_set(d, "Device", "1e61", "Name", "Boiler room");
    dict_set(d, "Device", "1e61", "Line:0", "Pump");
    dict_set(d, "Device", "0a2f", "Show", "Always");
    dict_set(d, "Device", "0a2f", "Name", "Garage");
    dict_set(d, "Device", "0a2f", "Module0", "input");
    dict_set(d, "Device", "7775", "Show", "Ignore");
    EXPECT_EQ(saved_text(d), "[Device 1e61]\n\n"
                             "Show = Always\n"
                             "Module0:seen = input\n"
                             "Module1:seen = output\n"
                             "Name = Boiler room\n"
                             "Line:0 = Pump\n"
                             "\n\n"
                             "[Device 0a2f]\n\n"
                             "Show = Always\n"
                             "Name = Garage\n"
                             "Module0 = input\n"
                             "\n\n"
                             "[Device 7775]\n\n"
                             "Show = Ignore\n"
                             "\n\n");
}

TEST(SaveLayout, SectionsOfATypeTogetherEmptySectionsAndValues)
{
    owned_dictionary d;
    // Section "A 2" is set after "B" yet written before it, next to "A 1". A section without
    // parameters still gets its header, an empty section name leaves the blank in "[B ]", and an
    // empty value leaves the blank after '='.
    dict_section_get(d, "A", "1");
    dict_set(d, "B", "", "k", "");
    dict_set(d, "A", "2", "v", "x ; # = [y] \"z\"");
    EXPECT_EQ(saved_text(d), "[A 1]\n\n\n\n"
                             "[A 2]\n\nv = x ; # = [y] \"z\"\n\n\n"
                             "[B ]\n\nk = \n\n\n");
}

TEST(SaveLayout, EmptyDictionaryGivesAnEmptyFile)
{
    scratch_folder folder;
    std::string path = folder / "settings.rc";
    // A file of nothing but white space loads without error, and none of that white space is
    // carried over into the save.
    write_file(path, "\n  \n\n");
    owned_dictionary d;
    ASSERT_TRUE(dict_load(d, path.c_str()));
    ASSERT_TRUE(dict_save(d, path.c_str()));
    EXPECT_EQ(read_file(path), "");
}

TEST(SaveLayout, MissingFileIsCreatedByTheNextSave)
{
    scratch_folder folder;
    std::string path = folder / "settings.rc";
    owned_dictionary d;
    // The failed load leaves the dictionary usable. The save that follows must clear the error
    // message, and since there was no old file, no copy appears beside the new one.
    EXPECT_FALSE(dict_load(d, path.c_str()));
    dict_set(d, "Device", "1e61", "Name", "x");
    ASSERT_TRUE(dict_save(d, path.c_str()));
    EXPECT_EQ(d->error_message, nullptr);
    EXPECT_EQ(read_file(path), "[Device 1e61]\n\nName = x\n\n\n");
    EXPECT_EQ(folder.listing(), "settings.rc\n");
}

struct value_case {
    const char *what;
    std::string value;
    const char *written; // the parameter's lines, or null to check only the round trip
};

// GoogleTest uses this to print a parameter, so a failure shows the short label instead of a value
// of thousands of bytes.
std::ostream &operator<<(std::ostream &out, const value_case &c)
{
    return out << c.what;
}

// In the written form '+' starts a new line of the value and '&' joins on without a line feed.
// White space that would end a line, or start the value, moves to an '&' line: "a \nb" becomes "k
// = a", then "& " with the blank, then "+b". Marks count only in first place, so "++c" stands for
// a line feed and "+c". The 1018 case fills a line: 4 characters of "k = " and 1018 of value make
// 1022.
const value_case value_cases[] = {
    {"plain", "Boiler room", "k = Boiler room\n"},
    {"empty", "", "k = \n"},
    {"line feeds", "a\n b\n\n+c", "k = a\n+ b\n+\n++c\n"},
    {"ends in a line feed", "a\n", "k = a\n+\n"},
    {"only line feeds", "\n\n", "k = \n+\n+\n"},
    {"leading blanks", "  Garage", "k = \n&  Garage\n"},
    {"blank before a line feed", "a \nb", "k = a\n& \n+b\n"},
    {"trailing tab", "a\t", "k = a\n&\t\n"},
    {"only white space", " \t", "k = \n& \t\n"},
    {"lines made of white space", "\n  \n", "k = \n+\n&  \n+\n"},
    {"marks at the start of lines", "&x\n&\n+\n;\n#\n[a b]", "k = &x\n+&\n++\n+;\n+#\n+[a b]\n"},
    {"carriage returns", "a\rb\r\nc\r", "k = a\rb\n&\r\n+c\n&\r\n"},
    {"form feed and vertical tab inside", "a\f\vb", "k = a\f\vb\n"},
    {"bytes above 127", "\xc3\xa9t\xc3\xa9 \xff", "k = \xc3\xa9t\xc3\xa9 \xff\n"},
    {"quotes and brackets", "\"[x]\" = ;y", "k = \"[x]\" = ;y\n"},
    {"longest value on one line", std::string(1018, 'x'), nullptr},
    {"one more than fits", std::string(1019, 'x'), nullptr},
    {"long value", std::string(5000, 'v'), nullptr},
    {"long line among short ones", "a\n" + std::string(3000, 'b') + "\nc", nullptr},
    {"long run of blanks", "a" + std::string(2500, ' ') + "b", nullptr},
    {"long value of blanks", std::string(2500, ' '), nullptr},
    {"long value of two-byte characters",
     [] {
         // 1500 characters of two bytes give 3000 bytes, so the value has to be split and a split
         // could fall inside a character.
         std::string s;
         for (int i = 0; i < 1500; ++i)
             s += "\xc3\xa9";
         return s;
     }(),
     nullptr},
};

// The plain TEST cases named SaveValue do not use this fixture; the parameterized ones run under
// the separate name Values/SaveValue.
class SaveValue : public ::testing::TestWithParam<value_case> {};

TEST_P(SaveValue, ReadsBackExactly)
{
    const value_case &c = GetParam();
    owned_dictionary d;
    dict_set_exactly(d, "D", "s", "k", c.value.c_str());
    // Null means that no text is given, and building a std::string from a null pointer is not
    // allowed.
    if (c.written) {
        EXPECT_EQ(saved_text(d), std::string("[D s]\n\n") + c.written + "\n\n");
    }
    expect_round_trip(d);
}

INSTANTIATE_TEST_SUITE_P(Values, SaveValue, ::testing::ValuesIn(value_cases));

TEST(SaveValue, LongValueSplitsAtTheLineLimit)
{
    owned_dictionary d;
    // The first line holds 1018 characters after "k = ", the next 1021 after its '&', and the last
    // the remaining 961, together 3000. Both full lines are 1022 long.
    dict_set(d, "D", "s", "k", std::string(3000, 'x').c_str());
    EXPECT_EQ(saved_text(d), "[D s]\n\nk = " + std::string(1018, 'x') + "\n&" +
                                 std::string(1021, 'x') + "\n&" + std::string(961, 'x') + "\n\n\n");
}

TEST(SaveValue, SplitsKeepCharactersWhole)
{
    owned_dictionary d;
    // The 700 groups of four bytes make 2800. The first line has room for 1018, which is 254
    // groups and two bytes of the next character, so a split made by length alone would cut that
    // character.
    std::string value;
    for (int i = 0; i < 700; ++i)
        value += "\xe2\x82\xac "; // a three-byte character and a blank
    dict_set(d, "D", "s", "k", value.c_str());
    std::string text = saved_text(d);
    size_t start = text.find("k = ");
    int lines = 0;
    // Stops at the first empty line, the one that closes the section.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos && end > start;
         start = end + 1, ++lines) {
        std::string line = text.substr(start, end - start);
        // Skips the '&' or the four characters of "k = ". In UTF-8 a byte inside a character has
        // the top bits 10: 0x82 & 0xc0 is 0x80, while the first byte 0xe2 gives 0xc0.
        unsigned char first = static_cast<unsigned char>(line[line[0] == '&' ? 1 : 4]);
        EXPECT_NE(first & 0xc0, 0x80) << "a line starts inside a character";
    }
    // Two lines hold at most 1018 + 1021 = 2039 bytes, too few for 2800; three hold 3060, which
    // leaves room for the bytes given up at the splits.
    EXPECT_EQ(lines, 3);
    expect_round_trip(d);
}

TEST(SaveValue, LongestNamesStillFit)
{
    owned_dictionary d;
    std::string long_key(DICT_LINE_MAX - 2, 'k');  // "key =" fills the line
    std::string long_type(DICT_LINE_MAX - 2, 't'); // "[type]" fills the line
    // With the line already full after '=', the whole value has to move to an '&' line. The type
    // likewise leaves no room for the blank that an empty section name otherwise gets.
    dict_set(d, "D", "s", long_key.c_str(), "value");
    dict_set(d, long_type.c_str(), "", "k", "v");
    std::string text = saved_text(d);
    EXPECT_NE(text.find(long_key + " =\n&value\n"), std::string::npos);
    EXPECT_NE(text.find("[" + long_type + "]\n"), std::string::npos);
    expect_round_trip(d);
}

TEST(SaveValue, TypeWithoutNameAndItsEmptySection)
{
    scratch_folder folder;
    // Type and section are both empty here, which the format can hold; an empty type with a named
    // section is refused, as the name cases below show.
    write_file(folder / "in.rc", "[]\nk = v\n");
    owned_dictionary d;
    ASSERT_TRUE(dict_load(d, (folder / "in.rc").c_str()));
    EXPECT_EQ(saved_text(d), "[ ]\n\nk = v\n\n\n");
    expect_round_trip(d);
}

struct name_case {
    const char *type;
    std::string section;
    std::string key;
};

TEST(SaveNames, NamesTheFormatCannotHoldAreRefusedAndTheFileKept)
{
    // Each entry has one bad name and is otherwise fine. The longest key is one over the limit:
    // DICT_LINE_MAX - 1 characters plus " =" make DICT_LINE_MAX + 1. The section of DICT_LINE_MAX
    // characters fills the line before its type and brackets are counted.
    const name_case cases[] = {
        {"D", "s", "a b"},
        {"D", "s", ""},
        {"D", "s", ";comment"},
        {"D", "s", "#comment"},
        {"D", "s", "+continued"},
        {"D", "s", " lead"},
        {"D", "s", "[header"},
        {"D", "s", "&joined"},
        {"D", "s", "tab\there"},
        {"D", "s", std::string(DICT_LINE_MAX - 1, 'k')},
        {"a b", "s", "k"},
        {"a]b", "s", "k"},
        {"D", "s t", "k"},
        {"D", "s]", "k"},
        {"D", "line\nfeed", "k"},
        {"", "s", "k"},
        {"D", std::string(DICT_LINE_MAX, 's'), "k"},
    };
    for (const name_case &c : cases) {
        scratch_folder folder;
        std::string path = folder / "settings.rc";
        write_file(path, "old text\n");
        owned_dictionary d;
        // A valid section comes first, so a save that wrote what it could before finding the bad
        // name would show up as a changed file.
        dict_set(d, "Device", "1e61", "Name", "fine");
        dict_set(d, c.type, c.section.c_str(), c.key.c_str(), "v");
        EXPECT_FALSE(dict_save(d, path.c_str())) << c.type << "|" << c.section << "|" << c.key;
        EXPECT_STREQ(d->error_message, DICT_ERR_NAME);
        // Errors of a save belong to no line of a file, hence -1.
        EXPECT_EQ(d->error_line, -1);
        EXPECT_EQ(read_file(path), "old text\n");
        EXPECT_EQ(folder.listing(), "settings.rc\n");
    }
}

TEST(SaveNames, OddButValidNamesAreWritten)
{
    owned_dictionary d;
    // Marks are harmless where they cannot be mistaken: after the '[' of a header, or past the
    // first character of a key. A key may even contain or be '=', so the reader must not end a key
    // at the first '=' it meets.
    dict_set(d, "[type;#=&+", "=;#&+[x", "k=;#[]&+\"", "v");
    dict_set(d, "D", "", "]", "v");
    dict_set(d, "D", "\xc3\xa9", "=", "v");
    expect_round_trip(d);
}

// ---- A save never loses the old file ----

TEST(SaveSafety, FolderThatDoesNotExist)
{
    scratch_folder folder;
    owned_dictionary d;
    dict_set(d, "D", "s", "k", "v");
    // The save does not create folders on the way to the file.
    EXPECT_FALSE(dict_save(d, (folder / "missing/settings.rc").c_str()));
    EXPECT_STREQ(d->error_message, DICT_ERR_OPEN);
    EXPECT_EQ(d->error_line, -1);
}

TEST(SaveSafety, FileWhereAFolderIsExpected)
{
    scratch_folder folder;
    write_file(folder / "file", "not a folder\n");
    owned_dictionary d;
    dict_set(d, "D", "s", "k", "v");
    EXPECT_FALSE(dict_save(d, (folder / "file/settings.rc").c_str()));
    EXPECT_STREQ(d->error_message, DICT_ERR_OPEN);
    EXPECT_EQ(read_file(folder / "file"), "not a folder\n");
}

TEST(SaveSafety, FolderInPlaceOfTheFile)
{
    scratch_folder folder;
    // The folder must survive, and the refusal counts as a failure to open, not to write.
    std::filesystem::create_directory(folder / "settings.rc");
    owned_dictionary d;
    dict_set(d, "D", "s", "k", "v");
    EXPECT_FALSE(dict_save(d, (folder / "settings.rc").c_str()));
    EXPECT_STREQ(d->error_message, DICT_ERR_OPEN);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "settings.rc"));
    EXPECT_EQ(folder.listing(), "settings.rc\n");
}

// Saves a dictionary bigger than the file size limit allows, as a full disk
// would stop it; exits 0 when the save reported the failure.
void save_beyond_the_size_limit(const std::string &path)
{
    // By default this signal ends the process. Ignored, it lets the write past the limit fail with
    // an error that the save can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    // The limit holds for the whole process and, with the hard limit lowered too, an ordinary user
    // cannot raise it again, so this function belongs in a child process.
    limit.rlim_cur = limit.rlim_max = 100;
    setrlimit(RLIMIT_FSIZE, &limit);
    owned_dictionary d;
    dict_set(d, "Device", "1e61", "Name", std::string(500, 'n').c_str());
    bool saved = dict_save(d, path.c_str());
    // The == compares pointers, not text: it holds when the save stored this very constant.
    bool reported = d->error_message == DICT_ERR_WRITE && d->error_line == -1;
    exit(!saved && reported ? 0 : 1);
}

TEST(SaveSafety, WriteFailurePartWayKeepsTheOldFile)
{
    scratch_folder folder;
    std::string path = folder / "settings.rc";
    write_file(path, "[Device 1e61]\n\nName = old\n\n\n");
    // EXPECT_EXIT runs the call in a child process, so the lowered limit and the ignored signal do
    // not reach the other tests. The empty pattern accepts any error output.
    EXPECT_EXIT(save_beyond_the_size_limit(path), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(path), "[Device 1e61]\n\nName = old\n\n\n");
    EXPECT_EQ(folder.listing(), "settings.rc\n");
}

// Kills a process that saves over and over at random moments, most of them
// while a temporary file of a save is there: the file is always one whole
// version or the other, and a killed save's temporary file is removed by
// the next save, so no more than one is ever left.
TEST(SaveSafety, CrashDuringASaveLeavesAWholeFile)
{
    scratch_folder folder;
    std::string path = folder / "settings.rc";
    owned_dictionary a, b;
    // Two thousand sections make a save long enough to be interrupted, and the different names
    // tell the two versions apart.
    for (int i = 0; i < 2000; ++i) {
        std::string section = std::to_string(i);
        dict_set(a, "Device", section.c_str(), "Name", "first version of a rather long name");
        dict_set(b, "Device", section.c_str(), "Name", "second");
    }
    ASSERT_TRUE(dict_save(a, path.c_str()));
    auto temporaries = [&] {
        int count = 0;
        for (const auto &entry : std::filesystem::directory_iterator(folder.path()))
            count += entry.path().filename().string().find(".new-") != std::string::npos;
        return count;
    };

    std::mt19937 random(20240611);
    int leftovers = 0;
    // Runs at least 6 rounds, then stops once 4 leftovers were seen, or after 300 rounds at the
    // latest.
    for (int round = 0; round < 300 && (round < 6 || leftovers < 4); ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop by itself, so it cannot run on into the rest of the
            // test; only the kill ends it.
            for (int i = 0;; ++i)
                dict_save(i % 2 ? a : b, path.c_str());
        }
        usleep(random() % 5000);
        // Waits for a save to be under way, so that the kill does not usually land between two
        // saves.
        while (temporaries() == 0)
            usleep(50);
        // SIGKILL cannot be caught, so the child gets no chance to tidy up.
        kill(child, SIGKILL);
        // Waits until the child is really gone; before that it could still rename or create a file
        // while the folder is being counted.
        waitpid(child, nullptr, 0);

        // This may be 0, as the save can finish between the last look and the kill.
        const int count = temporaries();
        EXPECT_LE(count, 1) << "round " << round;
        leftovers += count;
        owned_dictionary back;
        ASSERT_TRUE(dict_load(back, path.c_str())) << back->error_message;
        EXPECT_TRUE(dict_equal(back, a) || dict_equal(back, b)) << "round " << round;
    }
    // Without a single leftover no kill would have hit a save half way, and the checks above would
    // have shown little.
    EXPECT_GE(leftovers, 1);
    ASSERT_TRUE(dict_save(a, path.c_str()));
    EXPECT_EQ(folder.listing(), "settings.rc\n");
}

// Who runs a save in the read-only tests.
enum identity { AS_ROOT, AS_ANOTHER_USER };

const char *identity_name(identity who)
{
    return who == AS_ROOT ? "root" : "another user";
}

// Becomes root or another user in a child process: exits 77 when that is
// impossible. A user who is not root becomes root of a user namespace of
// its own, which may write its own files whatever their permissions.
void become(identity who)
{
    if (who == AS_ANOTHER_USER) {
        // The group has to change first: once the user is no longer root, setgid is not allowed. A
        // process that is not root already counts as another user and stays as it is.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(77);
        return;
    }
    if (geteuid() == 0)
        return;
    // Read before unshare, because inside the new namespace the ids are not mapped yet and geteuid
    // would no longer return the real one.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0)
        _exit(77);
    // For a process without privileges the kernel refuses the gid_map until setgroups is denied,
    // so this line must come before it. Each map reads inside id, outside id, count: user 1000
    // writes "0 1000 1" and becomes 0 inside.
    write_file("/proc/self/setgroups", "deny");
    write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    // The writes above are not checked one by one; this shows whether the user mapping took
    // effect.
    if (geteuid() != 0)
        _exit(77);
}

// Runs check as who in a child; skips the test when the child cannot
// become who.
void run_as(identity who, const std::function<bool()> &check)
{
    // Output still in the buffer would be copied into the child and could be printed twice.
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        become(who);
        // Only the exit status gets back to the parent: a failed EXPECT or a changed variable in
        // the child would be lost, so check returns a bool. _exit also keeps the child from
        // running the test program's exit handlers.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // check yields only 0 or 1, so 77 can come only from become. The skip leaves just this
    // function; the caller has to ask IsSkipped.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot run as " << identity_name(who)
                     << " here (needs root, or user namespaces for a user who is not root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save as " << identity_name(who) << " went wrong";
}

class ReadOnlyFile : public ::testing::TestWithParam<identity> {};

// A file without any write permission is never replaced, also by root; a
// file the user may write is. The folder lets anyone replace its files.
TEST_P(ReadOnlyFile, IsNotReplacedAndTheSaveSaysSo)
{
    scratch_folder folder;
    // With the folder open to all, a refusal can come only from the permissions of the file
    // itself.
    ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
    const mode_t read_only_modes[] = {0444, 0400, 0440, 0};
    std::vector<std::string> read_only;
    for (mode_t mode : read_only_modes) {
        // to_string writes the mode in decimal, so 0444 gives "read-only-292.rc"; the names only
        // need to differ.
        read_only.push_back(folder / ("read-only-" + std::to_string(mode) + ".rc"));
        write_file(read_only.back(), "protected\n");
        ASSERT_EQ(chmod(read_only.back().c_str(), mode), 0);
    }
    std::string writable = folder / "writable.rc";
    write_file(writable, "old\n");
    ASSERT_EQ(chmod(writable.c_str(), 0666), 0);

    run_as(GetParam(), [&] {
        owned_dictionary d;
        dict_set(d, "D", "s", "k", "v");
        bool all_refused = true;
        // all_refused stands last in the condition so that dict_save is tried on each path, even
        // after one of them was wrongly replaced.
        for (const std::string &path : read_only)
            all_refused =
                !dict_save(d, path.c_str()) && d->error_message == DICT_ERR_OPEN && all_refused;
        return all_refused && dict_save(d, writable.c_str());
    });
    if (IsSkipped())
        return;
    for (const std::string &path : read_only) {
        chmod(path.c_str(), 0600); // so that a user who is not root may read it
        EXPECT_EQ(read_file(path), "protected\n") << path;
    }
    EXPECT_EQ(read_file(writable), "[D s]\n\nk = v\n\n\n");
    struct stat info;
    ASSERT_EQ(stat(writable.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions, which must be the old ones
    // although the file was replaced.
    EXPECT_EQ(info.st_mode & 07777, 0666u);
}

INSTANTIATE_TEST_SUITE_P(Users, ReadOnlyFile, ::testing::Values(AS_ROOT, AS_ANOTHER_USER),
                         [](const ::testing::TestParamInfo<identity> &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // "another user" of identity_name would not do.
                             return std::string(info.param == AS_ROOT ? "Root" : "AnotherUser");
                         });

// Run in a child, as another user when we are root (root may write
// anywhere): neither a new nor an existing settings file in a folder we may
// not write can be saved, and the save says so.
void save_into_locked_folder(const std::string &new_file, const std::string &existing)
{
    // Group before user, as in become. Status 2 sets a failed change of user apart from a save
    // that went wrong.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        exit(2);
    owned_dictionary d;
    dict_set(d, "D", "s", "k", "v");
    bool new_refused = !dict_save(d, new_file.c_str()) && d->error_message == DICT_ERR_OPEN;
    bool existing_refused = !dict_save(d, existing.c_str()) && d->error_message == DICT_ERR_OPEN;
    exit(new_refused && existing_refused ? 0 : 1);
}

TEST(SaveSafety, FolderThatCannotBeWritten)
{
    scratch_folder folder;
    std::string existing = folder / "settings.rc";
    write_file(existing, "old\n");
    // The file itself may be written by anyone, so only the locked folder can be what stops the
    // save.
    ASSERT_EQ(chmod(existing.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
    EXPECT_EXIT(save_into_locked_folder(folder / "new.rc", existing), ::testing::ExitedWithCode(0),
                "");
    // Opened again so that the folder can be changed and removed afterwards; a user who is not
    // root could not delete anything in it otherwise.
    ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
    EXPECT_EQ(read_file(existing), "old\n");
    EXPECT_EQ(folder.listing(), "settings.rc\n");
}

TEST(SaveSafety, NoTemporaryFileIsLeftAndPermissionsAreKept)
{
    scratch_folder folder;
    std::string path = folder / "settings.rc";
    write_file(path, "");
    // 0640 differs from the 0644 a new file would usually get, so the check can tell kept
    // permissions from default ones.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    owned_dictionary d;
    dict_set(d, "D", "s", "k", "v");
    ASSERT_TRUE(dict_save(d, path.c_str()));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(folder.listing(), "settings.rc\n");
}

TEST(SaveSafety, NewFileGetsTheUsualPermissions)
{
    scratch_folder folder;
    std::string path = folder / "settings.rc";
    // The mask is set to a known value, since it decides the result: 0666 without the bits of 022
    // is 0644. It belongs to the whole process and is therefore put back after the save.
    mode_t old_mask = umask(022);
    owned_dictionary d;
    ASSERT_TRUE(dict_save(d, path.c_str()));
    umask(old_mask);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST(SaveSafety, LinkedSettingsFileIsWrittenThroughTheLink)
{
    scratch_folder folder;
    std::filesystem::create_directory(folder / "real");
    std::string real = folder / "real/settings.rc";
    std::string link = folder / "settings.rc";
    write_file(real, "old\n");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    owned_dictionary d;
    dict_set(d, "D", "s", "k", "v");
    ASSERT_TRUE(dict_save(d, link.c_str()));
    // Putting the new file in place under the link's own name would turn the link into a plain
    // file and leave the real one old.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(real), "[D s]\n\nk = v\n\n\n");
    EXPECT_EQ(folder.listing(), "real\nsettings.rc\n");
}

// A link may name a settings file that does not exist yet: the first save
// makes that file and keeps the link.
TEST(SaveSafety, LinkToAFileNotMadeYetStaysALink)
{
    scratch_folder folder;
    std::filesystem::create_directory(folder / "real");
    std::string link = folder / "settings.rc";
    // Relative targets count from the folder that holds the link, not from the working directory.
    // The save has to follow two links, second-link.rc to settings.rc to real/settings.rc, and the
    // last name does not exist yet.
    ASSERT_EQ(symlink("real/settings.rc", link.c_str()), 0);
    ASSERT_EQ(symlink("settings.rc", (folder / "second-link.rc").c_str()), 0);
    owned_dictionary d;
    dict_set(d, "D", "s", "k", "v");
    ASSERT_TRUE(dict_save(d, (folder / "second-link.rc").c_str())) << d->error_message;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "second-link.rc"));
    EXPECT_EQ(read_file(folder / "real/settings.rc"), "[D s]\n\nk = v\n\n\n");
    EXPECT_EQ(folder.listing(), "real\nsecond-link.rc\nsettings.rc\n");
}

// ---- The unread rest of a file whose load stopped at an error ----

const char partly_readable[] = "[Device 1e61]\nName = Boiler room\n"
                               "Show Always\n"
                               "[Device 0a2f]\nName = Garage\n";

TEST(SaveUnread, FirstSaveKeepsTheOldFileBeside)
{
    scratch_folder folder;
    std::string path = folder / "settings.rc";
    write_file(path, partly_readable);
    owned_dictionary d;
    ASSERT_FALSE(dict_load(d, path.c_str()));
    EXPECT_EQ(d->error_line, 3);
    dict_set(d, "Device", "1e61", "Show", "Never");

    ASSERT_TRUE(dict_save(d, path.c_str())) << d->error_message;
    EXPECT_EQ(read_file(path), "[Device 1e61]\n\nName = Boiler room\nShow = Never\n\n\n");
    // The new file has lost the section 0a2f, and this copy is the only place that still holds it.
    EXPECT_EQ(read_file(path + ".bak"), partly_readable);
    EXPECT_EQ(folder.listing(), "settings.rc\nsettings.rc.bak\n");

    // The copy is kept once; later saves just replace the file.
    ASSERT_TRUE(dict_save(d, path.c_str()));
    EXPECT_EQ(folder.listing(), "settings.rc\nsettings.rc.bak\n");
    EXPECT_EQ(read_file(path + ".bak"), partly_readable);
}

TEST(SaveUnread, EarlierCopiesAreNeverOverwritten)
{
    scratch_folder folder;
    std::string path = folder / "settings.rc";
    // With .bak and .bak.1 taken, the copy goes to the next free number, .bak.2.
    write_file(path + ".bak", "earlier copy\n");
    write_file(path + ".bak.1", "another earlier copy\n");
    write_file(path, partly_readable);
    owned_dictionary d;
    ASSERT_FALSE(dict_load(d, path.c_str()));
    ASSERT_TRUE(dict_save(d, path.c_str()));
    EXPECT_EQ(read_file(path + ".bak"), "earlier copy\n");
    EXPECT_EQ(read_file(path + ".bak.1"), "another earlier copy\n");
    EXPECT_EQ(read_file(path + ".bak.2"), partly_readable);
}

TEST(SaveUnread, SaveElsewhereKeepsTheWatchForTheLoadedFile)
{
    scratch_folder folder;
    std::string path = folder / "settings.rc";
    write_file(path, partly_readable);
    owned_dictionary d;
    ASSERT_FALSE(dict_load(d, path.c_str()));
    // Saving to another file puts nothing at risk, so no copy is made, but the need for one must
    // stay noted until the loaded file itself is replaced.
    ASSERT_TRUE(dict_save(d, (folder / "other.rc").c_str()));
    EXPECT_EQ(folder.listing(), "other.rc\nsettings.rc\n");

    // Another spelling of the same file is still the same file.
    std::filesystem::create_directory(folder / "sub");
    // The folder "sub" has to exist for this path to resolve. Comparing the paths as text would
    // miss that it is the loaded file.
    ASSERT_TRUE(dict_save(d, (folder / "sub/../settings.rc").c_str()));
    EXPECT_EQ(read_file(path + ".bak"), partly_readable);
}

TEST(SaveUnread, NoCopyNeededAfterACompleteLoad)
{
    scratch_folder folder;
    std::string path = folder / "settings.rc";
    write_file(path, "[Device 1e61]\nName = x\n");
    owned_dictionary d;
    ASSERT_TRUE(dict_load(d, path.c_str()));
    ASSERT_TRUE(dict_save(d, path.c_str()));
    EXPECT_EQ(folder.listing(), "settings.rc\n");
}

TEST(SaveUnread, SaveFailsWhenNoCopyCanBeKept)
{
    scratch_folder folder;
    std::string path = folder / "settings.rc";
    write_file(path, partly_readable);
    write_file(path + ".bak", "taken");
    // Together with .bak this takes 1000 names, up to .bak.999, after which the save gives up
    // instead of replacing a file it could not keep.
    for (int i = 1; i < 1000; ++i)
        write_file(path + ".bak." + std::to_string(i), "taken");
    owned_dictionary d;
    ASSERT_FALSE(dict_load(d, path.c_str()));
    EXPECT_FALSE(dict_save(d, path.c_str()));
    EXPECT_STREQ(d->error_message, DICT_ERR_KEEP);
    EXPECT_EQ(read_file(path), partly_readable);

    // Once there is room for the copy, the save goes through.
    std::filesystem::remove(path + ".bak.500");
    // The only gap is number 500, so the copy must land there. The earlier failure must not have
    // dropped the need for a copy, or this save would replace the file without one.
    EXPECT_TRUE(dict_save(d, path.c_str()));
    EXPECT_EQ(read_file(path + ".bak.500"), partly_readable);
}

} // namespace
