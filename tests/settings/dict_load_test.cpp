// Reading settings files: the line grammar, error messages and line numbers.
#include "dict.h"
#include "dict_testing.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

using namespace std::string_literals;

// The dump and the error are independent: a failed load is still expected to leave the lines
// before the error in the dictionary.
struct load_case {
    const char *what;
    // A std::string with its own length, because some rows hold NUL bytes. Those rows use the s
    // suffix; a plain literal would end at the first NUL and the bytes after it would never reach
    // the file.
    std::string text;
    // Null skips the comparison, as in the rows with a 1022 character line;
    // LongestLineKeepsItsWholeValue checks such a value instead.
    const char *dump;  // the dictionary afterwards
    const char *error; // null when the load succeeds
    // Counted from 1 over all lines, blank and comment lines included, and -1 when the load
    // succeeds.
    int32_t line;      // the error line
};

// gtest prints a failing parameter through this operator, so a report shows the description rather
// than the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const load_case &c)
{
    return out << c.what;
}

// Builds a parameter line of exactly length characters, without a line feed. The prefix "k = "
// takes four of them, so line_of(1022) holds a value of 1018. The length must be at least 4, or
// the unsigned subtraction wraps round.
const std::string line_of(size_t length, char fill = 'x')
{
    return "k = " + std::string(length - 4, fill);
}

// In the dumps a header reads [type|name], comments stand in parentheses before the header or key
// they belong to, and special bytes are escaped, a line feed as \n. Sections are grouped by type
// in order of first appearance, so a file with Device a, Other x, Device b lists both Device
// sections before Other. A key runs up to the first white space, which is why "Name=Boiler room"
// fails: the key swallows the = and the next word is not one. "a=b = c" is valid, with the key
// a=b.
const load_case load_cases[] = {
    // Header lines.
    {"plain header", "[Device 1e61]\nName = a\n", "[Device|1e61]\nName=a\n", nullptr, -1},
    {"header with spacing and trailing text", "[ Device   1e61 ]  anything\nName = a\n",
     "[Device|1e61]\nName=a\n", nullptr, -1},
    {"tabs in a header", "[\tDevice\t1e61\t]\n", "[Device|1e61]\n", nullptr, -1},
    {"header without a section makes the empty name", "[Device]\nName = a\n", "[Device|]\nName=a\n",
     nullptr, -1},
    {"header with a blank before ]", "[Device ]\nName = a\n", "[Device|]\nName=a\n", nullptr, -1},
    {"header with a third word", "[Device 1e61]\n[Device 1e61 x]\n", "[Device|1e61]\n",
     DICT_ERR_HEADER, 2},
    {"header without ]", "\n[Device 1e61\n", "", DICT_ERR_HEADER, 2},
    {"header ending in blanks", "[Device \n", "", DICT_ERR_HEADER, 1},
    {"header of a lone [", "[\n", "", DICT_ERR_HEADER, 1},
    {"header without a type", "[]\nk = v\n[ ]\nl = w\n", "[|]\nk=v\nl=w\n", nullptr, -1},
    {"words may hold [ ; # =", "[a[;# =b]\n", "[a[;#|=b]\n", nullptr, -1},
    {"header without section selects the first section",
     "[Device b]\n[Device a]\n[Device]\nk = v\n", "[Device|b]\nk=v\n[Device|a]\n", nullptr, -1},
    {"repeated header merges into the first place",
     "[Device a]\nk = 1\n[Other x]\nm = 2\n[Device a]\nl = 3\n[Device b]\n",
     "[Device|a]\nk=1\nl=3\n[Device|b]\n[Other|x]\nm=2\n", nullptr, -1},
    {"section names keep their case", "[Device 1E61]\nk = 1\n[Device 1e61]\nk = 2\n",
     "[Device|1E61]\nk=1\n[Device|1e61]\nk=2\n", nullptr, -1},
    {"type names keep their case", "[device a]\n[Device a]\n", "[device|a]\n[Device|a]\n", nullptr,
     -1},

    // Parameter lines.
    {"blank on both sides", "[D s]\nName = Boiler room\n", "[D|s]\nName=Boiler room\n", nullptr,
     -1},
    {"no blank after =", "[D s]\nName =Boiler room\n", "[D|s]\nName=Boiler room\n", nullptr, -1},
    {"empty value", "[D s]\nName =\n", "[D|s]\nName=\n", nullptr, -1},
    {"tabs around =", "[D s]\nName\t=\tBoiler room\t\n", "[D|s]\nName=Boiler room\n", nullptr, -1},
    {"no blank before =", "[D s]\nName=Boiler room\n", "[D|s]\n", DICT_ERR_LINE, 2},
    {"= swallowed by the key", "[D s]\nName= Boiler room\n", "[D|s]\n", DICT_ERR_LINE, 2},
    {"key alone", "[D s]\nName\n", "[D|s]\n", DICT_ERR_LINE, 2},
    {"key and blanks", "[D s]\nName   \n", "[D|s]\n", DICT_ERR_LINE, 2},
    {"something other than =", "[D s]\nName : x\n", "[D|s]\n", DICT_ERR_LINE, 2},
    {"key holding =", "[D s]\na=b = c\n", "[D|s]\na=b=c\n", nullptr, -1},
    {"value keeps what is inside", "[D s]\nk =  a ; b # \"c\" [d] = e  \n",
     "[D|s]\nk=a ; b # \"c\" [d] = e\n", nullptr, -1},
    {"parameter before any header", "; start\nk = v\n", "", DICT_ERR_NO_SECTION, 2},
    {"invalid line stores nothing, earlier lines stay", "[D s]\na = 1\nb= 2\nc = 3\n",
     "[D|s]\na=1\n", DICT_ERR_LINE, 3},

    // Repeated keys.
    {"repeated key joins with a comma", "[Device a]\nShow = Always\nShow = Never\n",
     "[Device|a]\nShow=Always,Never\n", nullptr, -1},
    {"empty earlier value is replaced", "[D s]\nk =\nk = b\n", "[D|s]\nk=b\n", nullptr, -1},
    {"empty later value leaves a comma", "[D s]\nk = a\nk =\n", "[D|s]\nk=a,\n", nullptr, -1},
    {"keys keep their case", "[D s]\nName = a\nname = b\n", "[D|s]\nName=a\nname=b\n", nullptr, -1},

    // Comments and blank lines.
    {"comments and blank lines only, kept for the end of the file",
     "\n; one\n# two\n\n   \n\t; three\n  # four\n",
     "(; one\\n# two\\n\\n   \\n\\x09; three\\n  # four\\n)\n", nullptr, -1},
    {"empty file", "", "", nullptr, -1},
    {"comments go with the key that follows", "[D s]\n;k = 1\n#k = 2\n   ; k = 3\nk = 4\n",
     "[D|s]\n(;k = 1\\n#k = 2\\n   ; k = 3\\n)\nk=4\n", nullptr, -1},
    {"error line counts blank and comment lines", "\n; c\n\n[D s]\n\n# c\nbad\n",
     "(; c\\n\\n)\n[D|s]\n", DICT_ERR_LINE, 7},

    // Continuation lines.
    {"+ continuation", "[D s]\nk = a\n+word\n", "[D|s]\nk=a\\nword\n", nullptr, -1},
    {"blank continuation", "[D s]\nk = a\n word\n", "[D|s]\nk=a\\nword\n", nullptr, -1},
    {"three blanks keep two", "[D s]\nk = a\n   word  \n", "[D|s]\nk=a\\n  word\n", nullptr, -1},
    {"empty + continuation adds a line feed", "[D s]\nk = a\n+\n+ \n", "[D|s]\nk=a\\n\\n\n",
     nullptr, -1},
    {"+ then ; is a continuation", "[D s]\nk = a\n+; more\n", "[D|s]\nk=a\\n; more\n", nullptr, -1},
    {"blank then ; is a comment", "[D s]\nk = a\n ; more\n", "[D|s]\nk=a\n( ; more\\n)\n", nullptr,
     -1},
    {"comment between parameter and continuation goes before the key", "[D s]\nk = a\n; c\n\n+b\n",
     "[D|s]\n(; c\\n\\n)\nk=a\\nb\n", nullptr, -1},
    {"continuation after a header extends the earlier section", "[D s]\nk = a\n[D t]\n+b\nl = c\n",
     "[D|s]\nk=a\\nb\n[D|t]\nl=c\n", nullptr, -1},
    {"continuation before any parameter", "[D s]\n+b\n", "[D|s]\n", DICT_ERR_NO_PARAM, 2},
    {"continuation before any header", "\n word\n", "", DICT_ERR_NO_PARAM, 2},
    {"continuation then repeated key", "[D s]\nk = a\n+b\nk = c\n", "[D|s]\nk=a\\nb,c\n", nullptr,
     -1},

    // Lines that join a long value ("&"), taken byte for byte.
    {"& joins without a line feed", "[D s]\nk = a\n&b c \n&\n& d\n", "[D|s]\nk=ab c  d\n", nullptr,
     -1},
    {"& keeps leading and trailing blanks", "[D s]\nk =\n&  lead\n+x\n&\t\n",
     "[D|s]\nk=  lead\\nx\\x09\n", nullptr, -1},
    {"& before any parameter", "[D s]\n&x\n", "[D|s]\n", DICT_ERR_NO_PARAM, 2},

    // Line ends and odd bytes.
    {"carriage return line ends", "[D s]\r\nk = v\r\n+w\r\n", "[D|s]\nk=v\\nw\n", nullptr, -1},
    {"last line without a line feed", "[D s]\nk = v", "[D|s]\nk=v\n", nullptr, -1},
    {"bytes above 127 are not white space", "[D s]\nk = \xa0v\xa0\n", "[D|s]\nk=\\xa0v\\xa0\n",
     nullptr, -1},
    // A NUL byte cannot be held (a save would cut the value there): refused.
    {"a NUL byte in a value", "[D s]\nk = ab\0cd\nl = e\n"s, "[D|s]\n", DICT_ERR_NUL, 2},
    {"a NUL byte in a comment", "[D s]\nk = a\n; \0\nl = e\n"s, "[D|s]\nk=a\n", DICT_ERR_NUL, 3},
    {"a file of NUL bytes", std::string(40, '\0'), "", DICT_ERR_NUL, 1},
    // A byte order mark opens the file only: elsewhere its bytes are text.
    {"a byte order mark", "\xef\xbb\xbf[D s]\nk = v\n", "[D|s]\nk=v\n", nullptr, -1},
    {"a byte order mark alone", "\xef\xbb\xbf", "", nullptr, -1},
    {"a byte order mark inside", "[D s]\nk = \xef\xbb\xbfv\n\xef\xbb\xbf[D t]\n",
     "[D|s]\nk=\\xef\\xbb\\xbfv\n", DICT_ERR_LINE, 3},

    // The line limit: 1022 characters before the line feed.
    {"line of 1022 characters", "[D s]\n" + line_of(1022) + "\n", nullptr, nullptr, -1},
    {"line of 1023 characters", "[D s]\n" + line_of(1023) + "\n[D t]\n", "[D|s]\n",
     DICT_ERR_TOO_LONG, 2},
    {"last line of 1022 characters without a line feed", "[D s]\n" + line_of(1022), nullptr,
     nullptr, -1},
    {"last line of 1023 characters without a line feed", "[D s]\n" + line_of(1023), "[D|s]\n",
     DICT_ERR_TOO_LONG, 2},
    {"long comment line", "[D s]\n;" + std::string(1100, ' ') + "\n", "[D|s]\n", DICT_ERR_TOO_LONG,
     2},
    {"CR counts towards the limit", "[D s]\n" + line_of(1022) + "\r\n", "[D|s]\n",
     DICT_ERR_TOO_LONG, 2},
};

class LoadGrammar : public ::testing::TestWithParam<load_case> {};

TEST_P(LoadGrammar, ReadsAsDescribed)
{
    const load_case &c = GetParam();
    scratch_folder folder;
    write_file(folder / "settings.rc", c.text);
    owned_dictionary d;
    bool loaded = dict_load(d, (folder / "settings.rc").c_str());

    // The return value and the error fields must tell the same story: false comes with a message,
    // true with none.
    EXPECT_EQ(loaded, c.error == nullptr);
    if (c.error) {
        EXPECT_STREQ(d->error_message, c.error);
    } else {
        EXPECT_EQ(d->error_message, nullptr);
    }
    EXPECT_EQ(d->error_line, c.line);
    // Checked after failures too. With "a = 1", "b= 2", "c = 3" only a=1 remains: the bad line
    // stores nothing and the reading stops there.
    if (c.dump) {
        EXPECT_EQ(dict_dump(d), c.dump);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LoadGrammar, ::testing::ValuesIn(load_cases));

// The table only shows that a line of this length is accepted. Here the value itself is compared,
// so a character lost at the end of the line buffer would show: 1022 less the four of "k = "
// leaves 1018.
TEST(Load, LongestLineKeepsItsWholeValue)
{
    scratch_folder folder;
    write_file(folder / "settings.rc", "[D s]\n" + line_of(1022) + "\n");
    owned_dictionary d;
    ASSERT_TRUE(dict_load(d, (folder / "settings.rc").c_str()));
    EXPECT_EQ(std::string(dict_get(d, "D", "s", "k")), std::string(1018, 'x'));
}

TEST(Load, MissingFileLeavesTheDictionaryAsItWas)
{
    scratch_folder folder;
    owned_dictionary d;
    dict_set(d, "Device", "1e61", "Name", "kept");
    // A stale line number from an imagined earlier failure. The load has to reset it to -1, since
    // a file that cannot be opened has no line to blame.
    d->error_line = 7;

    EXPECT_FALSE(dict_load(d, (folder / "missing.rc").c_str()));
    EXPECT_STREQ(d->error_message, DICT_ERR_OPEN);
    EXPECT_EQ(d->error_line, -1);
    // The failed load neither clears the dictionary nor adds to it.
    EXPECT_EQ(dict_dump(d), "[Device|1e61]\nName=kept\n");
}

// Two loads into one dictionary act like one longer file. Show of Device x gets Always from the
// first and Never from the second, joined with a comma as a repeated key is. Device x also keeps
// its place before y, although b.rc names y first.
TEST(Load, AddsToWhatTheDictionaryHolds)
{
    scratch_folder folder;
    write_file(folder / "a.rc", "[Device x]\nShow = Always\nName = A\n");
    write_file(folder / "b.rc", "[Device y]\nName = B\n[Device x]\nShow = Never\n");
    owned_dictionary d;
    ASSERT_TRUE(dict_load(d, (folder / "a.rc").c_str()));
    ASSERT_TRUE(dict_load(d, (folder / "b.rc").c_str()));
    EXPECT_EQ(dict_dump(d), "[Device|x]\nShow=Always,Never\nName=A\n[Device|y]\nName=B\n");
}

TEST(Load, SuccessClearsAnEarlierError)
{
    scratch_folder folder;
    write_file(folder / "bad.rc", "oops\n");
    write_file(folder / "good.rc", "[D s]\n");
    owned_dictionary d;
    EXPECT_FALSE(dict_load(d, (folder / "bad.rc").c_str()));
    EXPECT_EQ(d->error_line, 1);
    EXPECT_TRUE(dict_load(d, (folder / "good.rc").c_str()));
    EXPECT_EQ(d->error_line, -1);
    EXPECT_EQ(d->error_message, nullptr);
}

// A folder, a pipe or a device as the settings file: the load and the save
// refuse it at once (a pipe without a writer would block both), say why,
// and leave it, and a link to it, as they were.
struct not_regular_case {
    const char *what;
    // Creates the entry under test at the given path. The lambdas must return void, because
    // ASSERT_EQ leaves its function with a plain return.
    std::function<void(const std::string &path)> make;
    const char *message;
    // The expected errno value: EISDIR for a folder, and 0 for a pipe or a device, where the
    // refusal comes with no system error.
    int error_number;
};

// Each row runs in its own folder and its own child process. The child cannot report through the
// parent's gtest state, so it packs both outcomes into its exit status, which the parent takes
// apart again.
TEST(NotRegularFile, LoadAndSaveRefuseItAtOnce)
{
    // The two devices catch different mistakes. Writing to /dev/full fails for lack of space,
    // which is not the expected message. /dev/null reads as an empty file and swallows every
    // write, so a load or save that did not look at the file type would report success.
    const not_regular_case cases[] = {
        {"folder", [](const std::string &p) { std::filesystem::create_directory(p); },
         DICT_ERR_OPEN, EISDIR},
        {"pipe", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         DICT_ERR_NOT_REGULAR, 0},
        {"device behind a link",
         [](const std::string &p) { ASSERT_EQ(symlink("/dev/full", p.c_str()), 0); },
         DICT_ERR_NOT_REGULAR, 0},
        {"null device", [](const std::string &p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); },
         DICT_ERR_NOT_REGULAR, 0},
    };
    for (const not_regular_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder folder;
        const std::string path = folder / "settings.rc";
        c.make(path);
        // Looks at the entry itself and does not follow a link. For the device rows the type is
        // symlink, so a save that put a regular file in place of the link would be noticed below.
        const auto before = std::filesystem::symlink_status(path).type();
        // In a child with an alarm, so that a load or save that waits fails
        // the case instead of hanging the test.
        const pid_t child = fork();
        // A failed fork gives -1, which must not reach waitpid, where it means any child.
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The default action of SIGALRM ends the process, so a blocked open lasts ten seconds
            // at most and the parent sees a death by signal.
            alarm(10);
            owned_dictionary d;
            const bool loaded = dict_load(d, path.c_str());
            // The load must fail with the right message and errno, name no line, since none was
            // read, and leave unread null.
            const bool load_ok = !loaded && d->error_message == c.message &&
                                 d->error_number == c.error_number && d->error_line == -1 &&
                                 d->unread == nullptr;
            // Gives the save a section and a key to write, so that it is not refused merely for
            // having no content.
            dict_set(d, "D", "s", "k", "v");
            const bool saved = dict_save(d, path.c_str());
            const bool save_ok =
                !saved && d->error_message == c.message && d->error_number == c.error_number;
            // Bit 0 stands for the load and bit 1 for the save: 0 means both refused as expected,
            // 3 that neither did. _exit runs no destructors and no exit handlers, so the child
            // leaves the folder to the parent and does not flush a second copy of output buffered
            // before the fork.
            _exit((load_ok ? 0 : 1) | (save_ok ? 0 : 2));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // False when the alarm killed the child. It has to come before WEXITSTATUS, which means
        // something only after a normal exit.
        ASSERT_TRUE(WIFEXITED(status)) << "the load or the save waited on the file";
        EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "load";
        EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "save";
        // The entry is still there and stands alone, so the refused save left no temporary file
        // beside it.
        EXPECT_EQ(folder.listing(), "settings.rc\n");
        // A folder is still a folder, a pipe a pipe and a link a link.
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), before);
    }
}

} // namespace
