// The options dialog: what it shows from the settings, what OK stores, and
// its one-per-device registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <wx/weakref.h>

#include "dev_options_dialog.h"
#include "device_dialogs.h"
#include "device_settings.h"
#include "dialog_test_support.h"
#include "dialog_typing.h"
#include "wx_test_env.h"

using namespace dlgtest;

namespace {

// The dialog's controls in the order they were made.
struct OptionsControls {
    wxTextCtrl *name;
    wxChoice *slots[2];
    std::vector<wxStaticText *> lineLabels; // 12
    std::vector<wxTextCtrl *> lineFields;   // 12
    wxStaticText *note = nullptr;           // only beside a reported slot module
};

class OptionsDialogTest : public ::testing::Test {
protected:
    void SetUp() override { SettingsPath(); }
    void TearDown() override { CloseAllDialogs(); }

    // Opens the dialog of `id` as the panel's "Options" button does.
    wxDialog *Open(int id, ZelCtrlsetCollection *viewCollection)
    {
        ShowDevOptionsDialog(id, viewCollection);
        wxtest::Pump();
        return FindDialog(wxString::Format("Options for: %04x", id));
    }
    wxDialog *Open(int id) { return Open(id, &views); }

    static OptionsControls ControlsOf(wxDialog *dialog)
    {
        OptionsControls c;
        auto fields = Controls<wxTextCtrl>(dialog);
        auto choices = Controls<wxChoice>(dialog);
        auto texts = Controls<wxStaticText>(dialog);
        EXPECT_EQ(fields.size(), 13u);
        EXPECT_EQ(choices.size(), 2u);
        // "Name: ", "Slot 1: ", "Slot 2: ", 12 line labels, and a note when a
        // slot's module was reported by the controller
        EXPECT_GE(texts.size(), 15u);
        EXPECT_LE(texts.size(), 16u);
        c.name = fields[0];
        c.slots[0] = choices[0];
        c.slots[1] = choices[1];
        c.lineLabels.assign(texts.begin() + 3,
                            texts.begin() +
                                static_cast<std::ptrdiff_t>(std::min<size_t>(texts.size(), 15)));
        c.note = texts.size() > 15 ? texts[15] : nullptr;
        c.lineFields.assign(fields.begin() + 1, fields.end());
        return c;
    }

    static std::vector<std::string> Labels(const OptionsControls &c)
    {
        std::vector<std::string> labels;
        for (wxStaticText *label : c.lineLabels)
            labels.push_back(label->GetLabel().ToStdString());
        return labels;
    }

    CountingDevices devices;
    FakeViews views{&devices};
};

TEST_F(OptionsDialogTest, ShowsTheDeviceSettings)
{
    const int id = 0x0a2f;
    device_settings *s = device_settings_get(id);
    device_settings_set_name(s, "Garage");
    device_settings_set_module(s, 0, MODULE_INPUT, false);
    device_settings_set_line_name(s, 4, "Door contact");

    wxDialog *dialog = Open(id);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->GetParent());
    EXPECT_FALSE(dialog->IsModal());
    OptionsControls c = ControlsOf(dialog);
    EXPECT_EQ(c.name->GetValue(), "Garage");
    EXPECT_EQ(c.slots[0]->GetSelection(), 1);
    EXPECT_EQ(c.slots[1]->GetSelection(), 0);
    EXPECT_EQ(c.slots[0]->GetString(2), "Output");
    EXPECT_EQ(Labels(c), (std::vector<std::string>{"Output #0", "Output #1", "Output #2",
                                                   "Output #3", "Input #0", "Input #1", "Input #2",
                                                   "Input #3", "(no module)", "(no module)",
                                                   "(no module)", "(no module)"}));
    EXPECT_EQ(c.lineFields[0]->GetValue(), "Output #0");
    EXPECT_EQ(c.lineFields[4]->GetValue(), "Door contact");
    EXPECT_EQ(c.lineFields[5]->GetValue(), "Input #1");
    // A line of an empty slot shows its stored or default name all the same.
    EXPECT_EQ(c.lineFields[9]->GetValue(), device_settings_line_name(s, 9));
    for (wxTextCtrl *field : c.lineFields)
        EXPECT_FALSE(field->IsModified());
}

// Cancel, and OK with nothing edited, store nothing and write no file.
TEST_F(OptionsDialogTest, CancelOrUneditedOkStoresNothing)
{
    struct Case {
        const char *what;
        int button;
        bool touchSlots; // choose other kinds and then the first ones again
    } cases[] = {
        {"Cancel", wxID_CANCEL, false},
        {"Cancel after edits", wxID_CANCEL, true},
        {"OK", wxID_OK, false},
        {"OK after slot choices went back", wxID_OK, true},
    };
    int id = 0x0b00;
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        ++id;
        wxDialog *dialog = Open(id);
        ASSERT_NE(dialog, nullptr);
        wxWeakRef<wxDialog> alive(dialog);
        OptionsControls c = ControlsOf(dialog);
        if (tc.touchSlots) {
            Choose(c.slots[0], 2);
            Choose(c.slots[1], 1);
            Choose(c.slots[0], 0);
            Choose(c.slots[1], 0);
        }
        if (tc.button == wxID_CANCEL && tc.touchSlots)
            Retype(c.lineFields[3], "Pump");
        RemoveSettingsFile();

        Click(dialog->FindWindow(tc.button));
        wxtest::Pump();

        EXPECT_FALSE(alive) << "the dialog closes";
        EXPECT_EQ(DevOptionsDialog::FindOpen(id), nullptr);
        EXPECT_FALSE(SettingsFileExists());
        EXPECT_EQ(views.View(id), nullptr);
        EXPECT_TRUE(devices.rescans.empty());
        device_settings *s = device_settings_get(id);
        EXPECT_EQ(device_settings_module(s, 0), MODULE_NONE);
        EXPECT_STREQ(device_settings_line_name(s, 3), "Output #3");
    }
}

TEST_F(OptionsDialogTest, SlotChoiceRelabelsItsLinesAtOnce)
{
    const int id = 0x0c01;
    wxDialog *dialog = Open(id);
    ASSERT_NE(dialog, nullptr);
    OptionsControls c = ControlsOf(dialog);
    for (int line = 4; line < 12; ++line)
        EXPECT_EQ(c.lineLabels[line]->GetLabel(), "(no module)");

    Choose(c.slots[0], 1);
    auto labels = Labels(c);
    EXPECT_EQ(labels[4], "Input #0");
    EXPECT_EQ(labels[7], "Input #3");
    EXPECT_EQ(labels[8], "(no module)");

    Choose(c.slots[1], 2);
    labels = Labels(c);
    EXPECT_EQ(labels[4], "Input #0");
    EXPECT_EQ(labels[8], "Output #8");
    EXPECT_EQ(labels[11], "Output #11");

    Choose(c.slots[0], 2);
    labels = Labels(c);
    EXPECT_EQ(labels[4], "Output #4");
    EXPECT_EQ(labels[7], "Output #7");
    EXPECT_EQ(labels[0], "Output #0");
    // Relabelling leaves the names alone.
    EXPECT_EQ(c.lineFields[4]->GetValue(), device_settings_line_name(device_settings_get(id), 4));
    EXPECT_FALSE(c.lineFields[4]->IsModified());
}

TEST_F(OptionsDialogTest, OkStoresWhatWasEditedSavesRebuildsAndRescans)
{
    const int id = 0x0d01;
    views.GetCtrlset(id);
    views.GetCtrlset(0x0d02); // another device's panel is left alone
    wxDialog *dialog = Open(id);
    ASSERT_NE(dialog, nullptr);
    OptionsControls c = ControlsOf(dialog);
    Retype(c.name, "Boiler room");
    Choose(c.slots[0], 1);
    Retype(c.lineFields[0], "Pump");
    // Typed back to its earlier text: still an edit, still stored.
    const std::string line8Before = c.lineFields[8]->GetValue().ToStdString();
    Retype(c.lineFields[8], "Siren");
    Retype(c.lineFields[8], line8Before);
    RemoveSettingsFile();
    CallJournal().clear();

    Click(dialog->FindWindow(wxID_OK));
    wxtest::Pump();

    // Saved first, then the panel rebuilt, then the rescan.
    EXPECT_EQ(CallJournal(), (std::vector<std::string>{"build 0d01, file saved", "rescan"}));
    device_settings *s = device_settings_get(id);
    EXPECT_STREQ(device_settings_name(s), "Boiler room");
    EXPECT_EQ(device_settings_module(s, 0), MODULE_INPUT);
    EXPECT_EQ(device_settings_module(s, 1), MODULE_NONE);
    EXPECT_STREQ(device_settings_line_name(s, 0), "Pump");
    EXPECT_EQ(device_settings_line_name(s, 8), line8Before);
    ASSERT_TRUE(SettingsFileExists());
    // Other tests' devices may share the file: look at this device's section only.
    const std::string whole = SettingsFileText();
    const size_t start = whole.find("[Device 0d01]");
    ASSERT_NE(start, std::string::npos) << whole;
    const std::string file = whole.substr(start, whole.find("\n[", start) - start);
    EXPECT_NE(file.find("Name = Boiler room"), std::string::npos) << file;
    EXPECT_NE(file.find("Module0 = input"), std::string::npos) << file;
    EXPECT_EQ(file.find("Module1"), std::string::npos) << "an unchanged slot is not stored";
    EXPECT_NE(file.find("Line:0 = Pump"), std::string::npos) << file;
    EXPECT_NE(file.find("Line:8 = " + line8Before), std::string::npos) << file;
    EXPECT_EQ(file.find("Line:1 "), std::string::npos) << "an untouched line is not stored";

    EXPECT_EQ(views.View(id)->builds, 1);
    EXPECT_EQ(views.View(0x0d02)->builds, 0);
    EXPECT_EQ(devices.rescans, std::vector<bool>{false});
}

TEST_F(OptionsDialogTest, EmptiedNameIsStoredAndTheDefaultNameShows)
{
    const int id = 0x0e01;
    device_settings_set_name(device_settings_get(id), "Old name");
    wxDialog *dialog = Open(id);
    ASSERT_NE(dialog, nullptr);
    OptionsControls c = ControlsOf(dialog);
    Retype(c.name, "");
    EXPECT_EQ(c.name->GetValue(), "");
    Click(dialog->FindWindow(wxID_OK));
    wxtest::Pump();
    EXPECT_STREQ(device_settings_name(device_settings_get(id)), "Device #0e01");
    EXPECT_EQ(devices.rescans, std::vector<bool>{false});
}

// A slot kind reported by the controller shows, cannot be changed, and
// says why; the other slot stays free.
TEST_F(OptionsDialogTest, SeenSlotKindIsShownFixedWithANote)
{
    const int id = 0x0f01;
    device_settings *s = device_settings_get(id);
    device_settings_set_module(s, 0, MODULE_INPUT, false);
    device_settings_set_module(s, 0, MODULE_OUTPUT, true);
    wxDialog *dialog = Open(id);
    ASSERT_NE(dialog, nullptr);
    OptionsControls c = ControlsOf(dialog);
    EXPECT_EQ(c.slots[0]->GetSelection(), 2);
    EXPECT_FALSE(c.slots[0]->IsEnabled());
    EXPECT_TRUE(c.slots[1]->IsEnabled());
    ASSERT_NE(c.note, nullptr);
    EXPECT_EQ(c.note->GetLabel(), "Greyed slots show the module the controller reported; change "
                                  "it with \"Tune device\".");
    EXPECT_EQ(Labels(c)[4], "Output #4");

    Choose(c.slots[1], 1);
    Click(dialog->FindWindow(wxID_OK));
    wxtest::Pump();
    EXPECT_EQ(device_settings_module(s, 0), MODULE_OUTPUT);
    EXPECT_EQ(device_settings_module(s, 1), MODULE_INPUT);
    const std::string file = SettingsFileText();
    EXPECT_NE(file.find("Module0:seen = output"), std::string::npos) << file;

    // Without a reported module there is no note.
    wxDialog *other = Open(0x0f02);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ControlsOf(other).note, nullptr);
    EXPECT_TRUE(ControlsOf(other).slots[0]->IsEnabled());
}

// Names that are not UTF-8 show as the panel shows them (Latin-1, byte for
// byte), and stay as they were unless edited.
TEST_F(OptionsDialogTest, NamesThatAreNotUtf8ShowAsOnThePanel)
{
    const int id = 0x0f11;
    device_settings *s = device_settings_get(id);
    device_settings_set_name(s, "K\xfchlraum");
    device_settings_set_line_name(s, 1,
                                  "Gr\xfc\xdf"
                                  "e");
    wxDialog *dialog = Open(id);
    ASSERT_NE(dialog, nullptr);
    OptionsControls c = ControlsOf(dialog);
    EXPECT_EQ(c.name->GetValue(), wxString::FromUTF8("K\xc3\xbchlraum"));
    EXPECT_EQ(c.lineFields[1]->GetValue(), wxString::FromUTF8("Gr\xc3\xbc\xc3\x9f"
                                                              "e"));
    Retype(c.lineFields[2], "Fan");
    Click(dialog->FindWindow(wxID_OK));
    wxtest::Pump();
    EXPECT_STREQ(device_settings_name(s), "K\xfchlraum");
    EXPECT_STREQ(device_settings_line_name(s, 1), "Gr\xfc\xdf"
                                                  "e");
    EXPECT_STREQ(device_settings_line_name(s, 2), "Fan");
}

TEST_F(OptionsDialogTest, SecondOptionsClickRaisesTheOpenDialogWithItsEdits)
{
    const int id = 0x1001;
    wxDialog *first = Open(id);
    ASSERT_NE(first, nullptr);
    Retype(ControlsOf(first).name, "Half typed");
    first->Hide(); // e.g. behind other windows

    wxDialog *second = Open(id);
    EXPECT_EQ(second, first);
    EXPECT_EQ(CountDialogs("Options for: 1001"), 1);
    EXPECT_TRUE(first->IsShown());
    EXPECT_EQ(ControlsOf(first).name->GetValue(), "Half typed");

    // Another device gets a dialog of its own.
    wxDialog *other = Open(0x1002);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(DevOptionsDialog::FindOpen(0x1002), other);
}

// However the dialog goes (OK, Cancel, or destroyed with the main window),
// it leaves the registry, and the next click opens a fresh one.
TEST_F(OptionsDialogTest, RegistryForgetsDestroyedDialogs)
{
    const int id = 0x1101;
    wxDialog *dialog = Open(id);
    ASSERT_NE(dialog, nullptr);
    delete dialog;
    EXPECT_EQ(DevOptionsDialog::FindOpen(id), nullptr);

    dialog = Open(id);
    ASSERT_NE(dialog, nullptr);
    dialog->Close(); // as a window manager or the main window would
    wxtest::Pump();
    EXPECT_EQ(DevOptionsDialog::FindOpen(id), nullptr);
    EXPECT_EQ(FindDialog("Options for: 1101"), nullptr);

    wxDialog *again = Open(id);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(DevOptionsDialog::FindOpen(id), again);
}

// Opened from a panel without a list: OK stores and saves, nothing else.
TEST_F(OptionsDialogTest, WithoutViewCollectionOkOnlyStoresAndSaves)
{
    const int id = 0x1201;
    wxDialog *dialog = Open(id, nullptr);
    ASSERT_NE(dialog, nullptr);
    Retype(ControlsOf(dialog).lineFields[2], "Fan");
    RemoveSettingsFile();
    Click(dialog->FindWindow(wxID_OK));
    wxtest::Pump();
    EXPECT_STREQ(device_settings_line_name(device_settings_get(id), 2), "Fan");
    EXPECT_TRUE(SettingsFileExists());
    EXPECT_TRUE(devices.rescans.empty());
}

} // namespace
