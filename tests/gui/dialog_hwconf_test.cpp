// The hardware configuration dialog on simulated controllers: what it shows,
// what each button sends, and how it copes with devices that come and go.
#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/textdlg.h>
#include <wx/weakref.h>

#include "device_dialogs.h"
#include "device_settings.h"
#include "dialog_sim_fixture.h"
#include "dialog_test_support.h"
#include "dialog_typing.h"
#include "wx_test_env.h"
#include "zel.h"

using namespace dlgtest;

namespace {

// The answer that "Set!" accepts in its confirmation prompt. It must match exactly; the
// confirmation test tries other case and added blanks.
const char kConfirm[] = "zqejgn";

// Adds nothing to the simulator fixture; it gives these tests a suite name of their own.
class HwConfDialogTest : public SimDialogTest {};

TEST_F(HwConfDialogTest, ShowsTheConfigurationAsRead)
{
    zelsim::ControllerSpec spec = Spec(0x2101);
    // Bit 23 is the flag and the low byte is the delay, which the dialog shows with two digits,
    // hence "05" below.
    spec.userConfig = 0x00800005;       // "Scan 1-Wire bus", delay 5
    // The upper half is the tact length, 4660 or 0x1234. In the low byte 0xF4, nibble 4 belongs to
    // slot 0 and shows as selection 1, nibble F belongs to slot 1 and shows as selection 2.
    spec.hwConfig = 4660u << 16 | 0xF4; // input in slot 0, output in slot 1
    spec.reaction[3] = 0x40AB12CD;
    spec.reaction[7] = 0x00000001;
    Plug(spec);

    HwConfDialog *dialog = OpenHwConf(0x2101);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->GetParent());
    HwConfControls c = ControlsOf(dialog);
    EXPECT_EQ(TickedLabels(dialog), std::vector<std::string>{"Scan 1-Wire bus"});
    EXPECT_EQ(c.delay->GetValue(), "05");
    EXPECT_EQ(c.id->GetValue(), "2101");
    EXPECT_EQ(c.slots[0]->GetSelection(), 1);
    EXPECT_EQ(c.slots[1]->GetSelection(), 2);
    EXPECT_EQ(c.tactLength->GetValue(), "4660");
    // Registers show as eight lowercase hexadecimal digits with leading zeros, also when the value
    // is 0.
    EXPECT_EQ(c.registerLabels[0]->GetLabel(), "R0: 00000000");
    EXPECT_EQ(c.registerLabels[3]->GetLabel(), "R3: 40ab12cd");
    EXPECT_EQ(c.registerLabels[7]->GetLabel(), "R7: 00000001");
    // The flags are listed top to bottom as the user configuration's table.
    std::vector<std::string> labels;
    for (wxCheckBox *box : Controls<wxCheckBox>(dialog))
        labels.push_back(box->GetLabel().ToStdString());
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Scan 1-Wire bus", "Output 1-Wire IDs on connection",
                          "Output 1-Wire IDs on disconnection", "Handle 1-Wire temperature gauges",
                          "Scan E-regs for iButton keys", "Scan E-regs for temperature events",
                          "Enable USB output stream"}));
}

// Each slot nibble shows as a choice; one that is no module kind shows no
// selection, and "Set!" then writes "None" for that slot.
TEST_F(HwConfDialogTest, SlotNibblesAndWhatSetWritesBack)
{
    // The low nibble is slot 0 and the high nibble slot 1; 0, 4 and F map to selections 0, 1 and
    // 2. For 0x7F, F gives selection 2 and the unknown 7 gives none, so "Set!" writes 0x0F. In
    // 0x13 both nibbles are unknown and 0x00 is written.
    struct Case {
        uint32_t lowByte;
        int slot0, slot1; // expected selections
        uint32_t written; // low byte written by "Set!"
    } cases[] = {
        {0x00, 0, 0, 0x00}, {0x44, 1, 1, 0x44},           {0xF0, 0, 2, 0xF0},
        {0x4F, 2, 1, 0x4F}, {0x7F, 2, wxNOT_FOUND, 0x0F}, {0x13, wxNOT_FOUND, wxNOT_FOUND, 0x00},
    };
    int id = 0x2200;
    for (const Case &tc : cases) {
        SCOPED_TRACE(::testing::Message() << "low byte 0x" << std::hex << tc.lowByte);
        // A fresh id per case, 0x2201 onwards, gets a fresh dialog; the dialogs of earlier cases
        // are not closed in this loop.
        zelsim::ControllerSpec spec = Spec(++id);
        spec.hwConfig = 0x12340000 | tc.lowByte;
        zelsim::DeviceRef dev = Plug(spec);
        HwConfDialog *dialog = OpenHwConf(id);
        ASSERT_NE(dialog, nullptr);
        HwConfControls c = ControlsOf(dialog);
        EXPECT_EQ(c.slots[0]->GetSelection(), tc.slot0);
        EXPECT_EQ(c.slots[1]->GetSelection(), tc.slot1);

        wxtest::ModalAnswers answers;
        answers.Text(kConfirm);
        const size_t before = zelsim::SentCommands(dev).size();
        Click(FindButton(dialog, "Set!"));
        // The upper half 0x1234 makes the round trip through the tact length field as 4660, so
        // only the low byte may differ from what was read.
        EXPECT_EQ(CommandsSince(dev, before),
                  (std::vector<Command>{{ZEL_CMD_SET_HW_CONFIG, 0, 0x12340000 | tc.written}}));
        zelsim::Unplug(dev);
    }
}

// A delay that is not a whole number from 0 to 255 is refused with a
// message naming the field and the range, and nothing is sent.
TEST_F(HwConfDialogTest, SaveSendsTheUserWordFromFlagsAndDelay)
{
    // The seven flags that the dialog shows: bits 18 to 23 give 0x00FC0000 and bit 8 gives 0x0100.
    // With a delay of 255 the first case sends 0x00FC01FF, although the controller holds
    // 0xFFFFFFFF.
    const uint32_t allFlags = 0x00FC0100;
    // In the "some flags" row three ticks set bits 22, 19 and 8, and the delay 7 fills the low
    // byte: 0x00480107. Leading blanks and a plus sign pass, while a trailing blank makes the
    // input invalid.
    struct Case {
        const char *what;
        const char *delay; // null: leave the field as read
        std::vector<std::string> ticked;
        bool valid;
        uint32_t sent;
    } cases[] = {
        // The device holds every bit; the bits the dialog does not show go as 0.
        {"as read", nullptr, {}, true, allFlags | 0xFF},
        {"empty delay", "", {"Scan 1-Wire bus"}, false, 0},
        {"delay not a number", "abc", {"Scan 1-Wire bus"}, false, 0},
        {"delay with something after it", "9 ", {"Scan 1-Wire bus"}, false, 0},
        {"delay beyond 32 bits", "4294967296", {}, false, 0},
        {"delay 256, beyond its 8 bits", "256", {}, false, 0},
        {"delay 300", "300", {}, false, 0},
        {"negative delay", "-1", {}, false, 0},
        {"hexadecimal delay", "0x10", {}, false, 0},
        {"blanks and a sign before the delay", " +9", {}, true, 9},
        {"largest delay", "255", {}, true, 255},
        {"delay 0", "0", {"Scan 1-Wire bus"}, true, 0x00800000},
        {"some flags",
         "7",
         {"Enable USB output stream", "Scan E-regs for iButton keys",
          "Output 1-Wire IDs on connection"},
         true,
         0x00480107},
    };
    zelsim::ControllerSpec spec = Spec(0x2301);
    spec.userConfig = 0xFFFFFFFF;
    zelsim::DeviceRef dev = Plug(spec);
    HwConfDialog *dialog = OpenHwConf(0x2301);
    ASSERT_NE(dialog, nullptr);
    HwConfControls c = ControlsOf(dialog);
    EXPECT_EQ(c.delay->GetValue(), "255");
    // The cases share one dialog and one controller. The row with the null delay has to stay
    // first, because it relies on fields that no earlier case has changed.
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        if (tc.delay) {
            Retype(c.delay, tc.delay);
            // Makes sure that the field took the text unchanged, blanks and sign included;
            // otherwise the case would test some other input.
            ASSERT_EQ(c.delay->GetValue(), tc.delay);
            // Each box is set to ticked or unticked, so no flag carries over from the case before.
            for (wxCheckBox *box : Controls<wxCheckBox>(dialog))
                box->SetValue(std::find(tc.ticked.begin(), tc.ticked.end(),
                                        box->GetLabel().ToStdString()) != tc.ticked.end());
        }
        // What the controller holds before the click; after a refused delay it has to be the same.
        const uint32_t held = zelsim::UserConfig(dev);
        const size_t before = zelsim::SentCommands(dev).size();
        // Has to exist before the click, since it answers and records the message boxes. For a
        // valid delay the empty record shows that no box appeared.
        wxtest::ModalAnswers answers;
        Click(FindButton(dialog, "Save"));
        if (tc.valid) {
            EXPECT_TRUE(answers.Seen().empty());
            EXPECT_EQ(CommandsSince(dev, before),
                      (std::vector<Command>{{ZEL_CMD_SET_USER_CONFIG, 0, tc.sent}}));
            EXPECT_EQ(zelsim::UserConfig(dev), tc.sent);
        } else {
            ASSERT_EQ(answers.Seen().size(), 1u);
            EXPECT_EQ(answers.Seen()[0].title, "Sorry...");
            // A refused row needs a delay text: null here would be passed on to the string
            // concatenation.
            EXPECT_EQ(answers.Seen()[0].message,
                      std::string("Invalid input line delay: \"") + tc.delay +
                          "\"\n\nAllowed: a whole number from 0 to 255.\n"
                          "Nothing was sent to the controller.");
            EXPECT_TRUE(CommandsSince(dev, before).empty());
            EXPECT_EQ(zelsim::UserConfig(dev), held);
        }
        if (tc.delay) {
            // The text stays as typed, for example " +9", and is not replaced by the two-digit
            // form that a fresh reading would show.
            EXPECT_EQ(c.delay->GetValue(), tc.delay) << "nothing is read back";
        }
    }
}

TEST_F(HwConfDialogTest, SetHardwareConfigOnlyAfterTheExactConfirmation)
{
    // Cancelling the prompt and confirming with an empty text are separate rows, though both must
    // end in the same "Not confirmed" message and send nothing.
    struct Case {
        const char *what;
        bool cancel;
        const char *answer;
        bool sent;
    } cases[] = {
        {"exact word", false, kConfirm, true},    {"other case", false, "ZQEJGN", false},
        {"one capital", false, "Zqejgn", false},  {"blank before", false, " zqejgn", false},
        {"blank after", false, "zqejgn ", false}, {"empty", false, "", false},
        {"prompt cancelled", true, "", false},
    };
    zelsim::ControllerSpec spec = Spec(0x2401);
    spec.hwConfig = 0x000100F4;
    zelsim::DeviceRef dev = Plug(spec);
    HwConfDialog *dialog = OpenHwConf(0x2401);
    ASSERT_NE(dialog, nullptr);
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        wxtest::ModalAnswers answers;
        // Sets how the prompt is answered; this must be done before the click, because the click
        // returns after the prompt has ended.
        if (tc.cancel)
            answers.Cancel();
        else
            answers.Text(tc.answer);
        const size_t before = zelsim::SentCommands(dev).size();
        Click(FindButton(dialog, "Set!"));

        // The prompt is the first box in all the cases. An accepted word leaves it the only one,
        // any other answer adds the "Cancelled" message as the second.
        ASSERT_GE(answers.Seen().size(), 1u);
        EXPECT_EQ(answers.Seen()[0].className, "wxTextEntryDialog");
        EXPECT_EQ(answers.Seen()[0].title, "DANGEROUS! please confirm");
        if (tc.sent) {
            EXPECT_EQ(answers.Seen().size(), 1u);
            // No field was edited, so the word read at opening goes back unchanged: tact length 1
            // in the upper half and 0xF4 for the slots.
            EXPECT_EQ(CommandsSince(dev, before),
                      (std::vector<Command>{{ZEL_CMD_SET_HW_CONFIG, 0, 0x000100F4}}));
        } else {
            ASSERT_EQ(answers.Seen().size(), 2u);
            EXPECT_EQ(answers.Seen()[1].message, "Not confirmed");
            EXPECT_EQ(answers.Seen()[1].title, "Cancelled");
            EXPECT_EQ(answers.Seen()[1].style & (wxOK | wxCENTRE), wxOK | wxCENTRE);
            EXPECT_TRUE(CommandsSince(dev, before).empty());
        }
    }
}

// Records the text-entry prompt as it is shown, then lets the test's
// answers reply to it (a hook registered later is asked first).
class PromptRecorder : public wxModalDialogHook {
public:
    // The hook is active exactly as long as the object lives, so a recorder on the stack stops
    // observing when its test ends.
    PromptRecorder() { Register(); }
    ~PromptRecorder() override { Unregister(); }
    wxString message, value;
    wxWindow *parent = nullptr;

protected:
    // Copies what the test needs while the prompt exists, because the prompt may be gone once the
    // click returns. The stored parent is for comparing addresses, and dialogs of other classes
    // are passed over.
    int Enter(wxDialog *dialog) override
    {
        if (auto *prompt = dynamic_cast<wxTextEntryDialog *>(dialog)) {
            parent = prompt->GetParent();
            value = prompt->GetValue();
            // The prompt shows its message as one static text per line.
            wxArrayString lines;
            for (wxStaticText *text : Controls<wxStaticText>(prompt))
                lines.push_back(text->GetLabel());
            // The null escape character turns off escaping in wxJoin, so the lines are joined with
            // plain newlines. An empty label in between gives an empty line.
            message = wxJoin(lines, '\n', '\0');
        }
        // With wxID_NONE the hook declines to answer, so the next hook, or the dialog itself,
        // carries on.
        return wxID_NONE;
    }
    void Exit(wxDialog *) override {}
};

TEST_F(HwConfDialogTest, SetHardwareConfigAsksWithTheDangerPrompt)
{
    Plug(Spec(0x2451));
    HwConfDialog *dialog = OpenHwConf(0x2451);
    ASSERT_NE(dialog, nullptr);
    wxtest::ModalAnswers answers;
    answers.Cancel();
    // Declared after answers so that it is asked first. In the other order the reply from answers
    // would end the search and the recorder would not see the prompt.
    PromptRecorder prompt;
    Click(FindButton(dialog, "Set!"));
    ASSERT_GE(answers.Seen().size(), 1u);
    EXPECT_EQ(answers.Seen()[0].title, "DANGEROUS! please confirm");
    EXPECT_EQ(prompt.message, "Are you absolutely sure\nyou know what you're doing?\n"
                              "Type the word ``zqejgn'' to confirm");
    EXPECT_EQ(prompt.value, "");
    // With the configuration dialog as its parent, the prompt is modal on behalf of the window
    // whose button was pressed.
    EXPECT_EQ(prompt.parent, dialog);
}

// The tact length is checked before the confirmation: a value that is not
// a whole number from 0 to 65535 is refused and nothing is asked or sent.
TEST_F(HwConfDialogTest, SetHardwareConfigBuildsTheWordFromTactLengthAndSlots)
{
    // The word is the tact length shifted left by 16 plus a byte for the slots, where selections
    // 0, 1 and 2 become nibbles 0, 4 and F. Tact length 100 with slots 0 and 1 gives 0x00640040; "
    // 65535" with slots 1 and 0 gives 0xFFFF0004.
    struct Case {
        const char *tactLength;
        int slot0, slot1;
        bool valid;
        uint32_t sent;
    } cases[] = {
        {"", 1, 2, false, 0},
        {"100", 0, 1, true, 100u << 16 | 0x40},
        {"70000", 2, 0, false, 0}, // would have been cut to 4464
        {"65536", 2, 0, false, 0},
        {"x", 0, 0, false, 0},
        {"abc", 0, 0, false, 0},
        {"0x10", 0, 0, false, 0}, // decimal only
        {"-1", 2, 2, false, 0},
        {"0", 2, 2, true, 0x000000FF},
        {" 65535", 1, 0, true, 0xFFFF0004},
    };
    zelsim::DeviceRef dev = Plug(Spec(0x2501));
    HwConfDialog *dialog = OpenHwConf(0x2501);
    ASSERT_NE(dialog, nullptr);
    HwConfControls c = ControlsOf(dialog);
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.tactLength);
        // All three inputs are set again in each case, as the dialog stays open and would
        // otherwise keep those of the case before.
        Retype(c.tactLength, tc.tactLength);
        Choose(c.slots[0], tc.slot0);
        Choose(c.slots[1], tc.slot1);
        wxtest::ModalAnswers answers;
        // The right word is ready for refused values too. If the prompt were asked by mistake, the
        // command would go out and the checks below would notice it.
        answers.Text(kConfirm);
        const uint32_t held = zelsim::HwConfig(dev);
        const size_t before = zelsim::SentCommands(dev).size();
        Click(FindButton(dialog, "Set!"));
        if (tc.valid) {
            EXPECT_EQ(answers.Seen().size(), 1u);
            EXPECT_EQ(CommandsSince(dev, before),
                      (std::vector<Command>{{ZEL_CMD_SET_HW_CONFIG, 0, tc.sent}}));
        } else {
            ASSERT_EQ(answers.Seen().size(), 1u) << "no confirmation asked";
            // A single box alone would not tell a refusal from the prompt; the class name does,
            // since the prompt is a wxTextEntryDialog.
            EXPECT_EQ(answers.Seen()[0].className, "wxMessageDialog");
            EXPECT_EQ(answers.Seen()[0].message,
                      std::string("Invalid tact length: \"") + tc.tactLength +
                          "\"\n\nAllowed: a whole number from 0 to 65535.\n"
                          "Nothing was sent to the controller.");
            EXPECT_TRUE(CommandsSince(dev, before).empty());
            EXPECT_EQ(zelsim::HwConfig(dev), held);
        }
    }
}

TEST_F(HwConfDialogTest, SetIdParsesHexAndMovesTheDialogToTheNewId)
{
    // The 0x prefix is optional, letter case does not matter and a leading blank is accepted. A
    // trailing blank, a prefix or sign without digits, and nine digits, which exceed 32 bits, are
    // refused.
    struct Case {
        const char *text;
        bool valid;
        int id;
    } cases[] = {
        {"0x1a2b", true, 0x1a2b}, {"1A2B", true, 0x1a2b},  {" 1a2b", true, 0x1a2b},
        {"", false, 0},           {"12g4", false, 0},      {"1a2b ", false, 0},
        {"0x", false, 0},         {"123456789", false, 0}, {"-", false, 0},
    };
    int oldId = 0x2600;
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.text);
        // Each case plugs its own controller, starting at 0x2601, because a successful case leaves
        // its controller under another id.
        ++oldId;
        zelsim::DeviceRef dev = Plug(Spec(oldId));
        HwConfDialog *dialog = OpenHwConf(oldId);
        ASSERT_NE(dialog, nullptr);
        Retype(ControlsOf(dialog).id, tc.text);
        wxtest::ModalAnswers answers;
        const size_t before = zelsim::SentCommands(dev).size();
        Click(FindButton(dialog, "Set"));
        if (tc.valid) {
            EXPECT_TRUE(answers.Seen().empty());
            EXPECT_EQ(CommandsSince(dev, before),
                      (std::vector<Command>{{ZEL_CMD_SET_ID, 0, uint32_t(tc.id)}}));
            EXPECT_EQ(zelsim::DeviceId(dev), tc.id);
            EXPECT_EQ(dialog->GetDeviceId(), tc.id);
            EXPECT_EQ(dialog->GetTitle(), wxString::Format("ZEL: regs for %04x", tc.id));
            // The next action addresses the controller under its new id.
            Click(FindButton(dialog, "Save to EEPROM"));
            // Counting from before + 1 skips the id command checked above and leaves the one sent
            // by the second click.
            EXPECT_EQ(CommandsSince(dev, before + 1),
                      (std::vector<Command>{{ZEL_CMD_SAVE_EEPROM, 0, 0}}));
        } else {
            ASSERT_EQ(answers.Seen().size(), 1u);
            EXPECT_EQ(answers.Seen()[0].message,
                      std::string("Invalid ID: \"") + tc.text +
                          "\"\n\nAllowed: a hexadecimal number from 0 to ffffffff.\n"
                          "Nothing was sent to the controller.");
            EXPECT_EQ(answers.Seen()[0].title, "Sorry...");
            EXPECT_EQ(answers.Seen()[0].style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
            EXPECT_TRUE(CommandsSince(dev, before).empty());
            // A refused text must leave the dialog addressing the controller under the id with
            // which it was opened.
            EXPECT_EQ(dialog->GetDeviceId(), oldId);
        }
        // The valid rows all end at id 0x1a2b, so the dialog and the controller of one case have
        // to be gone before the next one takes that id. The Pump call lets the deferred
        // destruction happen.
        dialog->Destroy();
        zelsim::Unplug(dev);
        wxtest::Pump();
    }
}

TEST_F(HwConfDialogTest, EepromButtonsAndFactoryDefaults)
{
    zelsim::ControllerSpec spec = Spec(0x2701);
    spec.userConfig = 0x00800005;
    spec.hwConfig = 0x12340044;
    spec.reaction[0] = 0x11111111;
    zelsim::DeviceRef dev = Plug(spec);
    HwConfDialog *dialog = OpenHwConf(0x2701);
    ASSERT_NE(dialog, nullptr);
    HwConfControls c = ControlsOf(dialog);

    // A saved delay comes back from EEPROM; an unsaved one does not.
    Retype(c.delay, "9");
    // This puts 9 into the running configuration, and the next button copies it to EEPROM. The 3
    // typed later is saved to the running configuration alone, so the restore must bring back 9.
    Click(FindButton(dialog, "Save"));
    size_t before = zelsim::SentCommands(dev).size();
    Click(FindButton(dialog, "Save to EEPROM"));
    EXPECT_EQ(CommandsSince(dev, before), (std::vector<Command>{{ZEL_CMD_SAVE_EEPROM, 0, 0}}));
    Retype(c.delay, "3");
    Click(FindButton(dialog, "Save"));
    EXPECT_EQ(zelsim::UserConfig(dev), 0x00800003u);
    // The count is taken anew before each step, so that each comparison covers just the command of
    // one click.
    before = zelsim::SentCommands(dev).size();
    Click(FindButton(dialog, "Restore from EEPROM"));
    EXPECT_EQ(CommandsSince(dev, before), (std::vector<Command>{{ZEL_CMD_RESTORE_EEPROM, 0, 0}}));
    EXPECT_EQ(c.delay->GetValue(), "09") << "read again after the restore";

    before = zelsim::SentCommands(dev).size();
    Click(FindButton(dialog, "Restore factory defaults"));
    EXPECT_EQ(CommandsSince(dev, before), (std::vector<Command>{{ZEL_CMD_FACTORY_DEFAULTS, 0, 0}}));
    // R0 held 0x11111111, the tact length was 4660 and the delay 9, so these three fields show
    // that the dialog read the defaults. The tact length 17920 is 0x4600. The ticked flag and the
    // Input module were the same before.
    EXPECT_EQ(c.registerLabels[0]->GetLabel(), "R0: 00000000");
    EXPECT_EQ(c.tactLength->GetValue(), "17920");
    EXPECT_EQ(c.delay->GetValue(), "05");
    EXPECT_EQ(TickedLabels(dialog), std::vector<std::string>{"Scan 1-Wire bus"});
    EXPECT_EQ(c.slots[0]->GetSelection(), 1);
}

// "Set!" may give the controller other slot modules, and "Restore from
// EEPROM" other modules and the id saved there: the program finds the
// controller again at once, so that it shows under its id with its lines.
TEST_F(HwConfDialogTest, SetHardwareConfigAndRestoreFindTheControllerAgain)
{
    SettingsPath(); // the modules are noted in the settings
    zelsim::ControllerSpec spec = Spec(0x2901);
    // The low byte is 0, so the controller starts with no module in either slot; the restore at
    // the end goes back to this state.
    spec.hwConfig = 0x46000000;
    zelsim::DeviceRef dev = Plug(spec);
    HwConfDialog *dialog = OpenHwConf(0x2901);
    ASSERT_NE(dialog, nullptr);
    HwConfControls c = ControlsOf(dialog);
    // These settings belong to id 0x2901. The pointer is used to the end of the test, also after
    // the controller has been moved to 0x2902 and back.
    device_settings *settings = device_settings_get(0x2901);
    Choose(c.slots[0], 1); // Input
    Choose(c.slots[1], 2); // Output
    {
        // The inner block ends this recorder before the second one below is made, so each counts
        // the boxes of its own step.
        wxtest::ModalAnswers answers;
        answers.Text(kConfirm);
        Click(FindButton(dialog, "Set!"));
        EXPECT_EQ(answers.Seen().size(), 1u);
    }
    // Input in slot 0 is nibble 4 and Output in slot 1 is nibble F. The settings must show the
    // same modules without a rescan by the test.
    EXPECT_EQ(zelsim::HwConfig(dev) & 0xFF, 0xF4u);
    EXPECT_EQ(device_settings_module(settings, 0), MODULE_INPUT);
    EXPECT_EQ(device_settings_module(settings, 1), MODULE_OUTPUT);

    // The new id is not saved to EEPROM, which still holds 0x2901 and the empty slots. The restore
    // therefore brings back the old id and both modules as none.
    Retype(c.id, "2902");
    Click(FindButton(dialog, "Set"));
    ASSERT_NE(list.FindDevice(0x2902), nullptr);
    wxtest::ModalAnswers answers;
    Click(FindButton(dialog, "Restore from EEPROM"));
    EXPECT_EQ(zelsim::DeviceId(dev), 0x2901);
    EXPECT_NE(list.FindDevice(0x2901), nullptr);
    EXPECT_EQ(list.FindDevice(0x2902), nullptr);
    EXPECT_EQ(device_settings_module(settings, 0), MODULE_NONE);
    EXPECT_EQ(device_settings_module(settings, 1), MODULE_NONE);
    // The restore itself succeeded, so this is a notice and not an error: the dialog asked for
    // 2902, and no controller has that id any more.
    ASSERT_EQ(answers.Seen().size(), 1u);
    EXPECT_EQ(answers.Seen()[0].title, "Restored from EEPROM");
    EXPECT_EQ(answers.Seen()[0].message,
              "Controller 2902 was restored from its EEPROM, and no controller answers to 2902 "
              "since: the EEPROM may have given it back the id saved there.");
}

// A rescan replaces every device object between two clicks: the dialog
// finds the controller again by its id.
TEST_F(HwConfDialogTest, ActionsReachTheControllerAfterARescan)
{
    zelsim::DeviceRef dev = Plug(Spec(0x2801));
    HwConfDialog *dialog = OpenHwConf(0x2801);
    ASSERT_NE(dialog, nullptr);
    // One starting count for all three clicks: the final comparison then also catches a command
    // that was lost, doubled or sent during a rescan.
    const size_t before = zelsim::SentCommands(dev).size();
    Click(FindButton(dialog, "Save to EEPROM"));
    list.Rescan(false);
    Click(FindButton(dialog, "Save to EEPROM"));
    // Both values of the argument are tried, each followed by a click that has to reach the
    // controller.
    list.Rescan(true);
    Click(FindButton(dialog, "Restore from EEPROM"));
    EXPECT_EQ(CommandsSince(dev, before), (std::vector<Command>{{ZEL_CMD_SAVE_EEPROM, 0, 0},
                                                                {ZEL_CMD_SAVE_EEPROM, 0, 0},
                                                                {ZEL_CMD_RESTORE_EEPROM, 0, 0}}));
}

// The controller is gone after a rescan: no button sends anything, each
// says why in a message box, the display keeps its content, "Set" keeps the
// dialog's id.
TEST_F(HwConfDialogTest, NothingIsSentWhileTheDeviceIsGone)
{
    zelsim::ControllerSpec spec = Spec(0x2901);
    spec.reaction[1] = 0xABCDEF01;
    zelsim::DeviceRef dev = Plug(spec);
    HwConfDialog *dialog = OpenHwConf(0x2901);
    ASSERT_NE(dialog, nullptr);
    HwConfControls c = ControlsOf(dialog);
    zelsim::Unplug(dev);
    list.Rescan(false);
    // A precondition for the rest: if the list still had the device, the failures below would come
    // from another cause.
    ASSERT_EQ(list.FindDevice(0x2901), nullptr);
    // The simulator keeps the record of an unplugged controller, so commands can still be counted
    // through dev.
    const size_t before = zelsim::SentCommands(dev).size();

    // Typed before the clicks to see what becomes of edits on failure: "Set" puts the id field
    // back to 2901, while the delay keeps its 7.
    Retype(c.id, "beef");
    Retype(c.delay, "7");
    const std::pair<const char *, const char *> buttons[] = {
        {"Save", "saving the user configuration"},
        {"Set", "changing the id to beef"},
        {"Set!", "setting the hardware configuration"},
        {"Save to EEPROM", "saving to EEPROM"},
        {"Restore from EEPROM", "restoring from EEPROM"},
        {"Restore factory defaults", "restoring the factory defaults"},
    };
    for (const auto &[button, action] : buttons) {
        SCOPED_TRACE(button);
        wxtest::ModalAnswers answers;
        // Meant for "Set!", which asks for the word before it finds that the controller is
        // missing. Without it that click would end at "Not confirmed" and not at the error.
        answers.Text(kConfirm);
        Click(FindButton(dialog, button));
        ASSERT_FALSE(answers.Seen().empty());
        // The last box is the report; with "Set!" the confirmation prompt comes before it. The
        // reference is valid while answers lives, which is to the end of this round.
        const wxtest::SeenDialog &report = answers.Seen().back();
        EXPECT_EQ(report.title, "Error");
        EXPECT_EQ(report.message, std::string("Controller 2901: ") + action +
                                      " failed.\n\nReason: the controller is not connected");
        EXPECT_EQ(report.style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
    }

    EXPECT_TRUE(CommandsSince(dev, before).empty());
    EXPECT_EQ(dialog->GetDeviceId(), 0x2901);
    EXPECT_EQ(c.id->GetValue(), "2901");
    EXPECT_EQ(dialog->GetTitle(), "ZEL: regs for 2901");
    EXPECT_EQ(c.registerLabels[1]->GetLabel(), "R1: abcdef01");
    EXPECT_EQ(c.delay->GetValue(), "7");
    EXPECT_EQ(c.tactLength->GetValue(), "17920");

    // Back on the bus and found by a rescan: the same dialog works again.
    zelsim::Replug(dev);
    list.Rescan(false);
    Click(FindButton(dialog, "Save"));
    // The word is built from what the dialog kept while the controller was away: the ticked 1-Wire
    // flag, bit 23, and the typed delay 7.
    EXPECT_EQ(CommandsSince(dev, before),
              (std::vector<Command>{{ZEL_CMD_SET_USER_CONFIG, 0, 0x00800007}}));
}

// Each action whose transfer fails says which controller, what and why, and
// the dialog goes on showing what the controller holds.
TEST_F(HwConfDialogTest, EachFailedActionIsReportedWithTheReason)
{
    using zelsim::FaultKind;
    using zelsim::Op;
    // The program's own text comes first, then the reason given by the simulated transfer. A wrong
    // count has no such second part.
    const std::string refused =
        "error sending info to device (wrong count): simulated transfer failure";
    // A failure does not always mean that nothing arrived. With a wrong count on "Set!" the
    // controller took the command, and in the last row the restore went through before the reading
    // failed; both rows expect one command.
    struct Case {
        const char *button;
        zelsim::Fault fault;
        const char *action;
        std::string reason;
        size_t commandsTaken; // by the controller despite the failure
    } cases[] = {
        {"Save",
         {Op::SendFeature, ZEL_REPORT_COMMAND, FaultKind::Fail, 0, 1},
         "saving the user configuration",
         refused,
         0},
        {"Set",
         {Op::SendFeature, ZEL_REPORT_COMMAND, FaultKind::Fail, 0, 1},
         "changing the id to 2a99",
         refused,
         0},
        {"Set!",
         {Op::SendFeature, ZEL_REPORT_COMMAND, FaultKind::WrongCount, 3, 1},
         "setting the hardware configuration",
         "error sending info to device (wrong count)",
         1},
        {"Save to EEPROM",
         {Op::SendFeature, ZEL_REPORT_COMMAND, FaultKind::Fail, 0, 1},
         "saving to EEPROM",
         refused,
         0},
        {"Restore from EEPROM",
         {Op::SendFeature, ZEL_REPORT_COMMAND, FaultKind::Fail, 0, 1},
         "restoring from EEPROM",
         refused,
         0},
        {"Restore factory defaults",
         {Op::SendFeature, ZEL_REPORT_COMMAND, FaultKind::Fail, 0, 1},
         "restoring the factory defaults",
         refused,
         0},
        // The command goes through; reading the result back does not.
        {"Restore from EEPROM",
         {Op::GetFeature, ZEL_REPORT_INFO, FaultKind::WrongCount, 20, 1},
         "reading the configuration",
         "wrong count on reading from the device",
         1},
    };
    zelsim::ControllerSpec spec = Spec(0x2a01);
    spec.userConfig = 0x00800005;
    spec.hwConfig = 4660u << 16 | 0xF4;
    zelsim::DeviceRef dev = Plug(spec);
    HwConfDialog *dialog = OpenHwConf(0x2a01);
    ASSERT_NE(dialog, nullptr);
    HwConfControls c = ControlsOf(dialog);
    for (const Case &tc : cases) {
        SCOPED_TRACE(std::string(tc.button) + ": " + tc.action);
        // Typed again for each case, because the failed "Set" puts the old id back in the field.
        // The other buttons must leave the typed text alone, which is checked below.
        Retype(c.id, "2a99");
        zelsim::InjectFault(dev, tc.fault);
        const size_t before = zelsim::SentCommands(dev).size();
        wxtest::ModalAnswers answers;
        answers.Text(kConfirm);
        Click(FindButton(dialog, tc.button));
        ASSERT_FALSE(answers.Seen().empty());
        // The error is the last box, as "Set!" shows its prompt first.
        EXPECT_EQ(answers.Seen().back().title, "Error");
        EXPECT_EQ(answers.Seen().back().message, std::string("Controller 2a01: ") + tc.action +
                                                     " failed.\n\nReason: " + tc.reason);
        EXPECT_EQ(CommandsSince(dev, before).size(), tc.commandsTaken);
        // Removes a fault that may be left over, so that it cannot hit the first transfer of the
        // next case.
        zelsim::ClearFaults(dev);

        // The dialog still shows the controller's configuration and id.
        EXPECT_EQ(zelsim::DeviceId(dev), 0x2a01);
        EXPECT_EQ(dialog->GetDeviceId(), 0x2a01);
        EXPECT_EQ(c.id->GetValue(), tc.button == std::string("Set") ? "2a01" : "2a99");
        EXPECT_EQ(c.delay->GetValue(), "05");
        // This holds after "Set!" as well, although its command was taken: the fields were not
        // edited, so the word sent was equal to the one already held.
        EXPECT_EQ(c.tactLength->GetValue(), "4660");
    }

    // Opening the dialog while the configuration cannot be read says so.
    zelsim::InjectFault(dev, {Op::GetFeature, ZEL_REPORT_INFO, FaultKind::Fail, 0, 1});
    wxtest::ModalAnswers answers;
    // The dialog opens even though its first reading fails, and the failure is reported in one box
    // during the opening.
    ASSERT_NE(OpenHwConf(0x2a01), nullptr);
    ASSERT_EQ(answers.Seen().size(), 1u);
    EXPECT_EQ(
        answers.Seen()[0].message,
        "Controller 2a01: reading the configuration failed.\n\nReason: simulated transfer failure");
}

// "Set" moves the dialog, its register dialogs and their titles only after
// the controller took the new id; the controller then shows under it
// without a "Rescan".
TEST_F(HwConfDialogTest, SetMovesToTheNewIdOnlyOnceTheControllerTookIt)
{
    zelsim::DeviceRef dev = Plug(Spec(0x2b01));
    HwConfDialog *dialog = OpenHwConf(0x2b01);
    ASSERT_NE(dialog, nullptr);
    // Opened first so that the test can see the register dialog follow its owner to the new id, or
    // stay when the change fails.
    RRegDialog *reg = OpenRegister(dialog, 2);
    ASSERT_NE(reg, nullptr);
    HwConfControls c = ControlsOf(dialog);

    // Affects the first "Set" below; the second one has to go through.
    zelsim::InjectFault(
        dev, {zelsim::Op::SendFeature, ZEL_REPORT_COMMAND, zelsim::FaultKind::Fail, 0, 1});
    Retype(c.id, "2b02");
    {
        wxtest::ModalAnswers answers;
        Click(FindButton(dialog, "Set"));
        ASSERT_EQ(answers.Seen().size(), 1u);
    }
    EXPECT_EQ(zelsim::DeviceId(dev), 0x2b01);
    EXPECT_EQ(dialog->GetDeviceId(), 0x2b01);
    EXPECT_EQ(dialog->GetTitle(), "ZEL: regs for 2b01");
    EXPECT_EQ(reg->GetDeviceId(), 0x2b01);
    EXPECT_EQ(reg->GetTitle(), "ZEL: R2 @ 2b01");
    EXPECT_NE(list.FindDevice(0x2b01), nullptr);

    // Typed a second time because a failed "Set" restores the old id in the field.
    Retype(c.id, "2b02");
    Click(FindButton(dialog, "Set"));
    EXPECT_EQ(zelsim::DeviceId(dev), 0x2b02);
    EXPECT_EQ(dialog->GetTitle(), "ZEL: regs for 2b02");
    EXPECT_EQ(reg->GetTitle(), "ZEL: R2 @ 2b02");
    EXPECT_EQ(list.FindDevice(0x2b01), nullptr);
    // The list must already hold a connected device under the new id, since the test itself asks
    // for no rescan.
    ZelDeviceInterface *moved = list.FindDevice(0x2b02);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(moved->IsConnected());
}

TEST_F(HwConfDialogTest, NoDeviceAtCreationLeavesTheFieldsEmpty)
{
    // Needed before the opening, because creating the dialog already reads the controller and
    // shows the error box.
    wxtest::ModalAnswers answers;
    HwConfDialog *dialog = OpenHwConf(0x7777);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(answers.Seen().size(), 1u);
    EXPECT_EQ(answers.Seen()[0].message, "Controller 7777: reading the configuration failed.\n\n"
                                         "Reason: the controller is not connected");
    HwConfControls c = ControlsOf(dialog);
    EXPECT_EQ(c.delay->GetValue(), "");
    EXPECT_EQ(c.tactLength->GetValue(), "");
    // The id comes from the caller and not from the controller, so this field is filled even when
    // nothing could be read.
    EXPECT_EQ(c.id->GetValue(), "7777");
    for (wxStaticText *label : c.registerLabels)
        EXPECT_EQ(label->GetLabel(), "");
    EXPECT_EQ(c.slots[0]->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(c.slots[1]->GetSelection(), wxNOT_FOUND);
    EXPECT_TRUE(TickedLabels(dialog).empty());

    RRegDialog *reg = OpenRegister(dialog, 4);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->GetTitle(), "ZEL: R4 @ 7777");
    // Without a value to start from, the register dialog shows four zeros in each of its two
    // fields, and these compose to 0.
    EXPECT_EQ(reg->ComposeRegister(), 0u);
    EXPECT_EQ(Controls<wxTextCtrl>(reg)[0]->GetValue(), "0000");
    EXPECT_EQ(Controls<wxTextCtrl>(reg)[1]->GetValue(), "0000");
}

TEST_F(HwConfDialogTest, OneRegisterDialogPerRegisterAndCloseEndsThemAll)
{
    Plug(Spec(0x2a01));
    HwConfDialog *dialog = OpenHwConf(0x2a01);
    ASSERT_NE(dialog, nullptr);
    RRegDialog *r1 = OpenRegister(dialog, 1);
    ASSERT_NE(r1, nullptr);
    // Hidden on purpose: the second press has to show this same dialog again, not merely find it
    // or make another.
    r1->Hide();
    EXPECT_EQ(OpenRegister(dialog, 1), r1) << "a second press only raises it";
    EXPECT_TRUE(r1->IsShown());
    EXPECT_EQ(CountDialogs("ZEL: R1 @ 2a01"), 1);
    RRegDialog *r5 = OpenRegister(dialog, 5);
    ASSERT_NE(r5, nullptr);
    EXPECT_NE(r5, r1);
    // wxWidgets deletes child windows with their parent. The register dialog has no parent, so its
    // owner has to end it itself, as the rest of the test checks.
    EXPECT_FALSE(r5->GetParent());

    // A weak reference turns null when its window is destroyed, so the test can ask about it later
    // without touching freed memory.
    wxWeakRef<wxDialog> owner(dialog), first(r1), second(r5);
    Click(FindButton(dialog, "Close"));
    wxtest::Pump();
    EXPECT_FALSE(owner);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(OpenDialogs().empty());
}

// The title bar's close box ends the dialog and its register dialogs; a
// hidden dialog that nobody can show again is not kept.
TEST_F(HwConfDialogTest, CloseBoxDestroysTheDialog)
{
    Plug(Spec(0x2b01));
    HwConfDialog *dialog = OpenHwConf(0x2b01);
    ASSERT_NE(dialog, nullptr);
    // Keeps a weak reference to the register dialog as well, which has to go with its owner
    // although just the owner is closed.
    wxWeakRef<wxDialog> owner(dialog), reg(OpenRegister(dialog, 0));
    // Close sends the same close event as the title bar; the destruction that follows may be
    // deferred, hence the Pump call before the checks.
    dialog->Close();
    wxtest::Pump();
    EXPECT_FALSE(owner);
    EXPECT_FALSE(reg);
}

// Register dialogs and their owner go away in any order without touching
// each other after destruction (checked under AddressSanitizer).
TEST_F(HwConfDialogTest, OwnerAndRegisterDialogsEndInAnyOrder)
{
    Plug(Spec(0x2c01));
    enum Order {
        REGISTER_DELETED_FIRST,
        OWNER_DELETED_FIRST,
        REGISTER_THEN_OWNER_DEFERRED,
        OWNER_THEN_REGISTER_DEFERRED
    };
    for (Order order : {REGISTER_DELETED_FIRST, OWNER_DELETED_FIRST, REGISTER_THEN_OWNER_DEFERRED,
                        OWNER_THEN_REGISTER_DEFERRED}) {
        SCOPED_TRACE(order);
        // Each round opens the same id again, so it also depends on the round before having left
        // no dialog behind.
        HwConfDialog *owner = OpenHwConf(0x2c01);
        ASSERT_NE(owner, nullptr);
        RRegDialog *reg = OpenRegister(owner, 2);
        ASSERT_NE(reg, nullptr);
        wxWeakRef<wxDialog> ownerAlive(owner), regAlive(reg);
        switch (order) {
        case REGISTER_DELETED_FIRST:
            // Immediate deletion: the owner must forget the register dialog at once, or its own
            // deletion next would reach a dead window.
            delete reg;
            EXPECT_EQ(owner->GetRegisterDialog(2), nullptr);
            delete owner;
            break;
        case OWNER_DELETED_FIRST:
            // Just the owner is deleted here; the check of regAlive below shows that the register
            // dialog goes with it.
            delete owner;
            break;
        case REGISTER_THEN_OWNER_DEFERRED:
            // Destroy defers the deletion of a top-level window until events are handled, so both
            // dialogs still exist when the second call is made.
            reg->Destroy();
            owner->Destroy();
            break;
        case OWNER_THEN_REGISTER_DEFERRED:
            // The reverse order: reg may still be used after this call because the owner is not
            // deleted until Pump runs.
            owner->Destroy();
            reg->Destroy();
            break;
        }
        wxtest::Pump();
        EXPECT_FALSE(ownerAlive);
        EXPECT_FALSE(regAlive);
    }
}

} // namespace
