// The device panel and the device list view, with real windows: the grid
// for each pair of slot modules, the notifications, the title, the buttons
// and "Hide", the list's order and layout.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/weakref.h>

#include <memory>

#include "device_settings.h"
#include "main_window_support.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "wx_test_env.h"
#include "zel_devlist.h"

using namespace guitest;

namespace {

// A frame holding a device list view, as the main frame does.
class PanelTest : public ::testing::Test {
protected:
    // Panels take their layout and title from the device settings, so these are loaded before the
    // list exists. The settings are loaded once per process: what one test stores under an id is
    // still there for later tests in the same run, which is why tests that depend on stored
    // settings use ids of their own.
    void SetUp() override
    {
        settingsPath = LoadTestSettings();
        frame = new wxFrame(nullptr, wxID_ANY, "panels", wxDefaultPosition, wxSize(600, 400));
        list = new ScrolledDeviceList(frame, wxID_ANY, &devices);
        auto *sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(list, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        frame->Layout();
        wxtest::Pump(20);
    }
    // A test that destroys the frame itself must set `frame` to nullptr, or it would be destroyed
    // twice here. Destroy() on a top-level window only queues the deletion. The pump lets it
    // happen while `devices`, whose address the list was given, still exists.
    void TearDown() override
    {
        if (frame)
            frame->Destroy();
        wxtest::Pump(20);
    }

    // The first request for an id creates its panel and later ones return the same object, so this
    // is both the factory and the lookup. PanelOf() is the one to use for asking whether a panel
    // exists.
    SingleDevicePanel *Panel(int id)
    {
        return dynamic_cast<SingleDevicePanel *>(list->GetCtrlset(id));
    }
    // Stores the modules of both slots in the settings. Call it before the first Panel(id), or
    // follow it with list->RebuildControls(id), because a panel lays out its controls when it is
    // built.
    void Declare(int id, int slot0, int slot1)
    {
        device_settings *s = device_settings_get(id);
        device_settings_set_module(s, 0, slot0, false);
        device_settings_set_module(s, 1, slot1, false);
    }
    wxToggleButton *Toggle(SingleDevicePanel *panel, int line)
    {
        return dynamic_cast<wxToggleButton *>(panel->FindWindow(ID_OUTPUT_FIRST + line));
    }

    // The "Hide" tests read this file back to see what was really saved.
    std::string settingsPath;
    ZelDevList devices; // stays empty: the panels here get stand-in devices
    wxFrame *frame = nullptr;
    ScrolledDeviceList *list = nullptr;
};

struct SlotCase {
    int slot0, slot1;
    std::vector<int> outputLines;  // column 0, rows 1...
    std::vector<int> inputIndexes; // columns 1-4, rows 1...
};

} // namespace

TEST_F(PanelTest, GridPlacesEachLineByTheDeclaredModules)
{
    const int N = MODULE_NONE, I = MODULE_INPUT, O = MODULE_OUTPUT;
    const SlotCase cases[] = {
        {N, N, {0, 1, 2, 3}, {}},
        {I, N, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {N, I, {0, 1, 2, 3}, {4, 5, 6, 7}},
        {I, I, {0, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {O, N, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        {O, I, {0, 1, 2, 3, 4, 5, 6, 7}, {4, 5, 6, 7}},
        {I, O, {0, 1, 2, 3, 8, 9, 10, 11}, {0, 1, 2, 3}},
        {N, O, {0, 1, 2, 3, 8, 9, 10, 11}, {}},
        {O, O, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}},
    };
    // Incremented before each use, so the cases run on ids 0x1101 to 0x1109 and each one gets a
    // newly built panel.
    int id = 0x1100;
    for (const SlotCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "slots " << c.slot0 << "/" << c.slot1);
        Declare(++id, c.slot0, c.slot1);
        SingleDevicePanel *panel = Panel(id);

        EXPECT_EQ(Cell(panel, 0, 0), "Relays");
        EXPECT_EQ(Cell(panel, 0, 1), "");
        EXPECT_EQ(Cell(panel, 0, 2), "");
        EXPECT_EQ(Cell(panel, 0, 3), "button:>0<");
        EXPECT_EQ(Cell(panel, 0, 4), "Inputs");

        // Thirteen rows are one more than the twelve outputs of the fullest case, so row 13 shows
        // that nothing follows the last line.
        for (size_t r = 0; r < 13; ++r) {
            int row = static_cast<int>(r) + 1;
            std::string wantOutput =
                r < c.outputLines.size() ? "toggle:" + std::to_string(c.outputLines[r]) : "";
            EXPECT_EQ(Cell(panel, row, 0), wantOutput) << "row " << row;
            // With {N, I} the first input row holds k = 4, so the name in row 1 is "Input #4". The
            // counter reads "[0]" before anything has been reported.
            if (r < c.inputIndexes.size()) {
                int k = c.inputIndexes[r];
                EXPECT_EQ(Cell(panel, row, 1), " | ") << "row " << row;
                EXPECT_EQ(Cell(panel, row, 2), "gauge") << "row " << row;
                EXPECT_EQ(Cell(panel, row, 3), "[0]") << "row " << row;
                EXPECT_EQ(Cell(panel, row, 4), "Input #" + std::to_string(k)) << "row " << row;
            } else {
                for (int col = 1; col <= 4; ++col)
                    EXPECT_EQ(Cell(panel, row, col), "") << "row " << row << " column " << col;
            }
        }
        // Output buttons carry the line's name and the id 7000 + line.
        for (int line : c.outputLines) {
            wxToggleButton *button = Toggle(panel, line);
            ASSERT_NE(button, nullptr) << "line " << line;
            EXPECT_EQ(button->GetLabelText(), wxString::Format("Output #%d", line));
            EXPECT_FALSE(button->GetValue());
        }
    }
}

TEST_F(PanelTest, GridSharesExtraWidthBetweenTheRelayAndNameColumns)
{
    SingleDevicePanel *panel = Panel(0x1181);
    wxGridBagSizer *grid = LineGrid(panel);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->GetVGap(), 2);
    EXPECT_EQ(grid->GetHGap(), 2);
    EXPECT_EQ(grid->GetFlexibleDirection(), wxHORIZONTAL);
    // Only the button column and the name column may grow. The separator, gauge and counter keep
    // their width when the window is widened.
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(grid->IsColGrowable(column), column == 0 || column == 4) << "column " << column;
    EXPECT_TRUE(panel->FindWindow(ID_COUNTERS)->HasFlag(wxBU_EXACTFIT));
}

TEST_F(PanelTest, LineNamesFromTheSettingsLabelTheControls)
{
    const int id = 0x1201;
    Declare(id, MODULE_INPUT, MODULE_NONE);
    device_settings *s = device_settings_get(id);
    // The toolkit reads a single "&" in a label as a mnemonic marker and GetLabelText() drops such
    // markers. The name comes back whole only if the panel escaped the "&" when it set the label.
    device_settings_set_line_name(s, 0, "Pump & fan");
    device_settings_set_line_name(s, 5, "Door contact");
    SingleDevicePanel *panel = Panel(id);
    EXPECT_EQ(Toggle(panel, 0)->GetLabelText(), "Pump & fan");
    EXPECT_EQ(Cell(panel, 2, 4), "Door contact"); // input k 1 = line 5, second input row
}

TEST_F(PanelTest, NotificationsChangeOnlyTheControlsTheyConcern)
{
    const int id = 0x1301;
    Declare(id, MODULE_INPUT, MODULE_OUTPUT); // inputs k 0-3, outputs 0-3 and 8-11
    SingleDevicePanel *panel = Panel(id);
    // Row 1 belongs to input k 0, with the gauge in column 2 and the name in column 4. The
    // pointers are kept across the calls below, which must update the controls in place and not
    // rebuild them.
    auto *gauge0 = dynamic_cast<wxGauge *>(
        LineGrid(panel)->FindItemAtPosition(wxGBPosition(1, 2))->GetWindow());
    auto *name0 = dynamic_cast<wxStaticText *>(
        LineGrid(panel)->FindItemAtPosition(wxGBPosition(1, 4))->GetWindow());
    ASSERT_TRUE(gauge0 && name0);

    panel->ShowInput(0, true);
    EXPECT_EQ(gauge0->GetValue(), 100);
    EXPECT_EQ(name0->GetForegroundColour(), *wxRED);
    panel->ShowInput(0, false);
    EXPECT_EQ(gauge0->GetValue(), 0);
    EXPECT_EQ(name0->GetForegroundColour(), *wxBLACK);

    panel->ShowOutput(8, true);
    EXPECT_TRUE(Toggle(panel, 8)->GetValue());
    panel->ShowOutput(8, false);
    EXPECT_FALSE(Toggle(panel, 8)->GetValue());

    // Input k stands in row k + 1, so k 2 is read back from row 3. Negative values and values
    // above 32767 are shown as given, without wrapping.
    panel->ShowCounter(2, -5);
    EXPECT_EQ(Cell(panel, 3, 3), "[-5]");
    EXPECT_EQ(Cell(panel, 2, 3), "[0]"); // never reported
    panel->ShowCounter(3, 65535);
    EXPECT_EQ(Cell(panel, 4, 3), "[65535]");

    // Indexes outside the tables, and lines without a control of that kind.
    const std::string before = Snapshot(panel);
    // Index 4 is within range but has no input row with these modules, whereas 8 and -1 lie
    // outside the range 0-7. Both kinds must be ignored without touching another control.
    panel->ShowInput(4, true); // line 8 is an output here
    panel->ShowInput(8, true);
    panel->ShowInput(-1, true);
    panel->ShowOutput(4, true); // line 4 is an input here
    panel->ShowOutput(12, true);
    panel->ShowOutput(-1, true);
    panel->ShowCounter(4, 9);
    panel->ShowCounter(8, 9);
    panel->ShowCounter(-1, 9);
    EXPECT_EQ(Snapshot(panel), before);
}

TEST_F(PanelTest, StatusTextIsShownWholeAndThePanelGrowsToFitIt)
{
    SingleDevicePanel *panel = Panel(0x1401);
    // Taken while the status is still empty, so it is also the height the panel must return to at
    // the end.
    const int heightBefore = panel->GetSize().y;
    const char *sensors = "1w: 9e0316631b4aff28    temp: (0x0191) +25.0625 C\n"
                          "1w: 9e0716631b4aff28    temp: (0xff5e) -10.1250 C\n";
    panel->ShowText(sensors);
    EXPECT_EQ(StatusText(panel), sensors);
    // Checked without pumping events: ShowText itself has to lay the panel out again.
    EXPECT_GT(panel->GetSize().y, heightBefore);
    // A new text replaces the old one and is not appended to it.
    panel->ShowText("Error getting extra state");
    EXPECT_EQ(StatusText(panel), "Error getting extra state");
    panel->ShowText("");
    EXPECT_EQ(StatusText(panel), "");
    EXPECT_EQ(panel->GetSize().y, heightBefore);
}

TEST_F(PanelTest, TitleShowsIdNameAndLinkState)
{
    SingleDevicePanel *panel = Panel(0x1a2b);
    EXPECT_EQ(Title(panel), L"[1a2b] Device #1a2b {not connected}");

    FakeDevice device;
    // Linking alone must remove the "{not connected}" mark, as the test makes no UpdateTitle call
    // here.
    Link(panel, &device);
    EXPECT_EQ(Title(panel), L"[1a2b] Device #1a2b");

    device_settings_set_name(device_settings_get(0x1a2b), "Boiler & pumps");
    panel->UpdateTitle();
    EXPECT_EQ(Title(panel), L"[1a2b] Boiler & pumps");

    // The link has two ends, the panel's pointer to the device and the device's pointer to its
    // view, and each is cleared separately.
    panel->ClearDevice();
    device.ClearCtrlset();
    panel->UpdateTitle();
    EXPECT_EQ(Title(panel), L"[1a2b] Boiler & pumps {not connected}");

    // The id is padded to at least four lowercase hex digits, and a longer one is not cut: 0x7
    // gives 0007 and 0x12345 gives 12345.
    EXPECT_EQ(Title(Panel(0x7)), L"[0007] Device #0007 {not connected}");
    EXPECT_EQ(Title(Panel(0x12345)), L"[12345] Device #12345 {not connected}");
}

TEST_F(PanelTest, BuildControlsTwiceLeavesOneSetOfLineControls)
{
    const int id = 0x1501;
    Declare(id, MODULE_INPUT, MODULE_INPUT);
    SingleDevicePanel *panel = Panel(id);
    panel->ShowText("status survives");
    // Counts every child window, so old controls left behind by a rebuild would show up even if
    // they no longer stood in the grid.
    const size_t children = panel->GetChildren().size();
    panel->BuildControls();
    panel->BuildControls();
    EXPECT_EQ(panel->GetChildren().size(), children);
    EXPECT_EQ(Cell(panel, 0, 3), "button:>0<");
    EXPECT_EQ(Cell(panel, 8, 4), "Input #7");
    EXPECT_EQ(StatusText(panel), "status survives");

    // A rebuild after the modules changed shows the new layout.
    Declare(id, MODULE_OUTPUT, MODULE_NONE);
    // The panel object stays the same and only its controls are replaced, so `panel` remains valid
    // below.
    EXPECT_TRUE(list->RebuildControls(id));
    EXPECT_EQ(Cell(panel, 8, 0), "toggle:7");
    EXPECT_EQ(Cell(panel, 1, 1), "");
    EXPECT_EQ(panel->GetChildren().size(), children - 8 * 4 + 4);
}

TEST_F(PanelTest, OutputTogglesAndCounterButtonActOnlyOnALinkedDevice)
{
    const int id = 0x1601;
    Declare(id, MODULE_NONE, MODULE_OUTPUT);
    SingleDevicePanel *panel = Panel(id);
    FakeDevice device;

    // Unlinked: the button returns to the state last reported, and both
    // clicks say that the controller is not connected.
    {
        // Collects the message boxes raised in this block. The scope ends it before the second
        // collector below is created, so the indexes there start at 0 again.
        wxtest::ModalAnswers answers;
        // SetValue() changes the look without sending an event, as a real click would have done
        // before its handler runs. Without it the button would be off already and the check that
        // it returns to off would prove nothing.
        Toggle(panel, 9)->SetValue(true);
        SendToggle(Toggle(panel, 9), true);
        Click(panel->FindWindow(ID_COUNTERS));
        EXPECT_TRUE(device.outputs.empty());
        EXPECT_EQ(device.counterReads, 0);
        EXPECT_FALSE(Toggle(panel, 9)->GetValue());
        ASSERT_EQ(answers.Seen().size(), 2u);
        EXPECT_EQ(answers.Seen()[0].message, "Controller 1601: switching output 9 on failed.\n\n"
                                             "Reason: the controller is not connected");
        EXPECT_EQ(answers.Seen()[1].message, "Controller 1601: reading the counters (\">0<\") "
                                             "failed.\n\nReason: the controller is not connected");
    }

    Link(panel, &device);
    SendToggle(Toggle(panel, 9), true);
    SendToggle(Toggle(panel, 2), false);
    Click(panel->FindWindow(ID_COUNTERS));
    std::vector<std::pair<int, bool>> expected = {{9, true}, {2, false}};
    EXPECT_EQ(device.outputs, expected);
    EXPECT_EQ(device.counterReads, 1);

    // A refused command: the device's reason, and the button shows again
    // what the controller last reported (on, here).
    panel->ShowOutput(2, true);
    // From here SetOutput returns false and ReadCounters returns -1, both with this text in
    // lastFailure, which the panel has to quote as the reason.
    device.refuse = "error sending info to device (wrong count)";
    wxtest::ModalAnswers answers;
    Toggle(panel, 2)->SetValue(false);
    SendToggle(Toggle(panel, 2), false);
    EXPECT_TRUE(Toggle(panel, 2)->GetValue());
    Click(panel->FindWindow(ID_COUNTERS));
    ASSERT_EQ(answers.Seen().size(), 2u);
    EXPECT_EQ(answers.Seen()[0].title, "Error");
    EXPECT_EQ(answers.Seen()[0].message, "Controller 1601: switching output 2 off failed.\n\n"
                                         "Reason: error sending info to device (wrong count)");
    EXPECT_EQ(answers.Seen()[1].message,
              "Controller 1601: reading the counters (\">0<\") "
              "failed.\n\nReason: error sending info to device (wrong count)");
    // Controls rebuilt (options changed) keep the reported state.
    panel->BuildControls();
    EXPECT_TRUE(Toggle(panel, 2)->GetValue());
    EXPECT_FALSE(Toggle(panel, 9)->GetValue());
}

TEST_F(PanelTest, ToggleIdsFrom7000To7098AreOutputsAndOthersPassOn)
{
    SingleDevicePanel *panel = Panel(0x1611);
    FakeDevice device;
    Link(panel, &device);
    std::vector<int> passedOn;
    // Command events travel up to the parent windows unless a handler consumes them, so the frame
    // sees just the toggles that the panel lets through.
    frame->Bind(wxEVT_TOGGLEBUTTON,
                [&](wxCommandEvent &event) { passedOn.push_back(event.GetId()); });

    // Stand-ins for toggle buttons at the ends of the range and beyond it.
    auto *last = new wxToggleButton(panel, ID_OUTPUT_LAST, "last");
    auto *beyond = new wxToggleButton(panel, ID_OUTPUT_LAST + 1, "beyond");
    auto *before = new wxToggleButton(panel, ID_OUTPUT_FIRST - 1, "before");
    SendToggle(Toggle(panel, 0), true);
    SendToggle(last, true);
    SendToggle(beyond, true);
    SendToggle(before, false);

    std::vector<std::pair<int, bool>> expected = {{0, true},
                                                  {ID_OUTPUT_LAST - ID_OUTPUT_FIRST, true}};
    EXPECT_EQ(device.outputs, expected);
    // In the order sent, one id past each end of the range. The two ids inside the range must not
    // reach the frame as well.
    EXPECT_EQ(passedOn, (std::vector<int>{ID_OUTPUT_LAST + 1, ID_OUTPUT_FIRST - 1}));
    for (wxWindow *extra : {static_cast<wxWindow *>(last), static_cast<wxWindow *>(beyond),
                            static_cast<wxWindow *>(before)})
        extra->Destroy();
}

TEST_F(PanelTest, HideOnLinkedPanelStoresNeverWritesTheFileAndRemovesThePanel)
{
    const int id = 0x1701;
    SingleDevicePanel *panel = Panel(id);
    FakeDevice device;
    Link(panel, &device);
    // Becomes null when the window is deleted, so the end of the panel can be seen without
    // touching a dangling pointer.
    wxWeakRef<wxWindow> ref(panel);

    Click(panel->FindWindow(ID_HIDE));
    EXPECT_EQ(device_settings_show_policy(device_settings_get(id)), SHOW_NEVER);
    // Read straight after the click, so "Hide" must save the file at once and not at some later
    // exit.
    EXPECT_NE(DeviceSection(ReadFile(settingsPath), id).find("Show = Never"), std::string::npos)
        << ReadFile(settingsPath);
    // Gone at once for the user and the model...
    EXPECT_FALSE(panel->IsShown());
    EXPECT_EQ(device.View(), nullptr);
    EXPECT_EQ(PanelOf(list, id), nullptr);
    // ...and the window itself once the click has been handled.
    EXPECT_TRUE(wxtest::PumpUntil([&] { return !ref; }));
}

TEST_F(PanelTest, HideOnUnlinkedPanelStoresDefault)
{
    const int id = 0x1702;
    // Starts from a value other than the one expected, so that the change to SHOW_DEFAULT can be
    // seen. Without a linked device "Hide" stores the default policy and not SHOW_NEVER.
    device_settings_set_show_policy(device_settings_get(id), SHOW_ALWAYS);
    SingleDevicePanel *panel = Panel(id);
    wxWeakRef<wxWindow> ref(panel);
    Click(panel->FindWindow(ID_HIDE));
    EXPECT_EQ(device_settings_show_policy(device_settings_get(id)), SHOW_DEFAULT);
    EXPECT_NE(DeviceSection(ReadFile(settingsPath), id).find("Show = Default"), std::string::npos);
    EXPECT_TRUE(wxtest::PumpUntil([&] { return !ref; }));
    // A later request makes a fresh panel at the bottom.
    SingleDevicePanel *again = Panel(id);
    EXPECT_EQ(PanelIds(list).back(), id);
    EXPECT_EQ(Title(again), L"[1702] Device #1702 {not connected}");
}

TEST_F(PanelTest, ListKeepsTheOrderOfFirstRequests)
{
    // The ids are requested out of numeric order, so sorting by id would be noticed.
    ZelCtrlsetInterface *c = list->GetCtrlset(0x30);
    ZelCtrlsetInterface *a = list->GetCtrlset(0x10);
    ZelCtrlsetInterface *b = list->GetCtrlset(0x20);
    const size_t children = list->GetChildren().size();
    // Asking again for a known id returns the same object, adds no window and leaves the order
    // alone.
    EXPECT_EQ(list->GetCtrlset(0x10), a);
    EXPECT_EQ(list->GetCtrlset(0x30), c);
    EXPECT_EQ(list->GetChildren().size(), children);
    EXPECT_EQ(PanelIds(list), (std::vector<int>{0x30, 0x10, 0x20}));
    (void)b;

    wxtest::Pump(20);
    int y30 = PanelOf(list, 0x30)->GetPosition().y;
    int y10 = PanelOf(list, 0x10)->GetPosition().y;
    int y20 = PanelOf(list, 0x20)->GetPosition().y;
    EXPECT_LT(y30, y10);
    EXPECT_LT(y10, y20);
    // Each panel is as wide as the view's content area.
    EXPECT_EQ(PanelOf(list, 0x10)->GetSize().x, list->GetSizer()->GetSize().x);
    EXPECT_EQ(PanelOf(list, 0x20)->GetSize().x, list->GetSizer()->GetSize().x);
    // Rules out a content area that matches the panels but is itself much narrower than the view.
    EXPECT_GT(PanelOf(list, 0x20)->GetSize().x, list->GetClientSize().x - 20);
}

TEST_F(PanelTest, HidingAPanelInTheMiddleMovesTheOnesBelowUp)
{
    for (int id : {0x41, 0x42, 0x43})
        Declare(id, MODULE_INPUT, MODULE_INPUT); // tall panels: the list scrolls
    for (int id : {0x41, 0x42, 0x43})
        list->GetCtrlset(id);
    wxtest::Pump(20);
    // The third panel must end up exactly here, where the hidden one began.
    const int middleY = PanelOf(list, 0x42)->GetPosition().y;
    const int heightBefore = list->GetVirtualSize().y;
    ASSERT_GT(heightBefore, list->GetClientSize().y);

    Click(PanelOf(list, 0x42)->FindWindow(ID_HIDE));
    // No events have been pumped since the click. The hidden panel may still exist as a window,
    // but the layout must already ignore it.
    EXPECT_EQ(PanelOf(list, 0x43)->GetPosition().y, middleY); // at once
    EXPECT_TRUE(wxtest::PumpUntil([&] { return PanelIds(list) == std::vector<int>{0x41, 0x43}; }));
    EXPECT_EQ(PanelOf(list, 0x43)->GetPosition().y, middleY);
    EXPECT_LT(list->GetVirtualSize().y, heightBefore);
}

// A rescan attaching many panels, or a round of polls changing their texts,
// lays the list out once at the end of its batch (nested batches at the
// end of the outer one), not once per panel.
TEST_F(PanelTest, ABatchLaysTheListOutOnceAtItsEnd)
{
    list->GetCtrlset(0x61);
    const int top = PanelOf(list, 0x61)->GetPosition().y;
    {
        // A batch lasts as long as its object. The inner one ends first and must not trigger a
        // layout, which is why the positions are checked after it has closed and a third panel has
        // been added.
        ZelViewBatch outer(list);
        {
            ZelViewBatch inner(list);
            list->GetCtrlset(0x62);
        }
        list->GetCtrlset(0x63);
        // Not placed yet: both still where a new window starts, at the top.
        EXPECT_EQ(PanelOf(list, 0x62)->GetPosition().y, top);
        EXPECT_EQ(PanelOf(list, 0x63)->GetPosition().y, top);
    }
    // Read directly after the outer batch closes, with no pumping, so its end must do the layout
    // itself.
    const int y62 = PanelOf(list, 0x62)->GetPosition().y;
    const int y63 = PanelOf(list, 0x63)->GetPosition().y;
    EXPECT_LT(top, y62);
    EXPECT_LT(y62, y63);
    // The scrollable height must also take in the panels added during the batch, or the last one
    // could not be scrolled into view.
    EXPECT_GE(list->GetVirtualSize().y, y63 + PanelOf(list, 0x63)->GetSize().y);

    list->GetCtrlset(0x64); // outside a batch: at once
    EXPECT_GT(PanelOf(list, 0x64)->GetPosition().y, y63);
}

TEST_F(PanelTest, ANarrowViewScrollsSidewaysInFivePixelSteps)
{
    list->GetCtrlset(0x51);
    int xStep = 0, yStep = 0;
    list->GetScrollPixelsPerUnit(&xStep, &yStep);
    EXPECT_EQ(xStep, 5);
    EXPECT_EQ(yStep, 5);
    // Narrower than a panel's controls need, so the content keeps its own width and becomes wider
    // than the visible area.
    frame->SetSize(120, 400);
    EXPECT_TRUE(
        wxtest::PumpUntil([&] { return list->GetVirtualSize().x > list->GetClientSize().x; }));
}

TEST_F(PanelTest, DestroyingTheListViewUnlinksEveryDevice)
{
    FakeDevice first, second;
    Link(list->GetCtrlset(0x61), &first);
    Link(list->GetCtrlset(0x62), &second);
    // The deletion happens in the pump below. Both devices are locals of the test and outlive the
    // window, so a view pointer left in them would dangle.
    frame->Destroy();
    frame = nullptr;
    wxtest::Pump(20);
    EXPECT_EQ(first.View(), nullptr);
    EXPECT_EQ(second.View(), nullptr);
}

TEST_F(PanelTest, ListViewDestroyedWhileAHideIsPending)
{
    FakeDevice hiddenDevice, keptDevice;
    Link(list->GetCtrlset(0x71), &hiddenDevice);
    Link(list->GetCtrlset(0x72), &keptDevice);
    wxWeakRef<wxWindow> hidden(PanelOf(list, 0x71));
    // Leaves the panel hidden and unlinked but not yet deleted. The event loop must not run before
    // the frame is deleted, or the case under test would be gone.
    Click(PanelOf(list, 0x71)->FindWindow(ID_HIDE));
    ASSERT_TRUE(hidden); // its destruction still waits for the event loop

    // Gone before the loop runs again: the deferred destruction must not
    // reach the deleted panel, and every device is let go.
    delete frame;
    frame = nullptr;
    // The waiting panel was still a child of the list and is deleted along with it.
    EXPECT_FALSE(hidden);
    // This device was already let go by "Hide", the other one by the destruction of the list.
    EXPECT_EQ(hiddenDevice.View(), nullptr);
    EXPECT_EQ(keptDevice.View(), nullptr);
    // Gives the deferred destruction its turn now that the panel is gone. A stale pointer would be
    // used here.
    wxtest::Pump(20);
}
