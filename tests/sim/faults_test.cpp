// Unplugging, the transcript, injected faults, open failures and the bus
// latency model of the simulator.
#include "sim_test_util.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace simtest;
using zelsim::ControllerSpec;
using zelsim::Fault;
using zelsim::FaultKind;
using zelsim::Op;

namespace {

// Exercises the simulator from both ends: transfers go in through the hidapi calls, and the
// simulator's own queries then show what reached the controller. FaultsTest plugs one default
// controller and opens it, so its cases arm faults or set latency through ref_ and transfer
// through dev_. WireTest starts from the empty registry and plugs the two controllers it needs.
// The base fixture resets the registry around each case, so a latency set in one does not carry
// into the next. Cases with threads join them before they read the final logs and counters.
class FaultsTest : public SimulatorTest {
protected:
    void SetUp() override
    {
        // Has to come first: it empties the registry, so a controller plugged before it would be
        // lost.
        SimulatorTest::SetUp();
        ref_ = zelsim::PlugController(ControllerSpec());
        dev_ = Open(ref_);
        // A fatal failure in SetUp makes googletest skip the test body, so the cases can use dev_
        // without checking it again.
        ASSERT_NE(dev_, nullptr);
    }

    // A reportId of -1 matches whatever report the operation carries. A times of -1 lasts until
    // ClearFaults, and 0 arms nothing. The count matters for WrongCount, where it becomes the
    // result the caller sees.
    static Fault MakeFault(Op op, int reportId, FaultKind kind, int times, int count = 0)
    {
        Fault fault;
        fault.op = op;
        fault.reportId = reportId;
        fault.kind = kind;
        fault.times = times;
        fault.count = count;
        return fault;
    }

    // Names the controller itself and stays usable across Unplug and Replug, unlike a handle.
    zelsim::DeviceRef ref_ = 0;
    // The base fixture keeps this handle in its list and closes it in TearDown, so a case must not
    // pass it to hid_close itself.
    hid_device *dev_ = nullptr;
};

// A handle belongs to one plugging: once the device has gone, the handle stays dead and the device
// must be opened again.
TEST_F(FaultsTest, UnplugFailsEveryTransferAndReplugDoesNotReviveOldHandles)
{
    ASSERT_EQ(SendCommand(dev_, 28, 0, 0x0001), 8);
    zelsim::Unplug(ref_);
    unsigned char buf[8] = {0};
    EXPECT_EQ(GetReport(dev_, 3, 64).result, -1);
    EXPECT_STREQ(hid_error(dev_), L"device disconnected");
    // The value differs from the first command's, so the 0x0001 read at the end shows that the
    // refused command changed nothing.
    EXPECT_EQ(SendCommand(dev_, 28, 0, 0x0002), -1);
    EXPECT_EQ(hid_read(dev_, buf, 8), -1);
    EXPECT_EQ(Open(ref_), nullptr);

    zelsim::Replug(ref_);
    EXPECT_EQ(GetReport(dev_, 3, 64).result, -1);
    EXPECT_EQ(hid_read(dev_, buf, 8), -1);
    hid_device *fresh = Open(ref_);
    ASSERT_NE(fresh, nullptr);
    // 0 means that no input report is waiting, which is not an error; the dead handle gives -1 for
    // the same call.
    EXPECT_EQ(hid_read(fresh, buf, 8), 0);
    // The controller kept its state while it was away.
    EXPECT_EQ(U16(GetReport(fresh, 3, 64).bytes, 20), 0x0001);
    // These are the handle from SetUp and the fresh one; the open refused while unplugged is not
    // counted.
    EXPECT_EQ(zelsim::OpenCount(ref_), 2);
}

TEST_F(FaultsTest, TranscriptHoldsWhatWasSentAndDelivered)
{
    unsigned char buf[8];
    GetReport(dev_, 2, 10);
    SendCommand(dev_, 24, 5, 0xA1B2);
    hid_read(dev_, buf, 8);
    GetReport(dev_, 9, 64);

    std::vector<zelsim::Transfer> log = zelsim::Transcript(ref_);
    // The open in SetUp leaves no entry, so the four are the info read, the command, the read that
    // found nothing and the unknown report.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].op, Op::GetFeature);
    EXPECT_EQ(log[0].reportId, 2);
    EXPECT_EQ(log[0].length, 10);
    EXPECT_EQ(log[0].result, 10);
    // The data is cut to what was delivered, here the 10 bytes that fit the buffer and not the
    // whole 64-byte report.
    ASSERT_EQ(log[0].data.size(), 10u);
    EXPECT_EQ(log[0].data[4], 0x01); // 4000001 = 0x003D0901
    EXPECT_EQ(log[0].data[5], 0x09);

    EXPECT_EQ(log[1].op, Op::SendFeature);
    EXPECT_EQ(log[1].result, 8);
    // Code 24 is 0x18, the index 5 follows, then a zero byte, then 0xA1B2 as four bytes with the
    // lowest first.
    EXPECT_EQ(log[1].data, (std::vector<unsigned char>{4, 0x18, 5, 0, 0xB2, 0xA1, 0, 0}));

    EXPECT_EQ(log[2].op, Op::Read);
    EXPECT_EQ(log[2].result, 0);
    EXPECT_EQ(log[3].reportId, 9);
    // A failed transfer is logged as well, with its result but without data.
    EXPECT_EQ(log[3].result, -1);
    EXPECT_TRUE(log[3].data.empty());

    zelsim::ClearTranscript(ref_);
    EXPECT_TRUE(zelsim::Transcript(ref_).empty());
    // The list of sent commands is emptied together with the transcript.
    EXPECT_TRUE(zelsim::SentCommands(ref_).empty());
}

TEST_F(FaultsTest, FailureFaultsHitOnlyTheirReportAndOnlyAsOftenAsAsked)
{
    zelsim::InjectFault(ref_, MakeFault(Op::GetFeature, 3, FaultKind::Fail, 2));
    // A read of another report neither fails nor uses up one of the two failures: both are still
    // there for report 3.
    EXPECT_EQ(GetReport(dev_, 2, 64).result, 64);
    EXPECT_EQ(GetReport(dev_, 3, 64).result, -1);
    EXPECT_STREQ(hid_error(dev_), L"simulated transfer failure");
    EXPECT_EQ(GetReport(dev_, 3, 64).result, -1);
    EXPECT_EQ(GetReport(dev_, 3, 64).result, 64);

    // A failed command does not reach the controller.
    zelsim::InjectFault(ref_, MakeFault(Op::SendFeature, -1, FaultKind::Fail, -1));
    // Three refusals in a row show that a count of -1 does not run out after the first.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SendCommand(dev_, 28, 0, 0x0001), -1);
    EXPECT_EQ(zelsim::LineWord(ref_), 0);
    EXPECT_TRUE(zelsim::SentCommands(ref_).empty());
    // Nothing else ends an endless fault here; without this the next command would fail too.
    zelsim::ClearFaults(ref_);
    EXPECT_EQ(SendCommand(dev_, 28, 0, 0x0001), 8);

    // A fault for no transfers at all is never armed.
    zelsim::InjectFault(ref_, MakeFault(Op::GetFeature, -1, FaultKind::Fail, 0));
    // This read would fail if a count of 0 were armed once or taken as endless like -1.
    EXPECT_EQ(GetReport(dev_, 2, 64).result, 64);

    zelsim::InjectFault(ref_, MakeFault(Op::Read, -1, FaultKind::Fail, 1));
    unsigned char buf[8];
    EXPECT_EQ(hid_read(dev_, buf, 8), -1);
    EXPECT_EQ(hid_read(dev_, buf, 8), 0);
}

// With WrongCount the transfer takes place and just the reported result is replaced. The three
// faults are armed together and each waits for its own operation and report.
TEST_F(FaultsTest, WrongCountFaultsReportTheGivenCount)
{
    zelsim::InjectFault(ref_, MakeFault(Op::GetFeature, 2, FaultKind::WrongCount, 1, 63));
    zelsim::InjectFault(ref_, MakeFault(Op::GetFeature, 6, FaultKind::WrongCount, 1, 16));
    zelsim::InjectFault(ref_, MakeFault(Op::SendFeature, 4, FaultKind::WrongCount, 1, 7));
    Reply info = GetReport(dev_, 2, 64);
    EXPECT_EQ(info.result, 63);
    EXPECT_EQ(info.bytes[0], 2);
    EXPECT_EQ(GetReport(dev_, 6, 17).result, 16);
    EXPECT_EQ(SendCommand(dev_, 28, 0, 0x0001), 7);
    EXPECT_EQ(zelsim::LineWord(ref_), 1); // the controller took it all the same
    // The transcript records the result as the caller saw it, so the first entry has 63 and not
    // 64.
    EXPECT_EQ(zelsim::Transcript(ref_)[0].result, 63);
    EXPECT_EQ(GetReport(dev_, 2, 64).result, 64);

    // A transfer that fails anyway still fails.
    zelsim::InjectFault(ref_, MakeFault(Op::GetFeature, 9, FaultKind::WrongCount, 1, 64));
    // Report 9 does not exist, so the read gives -1; the armed count of 64 must not turn that into
    // a success.
    EXPECT_EQ(GetReport(dev_, 9, 64).result, -1);
}

TEST_F(FaultsTest, VanishInTheMiddleOfAPoll)
{
    // Tied to report 7, so the read of report 3 before it still succeeds and the device goes away
    // between two reads.
    zelsim::InjectFault(ref_, MakeFault(Op::GetFeature, 7, FaultKind::Vanish, 1));
    EXPECT_EQ(GetReport(dev_, 3, 64).result, 64);
    EXPECT_EQ(GetReport(dev_, 7, 64).result, -1);
    EXPECT_FALSE(zelsim::IsPlugged(ref_));
    EXPECT_EQ(GetReport(dev_, 3, 64).result, -1);
    // The controller was the one device in the registry, so with it gone the list is empty, which
    // hidapi gives as null.
    EXPECT_TRUE(hid_enumerate(0, 0) == nullptr);
}

TEST_F(FaultsTest, OpenFailuresAndDevicesThatVanishBeforeOpen)
{
    // Opens fail until the flag is cleared, while the device stays plugged.
    zelsim::FailOpen(ref_, true);
    EXPECT_EQ(Open(ref_), nullptr);
    EXPECT_TRUE(zelsim::IsPlugged(ref_));
    zelsim::FailOpen(ref_, false);
    EXPECT_NE(Open(ref_), nullptr);

    // Listed before the vanish is armed, so the path is one that a program found while the device
    // was still there.
    hid_device_info *listed = hid_enumerate(0, 0);
    ASSERT_NE(listed, nullptr);
    zelsim::VanishOnOpen(ref_);
    EXPECT_EQ(hid_open_path(listed->path), nullptr);
    // The path belongs to the list, so the list may be freed only after the open has used it.
    hid_free_enumeration(listed);
    EXPECT_FALSE(zelsim::IsPlugged(ref_));
    EXPECT_EQ(GetReport(dev_, 2, 64).result, -1); // older handles lost it too

    zelsim::Replug(ref_);
    EXPECT_NE(Open(ref_), nullptr); // vanishing happens once
}

// The cost is 2000 microseconds plus 125 per byte: 64 bytes give 2000 + 8000 = 10000. A negative
// length, such as a failed result, counts as no bytes and leaves the 2000.
TEST_F(FaultsTest, LatencyIsFixedPartPlusBytes)
{
    zelsim::Latency lowSpeed = zelsim::LowSpeedLatency();
    EXPECT_EQ(zelsim::TransferMicros(lowSpeed, 64), 10000);
    EXPECT_EQ(zelsim::TransferMicros(lowSpeed, 8), 3000);
    EXPECT_EQ(zelsim::TransferMicros(lowSpeed, 128), 18000);
    EXPECT_EQ(zelsim::TransferMicros(lowSpeed, -5), 2000);

    EXPECT_EQ(zelsim::TransferMicros(64), 0); // a fresh registry has none
    zelsim::SetLatency(zelsim::Latency{3, 1});
    // The form without a latency argument uses the one set in the registry: 3 + 17 * 1 = 20.
    EXPECT_EQ(zelsim::TransferMicros(17), 20);
    EXPECT_EQ(GetReport(dev_, 6, 17).result, 17); // and transfers still work under it
}

TEST_F(FaultsTest, AFigureSetForOneLengthReplacesTheFormulaForThatLengthOnly)
{
    zelsim::SetLatency(zelsim::LowSpeedLatency());
    zelsim::SetLatencyForLength(64, 8200);
    // 0 is a real figure, meaning no time at all; it takes a negative one to remove the entry.
    zelsim::SetLatencyForLength(17, 0);
    EXPECT_EQ(zelsim::TransferMicros(64), 8200);
    EXPECT_EQ(zelsim::TransferMicros(17), 0);
    EXPECT_EQ(zelsim::TransferMicros(8), 3000); // formula
    EXPECT_EQ(zelsim::TransferMicros(63), 2000 + 125 * 63);

    zelsim::SetLatencyForLength(64, -1); // back to the formula
    EXPECT_EQ(zelsim::TransferMicros(64), 10000);
    EXPECT_EQ(GetReport(dev_, 6, 17).result, 17);

    zelsim::Reset();
    // The figure set for 17 was 0 too, so this alone shows little. Together with the next check it
    // shows that both the formula and the figure were reset.
    EXPECT_EQ(zelsim::TransferMicros(17), 0);
    zelsim::SetLatency(zelsim::LowSpeedLatency());
    EXPECT_EQ(zelsim::TransferMicros(17), 2000 + 125 * 17); // Reset forgot the figure
}

// The demo drives inputs from another thread while the program polls.
TEST_F(FaultsTest, SimulatorAndHidapiCanBeUsedFromTwoThreads)
{
    ControllerSpec spec;
    // Gives both slots inputs, so that all eight positions count.
    spec.hwConfig = 0x44;
    zelsim::DeviceRef inputs = zelsim::PlugController(spec);
    hid_device *dev = Open(inputs);
    ASSERT_NE(dev, nullptr);
    std::atomic<bool> done{false};
    std::thread driver([&] {
        // Each run of eight steps sets all inputs one way, and the runs alternate between on and
        // off. 2000 steps are 250 runs, 125 of them on, so each input is switched on 125 times.
        for (int i = 0; i < 2000; ++i)
            zelsim::SetInput(inputs, i % 8, (i / 8) % 2 == 0);
        done = true;
    });
    int reads = 0;
    // The driver may finish before the first read, so at least ten reads are made in any case.
    while (!done || reads < 10) {
        ASSERT_EQ(GetReport(dev, 3, 64).result, 64);
        ++reads;
    }
    // Joined before the counter is read, so that the last switches are in it.
    driver.join();
    EXPECT_EQ(zelsim::Counter(inputs, 0), 125);
}

} // namespace

namespace {

// A long read on the first controller, and while it is on the wire a short
// command from another thread to the same controller or to a second one.
// Whether the command had to wait shows in the order the two ended.
struct WireCase {
    // Becomes part of the test's name, so it may hold letters and digits but no spaces, and must
    // be unique.
    const char *name;
    bool sharedBus;
    bool sameController;
    bool commandWaits;
};

class WireTest : public SimulatorTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WireTest, TransfersTakeTurnsOnlyOnTheSameWire)
{
    const WireCase &c = GetParam();
    zelsim::SetSharedBus(c.sharedBus);
    ControllerSpec second;
    second.deviceId = 0x2222;
    zelsim::DeviceRef first = zelsim::PlugController(ControllerSpec());
    zelsim::DeviceRef other = zelsim::PlugController(second);
    hid_device *slow = Open(first);
    // In the same-controller case this is a second handle, so any waiting comes from the wire and
    // not from sharing a handle.
    hid_device *fast = Open(c.sameController ? first : other);
    ASSERT_TRUE(slow && fast);
    // The 64-byte read holds the wire for 0.6 seconds and the 8-byte command costs nothing, so a
    // delayed command can only have waited for the read.
    zelsim::SetLatencyForLength(64, 600000);
    zelsim::SetLatencyForLength(8, 0);

    std::atomic<bool> readDone{false};
    std::thread reader([&] {
        EXPECT_EQ(GetReport(slow, 3, 64).result, 64);
        readDone = true;
    });
    // Relies on the read's entry appearing when the read starts; the checks that readDone is still
    // false depend on it.
    while (zelsim::Transcript(first).empty()) // the read is on the wire
        std::this_thread::yield();
    zelsim::DeviceRef target = c.sameController ? first : other;
    std::thread commander([&] { EXPECT_EQ(SendCommand(fast, 28, 0, 1), 8); });
    if (c.commandWaits) {
        // Well inside the read's bus time the command has not reached the
        // controller; it does once the read is over.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(zelsim::SentCommands(target).empty());
        // Shows that the read was still going when the command was found missing.
        EXPECT_FALSE(readDone);
    } else {
        while (zelsim::SentCommands(target).empty())
            std::this_thread::yield();
        EXPECT_FALSE(readDone); // it went by while the read was on the wire
    }
    commander.join();
    reader.join();
    EXPECT_EQ(zelsim::SentCommands(target).size(), 1u);

    // Each transfer is whole in the transcript, in the order it crossed.
    std::vector<zelsim::Transfer> log = zelsim::Transcript(first);
    // The transcript is kept per controller, so a command to the other one does not show up here,
    // even on a shared bus.
    ASSERT_EQ(log.size(), c.sameController ? 2u : 1u);
    EXPECT_EQ(log[0].reportId, 3);
    if (c.sameController) {
        EXPECT_EQ(log[1].data.size(), 8u);
    }
}

INSTANTIATE_TEST_SUITE_P(Bus, WireTest,
                         ::testing::Values(WireCase{"OwnWireSameController", false, true, true},
                                           WireCase{"OwnWireOtherController", false, false, false},
                                           WireCase{"SharedBusOtherController", true, false, true}),
                         [](const ::testing::TestParamInfo<WireCase> &info) {
                             return info.param.name;
                         });

// Many threads, one per controller, each reading and switching: every
// transfer arrives whole, whichever wire model.
TEST_F(FaultsTest, ConcurrentTransfersToDifferentControllersStayWhole)
{
    for (bool shared : {false, true}) {
        zelsim::SetSharedBus(shared);
        std::vector<zelsim::DeviceRef> refs;
        std::vector<hid_device *> devs;
        for (int i = 0; i < 8; ++i) {
            ControllerSpec spec;
            // The second pass uses the ids 0x4000 to 0x4007 again while the first pass's
            // controllers are still plugged. The refs tell them apart, so the counts below stay
            // per controller.
            spec.deviceId = 0x4000 + i;
            refs.push_back(zelsim::PlugController(spec));
            devs.push_back(Open(refs.back()));
            ASSERT_NE(devs.back(), nullptr);
        }
        std::vector<std::thread> workers;
        for (int i = 0; i < 8; ++i) {
            // The index is copied because the loop changes it while the thread runs; the vectors
            // are shared by reference and outlive the threads, which are joined below.
            workers.emplace_back([&, i] {
                for (int n = 0; n < 50; ++n) {
                    EXPECT_EQ(GetReport(devs[i], 2, 64).result, 64);
                    EXPECT_EQ(SendCommand(devs[i], 28, 0, n % 2 ? 1 : 2), 8);
                }
            });
        }
        for (std::thread &worker : workers)
            worker.join();
        for (int i = 0; i < 8; ++i) {
            // 50 rounds of one read and one command make 100 entries, of which 50 are commands.
            EXPECT_EQ(zelsim::Transcript(refs[i]).size(), 100u);
            EXPECT_EQ(zelsim::DeviceId(refs[i]), 0x4000 + i);
            EXPECT_EQ(zelsim::SentCommands(refs[i]).size(), 50u);
        }
    }
}

} // namespace
