// The reaction register dialog: flags and the two event actions shown from a
// register value, the shared high byte, undo of invalid text, OK and Cancel.
#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <functional>

#include "dialog_sim_fixture.h"
#include "dialog_test_support.h"
#include "dialog_typing.h"
#include "wx_test_env.h"
#include "zel.h"

using namespace dlgtest;

namespace {

// Opens the register dialog on a simulated controller and keeps pointers to its two text fields.
// The expected values rest on the register's layout: the lowest byte is the ON action's low byte,
// the next is the OFF action's, the third is the high byte both share, and the top byte holds the
// flags. So 0x40AB12CD shows abcd for ON and ab12 for OFF. A successful OK or a Cancel destroys
// the dialog, so reg, on and off must not be used after it until OpenWithRegister2 has set them
// again.
class RRegDialogTest : public SimDialogTest {
protected:
    // A controller whose register 2 holds `value`, its hardware
    // configuration dialog, and the register dialog of register 2.
    void OpenWithRegister2(int id, uint32_t value)
    {
        zelsim::ControllerSpec spec = Spec(id);
        spec.reaction[2] = value;
        dev = Plug(spec);
        owner = OpenHwConf(id);
        ASSERT_NE(owner, nullptr);
        reg = OpenRegister(owner, 2);
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(reg->GetTitle(), wxString::Format("ZEL: R2 @ %04x", id));
        EXPECT_FALSE(reg->GetParent());
        // Controls lists the fields in creation order; the id checks below confirm that ON comes
        // before OFF.
        auto fields = Controls<wxTextCtrl>(reg);
        ASSERT_EQ(fields.size(), 2u);
        on = fields[0];
        off = fields[1];
        EXPECT_EQ(on->GetId(), ID_RREG_ON_ACTION);
        EXPECT_EQ(off->GetId(), ID_RREG_OFF_ACTION);
    }
    // What OK writes to register 2 (nothing: an empty list).
    std::vector<Command> PressOk()
    {
        // Counted before the click, so that commands sent earlier stay out of the result. Pump
        // then lets the deferred deletion of a closed dialog run, which the tests check right
        // afterwards.
        const size_t before = zelsim::SentCommands(dev).size();
        Click(reg->FindWindow(wxID_OK));
        wxtest::Pump();
        return CommandsSince(dev, before);
    }
    // The whole list is compared, so an extra command beside the expected one fails the test too.
    static std::vector<Command> Wrote(uint32_t value) { return {{ZEL_CMD_SET_REACTION, 2, value}}; }

public:
    // Public because the edit lambdas reach these through an RRegDialogTest reference, and C++
    // does not let a derived test class use protected members of its base that way.
    zelsim::DeviceRef dev = 0;
    HwConfDialog *owner = nullptr;
    RRegDialog *reg = nullptr;
    wxTextCtrl *on = nullptr;
    wxTextCtrl *off = nullptr;
};

TEST_F(RRegDialogTest, ShowsEditsAndWritesTheRegister)
{
    struct Case {
        const char *what;
        uint32_t value;
        // Null means no edit: OK then writes back what was read, less the bits the dialog clears.
        std::function<void(RRegDialogTest &)> edit;
        std::vector<std::string> ticked;
        const char *onText;
        const char *offText;
        // The edited action's high byte becomes the shared one: 12cd typed over 0x40AB12CD turns
        // AB into 12, which gives 0x401212CD and moves OFF from ab12 to 1212. In 0x8300ABCD the
        // top byte 0x83 is bits 31, 25 and 24, so 0x0000ABCD is left.
        uint32_t written;
    } cases[] = {
        {"as read",
         0x40AB12CD,
         nullptr,
         {"Increment counter when looped"},
         "abcd",
         "ab12",
         0x40AB12CD},
        {"new ON action carries its high byte over",
         0x40AB12CD,
         [](RRegDialogTest &t) { Retype(t.on, "12cd"); },
         {"Increment counter when looped"},
         "12cd",
         "1212",
         0x401212CD},
        {"new OFF action carries its high byte over",
         0x000012FF,
         [](RRegDialogTest &t) { Retype(t.off, "3412"); },
         {},
         "34ff",
         "3412",
         0x003412FF},
        {"bits 24, 25 and 31 are cleared", 0x8300ABCD, nullptr, {}, "00cd", "00ab", 0x0000ABCD},
        {"every flag",
         0x7C000000,
         nullptr,
         {"Increment counter when looped", "Increment counter when unlooped",
          "Keep counter's parity", "Output message when looped", "Output message when unlooped"},
         "0000",
         "0000",
         0x7C000000},
        {"ticking flags",
         0,
         [](RRegDialogTest &t) {
             // SetValue sends no check box event, so OK has to take the flags from the state of
             // the boxes. The two ticks make bits 28 and 26, together 0x14 in the top byte.
             FindCheckBox(t.reg, "Keep counter's parity")->SetValue(true);
             FindCheckBox(t.reg, "Output message when unlooped")->SetValue(true);
         },
         {"Keep counter's parity", "Output message when unlooped"},
         "0000",
         "0000",
         0x14000000},
        {"00ff typed as ff stays ff and leaves the other field",
         0x000012FF,
         [](RRegDialogTest &t) { Retype(t.on, "ff"); },
         {},
         "ff",
         "0012",
         0x000012FF},
        {"short entry means leading zeros",
         0x00AB12CD,
         [](RRegDialogTest &t) { Retype(t.on, "5"); },
         {},
         "5",
         "0012",
         0x00001205},
        {"0x prefix and capitals",
         0,
         [](RRegDialogTest &t) {
             // Typing before the first digit turns 0000 into 0X0000. Positions 2 to 6 are then its
             // four digits, which BEEF replaces while the prefix stays. BE goes to the shared byte
             // and EF to the lowest, hence 0x00BE00EF.
             t.on->SetInsertionPoint(0);
             TypeKeys(t.on, "0X"); // "0X0000" is still 0
             t.on->SetSelection(2, 6);
             TypeKeys(t.on, "BEEF");
         },
         {},
         "0XBEEF",
         "be00",
         0x00BE00EF},
    };
    int id = 0x3100;
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        // Each case gets its own id, starting at 0x3101, because the owner dialogs of earlier
        // cases stay open until TearDown.
        OpenWithRegister2(++id, tc.value);
        if (!reg)
            return;
        if (tc.edit)
            tc.edit(*this);
        // The dialog has to be read before PressOk, which destroys it.
        EXPECT_EQ(TickedLabels(reg), tc.ticked);
        EXPECT_EQ(on->GetValue(), tc.onText);
        EXPECT_EQ(off->GetValue(), tc.offText);
        EXPECT_EQ(PressOk(), Wrote(tc.written));
        // The command list shows what was sent; this shows that the controller's register took it.
        EXPECT_EQ(zelsim::Reaction(dev, 2), tc.written);
        zelsim::Unplug(dev);
    }
}

// Text that is no action word is undone at once; the caret stays where the
// keystroke left it.
TEST_F(RRegDialogTest, InvalidTextIsUndoneWithTheCaretInPlace)
{
    struct Case {
        const char *what;
        long caret; // -1: everything selected
        const char *typed;
        // The caret moves as if the key had been accepted, but not past the restored text: 0 typed
        // at 1 makes a0bcd and leaves the caret at 2, while 1 typed at 4 would put it at 5 and
        // ends at 4.
        long caretAfter;
    } cases[] = {
        {"fifth digit at the end", 4, "1", 4}, {"fifth digit inside", 1, "0", 2},
        {"letter beyond f", 2, "g", 3},        {"minus sign", 0, "-", 1},
        {"blank inside", 2, " ", 3},           {"emptied", -1, "", 0},
    };
    OpenWithRegister2(0x3201, 0x40AB12CD);
    // A failed ASSERT in OpenWithRegister2 returns from that helper only, so the test has to stop
    // by itself.
    if (!reg)
        return;
    // The cases share one dialog, so each starts from the text the previous undo restored.
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        if (tc.caret < 0) {
            on->SelectAll();
            Backspace(on);
        } else {
            on->SetInsertionPoint(tc.caret);
            TypeKeys(on, tc.typed);
        }
        EXPECT_EQ(on->GetValue(), "abcd");
        EXPECT_EQ(on->GetInsertionPoint(), tc.caretAfter);
        EXPECT_EQ(off->GetValue(), "ab12");
    }
    EXPECT_EQ(PressOk(), Wrote(0x40AB12CD));
}

TEST_F(RRegDialogTest, OkMakesTheOwnerReadAgainAndTheNextPressOpensAFreshDialog)
{
    OpenWithRegister2(0x3301, 0x40AB12CD);
    if (!reg)
        return;
    // Becomes null when the dialog is really deleted, so it can be tested after reg has gone
    // stale.
    wxWeakRef<wxDialog> alive(reg);
    Retype(on, "12cd");
    EXPECT_EQ(PressOk(), Wrote(0x401212CD));
    EXPECT_FALSE(alive);
    EXPECT_EQ(owner->GetRegisterDialog(2), nullptr);
    EXPECT_EQ(ControlsOf(owner).registerLabels[2]->GetLabel(), "R2: 401212cd");

    RRegDialog *again = OpenRegister(owner, 2);
    ASSERT_NE(again, nullptr);
    // The texts come from the register as written, 0x401212CD, and not from the value the first
    // dialog was opened with.
    EXPECT_EQ(Controls<wxTextCtrl>(again)[0]->GetValue(), "12cd");
    EXPECT_EQ(Controls<wxTextCtrl>(again)[1]->GetValue(), "1212");
}

// Cancel, the close box and Escape (both turned into Cancel) write nothing.
TEST_F(RRegDialogTest, CancelWritesNothing)
{
    enum How { CANCEL_BUTTON, CLOSE_BOX };
    int id = 0x3400;
    for (How how : {CANCEL_BUTTON, CLOSE_BOX}) {
        SCOPED_TRACE(how);
        OpenWithRegister2(++id, 0x40AB12CD);
        if (!reg)
            return;
        wxWeakRef<wxDialog> alive(reg);
        // Leaves an edit to be dropped: OK would write 0x40001200 here, since the high byte 00
        // also replaces AB.
        Retype(on, "0000");
        const size_t before = zelsim::SentCommands(dev).size();
        if (how == CANCEL_BUTTON)
            Click(reg->FindWindow(wxID_CANCEL));
        else
            reg->Close();
        wxtest::Pump();
        EXPECT_FALSE(alive);
        EXPECT_EQ(owner->GetRegisterDialog(2), nullptr);
        EXPECT_TRUE(CommandsSince(dev, before).empty());
        EXPECT_EQ(zelsim::Reaction(dev, 2), 0x40AB12CDu);
    }
}

// OK with the controller gone, or refusing the write, keeps the dialog open
// with its edits and says why; nothing is written.
TEST_F(RRegDialogTest, FailedOkKeepsTheDialogAndItsEdits)
{
    OpenWithRegister2(0x3501, 0x40AB12CD);
    if (!reg)
        return;
    wxWeakRef<wxDialog> alive(reg);
    Retype(on, "0001");

    zelsim::InjectFault(
        dev, {zelsim::Op::SendFeature, ZEL_REPORT_COMMAND, zelsim::FaultKind::Fail, 0, 1});
    {
        // Each failing OK has its own ModalAnswers, so the expected count of one message covers
        // that click alone.
        wxtest::ModalAnswers answers;
        EXPECT_TRUE(PressOk().empty());
        // Must be an ASSERT, since the next line reads the first element.
        ASSERT_EQ(answers.Seen().size(), 1u);
        EXPECT_EQ(answers.Seen()[0].message,
                  "Controller 3501: writing reaction register R2 failed.\n\nReason: error sending "
                  "info to device (wrong count): simulated transfer failure");
    }
    EXPECT_TRUE(alive);
    EXPECT_EQ(zelsim::Reaction(dev, 2), 0x40AB12CDu);

    zelsim::Unplug(dev);
    // The rescan lets the device list notice the loss, so this OK fails with a reason other than
    // the transfer error above.
    list.Rescan(false);
    {
        wxtest::ModalAnswers answers;
        EXPECT_TRUE(PressOk().empty());
        ASSERT_EQ(answers.Seen().size(), 1u);
        EXPECT_EQ(answers.Seen()[0].message,
                  "Controller 3501: writing reaction register R2 failed.\n\nReason: the "
                  "controller is not connected");
    }
    ASSERT_TRUE(alive);
    EXPECT_TRUE(reg->IsShown());
    EXPECT_EQ(on->GetValue(), "0001");
    EXPECT_EQ(ControlsOf(owner).registerLabels[2]->GetLabel(), "R2: 40ab12cd");

    // Back again: the same dialog writes the edits.
    zelsim::Replug(dev);
    list.Rescan(false);
    // Taken before OK destroys the dialog. The edit 0001 has to survive both failures, so the
    // lowest byte is 01.
    const uint32_t edited = reg->ComposeRegister();
    EXPECT_EQ(edited & 0xFF, 0x01u);
    EXPECT_EQ(PressOk(), Wrote(edited));
    EXPECT_FALSE(alive);
}

// The owner's "Set" moves the controller to a new id; its open register
// dialog follows, so OK still reaches the controller.
TEST_F(RRegDialogTest, OpenRegisterDialogFollowsTheOwnersNewId)
{
    OpenWithRegister2(0x3601, 0x40AB12CD);
    if (!reg)
        return;
    Retype(ControlsOf(owner).id, "3602");
    Click(FindButton(owner, "Set"));
    ASSERT_EQ(zelsim::DeviceId(dev), 0x3602);
    // With the old id the dialog would look for a controller that no longer answers to 0x3601.
    EXPECT_EQ(reg->GetDeviceId(), 0x3602);
    // The high byte 00 replaces AB and 55 replaces 12, while the flags 40 and ON's low byte CD
    // stay: 0x400055CD.
    Retype(off, "0055");
    EXPECT_EQ(PressOk(), Wrote(0x400055CD));
    EXPECT_EQ(ControlsOf(owner).registerLabels[2]->GetLabel(), "R2: 400055cd");
}

} // namespace
