// A bus segment's gate and command thread: commands go before waiting polls
// and each kind keeps its order; queued commands run in order, and those of
// an owner that goes are dropped, not run.
#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bus_segment.h"
#include "usb_port.h"

namespace {

void WaitFor(IoGate &gate, size_t waiting)
{
    while (gate.Waiting() < waiting)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TEST(IoGate, CommandsGoBeforeWaitingPollsAndEachKindKeepsItsOrder)
{
    IoGate gate;
    std::vector<std::string> order; // written only while holding the gate
    gate.EnterPoll();               // the transfer on the wire
    std::vector<std::thread> threads;
    const struct {
        const char *name;
        IoGate::Hold::Kind kind;
    } arrivals[] = {{"poll 1", IoGate::Hold::POLL},
                    {"poll 2", IoGate::Hold::POLL},
                    {"command 1", IoGate::Hold::COMMAND},
                    {"poll 3", IoGate::Hold::POLL},
                    {"command 2", IoGate::Hold::COMMAND}};
    size_t queued = 0;
    for (const auto &arrival : arrivals) {
        threads.emplace_back([&gate, &order, arrival] {
            IoGate::Hold hold(gate, arrival.kind);
            order.push_back(arrival.name);
        });
        WaitFor(gate, ++queued); // each is in line before the next comes
    }
    gate.Leave();
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(order,
              (std::vector<std::string>{"command 1", "command 2", "poll 1", "poll 2", "poll 3"}));
    EXPECT_EQ(gate.Waiting(), 0u);
    // Free again: a poll gets it at once.
    {
        IoGate::Hold again(gate, IoGate::Hold::POLL);
    }

    // A command on its way (queued, not yet at the gate) keeps a poll
    // waiting on a free gate until it has had its turn.
    gate.Announce();
    std::vector<std::string> next;
    std::thread poll([&gate, &next] {
        IoGate::Hold hold(gate, IoGate::Hold::POLL);
        next.push_back("poll");
    });
    WaitFor(gate, 1);
    {
        IoGate::Hold hold(gate, IoGate::Hold::COMMAND);
        next.push_back("command");
    }
    gate.Withdraw();
    poll.join();
    EXPECT_EQ(next, (std::vector<std::string>{"command", "poll"}));
}

TEST(BusSegment, CommandsRunInOrderAndThoseOfAnOwnerThatGoesAreDropped)
{
    BusSegment segment("hub 1-1");
    int kept = 0, gone = 0;
    std::mutex mutex;
    std::vector<std::string> log;
    auto note = [&](const std::string &what) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(what);
    };
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool onCommandThread = false;
    segment.Queue(
        &kept,
        [&, released] {
            onCommandThread = BusSegment::OnCommandThread();
            note("kept 1");
            released.wait();
        },
        [&] { note("kept 1 dropped"); });
    segment.Queue(
        &kept, [&] { note("kept 2"); }, [&] { note("kept 2 dropped"); });
    segment.Queue(
        &gone, [&] { note("gone 1"); }, [&] { note("gone 1 dropped"); });
    segment.Queue(
        &kept, [&] { note("kept 3"); }, [&] { note("kept 3 dropped"); });
    auto started = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !log.empty();
    };
    while (segment.Pending() != 4u || !started())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    segment.Forget(&gone); // queued only: dropped at once
    release.set_value();
    segment.Forget(&kept); // waits for the one running; the rest may run or be dropped
    EXPECT_EQ(segment.Pending(), 0u);
    EXPECT_TRUE(onCommandThread);
    EXPECT_FALSE(BusSegment::OnCommandThread());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "kept 1");
    EXPECT_EQ(log[1], "gone 1 dropped");
    // Whatever of "kept" came after ran in order or was dropped, never both.
    for (const char *name : {"kept 2", "kept 3"}) {
        const int ran = static_cast<int>(std::count(log.begin(), log.end(), name));
        const int dropped =
            static_cast<int>(std::count(log.begin(), log.end(), std::string(name) + " dropped"));
        EXPECT_EQ(ran + dropped, 1) << name;
    }
}

TEST(UsbPort, ControllersBehindOneHubShareItsSegment)
{
    const struct {
        const char *port;
        const char *hub;
    } cases[] = {
        {"1-1.4", "1-1"},   {"1-1.4.2", "1-1.4"},
        {"3-10.1", "3-10"}, {"1-4", ""}, // a root port: the controller has it to itself
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HubOfPort(c.port), c.hub) << c.port;
    // The simulator's paths and unknown nodes: a segment of their own.
    EXPECT_EQ(BusSegmentOf("sim:1:1"), "");
    EXPECT_EQ(BusSegmentOf("/dev/hidraw9999"), "");
}
