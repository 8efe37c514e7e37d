// Per-device settings: names, show policies, modules, line names and the
// always-shown ids, read from and written to the settings file.
//
// The module holds one dictionary per process and settings_load works only
// once, so every scenario runs in a child process of its own.
#include "device_settings.h"
#include "dict.h"
#include "dict_testing.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace {

// Runs the scenario in a forked child; its failures print there and fail
// this test through the child's exit status.
void in_fresh_process(const std::function<void()> &scenario)
{
    // Text still in the buffer would be copied into the child by the fork and printed twice.
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A failed ASSERT in the scenario returns from the scenario only, so control still gets to
        // the exit status below. Its locals, such as the scratch folder, are also gone by then.
        scenario();
        // _exit skips the usual flushing, so the child's failure messages would be lost without
        // this. It is used because the child must not run the exit handlers it shares with the
        // parent.
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that died by a signal has no exit status; WIFEXITED is false then, so a crash counts
    // as a failure too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the scenario failed in its own process, see above";
}

// Loads the given settings text from a file in folder.
bool load_text(const scratch_folder &folder, const std::string &text)
{
    std::string path = folder / "settings.rc";
    write_file(path, text);
    // The same path is where settings_save writes later, which is why the tests read settings.rc
    // back after a save. The result is false when the text could only be read in part.
    return settings_load(path.c_str());
}

std::vector<int32_t> always_shown()
{
    // Left unset on purpose of the call: settings_always_shown_ids has to fill both fields. The
    // ids are copied out before the list is freed, in the order in which the list gives them.
    device_id_list list;
    settings_always_shown_ids(&list);
    std::vector<int32_t> ids(list.ids, list.ids + list.count);
    device_id_list_free(&list);
    return ids;
}

// Laid out exactly as a save writes it, with one blank line after the section name and two after
// its last key, so a load and a save can be compared byte for byte.
const char example[] = "[Device 1e61]\n\n"
                       "Show = Always\n"
                       "Module0:seen = input\n"
                       "Module1:seen = output\n"
                       "Name = Boiler room\n"
                       "Line:0 = Pump\n"
                       "Line:4 = Door contact\n"
                       "Line:8 = Siren\n"
                       "\n\n"
                       "[Device 0a2f]\n\n"
                       "Show = Always\n"
                       "Name = Garage\n"
                       "Module0 = input\n"
                       "\n\n"
                       "[Device 7775]\n\n"
                       "Show = Ignore\n"
                       "\n\n";

TEST(DeviceSettings, BeforeLoadGettersGiveDefaultsAndSettersDoNothing)
{
    in_fresh_process([] {
        // A record can be had before any load, but the four setters below leave no trace: each
        // getter after them still gives its default.
        device_settings *s = device_settings_get(0x1e61);
        device_settings_set_name(s, "Boiler room");
        device_settings_set_show_policy(s, SHOW_NEVER);
        device_settings_set_module(s, 0, MODULE_INPUT, true);
        device_settings_set_line_name(s, 0, "Pump");

        EXPECT_STREQ(device_settings_name(s), "Device #1e61");
        EXPECT_EQ(device_settings_show_policy(s), SHOW_DEFAULT);
        EXPECT_EQ(device_settings_module(s, 0), MODULE_NONE);
        EXPECT_EQ(device_settings_line_kind(s, 5), MODULE_NONE);
        EXPECT_STREQ(device_settings_line_name(s, 0), "Output #0");
        EXPECT_STREQ(device_settings_line_name(s, 5), "Input #5");
        // Filled with a wrong count beforehand, so the 0 below proves that the call writes the
        // field.
        device_id_list list = {5, nullptr};
        settings_always_shown_ids(&list);
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(list.ids, nullptr);
        device_id_list_free(&list);
        // Without a load there is nothing to save, and no file to save it to.
        EXPECT_FALSE(settings_save());
    });
}

TEST(DeviceSettings, ExampleFileReadsAsWritten)
{
    in_fresh_process([] {
        scratch_folder folder;
        ASSERT_TRUE(load_text(folder, example));

        device_settings *boiler = device_settings_get(0x1e61);
        EXPECT_STREQ(device_settings_name(boiler), "Boiler room");
        EXPECT_EQ(device_settings_show_policy(boiler), SHOW_ALWAYS);
        EXPECT_EQ(device_settings_module(boiler, 0), MODULE_INPUT);
        EXPECT_EQ(device_settings_module(boiler, 1), MODULE_OUTPUT);
        const char *boiler_lines[] = {"Pump",         "Output #1", "Output #2",  "Output #3",
                                      "Door contact", "Input #1",  "Input #2",   "Input #3",
                                      "Siren",        "Output #9", "Output #10", "Output #11"};
        for (int line = 0; line < 12; ++line)
            EXPECT_STREQ(device_settings_line_name(boiler, line), boiler_lines[line]) << line;
        EXPECT_EQ(device_settings_line_kind(boiler, 3), MODULE_OUTPUT);
        EXPECT_EQ(device_settings_line_kind(boiler, 7), MODULE_INPUT);
        EXPECT_EQ(device_settings_line_kind(boiler, 8), MODULE_OUTPUT);
        EXPECT_EQ(device_settings_line_kind(boiler, 12), MODULE_NONE);

        device_settings *garage = device_settings_get(0x0a2f);
        EXPECT_STREQ(device_settings_name(garage), "Garage");
        EXPECT_EQ(device_settings_module(garage, 0), MODULE_INPUT);
        EXPECT_EQ(device_settings_module(garage, 1), MODULE_NONE);
        EXPECT_STREQ(device_settings_line_name(garage, 8), "Input #8");

        EXPECT_EQ(device_settings_show_policy(device_settings_get(0x7775)), SHOW_IGNORE);
        device_settings *unknown = device_settings_get(0x1234);
        EXPECT_STREQ(device_settings_name(unknown), "Device #1234");
        EXPECT_EQ(device_settings_show_policy(unknown), SHOW_DEFAULT);

        // The ids come in file order, not sorted: 0x1e61 stands before 0x0a2f. 7775 is missing
        // because its policy is Ignore.
        EXPECT_EQ(always_shown(), (std::vector<int32_t>{0x1e61, 0x0a2f}));

        // Saving what was loaded gives the same file.
        ASSERT_TRUE(settings_save());
        EXPECT_EQ(read_file(folder / "settings.rc"), example);
    });
}

TEST(DeviceSettings, SecondLoadDoesNothing)
{
    in_fresh_process([] {
        scratch_folder folder;
        ASSERT_TRUE(load_text(folder, "[Device 0001]\nName = first\n"));
        write_file(folder / "other.rc", "[Device 0001]\nName = second\n");
        // The refused load changes neither the values held nor the file that a save writes to:
        // other.rc is still as it was after the save below.
        EXPECT_FALSE(settings_load((folder / "other.rc").c_str()));
        EXPECT_STREQ(device_settings_name(device_settings_get(1)), "first");
        ASSERT_TRUE(settings_save());
        EXPECT_EQ(read_file(folder / "other.rc"), "[Device 0001]\nName = second\n");
    });
}

TEST(DeviceSettings, MissingFileStartsEmptyAndTheFirstSaveCreatesIt)
{
    in_fresh_process([] {
        scratch_folder folder;
        std::string path = folder / "settings.rc";
        // False because there is no file, yet the load counts: the path is kept and the setters
        // work from here on.
        EXPECT_FALSE(settings_load(path.c_str()));
        device_settings *s = device_settings_get(0x0a2f);
        EXPECT_STREQ(device_settings_name(s), "Device #0a2f");
        device_settings_set_show_policy(s, SHOW_ALWAYS);
        device_settings_set_name(s, "Garage");
        // The last argument chooses the key: false writes Module0, true writes Module1:seen in the
        // next call.
        device_settings_set_module(s, 0, MODULE_INPUT, false);
        device_settings_set_module(s, 1, MODULE_OUTPUT, true);
        device_settings_set_line_name(s, 4, "Door");
        ASSERT_TRUE(settings_save());
        // New keys are written in the order in which they were first set.
        EXPECT_EQ(read_file(path), "[Device 0a2f]\n\n"
                                   "Show = Always\n"
                                   "Name = Garage\n"
                                   "Module0 = input\n"
                                   "Module1:seen = output\n"
                                   "Line:4 = Door\n"
                                   "\n\n");
    });
}

TEST(DeviceSettings, DefaultPathIsInTheWorkingFolder)
{
    in_fresh_process([] {
        scratch_folder folder;
        // The working folder changes for the child only, so the other tests keep theirs.
        ASSERT_EQ(chdir(folder.path().c_str()), 0);
        // A null path stands for the default file name, taken relative to the working folder.
        EXPECT_FALSE(settings_load(nullptr));
        device_settings_set_name(device_settings_get(7), "seven");
        ASSERT_TRUE(settings_save());
        EXPECT_EQ(read_file(folder / "vevezuveru.rc"), "[Device 0007]\n\nName = seven\n\n\n");
    });
}

TEST(DeviceSettings, ShowPolicyTextsInAnyCase)
{
    in_fresh_process([] {
        // The place of a case in this table is also its device id, so the two spellings of
        // "Always" at places 0 and 1 become devices 0 and 1 in the list checked at the end.
        const struct {
            const char *text;
            int policy;
        } cases[] = {
            {"Always", SHOW_ALWAYS}, {"always", SHOW_ALWAYS},        {"NEVER", SHOW_NEVER},
            {"iGnore", SHOW_IGNORE}, {"Default", SHOW_DEFAULT},      {"Hidden", SHOW_DEFAULT},
            {"", SHOW_DEFAULT},      {"Always,Never", SHOW_DEFAULT}, {"Alway", SHOW_DEFAULT},
        };
        std::string text;
        int id = 0;
        // The record's key gives the section name in the program's own spelling, "0000" for id 0,
        // and can be used before the load.
        for (const auto &c : cases)
            text += "[Device " + std::string(device_settings_get(id++)->key) +
                    "]\nShow = " + c.text + "\n";
        // A key given twice does not let the first or the last value win: it reads as the default
        // policy, just as the text "Always,Never" does.
        text += "[Device 0100]\nShow = Always\nShow = Never\n";
        scratch_folder folder;
        ASSERT_TRUE(load_text(folder, text));
        id = 0;
        for (const auto &c : cases)
            EXPECT_EQ(device_settings_show_policy(device_settings_get(id++)), c.policy) << c.text;
        EXPECT_EQ(device_settings_show_policy(device_settings_get(0x100)), SHOW_DEFAULT);
        EXPECT_EQ(always_shown(), (std::vector<int32_t>{0, 1}));
    });
}

TEST(DeviceSettings, SetShowPolicyStoresItsText)
{
    in_fresh_process([] {
        scratch_folder folder;
        load_text(folder, "");
        device_settings *s = device_settings_get(1);
        // Policies outside the known values, here 7 and -1, are stored as "Always" and not as
        // "Default", so a device does not vanish because of a bad number.
        const struct {
            int policy;
            const char *text;
        } cases[] = {{SHOW_ALWAYS, "Always"}, {SHOW_DEFAULT, "Default"},
                     {SHOW_NEVER, "Never"},   {SHOW_IGNORE, "Ignore"},
                     {7, "Always"},           {-1, "Always"}};
        for (const auto &c : cases) {
            device_settings_set_show_policy(s, c.policy);
            ASSERT_TRUE(settings_save());
            // Each round replaces the value of the one Show key, so the file never grows a second
            // line.
            EXPECT_EQ(read_file(folder / "settings.rc"),
                      std::string("[Device 0001]\n\nShow = ") + c.text + "\n\n\n");
        }
    });
}

TEST(DeviceSettings, ModulesSeenBeforeDeclaredAndTextsInAnyCase)
{
    in_fresh_process([] {
        scratch_folder folder;
        // Device 1 has a seen kind that differs from the plain one, device 2 an empty seen kind,
        // device 3 a shortened word, and device 4 two kinds in one value.
        ASSERT_TRUE(load_text(folder, "[Device 0001]\nModule0:seen = output\nModule0 = input\n"
                                      "[Device 0002]\nModule0:seen =\nModule0 = Input\n"
                                      "Module1 = OUTPUT\n"
                                      "[Device 0003]\nModule0 = in\nModule1 = NoNe\n"
                                      "[Device 0004]\nModule0 = input,output\n"));
        device_settings *one = device_settings_get(1), *two = device_settings_get(2);
        device_settings *three = device_settings_get(3), *four = device_settings_get(4);
        // The seen key wins over the plain one when both hold a kind.
        EXPECT_EQ(device_settings_module(one, 0), MODULE_OUTPUT);
        // An empty seen value does not count, so the plain key is read.
        EXPECT_EQ(device_settings_module(two, 0), MODULE_INPUT);
        EXPECT_EQ(device_settings_module(two, 1), MODULE_OUTPUT);
        // The whole word must match: "in" is not taken as "input", and neither is the list
        // "input,output" of device 4.
        EXPECT_EQ(device_settings_module(three, 0), MODULE_NONE);
        EXPECT_EQ(device_settings_module(three, 1), MODULE_NONE);
        EXPECT_EQ(device_settings_module(four, 0), MODULE_NONE);
        EXPECT_EQ(device_settings_module(two, 2), MODULE_NONE);
        EXPECT_EQ(device_settings_module(two, -1), MODULE_NONE);
        EXPECT_EQ(device_settings_line_kind(two, 12), MODULE_NONE);
        EXPECT_EQ(device_settings_line_kind(two, 11), MODULE_OUTPUT);
        EXPECT_EQ(device_settings_line_kind(two, 0), MODULE_OUTPUT);
    });
}

TEST(DeviceSettings, SetModuleWritesThePlainOrTheSeenKey)
{
    in_fresh_process([] {
        scratch_folder folder;
        load_text(folder, "");
        device_settings *s = device_settings_get(1);
        device_settings_set_module(s, 0, MODULE_INPUT, false);
        EXPECT_EQ(device_settings_module(s, 0), MODULE_INPUT);
        // This adds Module0:seen and leaves the plain Module0 as it is. Reading gives the seen
        // kind, and the file checked below holds both.
        device_settings_set_module(s, 0, MODULE_OUTPUT, true);
        EXPECT_EQ(device_settings_module(s, 0), MODULE_OUTPUT);
        // An unknown kind, here 9, is written as "none".
        device_settings_set_module(s, 1, 9, false);
        // The module number is not limited when storing: Module5:seen goes to the file although no
        // line between 0 and 11 belongs to it.
        device_settings_set_module(s, 5, MODULE_INPUT, true);
        ASSERT_TRUE(settings_save());
        EXPECT_EQ(read_file(folder / "settings.rc"), "[Device 0001]\n\n"
                                                     "Module0 = input\n"
                                                     "Module0:seen = output\n"
                                                     "Module1 = none\n"
                                                     "Module5:seen = input\n"
                                                     "\n\n");
    });
}

TEST(DeviceSettings, LineNamesAndTheirDefaults)
{
    in_fresh_process([] {
        scratch_folder folder;
        ASSERT_TRUE(load_text(folder, "[Device 0001]\n"
                                      "[Device 0002]\nModule0 = input\nModule1 = input\n"
                                      "[Device 0003]\nModule0 = output\nLine = Any line\n"
                                      "Line:2 = Two\nLine:3 =\n"));
        const struct {
            int id, line;
            const char *name;
        } cases[] = {
            {1, 0, "Output #0"},  {1, 3, "Output #3"}, {1, 5, "Input #5"}, {1, 11, "Input #11"},
            {1, 12, "Input #12"}, {2, 4, "Input #0"},  {2, 5, "Input #1"}, {2, 11, "Input #7"},
            {3, 5, "Any line"},   {3, 2, "Two"},       {3, 3, "Any line"},
        };
        for (const auto &c : cases)
            EXPECT_STREQ(device_settings_line_name(device_settings_get(c.id), c.line), c.name)
                << c.id << "/" << c.line;

        device_settings *s = device_settings_get(4);
        device_settings_set_module(s, 0, MODULE_OUTPUT, true);
        EXPECT_STREQ(device_settings_line_name(s, 5), "Output #5");
        device_settings_set_line_name(s, 5, "Valve");
        EXPECT_STREQ(device_settings_line_name(s, 5), "Valve");
    });
}

TEST(DeviceSettings, SensorNamesByRomCode)
{
    in_fresh_process([] {
        scratch_folder folder;
        // The bare "Sensor" key is there to be ignored: unlike "Line" it names no sensor, since a
        // name for one probe would be wrong for another.
        ASSERT_TRUE(load_text(folder, "[Device 1e61]\n"
                                      "Sensor:9e0316631b4aff28 = Flow\n"
                                      "Sensor = every sensor\n"));
        device_settings *s = device_settings_get(0x1e61);
        // A ROM code has exactly 16 hex digits. One digit too few, one character too many or a
        // letter past f gives an empty name, never a null pointer.
        const struct {
            const char *rom, *name;
        } cases[] = {
            {"9e0316631b4aff28", "Flow"}, {"9E0316631B4AFF28", "Flow"}, // hex digits in either case
            {"9e0716631b4aff28", ""}, // another sensor: no name, not the bare key's
            {"9e0316631b4aff2", ""},  // not a ROM code
            {"9e0316631b4aff28x", ""},    {"9e0316631b4aff2g", ""},
        };
        for (const auto &c : cases)
            EXPECT_STREQ(device_settings_sensor_name(s, c.rom), c.name) << c.rom;

        // Stored under the code in small letters, so either spelling finds it again.
        device_settings_set_sensor_name(s, "9E0716631B4AFF28", "Return");
        // Dropped without an error, because the text is not a ROM code; the saved file below has
        // no line for it.
        device_settings_set_sensor_name(s, "not a rom code", "Ignored");
        EXPECT_STREQ(device_settings_sensor_name(s, "9e0716631b4aff28"), "Return");
        ASSERT_TRUE(settings_save());
        EXPECT_EQ(read_file(folder / "settings.rc"), "[Device 1e61]\n\n"
                                                     "Sensor:9e0316631b4aff28 = Flow\n"
                                                     "Sensor = every sensor\n"
                                                     "Sensor:9e0716631b4aff28 = Return\n\n\n");
    });
}

TEST(DeviceSettings, NamesAndTheirDefaults)
{
    in_fresh_process([] {
        scratch_folder folder;
        // An empty name counts as no name, so the default made from the id is shown.
        ASSERT_TRUE(load_text(folder, "[Device 0001]\nName =\n"));
        device_settings *s = device_settings_get(1);
        EXPECT_STREQ(device_settings_name(s), "Device #0001");
        // Blanks at the end are cut when the name is stored, so the value is the same before and
        // after a save.
        device_settings_set_name(s, "Boiler room  ");
        EXPECT_STREQ(device_settings_name(s), "Boiler room");
        // Setting an empty name is the way back to the default.
        device_settings_set_name(s, "");
        EXPECT_STREQ(device_settings_name(s), "Device #0001");
    });
}

TEST(DeviceSettings, RecordsAndKeysForAnyId)
{
    in_fresh_process([] {
        // The key is the id in small hex digits, padded to at least four: 0xa gives "000a", and
        // 0x12345 keeps its five digits. A negative id is written as its unsigned 32-bit pattern,
        // so -1 gives "ffffffff".
        const struct {
            int32_t id;
            const char *key;
        } cases[] = {{0x1e61, "1e61"},       {0xa, "000a"},    {0, "0000"},
                     {0x12345, "12345"},     {-1, "ffffffff"}, {INT32_MIN, "80000000"},
                     {INT32_MAX, "7fffffff"}};
        for (const auto &c : cases) {
            device_settings *s = device_settings_get(c.id);
            EXPECT_EQ(s->id, c.id);
            EXPECT_STREQ(s->key, c.key);
            // One record per id: a second lookup gives the same pointer, so callers can compare
            // and keep it.
            EXPECT_EQ(device_settings_get(c.id), s);
            EXPECT_EQ(std::string(device_settings_name(s)), std::string("Device #") + c.key);
        }
        EXPECT_NE(device_settings_get(1), device_settings_get(2));
    });
}

TEST(DeviceSettings, AlwaysShownIdsFromSectionNames)
{
    in_fresh_process([] {
        scratch_folder folder;
        // Section names are read as hex numbers with an optional sign and an optional 0x. Names
        // without digits ("garage", "", "0x", "-"), with something after the digits ("1e61x") or
        // beyond 32 bits ("100000000") are no ids. "0020" is an id but not always shown, and
        // "Other" is not a device section.
        ASSERT_TRUE(load_text(folder, "[Device 1E61]\nShow = Always\n"
                                      "[Device garage]\nShow = Always\n"
                                      "[Device ]\nShow = Always\n"
                                      "[Device 0x10]\nShow = ALWAYS\n"
                                      "[Device 0020]\nShow = Never\n"
                                      "[Device 100000000]\nShow = Always\n"
                                      "[Device 12345]\nShow = always\n"
                                      "[Device 1e61x]\nShow = Always\n"
                                      "[Device -3]\nShow = Always\n"
                                      "[Device +0x1f]\nShow = Always\n"
                                      "[Device 0x]\nShow = Always\n"
                                      "[Device -]\nShow = Always\n"
                                      "[Other 0030]\nShow = Always\n"));
        // An id whose key prints with eight digits reads back as that id.
        device_settings *negative = device_settings_get(-2);
        // Stored as section "fffffffe". That is more than INT32_MAX as a number, so it has to be
        // read back as a bit pattern to give -2 again.
        device_settings_set_show_policy(negative, SHOW_ALWAYS);
        // File order again, with the section added after the load at the end.
        EXPECT_EQ(always_shown(), (std::vector<int32_t>{0x1e61, 0x10, 0x12345, -3, 0x1f, -2}));

        // Every lookup reads the section spelled in capitals.
        EXPECT_EQ(device_settings_show_policy(device_settings_get(0x1e61)), SHOW_ALWAYS);
    });
}

// Hand-written spellings of one id, each in a file of its own.
const char *const id_spellings[] = {"1e61",   "1E61",   "01e61", "00001E61",
                                    "0x1e61", "0X1E61", "+1e61"};

TEST(DeviceSettings, EveryLookupReadsEverySpellingOfTheId)
{
    // A process for each spelling, since a process can load only one file. The trace is set before
    // the fork, so the child's own messages name the spelling as well.
    for (const char *spelling : id_spellings) {
        SCOPED_TRACE(spelling);
        in_fresh_process([spelling] {
            scratch_folder folder;
            std::string path = folder / "settings.rc";
            // The section stands between two others and below a comment, so the save further down
            // shows whether it keeps its place and its comment.
            ASSERT_TRUE(load_text(folder, std::string("[Device 0a2f]\nName = Garage\n"
                                                      "; the boiler room\n[Device ") +
                                              spelling +
                                              "]\nShow = Always\nName = Boiler room\n"
                                              "Module0:seen = input\nModule1 = output\n"
                                              "Line = Any line\nLine:0 = Pump\n"
                                              "[Device 7775]\nShow = Never\n"));
            device_settings *boiler = device_settings_get(0x1e61);
            EXPECT_STREQ(device_settings_name(boiler), "Boiler room");
            EXPECT_EQ(device_settings_show_policy(boiler), SHOW_ALWAYS);
            EXPECT_EQ(device_settings_module(boiler, 0), MODULE_INPUT);
            EXPECT_EQ(device_settings_module(boiler, 1), MODULE_OUTPUT);
            EXPECT_EQ(device_settings_line_kind(boiler, 9), MODULE_OUTPUT);
            EXPECT_STREQ(device_settings_line_name(boiler, 0), "Pump");
            EXPECT_STREQ(device_settings_line_name(boiler, 5), "Any line");
            EXPECT_EQ(always_shown(), std::vector<int32_t>{0x1e61});

            // A hide writes the program's spelling in the section's place.
            device_settings_set_show_policy(boiler, SHOW_NEVER);
            ASSERT_TRUE(settings_save());
            // The header changes to "1e61" and Show changes its value where it stood. Nothing
            // moves, and no second section for the same id appears.
            EXPECT_EQ(read_file(path), "[Device 0a2f]\n\nName = Garage\n\n\n"
                                       "; the boiler room\n[Device 1e61]\n\n"
                                       "Show = Never\nName = Boiler room\n"
                                       "Module0:seen = input\nModule1 = output\n"
                                       "Line = Any line\nLine:0 = Pump\n\n\n"
                                       "[Device 7775]\n\nShow = Never\n\n\n");
            // The lookups have to find the section under its new name as well.
            EXPECT_EQ(device_settings_show_policy(boiler), SHOW_NEVER);
            EXPECT_STREQ(device_settings_name(boiler), "Boiler room");
        });
    }
}

// Two spellings of one id in one file read as one device: the first value
// that is not empty wins, and the first store makes them one section.
TEST(DeviceSettings, TwoSpellingsOfOneIdBecomeOneSection)
{
    in_fresh_process([] {
        scratch_folder folder;
        std::string path = folder / "settings.rc";
        // The first section has a name but an empty Line:4. The second one has another name, a
        // value for Line:4 and two keys that the first lacks.
        ASSERT_TRUE(load_text(folder, "[Device 1E61]\nName = Upper\nLine:4 =\n"
                                      "[Device 0a2f]\nName = Garage\n"
                                      "[Device 01e61]\nName = Lower\nShow = Always\n"
                                      "Line:4 = Door\nModule0:seen = input\n"));
        device_settings *boiler = device_settings_get(0x1e61);
        // Both sections have a name, so the first in the file wins.
        EXPECT_STREQ(device_settings_name(boiler), "Upper");
        EXPECT_EQ(device_settings_show_policy(boiler), SHOW_ALWAYS);
        // The empty value in the first section is passed over for the one in the second.
        EXPECT_STREQ(device_settings_line_name(boiler, 4), "Door");
        // Listed once, although two sections stand for this id.
        EXPECT_EQ(always_shown(), std::vector<int32_t>{0x1e61});

        // Any store to the device merges the sections, even one for a key that neither has.
        device_settings_set_line_name(boiler, 0, "Pump");
        ASSERT_TRUE(settings_save());
        // The merged section stands where the first one was. Line:4 keeps its place and takes the
        // value "Door", the keys found only in the second section follow, and the new Line:0 comes
        // last. The name "Lower" is gone.
        EXPECT_EQ(read_file(path), "[Device 1e61]\n\nName = Upper\nLine:4 = Door\n"
                                   "Show = Always\nModule0:seen = input\nLine:0 = Pump\n\n\n"
                                   "[Device 0a2f]\n\nName = Garage\n\n\n");
    });
}

TEST(DeviceSettings, EmptyDeviceListHasRoomForNothing)
{
    in_fresh_process([] {
        scratch_folder folder;
        // "Other" is not a device section, so its Show = Always puts nothing in the list.
        load_text(folder, "[Other 0001]\nShow = Always\n");
        device_id_list list;
        settings_always_shown_ids(&list);
        EXPECT_EQ(list.count, 0);
        device_id_list_free(&list);
        // Freeing also sets the pointer to null, and does so for an empty list too.
        EXPECT_EQ(list.ids, nullptr);
    });
}

TEST(DeviceSettings, PartlyReadFileIsKeptBesideTheFirstSave)
{
    in_fresh_process([] {
        scratch_folder folder;
        // The third line has no "=", and reading ends there: device 1 is known afterwards and
        // device 2 is not.
        const char text[] = "[Device 0001]\nName = One\nbroken line\n[Device 0002]\nName = Two\n";
        EXPECT_FALSE(load_text(folder, text));
        EXPECT_STREQ(device_settings_name(device_settings_get(1)), "One");
        device_settings_set_show_policy(device_settings_get(1), SHOW_NEVER);
        ASSERT_TRUE(settings_save());
        // The save writes only what was read, so "Two" would be lost without this copy of the old
        // file, which keeps every byte of it.
        EXPECT_EQ(read_file(folder / "settings.rc.bak"), text);
        EXPECT_EQ(read_file(folder / "settings.rc"),
                  "[Device 0001]\n\nName = One\nShow = Never\n\n\n");
    });
}

TEST(DeviceSettings, FailedSaveKeepsTheChangesForTheNextSave)
{
    in_fresh_process([] {
        scratch_folder folder;
        std::string path = folder / "later/settings.rc";
        // The folder "later" does not exist yet, so there is nothing to load and the first save
        // below has nowhere to write.
        EXPECT_FALSE(settings_load(path.c_str()));
        device_settings_set_name(device_settings_get(1), "kept");
        EXPECT_FALSE(settings_save());
        std::filesystem::create_directory(folder / "later");
        // Nothing is set between the two saves: the failed one must leave the change marked as
        // unsaved, or this one would write no file.
        ASSERT_TRUE(settings_save());
        EXPECT_EQ(read_file(path), "[Device 0001]\n\nName = kept\n\n\n");
    });
}

TEST(DeviceSettings, AnyNameReadsBackAfterASave)
{
    in_fresh_process([] {
        scratch_folder folder;
        std::string path = folder / "settings.rc";
        load_text(folder, "");
        // Leading blanks, characters that have a meaning in the file (; # = [ ]) and a length of
        // more than 3000 characters all have to survive. The text ends in "]", so no blank at the
        // end is cut.
        std::string long_name = "  leading blanks, " + std::string(3000, 'n') + " ; # = [x]";
        device_settings_set_name(device_settings_get(1), long_name.c_str());
        // A line break inside a name is kept, though the file is made of lines; only the blank at
        // the end goes.
        device_settings_set_line_name(device_settings_get(1), 0, "two\nlines ");
        ASSERT_TRUE(settings_save());

        // Read back through a dictionary of its own, because settings_load works once in a process
        // and the getters would answer from memory, not from the file.
        owned_dictionary back;
        ASSERT_TRUE(dict_load(back, path.c_str()));
        EXPECT_EQ(dict_get(back, "Device", "0001", "Name"), long_name);
        EXPECT_STREQ(dict_get(back, "Device", "0001", "Line:0"), "two\nlines");
    });
}

// No child process here, as nothing is loaded or stored.
TEST(DeviceSettings, TextsOfModuleKindsAndPolicies)
{
    EXPECT_STREQ(module_kind_name(MODULE_INPUT), "input");
    EXPECT_STREQ(module_kind_name(MODULE_OUTPUT), "output");
    EXPECT_STREQ(module_kind_name(MODULE_NONE), "none");
    // A number that is no kind gives "none", the text that device_settings_set_module writes for
    // it.
    EXPECT_STREQ(module_kind_name(5), "none");
    EXPECT_STREQ(show_policy_name(SHOW_ALWAYS), "Always");
    EXPECT_STREQ(show_policy_name(SHOW_DEFAULT), "Default");
    EXPECT_STREQ(show_policy_name(SHOW_NEVER), "Never");
    EXPECT_STREQ(show_policy_name(SHOW_IGNORE), "Ignore");
    // An unknown policy gives "Always", which is why storing policy 7 writes that text.
    EXPECT_STREQ(show_policy_name(7), "Always");
}

} // namespace
