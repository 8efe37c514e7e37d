// The device list with its worker threads, on the simulator: the views
// hear the same calls as from polls on their own thread; a command waits for
// the one transfer in flight and never splits a poll's report; ticks while
// a poll is out merge into one next poll; controllers lost mid-poll; rescans in the
// background, read once, and those asked for while one runs merged into one
// more; stopping in the middle of a rescan; 64 controllers at low-speed
// timing all polled every period; queued commands on one hub and on ports of
// their own, and one to a controller unplugged while it waits.
#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device_settings.h"
#include "model_test_support.h"
#include "zel.h"
#include "zel_device.h"
#include "zel_devlist.h"

namespace {

using Calls = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

class WorkersTest : public ::testing::Test {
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
        devices.StopWorkers();
        devices.DeleteAllDevices();
        zelsim::Reset();
    }

    void Start()
    {
        devices.StartWorkers([this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++wakes;
            woken.notify_all();
        });
    }

    // This thread plays the views' thread: it applies results as the
    // workers report them, until `done` holds (false after 20 s).
    template <class F> bool ApplyUntil(F done)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        for (;;) {
            devices.ApplyResults();
            if (done())
                return true;
            std::unique_lock<std::mutex> lock(mutex);
            if (Clock::now() > deadline)
                return false;
            const int seen = wakes;
            woken.wait_for(lock, std::chrono::milliseconds(20), [&] { return wakes != seen; });
        }
    }
    bool RescanDone()
    {
        return ApplyUntil([this] { return !devices.IsRescanning(); });
    }
    // One tick, applied until every poll it started is shown.
    bool TickAndApply()
    {
        devices.Tick();
        return ApplyUntil([this] { return !devices.IsPolling(); });
    }

    zelsim::DeviceRef Plug(int id, uint32_t hwConfig = 0x00C80004, int policy = SHOW_DEFAULT)
    {
        device_settings_set_show_policy(device_settings_get(id), policy);
        return zelsim::PlugController(Spec(id, 4000001, hwConfig));
    }

    ZelDevList devices;
    RecordingCollection views{&devices};
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
};

// What the view of a controller hears through a run of changes, and the
// background events told meanwhile (lost with the reason, the automatic
// rescan, found again): the same, in the same order, polled on this thread
// or on the workers.
TEST_F(WorkersTest, ViewsHearTheSameCallsAsFromPollsOnTheirOwnThread)
{
    const int id = FreshId();
    auto scenario = [&](ZelDevList &list, RecordingCollection &viewsOf,
                        const std::function<bool()> &tick) {
        device_settings_set_show_policy(device_settings_get(id), SHOW_DEFAULT);
        zelsim::ControllerSpec spec = Spec(id, 3100000, 0x460000F4);
        spec.sensors = {zelsim::MakeSensor({0x28, 1, 2, 3, 4, 5, 6, 7}, 0x0191)};
        const zelsim::DeviceRef ref = zelsim::PlugController(spec);
        list.Rescan(false);
        EXPECT_TRUE(tick());
        zelsim::SetInput(ref, 1, true);
        zelsim::SetCounter(ref, 2, 7);
        EXPECT_TRUE(tick());
        zelsim::SetTemperature(ref, 0, -0x0191);
        zelsim::SetExtraLayout(ref, 9);
        EXPECT_TRUE(tick());
        zelsim::SetExtraLayout(ref, 1);
        zelsim::InjectFault(
            ref, {zelsim::Op::GetFeature, ZEL_REPORT_EXTRA, zelsim::FaultKind::Fail, 0, 1});
        EXPECT_TRUE(tick());
        zelsim::Unplug(ref);
        EXPECT_TRUE(tick());
        EXPECT_TRUE(tick()); // a lost device is asked again and says nothing
        // Ticks until the automatic rescan has found it again, then a poll.
        // (On the workers a tick sees the loss one tick later.)
        zelsim::Replug(ref);
        RecordingView *view = viewsOf.Find(id);
        for (int t = 0; t <= ZEL_RESCAN_TICKS && view && !view->Device(); ++t)
            EXPECT_TRUE(tick());
        EXPECT_TRUE(tick());
        Calls calls = view ? view->Take() : Calls{"no view"};
        for (const std::string &event : viewsOf.events)
            calls.push_back("event " + event);
        return calls;
    };

    Calls onThisThread;
    {
        ZelDevList list;
        RecordingCollection viewsOf(&list);
        list.SetCtrlsetCollection(&viewsOf);
        onThisThread = scenario(list, viewsOf, [&] {
            list.Tick();
            return true;
        });
        list.DeleteAllDevices();
    }
    zelsim::Reset();

    Start();
    const Calls onWorkers = scenario(devices, views, [&] {
        if (!ApplyUntil([&] { return !devices.IsRescanning(); }))
            return false;
        devices.Tick(); // and the rescan it may start
        return ApplyUntil([&] { return !devices.IsPolling() && !devices.IsRescanning(); });
    });
    // One line per call, so a difference shows as a diff.
    auto lines = [](const Calls &calls) {
        std::string text;
        for (const std::string &call : calls)
            text += call + "\n";
        return text;
    };
    EXPECT_EQ(lines(onWorkers), lines(onThisThread));
    EXPECT_GE(onThisThread.size(), 8u);
    char idText[16];
    snprintf(idText, sizeof idText, "[%04x]", static_cast<unsigned>(id));
    ASSERT_GE(onThisThread.size(), 3u);
    const Calls events(onThisThread.end() - 3, onThisThread.end());
    EXPECT_EQ(events[0].rfind("event Controller " + std::string(idText) + " lost: ", 0), 0u)
        << events[0];
    EXPECT_EQ(events[1], "event Automatic rescan for lost controllers");
    EXPECT_EQ(events[2], "event Controller " + std::string(idText) + " found again");
}

// A command from the views' thread while a poll is on the wire waits for
// that one transfer and goes before the poll's second one; every report
// crosses whole.
TEST_F(WorkersTest, CommandDuringAPollWaitsOnlyForTheTransferOnTheWire)
{
    const int id = FreshId();
    const zelsim::DeviceRef ref = Plug(id);
    Start();
    devices.Rescan(false);
    ASSERT_TRUE(RescanDone());
    zelsim::ClearTranscript(ref);
    zelsim::SetLatencyForLength(64, 150000);

    devices.Tick();
    while (zelsim::Transcript(ref).empty()) // the state read is on the wire
        std::this_thread::yield();
    ASSERT_TRUE(devices.FindDevice(id)->SetOutput(2, true));
    ASSERT_TRUE(ApplyUntil([this] { return !devices.IsPolling(); }));

    const std::vector<zelsim::Transfer> log = zelsim::Transcript(ref);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].reportId, ZEL_REPORT_STATE);
    EXPECT_EQ(log[0].data.size(), 64u);
    EXPECT_EQ(log[1].op, zelsim::Op::SendFeature);
    EXPECT_EQ(log[1].data, (std::vector<unsigned char>{4, 28, 0, 0, 0x10, 0, 0, 0}));
    EXPECT_EQ(log[2].reportId, ZEL_REPORT_EXTRA);
    EXPECT_EQ(log[2].data.size(), 64u);
    EXPECT_TRUE(zelsim::OutputOn(ref, 2));
}

// Ticks that come while a slow controller's poll is still out merge into
// one poll, which starts as soon as the result is taken: no backlog, and
// on a hub too busy for the period every controller's period stretches by
// what the bus needs, not by where its poll ended between two ticks.
TEST_F(WorkersTest, TicksWhileAPollIsOutMergeIntoOneNextPoll)
{
    const zelsim::DeviceRef ref = Plug(FreshId());
    Start();
    devices.Rescan(false);
    ASSERT_TRUE(RescanDone());
    zelsim::ClearTranscript(ref);
    zelsim::SetLatencyForLength(64, 100000);
    for (int tick = 0; tick < 5; ++tick)
        devices.Tick();
    ASSERT_TRUE(ApplyUntil([this] { return !devices.IsPolling(); }));
    EXPECT_EQ(ReadsOf(ref, ZEL_REPORT_STATE), 2);

    // A poll that is done but not yet applied counts as out, too.
    zelsim::ClearTranscript(ref);
    devices.Tick();
    while (ReadsOf(ref, ZEL_REPORT_EXTRA) < 1)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // its bus time is over
    devices.Tick();
    ASSERT_TRUE(ApplyUntil([this] { return !devices.IsPolling(); }));
    EXPECT_EQ(ReadsOf(ref, ZEL_REPORT_STATE), 2);
    // Nothing asked for meanwhile: no poll follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    devices.ApplyResults();
    EXPECT_EQ(ReadsOf(ref, ZEL_REPORT_STATE), 2);
}

// A controller that goes in the middle of a poll: the view shows what the
// poll got and then "not connected"; the automatic rescan, in the
// background, attaches it again once it is back.
TEST_F(WorkersTest, ControllerUnpluggedMidPollIsLostAndFoundAgainByTheAutomaticRescan)
{
    const int id = FreshId();
    const zelsim::DeviceRef ref = Plug(id);
    const zelsim::DeviceRef other = Plug(FreshId());
    Start();
    devices.Rescan(false);
    ASSERT_TRUE(RescanDone());
    ASSERT_TRUE(TickAndApply());
    RecordingView *view = views.Find(id);
    ASSERT_NE(view, nullptr);
    view->Take();

    zelsim::InjectFault(
        ref, {zelsim::Op::GetFeature, ZEL_REPORT_EXTRA, zelsim::FaultKind::Vanish, 0, 1});
    ASSERT_TRUE(TickAndApply());
    EXPECT_EQ(view->Take(), (Calls{"text Error getting extra state"}));
    ASSERT_TRUE(TickAndApply());
    EXPECT_EQ(view->Take(), (Calls{"title"}));
    EXPECT_EQ(view->Device(), nullptr);
    EXPECT_FALSE(devices.FindDevice(id)->IsConnected());
    EXPECT_EQ(zelsim::OpenCount(ref), 0);

    zelsim::Replug(ref);
    bool started = false;
    for (int tick = 0; tick < ZEL_RESCAN_TICKS && !started; ++tick) {
        devices.Tick();
        started = devices.IsRescanning();
        if (!started) {
            ASSERT_TRUE(ApplyUntil([this] { return !devices.IsPolling(); }));
        }
    }
    EXPECT_TRUE(started);
    EXPECT_EQ(view->Device(), nullptr); // nothing attached before the rescan ends
    ASSERT_TRUE(RescanDone());
    ASSERT_NE(view->Device(), nullptr);
    EXPECT_TRUE(view->Device()->IsConnected());
    EXPECT_NE(views.Find(zelsim::DeviceId(other))->Device(), nullptr);
    EXPECT_EQ(zelsim::OpenCount(other), 1); // the old handle was closed first
}

// A rescan reads each controller's info report once, on either thread; a
// user's rescan asked for while an automatic one runs is merged into it.
TEST_F(WorkersTest, RescansReadInfoOnceAndMergeRequests)
{
    const zelsim::DeviceRef shown = Plug(FreshId());
    const zelsim::DeviceRef hidden = Plug(FreshId(), 0x00C80004, SHOW_NEVER);
    devices.Rescan(false);
    EXPECT_EQ(ReadsOf(shown, ZEL_REPORT_INFO), 1);
    EXPECT_EQ(views.Find(zelsim::DeviceId(hidden)), nullptr);

    zelsim::ClearTranscript(shown);
    zelsim::ClearTranscript(hidden);
    Start();
    devices.Rescan(false);
    devices.Rescan(true);
    devices.Rescan(false);
    EXPECT_TRUE(devices.IsRescanning());
    ASSERT_TRUE(RescanDone());
    // The requests made while the first ran are one more rescan after it.
    for (zelsim::DeviceRef dev : {shown, hidden})
        EXPECT_EQ(ReadsOf(dev, ZEL_REPORT_INFO), 2);
    ASSERT_NE(views.Find(zelsim::DeviceId(hidden)), nullptr); // the user's rescan shows it
    EXPECT_NE(views.Find(zelsim::DeviceId(hidden))->Device(), nullptr);
    EXPECT_EQ(device_settings_show_policy(device_settings_get(zelsim::DeviceId(hidden))),
              SHOW_DEFAULT);
}

// A rescan asked for while another one runs, after that one read the bus
// (the user plugs a controller and presses "Rescan" during an automatic
// rescan), still finds what was plugged meanwhile (found by the soak, seed
// 301).
TEST_F(WorkersTest, RescanAskedForDuringAnotherFindsWhatWasPluggedMeanwhile)
{
    const zelsim::DeviceRef first = Plug(FreshId());
    Start();
    zelsim::SetLatencyForLength(64, 100000); // the first rescan reads the info report slowly
    devices.Rescan(false);
    ASSERT_TRUE(
        ApplyUntil([&] { return !zelsim::Transcript(first).empty(); })); // it has read the bus
    zelsim::SetLatencyForLength(64, -1);
    const zelsim::DeviceRef later = Plug(FreshId());
    devices.Rescan(true);
    ASSERT_TRUE(RescanDone());
    for (zelsim::DeviceRef dev : {first, later}) {
        ASSERT_NE(views.Find(zelsim::DeviceId(dev)), nullptr);
        EXPECT_NE(views.Find(zelsim::DeviceId(dev))->Device(), nullptr);
    }
}

// What waits for a rescan (a dialog looking its controller up again) runs
// once the background rescan has attached, not before; stopping drops it.
TEST_F(WorkersTest, WhatWaitsForARescanRunsOnceItHasAttached)
{
    const int id = FreshId();
    Plug(id);
    Start();
    devices.Rescan(false);
    std::vector<bool> foundThen;
    devices.WhenRescanned([&] { foundThen.push_back(devices.FindDevice(id) != nullptr); });
    EXPECT_TRUE(foundThen.empty());
    ASSERT_TRUE(RescanDone());
    EXPECT_EQ(foundThen, std::vector<bool>{true});

    devices.WhenRescanned([&] { foundThen.push_back(true); }); // none running: at once
    EXPECT_EQ(foundThen.size(), 2u);

    zelsim::SetLatencyForLength(64, 50000);
    devices.Rescan(false);
    devices.WhenRescanned([&] { foundThen.push_back(false); });
    devices.StopWorkers();
    devices.ApplyResults();
    EXPECT_EQ(foundThen.size(), 2u);
}

// Stopping while a rescan is opening controllers: every thread ends, every
// handle is closed, nothing is attached and nothing crosses the bus after.
TEST_F(WorkersTest, StoppingDuringARescanEndsEveryThreadAndTransfer)
{
    std::vector<zelsim::DeviceRef> refs;
    for (int i = 0; i < 4; ++i)
        refs.push_back(Plug(FreshId()));
    Start();
    devices.Rescan(false);
    ASSERT_TRUE(RescanDone());
    ASSERT_TRUE(TickAndApply());
    zelsim::SetLatencyForLength(64, 50000);
    devices.Tick(); // polls out as well
    devices.Rescan(true);
    while (ReadsOf(refs[0], ZEL_REPORT_INFO) < 2) // the rescan is opening them
        std::this_thread::yield();
    devices.StopWorkers();

    EXPECT_FALSE(devices.IsRescanning());
    EXPECT_FALSE(devices.IsPolling());
    for (zelsim::DeviceRef dev : refs) {
        EXPECT_EQ(zelsim::OpenCount(dev), 0);
        zelsim::ClearTranscript(dev);
        EXPECT_EQ(views.Find(zelsim::DeviceId(dev))->Device(), nullptr);
    }
    devices.Tick();
    devices.Rescan(true);
    devices.ApplyResults();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (zelsim::DeviceRef dev : refs)
        EXPECT_TRUE(zelsim::Transcript(dev).empty());
}

// Given short turns, a finished rescan is attached at most one device (or
// absent always-shown view) per turn; the attached ones are polled while
// the rest wait, and the user's report and what waits for the rescan come
// once the last is attached.
TEST_F(WorkersTest, AFinishedRescanIsAttachedInTurnsWhenTheyAreShort)
{
    for (int i = 0; i < 3; ++i)
        Plug(FreshId());
    const int absent = FreshId();
    device_settings_set_show_policy(device_settings_get(absent), SHOW_ALWAYS);
    Start();
    bool reported = false, waited = false;
    devices.WhenUserRescanDone([&](bool) { reported = true; });
    devices.Rescan(true);
    devices.WhenRescanned([&] { waited = true; });

    std::vector<int> viewsAfterTurn;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (devices.IsRescanning() && Clock::now() < deadline) {
        const bool allDone = devices.ApplyResultsFor(Clock::duration::zero());
        if (views.Count() == 0) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(1)); // the bus work is still running
            continue;
        }
        EXPECT_EQ(allDone, !devices.IsRescanning());
        EXPECT_EQ(reported, allDone);
        EXPECT_EQ(waited, allDone);
        if (viewsAfterTurn.empty()) {
            devices.Tick();
            EXPECT_TRUE(devices.IsPolling()) << "the first device attached is not polled";
        }
        viewsAfterTurn.push_back(views.Count());
    }
    ASSERT_FALSE(devices.IsRescanning());
    ASSERT_GE(viewsAfterTurn.size(), 4u) << "attached in fewer turns than views";
    EXPECT_EQ(viewsAfterTurn.back(), 4);
    for (size_t turn = 1; turn < viewsAfterTurn.size(); ++turn)
        EXPECT_LE(viewsAfterTurn[turn] - viewsAfterTurn[turn - 1], 1) << "turn " << turn;
    EXPECT_TRUE(reported);
    EXPECT_TRUE(waited);
    device_settings_set_show_policy(device_settings_get(absent), SHOW_DEFAULT);
}

// 64 controllers at low-speed timing, one tick per 200 ms period: each one
// is polled in every period (counted on the bus, not timed).
TEST_F(WorkersTest, SixtyFourControllersArePolledInEveryPeriod)
{
    std::vector<zelsim::DeviceRef> refs;
    for (int i = 0; i < 64; ++i)
        refs.push_back(Plug(FreshId(), 0x00C800F4));
    zelsim::SetLatency(zelsim::LowSpeedLatency());
    Start();
    devices.Rescan(false);
    ASSERT_TRUE(RescanDone());
    ASSERT_EQ(views.Count(), 64);
    for (zelsim::DeviceRef dev : refs)
        zelsim::ClearTranscript(dev);

    const int rounds = 10;
    const auto start = Clock::now();
    for (int round = 1; round <= rounds; ++round) {
        devices.Tick();
        const auto periodEnd = start + round * std::chrono::milliseconds(200);
        ApplyUntil([&] { return Clock::now() >= periodEnd; });
    }
    ASSERT_TRUE(ApplyUntil([this] { return !devices.IsPolling(); }));
    for (zelsim::DeviceRef dev : refs) {
        // A machine that stalls for a whole period may cost one round; the
        // rest are all there, and never more than one per tick.
        EXPECT_GE(ReadsOf(dev, ZEL_REPORT_STATE), rounds - 1);
        EXPECT_LE(ReadsOf(dev, ZEL_REPORT_STATE), rounds);
    }
}

// Commands queued while a poll is on the wire and others wait: on one hub
// they go before the polls waiting for it (each controller's commands in the
// order given, bytes exact); on ports of their own each waits at most for
// its controller's transfer on the wire.
class QueuedCommandsTest : public WorkersTest {
protected:
    void Run(bool oneHub);
};

TEST_F(QueuedCommandsTest, OnOneHubTheyOvertakeWaitingPollsAndKeepTheirOrder)
{
    Run(true);
}

TEST_F(QueuedCommandsTest, OnPortsOfTheirOwnEachWaitsOnlyForItsTransferOnTheWire)
{
    Run(false);
}

void QueuedCommandsTest::Run(bool oneHub)
{
    {
        zelsim::SetSharedBus(oneHub);
        devices.SetSegmentLookup(zelsim::HubOf);
        std::vector<int> ids;
        std::vector<zelsim::DeviceRef> refs;
        for (int i = 0; i < 4; ++i) {
            ids.push_back(FreshId());
            refs.push_back(Plug(ids.back()));
        }
        Start();
        devices.Rescan(false);
        ASSERT_TRUE(RescanDone());
        for (zelsim::DeviceRef ref : refs)
            zelsim::ClearTranscript(ref);
        zelsim::SetLatencyForLength(64, 100000);

        devices.Tick();
        auto *first = static_cast<ZelDevice *>(devices.FindDevice(ids[0]));
        if (oneHub) {
            // One poll on the wire, the other three waiting for the hub.
            while (first->Segment()->Gate().Waiting() < 3)
                std::this_thread::yield();
            EXPECT_EQ(first->Segment(),
                      static_cast<ZelDevice *>(devices.FindDevice(ids[3]))->Segment());
            int transferring = 0;
            for (zelsim::DeviceRef ref : refs)
                transferring += !zelsim::Transcript(ref).empty();
            EXPECT_EQ(transferring, 1);
        } else {
            for (zelsim::DeviceRef ref : refs)
                while (zelsim::Transcript(ref).empty())
                    std::this_thread::yield();
        }
        // Which polls had a transfer on the wire (on the hub, one of them).
        std::vector<bool> onWire;
        for (zelsim::DeviceRef ref : refs)
            onWire.push_back(!zelsim::Transcript(ref).empty());
        std::vector<std::string> results;
        auto queue = [&](int id, int line, bool on) {
            const std::string name = std::to_string(id == ids[1] ? 1 : 2) + ": " +
                                     std::to_string(line) + (on ? " on" : " off");
            devices.QueueCommand(
                id, [line, on](ZelDeviceInterface &d) { return d.SetOutput(line, on); },
                [&results, name](const CommandResult &r) {
                    results.push_back(name + (r.ok ? "" : " failed"));
                });
        };
        queue(ids[1], 0, true);
        queue(ids[1], 1, true);
        queue(ids[2], 2, true);
        queue(ids[1], 0, false);
        EXPECT_TRUE(devices.CommandsPending());
        EXPECT_TRUE(results.empty()); // told on this thread, in ApplyResults
        ASSERT_TRUE(
            ApplyUntil([this] { return !devices.CommandsPending() && !devices.IsPolling(); }));
        // Each controller's in the order given; on the hub, all of them.
        std::vector<std::string> ofFirst;
        for (const std::string &result : results)
            if (result.compare(0, 2, "1:") == 0)
                ofFirst.push_back(result);
        EXPECT_EQ(ofFirst, (std::vector<std::string>{"1: 0 on", "1: 1 on", "1: 0 off"}));
        EXPECT_EQ(results.size(), 4u);
        if (oneHub) {
            EXPECT_EQ(results,
                      (std::vector<std::string>{"1: 0 on", "1: 1 on", "2: 2 on", "1: 0 off"}));
        }

        const std::vector<std::vector<unsigned char>> expected = {{4, 28, 0, 0, 0x01, 0, 0, 0},
                                                                  {4, 28, 0, 0, 0x04, 0, 0, 0},
                                                                  {4, 28, 0, 0, 0x02, 0, 0, 0}};
        EXPECT_EQ(zelsim::SentCommands(refs[1]), expected);
        EXPECT_EQ(zelsim::SentCommands(refs[2]),
                  (std::vector<std::vector<unsigned char>>{{4, 28, 0, 0, 0x10, 0, 0, 0}}));
        EXPECT_FALSE(zelsim::OutputOn(refs[1], 0));
        EXPECT_TRUE(zelsim::OutputOn(refs[1], 1));
        EXPECT_TRUE(zelsim::OutputOn(refs[2], 2));
        for (int k : {1, 2}) {
            const std::vector<zelsim::Transfer> log = zelsim::Transcript(refs[k]);
            size_t firstCommand = log.size();
            for (size_t i = 0; i < log.size() && firstCommand == log.size(); ++i)
                if (log[i].op == zelsim::Op::SendFeature)
                    firstCommand = i;
            // A poll waiting for the hub lets the commands go first; one on
            // the wire finishes its transfer.
            EXPECT_EQ(firstCommand, onWire[k] ? 1u : 0u) << k;
        }
    }
}

TEST_F(WorkersTest, ACommandToAControllerUnpluggedWhileItWaitsReportsTheFailure)
{
    zelsim::SetSharedBus(true);
    devices.SetSegmentLookup(zelsim::HubOf);
    const int busyId = FreshId(), goneId = FreshId();
    const zelsim::DeviceRef busy = Plug(busyId);
    const zelsim::DeviceRef gone = Plug(goneId);
    Start();
    devices.Rescan(false);
    ASSERT_TRUE(RescanDone());
    zelsim::ClearTranscript(busy);
    zelsim::SetLatencyForLength(64, 100000);
    devices.Tick();
    while (zelsim::Transcript(busy).empty()) // the hub is busy with the other controller
        std::this_thread::yield();

    std::vector<CommandResult> results;
    devices.QueueCommand(
        goneId, [](ZelDeviceInterface &d) { return d.SetOutput(1, true); },
        [&results](const CommandResult &r) { results.push_back(r); });
    zelsim::Unplug(gone);
    ASSERT_TRUE(ApplyUntil([this] { return !devices.CommandsPending(); }));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_NE(results[0].failure.find("device disconnected"), std::string::npos)
        << results[0].failure;
    EXPECT_TRUE(zelsim::SentCommands(gone).empty());

    // One that is not listed at all is told so, on this thread too.
    devices.QueueCommand(
        FreshId(), [](ZelDeviceInterface &d) { return d.SaveToEeprom(); },
        [&results](const CommandResult &r) { results.push_back(r); });
    EXPECT_EQ(results.size(), 1u);
    ASSERT_TRUE(ApplyUntil([this] { return !devices.CommandsPending(); }));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].failure, "the controller is not connected");
}

} // namespace
