// Whatever is saved reads back as the same dictionary: checked over many
// generated dictionaries, built through the operations and through loads
// of generated files (fixed seeds, so a failure repeats).
#include "dict.h"
#include "dict_testing.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Turns a seeded random sequence into names, values, operations and whole settings files, which
// the tests save, load and compare. The tests draw a dictionary with build or a file text with
// file(), then hand the result to check_round_trip or do the same steps themselves. Samples of one
// test share one generator, so a sample depends on the draws made before it, and repeating one
// means running the test from its start.
class generator {
public:
    explicit generator(unsigned seed) : random_(seed) {}

    // n must be above zero, or the modulo divides by zero. The result runs from 0 to n - 1, so
    // chance(0) is never true and chance(100) always is.
    int below(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
    bool chance(int percent) { return below(100) < percent; }

    template <size_t N> const char *pick(const char *const (&items)[N]) { return items[below(N)]; }

    // Any byte but NUL.
    char odd_byte() { return static_cast<char>(1 + below(255)); }

    // A name that a header or a parameter line can carry; a few names come
    // up again and again so that sections and keys repeat.
    std::string word(bool key)
    {
        // The ten entries match the below(10) that picks one; change both together.
        static const char *const common[] = {"Device", "1e61",   "0a2f",    "Name",         "Show",
                                             "Line",   "Line:3", "Module0", "Module0:seen", "x"};
        if (chance(60))
            return common[below(10)];
        // The sizeof below counts the terminating NUL, so one is taken off to keep a NUL from
        // being drawn and cutting the name short in c_str().
        static const char tricky[] = "=;#[\"'+&:,.";
        std::string w;
        // At least one character, so w[0] exists further down; one name in twenty of these may be
        // up to 300 long.
        int length = 1 + below(chance(5) ? 300 : 8);
        for (int i = 0; i < length; ++i) {
            char c = chance(20)   ? tricky[below(sizeof tricky - 1)]
                     : chance(10) ? odd_byte()
                                  : static_cast<char>('a' + below(26));
            // A blank or a ']' would end a name early in a header. strchr would match a NUL too,
            // but odd_byte starts at 1.
            if (strchr(" \t\n\v\f\r]", c))
                c = '_';
            w += c;
        }
        // A key that begins with one of these would read as a comment, a continuation or a header.
        // Only the first character matters, so the rest of the key keeps its marks.
        if (key && strchr(";#+[&", w[0]))
            w[0] = 'k';
        return w;
    }

    std::string value()
    {
        static const char *const pieces[] = {
            "Boiler room", " ",    "  ",      "\t", ";",  "#",  "=",        "[",    "]",
            "[a b]",       "\"",   "\"x,y\"", ",",  "\n", "\n", "\n+",      "\n&",  "\n ",
            "\r",          "\r\n", "\f",      "\v", "+",  "&",  "\xc3\xa9", "\xff",
        };
        std::string v;
        int count = below(6);
        for (int i = 0; i < count; ++i) {
            // Out of 20 draws, 12 give a listed piece, 5 a name, 2 a single byte and 1 a run of up
            // to 2999 blanks or letters, long enough to need several lines when saved.
            int kind = below(20);
            if (kind < 12)
                v += pick(pieces);
            else if (kind < 17)
                v += word(false);
            else if (kind < 19)
                v += odd_byte();
            else
                v += std::string(static_cast<size_t>(below(3000)), chance(50) ? ' ' : 'v');
        }
        return v;
    }

    // One line of a settings file, mostly valid.
    std::string file_line()
    {
        static const char *const blanks[] = {"", " ", "  ", "\t", " \t "};
        switch (below(12)) {
        case 0:
        case 1:
            return "[" + std::string(pick(blanks)) + word(false) +
                   (chance(80) ? " " + std::string(pick(blanks)) + word(false) : "") +
                   pick(blanks) + "]" + (chance(10) ? " trailing" : "");
        case 2:
            // A header without a section name, spelled without and with the blank after the type.
            return chance(50) ? "[" + word(false) + "]" : "[" + word(false) + " ]";
        case 3:
        case 4:
        case 5:
        case 6:
            return word(true) +
                   (chance(80) ? " = " : std::string(pick(blanks)) + " =" + pick(blanks)) +
                   single_line(value());
        case 7:
            return "+" + single_line(value());
        case 8:
            return " " + single_line(value());
        case 9:
            return "&" + single_line(value());
        case 10:
            return std::string(pick(blanks)) + (chance(50) ? ";" : "#") + single_line(value());
        default:
            // The line without a separating '=' is rare: one line in 12 gets here and 3 in 100 of
            // those take it, about one line in 400.
            return chance(3) ? word(false) + " oops" : std::string(pick(blanks));
        }
    }

    std::string file()
    {
        std::string text;
        int lines = below(40);
        for (int i = 0; i < lines; ++i)
            text += file_line() + (chance(10) ? "\r\n" : "\n");
        if (chance(20))
            text += file_line(); // no line feed at the end
        return text;
    }

private:
    // Keeps a generated value on the line it was meant for. The cut at 1000 bounds the value
    // alone; a name of up to 300 before it can still make the whole line longer.
    static std::string single_line(std::string text)
    {
        for (char &c : text)
            if (c == '\n')
                c = ' ';
        return text.substr(0, 1000);
    }

    // Each draw moves this on, so adding, removing or reordering a draw changes the samples that
    // follow.
    std::mt19937 random_;
};

// Fills d through the dictionary's operations, as the program and its
// loads can: names that the format carries, any values.
void build(generator &g, dictionary *d)
{
    int steps = g.below(30);
    for (int i = 0; i < steps; ++i) {
        // Most steps share one type, and names repeat, so later steps often meet sections and keys
        // that earlier ones made.
        std::string type = g.chance(70) ? "Device" : g.word(false);
        std::string section = g.chance(5) ? "" : g.word(false);
        std::string key = g.word(true);
        std::string value = g.value();
        // Numbers 4 and 5 both reach the default, which makes dict_set twice as likely as each of
        // the other cases.
        switch (g.below(6)) {
        case 0:
            dict_add(d, type.c_str(), section.c_str(), key.c_str(), value.c_str());
            break;
        case 1:
            // Both results are passed on unchecked, so the lookups must yield a section and a
            // parameter even for names not used before.
            dict_param_continue(
                dict_param_get(dict_section_get(d, type.c_str(), section.c_str()), key.c_str()),
                value.c_str());
            break;
        case 2:
            dict_set_exactly(d, type.c_str(), section.c_str(), key.c_str(), value.c_str());
            break;
        case 3:
            if (g.chance(30))
                dict_remove_section(d, type.c_str(), section.c_str());
            else
                dict_section_get(d, type.c_str(), g.chance(20) ? nullptr : section.c_str());
            break;
        default:
            dict_set(d, type.c_str(), section.c_str(), key.c_str(), value.c_str());
        }
    }
}

// Saves d, reloads it and checks the result; saving that again must give
// the same text.
void check_round_trip(dictionary *d, const scratch_folder &folder, int sample)
{
    std::string first = folder / "first.rc", second = folder / "second.rc";
    ASSERT_TRUE(dict_save(d, first.c_str())) << "sample " << sample << ": " << d->error_message;
    owned_dictionary back;
    ASSERT_TRUE(dict_load(back, first.c_str()))
        << "sample " << sample << ": " << back->error_message << " at line " << back->error_line;
    ASSERT_TRUE(dict_equal(d, back)) << "sample " << sample << "\nsaved:\n"
                                     << dict_dump(d) << "read back:\n"
                                     << dict_dump(back);
    // The second save goes to another file so that the first text is still there to compare. Equal
    // dictionaries with different texts would mean that the layout changes from save to save.
    ASSERT_TRUE(dict_save(back, second.c_str()));
    ASSERT_EQ(read_file(first), read_file(second)) << "sample " << sample;
}

const int SAMPLES = 2000;

TEST(RoundTrip, DictionariesBuiltByTheOperations)
{
    generator g(1);
    scratch_folder folder(scratch_folder::IN_MEMORY_IF_POSSIBLE);
    for (int sample = 0; sample < SAMPLES; ++sample) {
        owned_dictionary d;
        build(g, d);
        check_round_trip(d, folder, sample);
        // A failed ASSERT leaves only check_round_trip, so the loop has to look for the failure
        // itself and stop at the first bad sample.
        if (HasFatalFailure())
            return;
    }
}

TEST(RoundTrip, DictionariesLoadedFromGeneratedFiles)
{
    generator g(2);
    scratch_folder folder(scratch_folder::IN_MEMORY_IF_POSSIBLE);
    int stopped_at_error = 0;
    for (int sample = 0; sample < SAMPLES; ++sample) {
        // The input has a name of its own, apart from the files check_round_trip writes, so the
        // saves never replace a file whose load stopped part way.
        std::string input = folder / "input.rc";
        write_file(input, g.file());
        owned_dictionary d;
        if (!dict_load(d, input.c_str()))
            ++stopped_at_error; // what was read before the error must round-trip too
        check_round_trip(d, folder, sample);
        if (HasFatalFailure())
            return;
    }
    // Both complete and partial loads were covered.
    EXPECT_GT(stopped_at_error, SAMPLES / 10);
    // With 2000 samples, the count must lie strictly between 200 and 1800.
    EXPECT_LT(stopped_at_error, SAMPLES * 9 / 10);
}

// With names of any bytes, a save either writes a file that reads back the
// same, or refuses and leaves the file as it was.
TEST(RoundTrip, AnyNamesAreWrittenFaithfullyOrRefused)
{
    generator g(3);
    scratch_folder folder(scratch_folder::IN_MEMORY_IF_POSSIBLE);
    std::string path = folder / "settings.rc";
    int refused = 0;
    for (int sample = 0; sample < SAMPLES; ++sample) {
        owned_dictionary d;
        build(g, d);
        // Zero to four bytes, so a name may be empty. The literal holds ten characters, matching
        // below(10).
        auto any_name = [&g] {
            std::string name;
            int length = g.below(5);
            for (int i = 0; i < length; ++i)
                name += g.chance(30) ? " \t\n]+;#&[="[g.below(10)] : g.odd_byte();
            return name;
        };
        // Only this entry can have a name the format refuses, since build sticks to names it can
        // carry.
        dict_set(d, any_name().c_str(), any_name().c_str(), any_name().c_str(), "v");
        // Written anew for each sample, so a refused save is compared with known text and not with
        // what an earlier sample saved.
        write_file(path, "previous\n");
        if (dict_save(d, path.c_str())) {
            owned_dictionary back;
            ASSERT_TRUE(dict_load(back, path.c_str())) << "sample " << sample;
            ASSERT_TRUE(dict_equal(d, back)) << "sample " << sample << "\n" << dict_dump(d);
        } else {
            ++refused;
            // A refusal must be about the names; a save that fails for another reason fails the
            // test.
            ASSERT_STREQ(d->error_message, DICT_ERR_NAME) << "sample " << sample;
            ASSERT_EQ(read_file(path), "previous\n") << "sample " << sample;
        }
    }
    EXPECT_GT(refused, SAMPLES / 10);
    EXPECT_LT(refused, SAMPLES * 9 / 10);
}

} // namespace
