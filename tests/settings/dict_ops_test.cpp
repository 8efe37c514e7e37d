// The dictionary in memory: creating, assigning, looking up, removing and
// splitting lists.
#include "dict.h"
#include "dict_testing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Dictionary, StartsEmptyWithoutError)
{
    // A plain dictionary rather than an owned one, with stale error fields set by hand, so that
    // the values checked below can only come from dict_init. The test must therefore call
    // dict_free itself.
    dictionary d;
    d.error_line = 3;
    d.error_message = DICT_ERR_LINE;
    dict_init(&d);
    EXPECT_EQ(d.types, nullptr);
    EXPECT_EQ(d.error_line, -1);
    EXPECT_EQ(d.error_message, nullptr);
    dict_free(&d);
}

// Compares pointers, not names: a section found again is the same object, and it stays at its
// address while others are added.
TEST(SectionGet, CreatesInFirstInsertionOrderAndFindsExactly)
{
    owned_dictionary d;
    dict_section *b = dict_section_get(d, "Device", "b");
    dict_section *a = dict_section_get(d, "Device", "a");
    dict_section_get(d, "Other", "z");
    EXPECT_EQ(dict_section_get(d, "Device", "b"), b);
    EXPECT_EQ(dict_section_get(d, "Device", "a"), a);
    // The lookup is exact in case and creates what it does not find, so this line and the next
    // each add a section. That is why the dump lists five, with A among the Device sections, ahead
    // of Other.
    EXPECT_NE(dict_section_get(d, "Device", "A"), a);
    EXPECT_NE(dict_section_get(d, "device", "a"), a);
    EXPECT_EQ(dict_dump(d), "[Device|b]\n[Device|a]\n[Device|A]\n[Other|z]\n[device|a]\n");
}

// A null name and an empty name are different requests. Null takes the first section of the type,
// here x, even though a section named "" exists. Only when the type has no section does null
// create one, and that one has the empty name.
TEST(SectionGet, NullNameTakesTheFirstSectionOrMakesTheEmptyOne)
{
    owned_dictionary d;
    dict_section *first = dict_section_get(d, "Device", "x");
    dict_section_get(d, "Device", "");
    EXPECT_EQ(dict_section_get(d, "Device", nullptr), first);

    dict_section *made = dict_section_get(d, "New", nullptr);
    EXPECT_STREQ(made->name, "");
    EXPECT_EQ(dict_section_get(d, "New", ""), made);
}

// Indexes start at 0 and follow insertion order. An index out of range on either side, or an
// unknown type, gives an empty string and not null.
TEST(SectionCountAndName, ListTheSectionsOfAType)
{
    owned_dictionary d;
    dict_section_get(d, "Device", "1e61");
    dict_section_get(d, "Device", "0a2f");
    dict_section_get(d, "Other", "x");

    EXPECT_EQ(dict_section_count(d, "Device"), 2);
    EXPECT_EQ(dict_section_count(d, "Missing"), 0);
    EXPECT_STREQ(dict_section_name(d, "Device", 0), "1e61");
    EXPECT_STREQ(dict_section_name(d, "Device", 1), "0a2f");
    EXPECT_STREQ(dict_section_name(d, "Device", 2), "");
    EXPECT_STREQ(dict_section_name(d, "Device", -1), "");
    EXPECT_STREQ(dict_section_name(d, "Missing", 0), "");
}

// Keys differ by case, so K is a second parameter, and adding it must not move or replace k.
TEST(ParamGet, AppendsAnEmptyParameterOnce)
{
    owned_dictionary d;
    dict_section *s = dict_section_get(d, "D", "s");
    dict_param *k = dict_param_get(s, "k");
    EXPECT_STREQ(k->value, "");
    dict_param_get(s, "K");
    EXPECT_EQ(dict_param_get(s, "k"), k);
    EXPECT_EQ(dict_dump(d), "[D|s]\nk=\nK=\n");
}

// One call of dict_param_assign: the stored value before it, the text passed in, replace or join,
// and the stored value after it.
struct assign_case {
    const char *current;
    const char *value;
    bool replace;
    const char *result;
};

TEST(ParamAssign, ReplacesOrJoinsWithoutTrailingWhiteSpace)
{
    // Only the end of the new text is trimmed, so "  new" keeps its leading blanks. A join puts a
    // comma between the two unless the stored value is empty: "" and "new" give "new", but "a" and
    // "" give "a,". The stored part is left as it is, so "a\n" and "b" give "a\n,b".
    const assign_case cases[] = {
        {"old", "new", true, "new"},  {"old", "  new \t\r\n", true, "  new"},
        {"old", "", true, ""},        {"old", " \n ", true, ""},
        {"", "new  ", false, "new"},  {"a", "b ", false, "a,b"},
        {"a", "", false, "a,"},       {"a,b", " c", false, "a,b, c"},
        {"a\n", "b", false, "a\n,b"},
    };
    for (const assign_case &c : cases) {
        owned_dictionary d;
        // Stores the starting value untrimmed. Through dict_set the row "a\n" would lose its line
        // feed before the call under test.
        dict_set_exactly(d, "D", "s", "k", c.current);
        dict_param *p = dict_param_get(dict_section_get(d, "D", "s"), "k");
        dict_param_assign(p, c.value, c.replace);
        EXPECT_STREQ(p->value, c.result) << c.current << " + " << c.value;
    }
}

// The line feed is added before each text, even when the value is still empty, hence the one at
// the front. The three calls add "\n  two", "\n" and "\nfour": an empty text still makes a line.
TEST(ParamContinue, AddsALineFeedAndTheTextWithoutTrailingWhiteSpace)
{
    owned_dictionary d;
    dict_param *p = dict_param_get(dict_section_get(d, "D", "s"), "k");
    dict_param_continue(p, "  two  ");
    dict_param_continue(p, "");
    dict_param_continue(p, "four\r");
    EXPECT_STREQ(p->value, "\n  two\n\nfour");
}

TEST(Store, SetReplacesAndAddJoins)
{
    owned_dictionary d;
    dict_set(d, "D", "s", "k", "one");
    dict_set(d, "D", "s", "k", "two ");
    dict_add(d, "D", "s", "l", "1");
    dict_add(d, "D", "s", "l", "2");
    // Written as a subtraction because 2147483648 does not fit an int, so the smallest value
    // cannot be spelled as a plain negated int literal.
    dict_add_long(d, "D", "s", "n", -2147483647 - 1);
    dict_add_long(d, "D", "s", "n", 42);
    EXPECT_EQ(dict_dump(d), "[D|s]\nk=two\nl=1,2\nn=-2147483648,42\n");
}

// Reading differs from dict_section_get and dict_param_get in that it creates nothing; the dump at
// the end would show any section or key made by the failed lookups.
TEST(Get, MissingPartsReadEmptyAndCreateNothing)
{
    owned_dictionary d;
    dict_set(d, "D", "first", "k", "v1");
    dict_set(d, "D", "second", "k", "v2");
    EXPECT_STREQ(dict_get(d, "D", "second", "k"), "v2");
    EXPECT_STREQ(dict_get(d, "D", nullptr, "k"), "v1");
    EXPECT_STREQ(dict_get(d, "D", "second", "K"), "");
    EXPECT_STREQ(dict_get(d, "D", "third", "k"), "");
    EXPECT_STREQ(dict_get(d, "E", "first", "k"), "");
    EXPECT_STREQ(dict_get(d, "E", nullptr, "k"), "");
    EXPECT_EQ(dict_dump(d), "[D|first]\nk=v1\n[D|second]\nk=v2\n");
}

// A key that is present but empty is treated like a missing one, so a caller cannot tell the two
// apart through this function.
TEST(Get, DefaultStandsInForAnEmptyValue)
{
    owned_dictionary d;
    dict_set(d, "D", "s", "empty", "");
    dict_set(d, "D", "s", "full", "x");
    EXPECT_STREQ(dict_get_default(d, "D", "s", "empty", "def"), "def");
    EXPECT_STREQ(dict_get_default(d, "D", "s", "missing", "def"), "def");
    EXPECT_STREQ(dict_get_default(d, "D", "s", "full", "def"), "x");
}

TEST(GetLong, ReadsWholeDecimalNumbersOnly)
{
    // Leading blanks, a sign and leading zeros are accepted, but the number must reach the end of
    // the text and fit 32 bits. No row expects 99 as a parsed number, so that result always means
    // the default was taken.
    const struct {
        const char *value;
        int32_t result;
    } cases[] = {
        {"42", 42},
        {"  -7", -7},
        {"+3", 3},
        {"0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"", 99},
        {"12x", 99},
        {"x", 99},
        {"12 ", 99},
        {" ", 99},
        {"-", 99},
        {"0x10", 99},
        {"2147483648", 99},
        {"-2147483649", 99},
        {"99999999999999999999", 99},
        {"1,2", 99},
    };
    for (const auto &c : cases) {
        owned_dictionary d;
        // Keeps the trailing blank of "12 ", which dict_set would trim, turning the row into a
        // valid 12.
        dict_set_exactly(d, "D", "s", "n", c.value);
        EXPECT_EQ(dict_get_long(d, "D", "s", "n", 99), c.result) << "\"" << c.value << "\"";
    }
    owned_dictionary empty;
    EXPECT_EQ(dict_get_long(empty, "D", "s", "n", -5), -5);
}

// The specific key is the plain key, a colon and the sub name: Line and 3 give Line:3. An empty
// value counts as missing at both steps, so "" for Line:3 falls through to Line, and "" for both
// gives the default.
TEST(GetSub, SpecificKeyThenPlainKeyThenDefault)
{
    const struct {
        const char *specific; // value of "Line:3", null when absent
        const char *plain;    // value of "Line", null when absent
        const char *result;
    } cases[] = {
        {"Pump", "All lines", "Pump"},
        {"Pump", nullptr, "Pump"},
        {nullptr, "All lines", "All lines"},
        {"", "All lines", "All lines"},
        {"", "", "default"},
        {nullptr, nullptr, "default"},
    };
    for (const auto &c : cases) {
        owned_dictionary d;
        dict_section_get(d, "Device", "1e61");
        // Null leaves the key out altogether, while "" stores it with an empty value; the rows
        // cover both.
        if (c.specific)
            dict_set(d, "Device", "1e61", "Line:3", c.specific);
        if (c.plain)
            dict_set(d, "Device", "1e61", "Line", c.plain);
        // A neighbour present in each row, which must not be picked for sub 3.
        dict_set(d, "Device", "1e61", "Line:4", "other line");
        EXPECT_STREQ(dict_get_sub(d, "Device", "1e61", "Line", "3", "default"), c.result)
            << (c.specific ? c.specific : "(none)") << " / " << (c.plain ? c.plain : "(none)");
    }
}

TEST(GetSub, LongReadsTheChosenValue)
{
    owned_dictionary d;
    dict_set(d, "D", "s", "n", "5");
    dict_set(d, "D", "s", "n:x", "17");
    dict_set(d, "D", "s", "n:bad", "1 7");
    EXPECT_EQ(dict_get_sub_long(d, "D", "s", "n", "x", 0), 17);
    EXPECT_EQ(dict_get_sub_long(d, "D", "s", "n", "y", 0), 5);
    // The value is chosen first and converted afterwards. "1 7" is not empty, so it is chosen, and
    // as it is no number the result is the default -1, not the 5 of the plain key.
    EXPECT_EQ(dict_get_sub_long(d, "D", "s", "n", "bad", -1), -1);
    EXPECT_EQ(dict_get_sub_long(d, "D", "s", "m", "x", 8), 8);
}

TEST(RemoveSection, UnlinksTheSectionAndAnEmptiedType)
{
    owned_dictionary d;
    dict_set(d, "A", "1", "k", "v");
    dict_set(d, "A", "2", "k", "v");
    dict_set(d, "B", "1", "k", "v");
    dict_set(d, "C", "1", "k", "v");

    // An unknown section, an unknown type and a type in the wrong case: each call leaves
    // everything as it was.
    dict_remove_section(d, "A", "3");
    dict_remove_section(d, "Z", "1");
    dict_remove_section(d, "a", "1");
    EXPECT_EQ(dict_dump(d), "[A|1]\nk=v\n[A|2]\nk=v\n[B|1]\nk=v\n[C|1]\nk=v\n");

    dict_remove_section(d, "A", "1");
    EXPECT_EQ(dict_dump(d), "[A|2]\nk=v\n[B|1]\nk=v\n[C|1]\nk=v\n");
    // B has a single section and stands between A and C, so this removes a type from the middle of
    // the list and C must stay reachable.
    dict_remove_section(d, "B", "1");
    EXPECT_EQ(dict_dump(d), "[A|2]\nk=v\n[C|1]\nk=v\n");
    EXPECT_EQ(dict_section_count(d, "B"), 0);

    // A type made again goes to the end.
    dict_set(d, "B", "1", "k", "w");
    EXPECT_EQ(dict_dump(d), "[A|2]\nk=v\n[C|1]\nk=v\n[B|1]\nk=w\n");
}

TEST(RenameSection, KeepsThePlaceAndRefusesATakenName)
{
    owned_dictionary d;
    dict_set(d, "A", "1", "k", "v");
    dict_set(d, "A", "2", "k", "w");
    EXPECT_TRUE(dict_rename_section(d, "A", "1", "one"));
    // The name "one" is taken since the rename above. The next two calls fail because the section
    // or its type does not exist.
    EXPECT_FALSE(dict_rename_section(d, "A", "2", "one"));
    EXPECT_FALSE(dict_rename_section(d, "A", "3", "three"));
    EXPECT_FALSE(dict_rename_section(d, "B", "2", "two"));
    EXPECT_EQ(dict_dump(d), "[A|one]\nk=v\n[A|2]\nk=w\n");
    EXPECT_EQ(dict_first_section(d, "A"), dict_section_get(d, "A", "one"));
    EXPECT_EQ(dict_first_section(d, "B"), nullptr);
}

// The first name receives the second. k stays 1 and the 2 is dropped, but the comment of b's k is
// kept. The empty e takes 3, and n is appended with its comment. The comment above the header of b
// moves above the header of a, and b itself disappears.
TEST(MergeSection, FirstValuesWinUnlessEmptyAndCommentsJoin)
{
    scratch_folder folder;
    write_file(folder / "in.rc", "[D a]\nk = 1\n; e of a\ne =\n[D x]\nm = 0\n"
                                 "; b section\n[D b]\n; k of b\nk = 2\ne = 3\n; n of b\nn = 4\n");
    owned_dictionary d;
    ASSERT_TRUE(dict_load(d, (folder / "in.rc").c_str()));
    // Merging a section into itself, from a missing section or within a missing type is refused,
    // and the dump below shows that these calls changed nothing.
    EXPECT_FALSE(dict_merge_section(d, "D", "a", "a"));
    EXPECT_FALSE(dict_merge_section(d, "D", "a", "c"));
    EXPECT_FALSE(dict_merge_section(d, "E", "a", "b"));
    EXPECT_TRUE(dict_merge_section(d, "D", "a", "b"));
    EXPECT_EQ(dict_dump(d), "(; b section\\n)\n[D|a]\n"
                            "(; k of b\\n)\nk=1\n"
                            "(; e of a\\n)\ne=3\n"
                            "(; n of b\\n)\nn=4\n"
                            "[D|x]\nm=0\n");
}

// Here the source is the first section of its type and the target the last. The target keeps its
// own keys first and takes k after them, and the following type E is untouched.
TEST(MergeSection, LastSectionOfATypeTakesNothingElseAway)
{
    owned_dictionary d;
    dict_set(d, "D", "a", "k", "1");
    dict_set(d, "D", "b", "l", "2");
    dict_set(d, "E", "c", "m", "3");
    EXPECT_TRUE(dict_merge_section(d, "D", "b", "a"));
    EXPECT_EQ(dict_dump(d), "[D|b]\nl=2\nk=1\n[E|c]\nm=3\n");
}

// Copies the items into strings before the list is freed, so the result does not depend on it.
std::vector<std::string> split(const char *value)
{
    char **list = dict_split_list(value);
    std::vector<std::string> items;
    // A null pointer ends the list. An empty item is a valid string and must not stop the loop.
    for (char **item = list; *item; ++item)
        items.push_back(*item);
    dict_free_list(list);
    return items;
}

TEST(SplitList, WalksPlainQuotedAndQuoteSeenStates)
{
    using items = std::vector<std::string>;
    // A quote opens a quoted part in which commas are copied. The next quote is held until the
    // following character decides: another quote copies one and stays quoted, a comma ends the
    // item, anything else is copied and the plain state resumes. So "a"",b" yields the single item
    // a",b because the doubled quote keeps the comma inside. Blanks are not trimmed, and the empty
    // string gives one empty item, not an empty list.
    const struct {
        const char *value;
        items result;
    } cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a,b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {",", {"", ""}},
        {"a,", {"a", ""}},
        {" a , b ", {" a ", " b "}},
        {"\"a,b\",c", {"a,b", "c"}},      // comma copied while quoted
        {"\"a\"\"b\"", {"a\"b"}},         // doubled quote copies one
        {"\"ab\"c,d", {"abc", "d"}},      // quote-seen then a character
        {"x\"y\"z", {"xyz"}},             // quotes inside an item
        {"\"\"", {""}},                   // empty quoted item
        {"\"\",x", {"", "x"}},            // quote-seen then a comma
        {"\"open,still", {"open,still"}}, // unclosed quote runs to the end
        {"\"a\"\",b", {"a\",b"}},         // back in quoted after a doubled quote
        {"Always,Never", {"Always", "Never"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(split(c.value), c.result) << c.value;
}

// Passes by returning, so callers may free a list they never obtained.
TEST(SplitList, FreeAcceptsNull)
{
    dict_free_list(nullptr);
}

} // namespace
