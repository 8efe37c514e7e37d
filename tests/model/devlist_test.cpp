// ZelDevList on the simulator: rescans with every show policy, the
// polling tick and its countdown to an automatic rescan, re-plugging, id
// changes, controllers sharing an id, and views or lists going away.
#include <stdio.h>

#include <gtest/gtest.h>

#include "device_settings.h"
#include "model_test_support.h"
#include "zel.h"
#include "zel_devlist.h"

namespace {

using Calls = std::vector<std::string>;

class DevListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelsim::Reset();
        ResetAlwaysShown();
        rescanCountdown = ZEL_RESCAN_TICKS;
        devices.SetCtrlsetCollection(&views);
    }
    void TearDown() override
    {
        devices.DeleteAllDevices();
        zelsim::Reset();
    }

    // Plugs a controller with a new id under the given show policy.
    zelsim::DeviceRef Plug(int policy = SHOW_DEFAULT, uint32_t hwConfig = 0x00C80004, int id = 0)
    {
        if (!id)
            id = FreshId();
        device_settings_set_show_policy(device_settings_get(id), policy);
        return zelsim::PlugController(Spec(id, 4000001, hwConfig));
    }

    RecordingView *ViewOf(zelsim::DeviceRef dev) { return views.Find(zelsim::DeviceId(dev)); }
    ZelDeviceInterface *DeviceOf(zelsim::DeviceRef dev)
    {
        return devices.FindDevice(zelsim::DeviceId(dev));
    }

    ZelDevList devices;
    RecordingCollection views{&devices};
};

TEST_F(DevListTest, RescanAttachesEachFoundControllerToItsView)
{
    const zelsim::DeviceRef a = Plug(SHOW_DEFAULT, 0x00C8004F);
    const zelsim::DeviceRef b = Plug(SHOW_DEFAULT, 0x00C800F4);
    const zelsim::DeviceRef old =
        zelsim::PlugController(Spec(FreshId(), 0)); // no version: left out
    zelsim::PlugOtherDevice(0x16C0, 0x05DF, L"someone else", L"ZEL0xx", L"1:1:4444");

    devices.Rescan(false);

    // Discovery lists the later enumerated controller first.
    EXPECT_EQ(DeviceIds(devices), (std::vector<int>{zelsim::DeviceId(b), zelsim::DeviceId(a)}));
    for (zelsim::DeviceRef dev : {a, b}) {
        RecordingView *view = ViewOf(dev);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->Device(), DeviceOf(dev));
        EXPECT_EQ(view->Take(), Calls{"title"});
        EXPECT_EQ(zelsim::OpenCount(dev), 1);
    }
    EXPECT_EQ(views.Count(), 2);
    EXPECT_EQ(zelsim::OpenCount(old), 0);

    // The modules the controllers report are recorded in their settings.
    device_settings *sa = device_settings_get(zelsim::DeviceId(a));
    device_settings *sb = device_settings_get(zelsim::DeviceId(b));
    EXPECT_EQ(device_settings_module(sa, 0), MODULE_OUTPUT);
    EXPECT_EQ(device_settings_module(sa, 1), MODULE_INPUT);
    EXPECT_EQ(device_settings_module(sb, 0), MODULE_INPUT);
    EXPECT_EQ(device_settings_module(sb, 1), MODULE_OUTPUT);

    zelsim::ClearTranscript(a);
    devices.Tick();
    EXPECT_EQ(ReadReportIds(a), (std::vector<int>{ZEL_REPORT_STATE, ZEL_REPORT_EXTRA}));
    // The first poll shows every line and counter whose state the report
    // tells, the next only news: with an output module beside an input
    // module, this firmware's line word tells neither slot's lines, so the
    // four base outputs and the four counters.
    EXPECT_EQ(ViewOf(a)->TakeLines().size(), 8u);
    devices.Tick();
    EXPECT_EQ(ViewOf(a)->Take(), Calls{"text "});
}

// A rescan that finds other slot modules than the settings hold (the
// hardware configuration was set, or another controller took the id)
// rebuilds the view's controls, so that it never shows the old modules'
// lines.
TEST_F(DevListTest, RescanRebuildsAViewWhoseModulesChanged)
{
    const zelsim::DeviceRef a = Plug(SHOW_DEFAULT, 0x00C800F4);
    devices.Rescan(false);
    RecordingView *view = ViewOf(a);
    ASSERT_NE(view, nullptr);
    view->Take();
    devices.Rescan(false);
    EXPECT_EQ(view->Take(), Calls{"title"}); // the same modules: nothing to rebuild

    ASSERT_TRUE(DeviceOf(a)->SetHardwareConfig(0x00C8004F));
    devices.Rescan(false);
    EXPECT_EQ(view->Take(), (Calls{"build", "title"}));
    EXPECT_EQ(device_settings_line_kind(device_settings_get(zelsim::DeviceId(a)), 4),
              MODULE_OUTPUT);
    EXPECT_EQ(view->Device(), DeviceOf(a));
}

TEST_F(DevListTest, TwoRescansGiveNewDevicesUnderTheSameViews)
{
    const zelsim::DeviceRef a = Plug();
    devices.Rescan(false);
    RecordingView *view = ViewOf(a);
    devices.Tick();
    view->Take();
    ASSERT_TRUE(DeviceOf(a)->SetOutput(2, true));
    devices.Tick();
    EXPECT_EQ(view->TakeLines(), Calls{"out 2 1"});
    devices.Tick();
    EXPECT_EQ(view->TakeLines(), Calls{});

    devices.Rescan(false);
    devices.Rescan(false);
    EXPECT_EQ(ViewOf(a), view);
    EXPECT_EQ(views.Count(), 1);
    EXPECT_EQ(views.created, 1);
    EXPECT_EQ(view->Device(), DeviceOf(a));
    EXPECT_EQ(zelsim::OpenCount(a), 1);
    // A new device shows every line again, the one that is on among them.
    view->Take();
    devices.Tick();
    const Calls lines = view->TakeLines();
    EXPECT_EQ(lines.size(), 12u); // 4 outputs, 4 inputs and their counters
    EXPECT_NE(std::find(lines.begin(), lines.end(), "out 2 1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "out 3 0"), lines.end());
}

TEST_F(DevListTest, NeverShownDeviceIsListedButNotPolledUntilTheUserRescans)
{
    const zelsim::DeviceRef dev = Plug(SHOW_NEVER);
    const int id = zelsim::DeviceId(dev);
    devices.Rescan(false);

    ZelDeviceInterface *device = DeviceOf(dev);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->IsConnected());
    EXPECT_FALSE(device->HasCtrlset());
    EXPECT_EQ(views.Count(), 0);
    zelsim::ClearTranscript(dev);
    devices.Tick();
    EXPECT_EQ(ReadsOf(dev, ZEL_REPORT_STATE), 0);
    EXPECT_EQ(rescanCountdown, ZEL_RESCAN_TICKS);
    EXPECT_EQ(device_settings_show_policy(device_settings_get(id)), SHOW_NEVER);

    devices.Rescan(true);
    EXPECT_EQ(device_settings_show_policy(device_settings_get(id)), SHOW_DEFAULT);
    char header[32];
    snprintf(header, sizeof header, "[Device %04x]\n\nShow = Default\n", id);
    EXPECT_NE(ReadFile(TestSettingsPath()).find(header), std::string::npos);
    ASSERT_NE(ViewOf(dev), nullptr);
    EXPECT_EQ(ViewOf(dev)->Device(), DeviceOf(dev));
}

TEST_F(DevListTest, IgnoredControllerNeverBecomesADevice)
{
    const zelsim::DeviceRef ignored = Plug(SHOW_IGNORE);
    const zelsim::DeviceRef shown = Plug();
    for (bool user : {false, true}) {
        devices.Rescan(user);
        EXPECT_EQ(DeviceOf(ignored), nullptr);
        EXPECT_EQ(ViewOf(ignored), nullptr);
        EXPECT_EQ(zelsim::OpenCount(ignored), 0);
        EXPECT_NE(DeviceOf(shown), nullptr);
    }
    EXPECT_EQ(device_settings_show_policy(device_settings_get(zelsim::DeviceId(ignored))),
              SHOW_IGNORE);
}

TEST_F(DevListTest, AlwaysShownIdsGetAViewOnEveryRescan)
{
    const int absent = FreshId();
    device_settings_set_show_policy(device_settings_get(absent), SHOW_ALWAYS);
    const zelsim::DeviceRef present = Plug(SHOW_ALWAYS);

    for (int round = 0; round < 2; ++round) {
        devices.Rescan(false);
        RecordingView *view = views.Find(absent);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->Device(), nullptr);
        EXPECT_EQ(view->Take(), Calls{"title"});
        ASSERT_NE(ViewOf(present), nullptr);
        EXPECT_EQ(ViewOf(present)->Device(), DeviceOf(present));
        EXPECT_EQ(views.Count(), 2);
    }
    devices.Tick();
    EXPECT_EQ(rescanCountdown, ZEL_RESCAN_TICKS); // an absent id is no lost device
}

TEST_F(DevListTest, LostDeviceIsRescannedAfterTwentyTicks)
{
    const zelsim::DeviceRef lost = Plug();
    const zelsim::DeviceRef kept = Plug();
    devices.Rescan(false);
    RecordingView *lostView = ViewOf(lost);
    RecordingView *keptView = ViewOf(kept);
    lostView->Take();
    keptView->Take();

    zelsim::Unplug(lost);
    devices.Tick();
    EXPECT_EQ(lostView->Take(), Calls{"title"});
    EXPECT_EQ(lostView->Device(), nullptr);
    EXPECT_NE(DeviceOf(lost), nullptr);
    EXPECT_EQ(rescanCountdown, ZEL_RESCAN_TICKS - 1);

    for (int tick = 2; tick < ZEL_RESCAN_TICKS; ++tick)
        devices.Tick();
    EXPECT_NE(DeviceOf(lost), nullptr); // not yet
    EXPECT_EQ(rescanCountdown, 1);
    keptView->Take();

    devices.Tick(); // the twentieth: polls, then rescans
    EXPECT_EQ(DeviceOf(lost), nullptr);
    EXPECT_EQ(rescanCountdown, ZEL_RESCAN_TICKS);
    EXPECT_EQ(keptView->Take(), (Calls{"text ", "title"}));
    EXPECT_EQ(lostView->Take(), Calls{"title"}); // "not connected" again
    EXPECT_EQ(ViewOf(lost), lostView);

    // The shown controller stays away: it is looked for every twenty ticks
    // for as long as it takes, opening only what is not held, so the
    // controller still connected is never opened again.
    const ZelDeviceInterface *keptDevice = DeviceOf(kept);
    for (int tick = 0; tick < 3 * ZEL_RESCAN_TICKS; ++tick)
        devices.Tick();
    EXPECT_EQ(DeviceOf(kept), keptDevice);
    EXPECT_EQ(zelsim::OpenCount(kept), 1);
    zelsim::Replug(lost);
    for (int tick = 0; tick < ZEL_RESCAN_TICKS && !lostView->Device(); ++tick)
        devices.Tick();
    EXPECT_EQ(lostView->Device(), DeviceOf(lost));
    EXPECT_EQ(DeviceOf(kept), keptDevice);
    for (int tick = 0; tick < 2 * ZEL_RESCAN_TICKS; ++tick)
        devices.Tick();
    EXPECT_EQ(rescanCountdown, ZEL_RESCAN_TICKS); // all back: no more counting
}

// A controller that stays away through the first automatic rescan and
// comes back to a later one is told found again as well: the log never
// leaves a controller lost that is back.
TEST_F(DevListTest, AControllerBackAfterSeveralRescansIsToldFoundAgain)
{
    const zelsim::DeviceRef dev = Plug(SHOW_DEFAULT, 0x00C80044);
    devices.Rescan(false);
    devices.Tick();
    zelsim::Unplug(dev);
    views.events.clear();
    for (int tick = 0; tick < 2 * ZEL_RESCAN_TICKS; ++tick)
        devices.Tick(); // lost, and not found by the rescans meanwhile
    zelsim::Replug(dev);
    for (int tick = 0; tick < 2 * ZEL_RESCAN_TICKS && !DeviceOf(dev); ++tick)
        devices.Tick();
    ASSERT_NE(DeviceOf(dev), nullptr);
    char id[16];
    snprintf(id, sizeof id, "[%04x]", zelsim::DeviceId(dev));
    ASSERT_FALSE(views.events.empty());
    EXPECT_EQ(views.events.front(), std::string("Controller ") + id + " lost: device disconnected");
    EXPECT_EQ(views.events.back(), std::string("Controller ") + id + " found again");
    EXPECT_EQ(std::count(views.events.begin(), views.events.end(),
                         std::string("Controller ") + id + " found again"),
              1);
}

TEST_F(DevListTest, ReplugShowsTheControllerUnderItsOldView)
{
    const zelsim::DeviceRef dev = Plug(SHOW_DEFAULT, 0x00C80044);
    devices.Rescan(false);
    RecordingView *view = ViewOf(dev);
    devices.Tick();
    view->Take();
    zelsim::SetInput(dev, 5, true);
    devices.Tick();
    EXPECT_EQ(view->TakeLines(), (Calls{"in 5 1", "cnt 5 1"}));

    zelsim::Unplug(dev);
    views.events.clear();
    devices.Tick();
    EXPECT_EQ(view->Device(), nullptr);
    char id[16];
    snprintf(id, sizeof id, "[%04x]", zelsim::DeviceId(dev));
    // Told once, without a modal box: lost, then found again by the rescan.
    EXPECT_EQ(views.events, std::vector<std::string>{std::string("Controller ") + id +
                                                     " lost: device disconnected"});
    zelsim::Replug(dev);
    for (int tick = 1; tick < ZEL_RESCAN_TICKS; ++tick) {
        EXPECT_EQ(view->Device(), nullptr) << tick;
        devices.Tick();
    }
    EXPECT_EQ(views.events, (std::vector<std::string>{
                                std::string("Controller ") + id + " lost: device disconnected",
                                "Automatic rescan for lost controllers",
                                std::string("Controller ") + id + " found again"}));
    EXPECT_EQ(ViewOf(dev), view);
    EXPECT_EQ(views.Count(), 1);
    EXPECT_EQ(view->Device(), DeviceOf(dev));
    EXPECT_EQ(zelsim::OpenCount(dev), 1);
    view->Take();
    devices.Tick(); // every line and counter again, input 5 on
    const Calls lines = view->TakeLines();
    EXPECT_EQ(lines.size(), 20u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "out 0 0"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "in 5 1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "cnt 5 1"), lines.end());
}

// A lost device keeps pointing at its view until the rescan that replaces it,
// while its view already shows "not connected". Hiding that view in between
// must leave the device nothing to reach when the rescan destroys it.
TEST_F(DevListTest, HidingTheViewOfALostDeviceBeforeTheRescan)
{
    for (bool replug : {false, true}) {
        SCOPED_TRACE(replug);
        SetUp();
        const zelsim::DeviceRef dev = Plug();
        devices.Rescan(false);
        RecordingView *view = ViewOf(dev);
        zelsim::Unplug(dev);
        devices.Tick();
        ASSERT_EQ(view->Device(), nullptr);
        ZelDeviceInterface *device = DeviceOf(dev);
        ASSERT_TRUE(device->HasCtrlset());

        delete view;
        EXPECT_FALSE(device->HasCtrlset());
        if (replug)
            zelsim::Replug(dev);
        for (int tick = 1; tick < ZEL_RESCAN_TICKS; ++tick)
            devices.Tick(); // the automatic rescan destroys the lost device
        EXPECT_EQ(rescanCountdown, ZEL_RESCAN_TICKS);
        if (replug) {
            ASSERT_NE(ViewOf(dev), nullptr);
            EXPECT_EQ(ViewOf(dev)->Device(), DeviceOf(dev));
        } else {
            EXPECT_EQ(DeviceOf(dev), nullptr);
            EXPECT_EQ(ViewOf(dev), nullptr);
        }
        devices.Tick();
        TearDown();
    }
}

TEST_F(DevListTest, CountdownKeepsItsValueAcrossOtherRescans)
{
    const zelsim::DeviceRef dev = Plug();
    devices.Rescan(false);
    zelsim::Unplug(dev);
    for (int tick = 0; tick < 5; ++tick)
        devices.Tick();
    EXPECT_EQ(rescanCountdown, ZEL_RESCAN_TICKS - 5);

    zelsim::Replug(dev);
    devices.Rescan(true);
    devices.Tick();
    EXPECT_EQ(rescanCountdown, ZEL_RESCAN_TICKS - 5);

    // Lost again: the rescan comes after the ticks that were left.
    zelsim::Unplug(dev);
    for (int tick = 1; tick < ZEL_RESCAN_TICKS - 5; ++tick)
        devices.Tick();
    EXPECT_NE(DeviceOf(dev), nullptr);
    devices.Tick();
    EXPECT_EQ(DeviceOf(dev), nullptr);
    EXPECT_EQ(rescanCountdown, ZEL_RESCAN_TICKS);

    // Its panel still waits for it: the count goes on.
    devices.Tick();
    EXPECT_EQ(rescanCountdown, ZEL_RESCAN_TICKS - 1);
}

TEST_F(DevListTest, NewControllerIsFoundOnlyByARescan)
{
    const zelsim::DeviceRef first = Plug();
    devices.Rescan(false);
    const zelsim::DeviceRef later = Plug();
    for (int tick = 0; tick < 3 * ZEL_RESCAN_TICKS; ++tick)
        devices.Tick();
    EXPECT_EQ(DeviceOf(later), nullptr);
    EXPECT_EQ(ViewOf(later), nullptr);

    devices.Rescan(true);
    EXPECT_NE(DeviceOf(later), nullptr);
    EXPECT_NE(ViewOf(later), nullptr);
    EXPECT_NE(DeviceOf(first), nullptr);
}

TEST_F(DevListTest, SetIdMovesTheDeviceToItsNewIdAtTheNextRescan)
{
    const zelsim::DeviceRef dev = Plug();
    const int oldId = zelsim::DeviceId(dev);
    const int newId = FreshId();
    devices.Rescan(false);
    RecordingView *oldView = views.Find(oldId);
    oldView->Take();

    ASSERT_TRUE(devices.FindDevice(oldId)->SetId(newId));
    EXPECT_EQ(oldView->Take(), Calls{"title"});
    EXPECT_EQ(oldView->Device(), nullptr);
    EXPECT_EQ(devices.FindDevice(oldId), nullptr);
    ZelDeviceInterface *device = devices.FindDevice(newId);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->HasCtrlset());

    zelsim::ClearTranscript(dev);
    devices.Tick();
    EXPECT_EQ(ReadsOf(dev, ZEL_REPORT_STATE), 0); // without a view it is not polled
    EXPECT_EQ(rescanCountdown, ZEL_RESCAN_TICKS);

    devices.Rescan(false);
    RecordingView *newView = views.Find(newId);
    ASSERT_NE(newView, nullptr);
    EXPECT_EQ(newView->Device(), devices.FindDevice(newId));
    EXPECT_EQ(oldView->Device(), nullptr);
    EXPECT_EQ(oldView->Take(), Calls{"title"}); // still "not connected"
}

// Two controllers with one id: the view and the dialogs (through FindDevice)
// address the same, first device; the other stays listed without a view.
TEST_F(DevListTest, ControllersSharingAnIdNeverShareAView)
{
    const int id = FreshId();
    const zelsim::DeviceRef p = Plug(SHOW_DEFAULT, 0x00C8000F, id);
    const zelsim::DeviceRef q = Plug(SHOW_DEFAULT, 0x00C80044, id); // listed first

    for (bool user : {false, true}) {
        SCOPED_TRACE(user);
        devices.Rescan(user);
        ASSERT_EQ(DeviceIds(devices), (std::vector<int>{id, id}));
        ZelDeviceCollection::Cursor cursor = devices.IterateDevices();
        ZelDevice *front = cursor.Next();
        ZelDevice *second = cursor.Next();
        RecordingView *view = views.Find(id);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(views.Count(), 1);
        EXPECT_EQ(devices.FindDevice(id), front);
        EXPECT_EQ(view->Device(), front);
        EXPECT_TRUE(front->HasCtrlset());
        EXPECT_FALSE(second->HasCtrlset());
        EXPECT_TRUE(second->IsConnected());
        // The settings describe the controller that the view shows.
        EXPECT_EQ(device_settings_module(device_settings_get(id), 0), MODULE_INPUT);

        zelsim::ClearTranscript(p);
        zelsim::ClearTranscript(q);
        devices.Tick();
        EXPECT_EQ(ReadsOf(q, ZEL_REPORT_STATE), 1);
        EXPECT_EQ(ReadsOf(p, ZEL_REPORT_STATE), 0);
    }

    // The view goes (as "Hide" does); ticks afterwards touch no dead view.
    delete views.Find(id);
    for (int tick = 0; tick < 3; ++tick)
        devices.Tick();
    devices.Rescan(false);
    ASSERT_NE(views.Find(id), nullptr);
    EXPECT_EQ(views.Find(id)->Device(), devices.FindDevice(id));
    devices.Tick();

    // The shown one is unplugged: the lost device triggers the rescan as usual
    // and the other controller takes the view.
    zelsim::Unplug(q);
    for (int tick = 0; tick < ZEL_RESCAN_TICKS; ++tick)
        devices.Tick();
    ASSERT_NE(devices.FindDevice(id), nullptr);
    EXPECT_EQ(views.Find(id)->Device(), devices.FindDevice(id));
    zelsim::ClearTranscript(p);
    devices.Tick();
    EXPECT_EQ(ReadsOf(p, ZEL_REPORT_STATE), 1);
}

TEST_F(DevListTest, RescanWithoutAViewCollectionMakesDevicesOnly)
{
    const int always = FreshId();
    device_settings_set_show_policy(device_settings_get(always), SHOW_ALWAYS);
    const zelsim::DeviceRef dev = Plug();
    const zelsim::DeviceRef never = Plug(SHOW_NEVER);
    devices.SetCtrlsetCollection(nullptr);

    devices.Rescan(true);
    ASSERT_NE(DeviceOf(dev), nullptr);
    EXPECT_FALSE(DeviceOf(dev)->HasCtrlset());
    EXPECT_TRUE(DeviceOf(dev)->IsConnected());
    EXPECT_EQ(device_settings_show_policy(device_settings_get(zelsim::DeviceId(never))),
              SHOW_DEFAULT);
    EXPECT_EQ(views.Count(), 0);
    zelsim::ClearTranscript(dev);
    devices.Tick();
    EXPECT_EQ(ReadsOf(dev, ZEL_REPORT_STATE), 0);
}

TEST_F(DevListTest, ViewsAndListsGoingAwayInAnyOrderWithLiveControllers)
{
    const zelsim::DeviceRef a = Plug();
    const zelsim::DeviceRef b = Plug();

    // The whole view collection goes first (the main window closes).
    {
        ZelDevList *list = new ZelDevList;
        RecordingCollection *coll = new RecordingCollection(list);
        list->SetCtrlsetCollection(coll);
        list->Rescan(false);
        delete coll;
        list->SetCtrlsetCollection(nullptr);
        list->Tick();
        list->Rescan(false);
        list->Tick();
        delete list;
        EXPECT_EQ(zelsim::OpenCount(a), 0);
    }
    // The device list goes first; the views stay without devices.
    {
        ZelDevList *list = new ZelDevList;
        RecordingCollection *coll = new RecordingCollection(list);
        list->SetCtrlsetCollection(coll);
        list->Rescan(false);
        delete list;
        EXPECT_EQ(coll->Find(zelsim::DeviceId(a))->Device(), nullptr);
        EXPECT_EQ(coll->Find(zelsim::DeviceId(b))->Device(), nullptr);
        EXPECT_EQ(zelsim::OpenCount(b), 0);
        delete coll;
    }
    // One view goes, the rest keeps running, and the next rescan makes it anew.
    {
        devices.Rescan(false);
        delete ViewOf(a);
        EXPECT_FALSE(DeviceOf(a)->HasCtrlset());
        zelsim::ClearTranscript(a);
        devices.Tick();
        EXPECT_EQ(ReadsOf(a, ZEL_REPORT_STATE), 0);
        zelsim::Unplug(b); // and a lost device drives an automatic rescan
        for (int tick = 0; tick < ZEL_RESCAN_TICKS; ++tick)
            devices.Tick();
        ASSERT_NE(ViewOf(a), nullptr);
        EXPECT_EQ(ViewOf(a)->Device(), DeviceOf(a));
    }
}

} // namespace
