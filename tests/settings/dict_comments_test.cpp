// Comments and blank lines of a hand-edited settings file through load,
// edit, save and load again: each stays with the line that followed it.
#include "dict.h"
#include "dict_testing.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One round trip: the test writes file to disk, loads it, runs edit on the dictionary, saves, and
// compares the result with saved byte for byte.
struct comment_case {
    const char *what;
    const char *file;
    // Called without a check, and an empty std::function would throw, so a case that changes
    // nothing passes no_edit.
    std::function<void(dictionary *)> edit;
    const char *saved;
};

std::ostream &operator<<(std::ostream &out, const comment_case &c)
{
    return out << c.what;
}

// Replaces a Show already there, so Always becomes Never in its place. Where the section has no
// Show, the key is appended after its last key, ahead of the comments that belong to the next
// header.
void hide_1e61(dictionary *d)
{
    dict_set(d, "Device", "1e61", "Show", "Never");
}

void no_edit(dictionary *)
{
}

// The saved texts follow one layout: a blank line after each header and two after a section's last
// key. A comment block is written with its own inner and trailing blank lines, while blank lines
// that precede it in the input are dropped. Continuations are folded: "k = a", "+b", "&c" hold the
// value a, line feed, bc, and are saved as "k = a" and "+bc".
const comment_case comment_cases[] = {
    {"a hide keeps every comment in its place",
     "# ZEL Monitor settings, kept by hand\n"
     "; one section per controller\n"
     "\n"
     "[Device 1e61]\n"
     "; the boiler room controller\n"
     "Name = Boiler room\n"
     "  ; pump in the cellar\n"
     "Line:0 = Pump\n"
     "\n"
     "; the garage\n"
     "[Device 0a2f]\n"
     "Name = Garage\n"
     "; end of the file\n",
     hide_1e61,
     "# ZEL Monitor settings, kept by hand\n"
     "; one section per controller\n"
     "\n"
     "[Device 1e61]\n\n"
     "; the boiler room controller\n"
     "Name = Boiler room\n"
     "  ; pump in the cellar\n"
     "Line:0 = Pump\n"
     "Show = Never\n"
     "\n\n"
     "; the garage\n"
     "[Device 0a2f]\n\n"
     "Name = Garage\n"
     "\n\n"
     "; end of the file\n"},
    {"blank lines between and after comments stay, spacing before them is the writer's",
     "\n\n[Device 1e61]\n\n\n; a\n\n\n# b\n\nName = x\n\n\n\n; c\n\n[Device 0a2f]\n", no_edit,
     "[Device 1e61]\n\n; a\n\n\n# b\n\nName = x\n\n\n; c\n\n[Device 0a2f]\n\n\n\n"},
    {"comments keep their bytes", "[D s]\n\t;  x = [y] \"z\" \r\n   #\n;\nk = v\n", no_edit,
     "[D s]\n\n\t;  x = [y] \"z\" \r\n   #\n;\nk = v\n\n\n"},
    {"a comment inside a value goes before its key", "[D s]\nk = a\n; about b\n+b\n&c\nl = d\n",
     no_edit, "[D s]\n\n; about b\nk = a\n+bc\nl = d\n\n\n"},
    {"a repeated key and a repeated header collect their comments in order",
     "[D s]\n; first\nk = a\n[E t]\n; other\nm = 1\n; second section line\n[D s]\n; second\nk = "
     "b\n",
     no_edit,
     "; second section line\n"
     "[D s]\n\n; first\n; second\nk = a,b\n\n\n"
     "[E t]\n\n; other\nm = 1\n\n\n"},
    {"the comments of a removed section go with it",
     "; keep\n[Device 0a2f]\nName = Garage\n; gone\n[Device 1e61]\n; gone too\nName = x\n; end\n",
     [](dictionary *d) { dict_remove_section(d, "Device", "1e61"); },
     "; keep\n[Device 0a2f]\n\nName = Garage\n\n\n; end\n"},
    {"a file of comments only keeps them", "; only a comment\n\n", no_edit, "; only a comment\n\n"},
    {"a file without comments is written as always",
     "\n[Device 1e61]\nShow = Always\n\n\n\n   \n[Device 0a2f]\n\nName = Garage\n+two\n\n",
     hide_1e61, "[Device 1e61]\n\nShow = Never\n\n\n[Device 0a2f]\n\nName = Garage\n+two\n\n\n"},
};

class Comments : public ::testing::TestWithParam<comment_case> {};

TEST_P(Comments, SurviveLoadEditSaveLoad)
{
    const comment_case &c = GetParam();
    scratch_folder folder;
    std::string path = folder / "settings.rc";
    write_file(path, c.file);
    owned_dictionary d;
    ASSERT_TRUE(dict_load(d, path.c_str())) << d->error_message << " at line " << d->error_line;
    c.edit(d);
    ASSERT_TRUE(dict_save(d, path.c_str())) << d->error_message;
    EXPECT_EQ(read_file(path), c.saved);

    // The saved file reads back as the same dictionary and saves to the same text.
    owned_dictionary back;
    // Loads into a fresh dictionary, because a load adds to what is there: read into d again, k =
    // v would turn into v,v.
    ASSERT_TRUE(dict_load(back, path.c_str()));
    EXPECT_TRUE(dict_equal(d, back)) << "saved:\n"
                                     << dict_dump(d) << "read back:\n"
                                     << dict_dump(back);
    // The second save must give the same text, so repeated load and save rounds cannot make blank
    // lines grow or comments wander.
    ASSERT_TRUE(dict_save(back, path.c_str()));
    EXPECT_EQ(read_file(path), c.saved);
}

INSTANTIATE_TEST_SUITE_P(Files, Comments, ::testing::ValuesIn(comment_cases));

// The instantiated cases run under the name Files/Comments, so this plain TEST does not clash with
// them.
TEST(Comments, AFileThatStopsAtAnErrorKeepsTheCommentsBeforeIt)
{
    scratch_folder folder;
    std::string path = folder / "settings.rc";
    write_file(path, "; kept\n[D s]\nk = v\n; lost with the unread rest\nbroken\n");
    owned_dictionary d;
    ASSERT_FALSE(dict_load(d, path.c_str()));
    ASSERT_TRUE(dict_save(d, path.c_str()));
    EXPECT_EQ(read_file(path), "; kept\n[D s]\n\nk = v\n\n\n");
}

} // namespace
