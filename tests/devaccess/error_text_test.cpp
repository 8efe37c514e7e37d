// Every call that fails on an open handle leaves its reason in the handle:
// the transport's own text for a failed transfer, ours for a wrong byte
// count or a wrong argument.
#include <functional>
#include <string>

#include "simulator_fixture.h"

using zelsim::FaultKind;
using zelsim::Op;

namespace {

const char kTransport[] = "simulated transfer failure"; // the simulator's hid_error

// One row of the table: a call that must return -1 and the text it must leave in the handle.
struct FailingCall {
    const char *name;
    bool inject; // whether `fault` is injected before the call
    zelsim::Fault fault;
    std::function<int(zel_handle *)> call;
    const char *text;
};

// The count matters only for WrongCount. The number of hits stays at its default of 1, so the
// fault is used up by the first matching transfer.
zelsim::Fault On(Op op, int report_id, FaultKind kind, int count = 0)
{
    zelsim::Fault f;
    f.op = op;
    f.reportId = report_id;
    f.kind = kind;
    f.count = count;
    return f;
}

// For calls that reach the transport and fail there, through the fault given.
FailingCall Faulted(const char *name, zelsim::Fault fault, std::function<int(zel_handle *)> call,
                    const char *text)
{
    return FailingCall{name, true, fault, std::move(call), text};
}

// For calls that fail on their arguments. No fault is injected, so the -1 has to come from the
// call's own check.
FailingCall Refused(const char *name, std::function<int(zel_handle *)> call, const char *text)
{
    return FailingCall{name, false, zelsim::Fault{}, std::move(call), text};
}

// These stand at file scope so that the lambdas in the table need no captures. 128 bytes also hold
// the bulk report of the firmware that sends the longer dump.
unsigned char buf[128];
int values[8];
const unsigned char data8[8] = {1, 2, 3, 4, 5, 6, 7, 8};

} // namespace

// Each row of the table below becomes a test of its own, with a fresh fixture, so a fault or an
// error text cannot carry over to the next row.
class FailingCallTest : public SimulatorTest, public ::testing::WithParamInterface<FailingCall> {};

TEST_P(FailingCallTest, LeavesItsReasonInTheHandle)
{
    const FailingCall &c = GetParam();
    zelsim::DeviceRef dev;
    zelsim::ControllerSpec spec;
    spec.hwConfig = 0x44; // counters on both slots: the values read has work to do
    zel_handle *h = Open(dev, spec);
    ASSERT_NE(h, nullptr);
    // The handle must start without a text, otherwise a leftover could pass for the reason of the
    // call under test.
    ASSERT_EQ(zel_error_text(h), nullptr);
    // The fault is set after Open, so that no transfer made while opening can use up its single
    // hit.
    if (c.inject)
        zelsim::InjectFault(dev, c.fault);

    EXPECT_EQ(c.call(h), -1);
    ASSERT_NE(zel_error_text(h), nullptr);
    EXPECT_STREQ(zel_error_text(h), c.text);
}

// For reads, the two kinds of fault give different texts: a failed transfer leaves the transport's
// own, a wrong count leaves ZEL_ERR_READ_COUNT. Commands and sub-commands leave ZEL_ERR_SEND_COUNT
// in both cases, since a result of -1 is not the expected count either. The lambda at the end
// turns the row's name into the test's name, so names must be unique and hold no blanks or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    EveryFailure, FailingCallTest,
    ::testing::Values(
        // reads of the fixed-size reports
        Faulted(
            "InfoFailed", On(Op::GetFeature, ZEL_REPORT_INFO, FaultKind::Fail),
            [](zel_handle *h) { return zel_read_info(h, buf); }, kTransport),
        Faulted(
            "StateShort", On(Op::GetFeature, ZEL_REPORT_STATE, FaultKind::WrongCount, 63),
            [](zel_handle *h) { return zel_read_state(h, buf); }, ZEL_ERR_READ_COUNT),
        Faulted(
            "ExtraEmpty", On(Op::GetFeature, ZEL_REPORT_EXTRA, FaultKind::WrongCount, 0),
            [](zel_handle *h) { return zel_read_extra_state(h, buf); }, ZEL_ERR_READ_COUNT),
        Refused(
            "ReportWithoutBuffer", [](zel_handle *h) { return zel_read_report(h, 3, nullptr); },
            ZEL_ERR_NO_BUFFER),
        // counter range and values
        Faulted(
            "RangeInfoFailed", On(Op::GetFeature, ZEL_REPORT_INFO, FaultKind::Fail),
            [](zel_handle *h) {
                // The range depends on the info report, which is why a fault on that report makes
                // this call fail; the two outputs are not looked at afterwards.
                int first, last;
                return zel_counter_range(h, &first, &last);
            },
            kTransport),
        Refused(
            "RangeWithoutOutput",
            [](zel_handle *h) {
                // One valid output is passed along with the null one, so a single missing pointer
                // must be enough for the refusal.
                int last;
                return zel_counter_range(h, nullptr, &last);
            },
            ZEL_ERR_NO_BUFFER),
        Faulted(
            "ValuesShort", On(Op::GetFeature, ZEL_REPORT_VALUES, FaultKind::WrongCount, 16),
            [](zel_handle *h) { return zel_read_values(h, values, 8); }, ZEL_ERR_READ_COUNT),
        Faulted(
            "ValuesFailed", On(Op::GetFeature, ZEL_REPORT_VALUES, FaultKind::Fail),
            [](zel_handle *h) { return zel_read_values(h, values, 8); }, kTransport),
        Refused(
            "ValuesWithoutArray", [](zel_handle *h) { return zel_read_values(h, nullptr, 8); },
            ZEL_ERR_NO_BUFFER),
        // bulk report and the raw transfers
        Faulted(
            "BulkFailed", On(Op::GetFeature, ZEL_REPORT_BULK, FaultKind::Fail),
            [](zel_handle *h) { return zel_read_bulk(h, buf); }, kTransport),
        Refused(
            "BulkWithoutBuffer", [](zel_handle *h) { return zel_read_bulk(h, nullptr); },
            ZEL_ERR_NO_BUFFER),
        Faulted(
            "GetFeatureFailed", On(Op::GetFeature, ZEL_REPORT_STATE, FaultKind::Fail),
            [](zel_handle *h) { return zel_get_feature(h, ZEL_REPORT_STATE, buf, 64); },
            kTransport),
        Refused(
            "GetFeatureWithoutBuffer",
            [](zel_handle *h) { return zel_get_feature(h, ZEL_REPORT_STATE, nullptr, 64); },
            ZEL_ERR_NO_BUFFER),
        Refused(
            "ReadInputWithoutBuffer", [](zel_handle *h) { return zel_read_input(h, nullptr); },
            ZEL_ERR_NO_BUFFER),
        // commands
        Faulted(
            "CommandShort", On(Op::SendFeature, ZEL_REPORT_COMMAND, FaultKind::WrongCount, 7),
            [](zel_handle *h) { return zel_set_outputs(h, 1); }, ZEL_ERR_SEND_COUNT),
        Faulted(
            "CommandFailed", On(Op::SendFeature, ZEL_REPORT_COMMAND, FaultKind::Fail),
            [](zel_handle *h) { return zel_save_eeprom(h); }, ZEL_ERR_SEND_COUNT),
        Refused(
            "RegisterEight", [](zel_handle *h) { return zel_set_reaction_register(h, 8, 1); },
            ZEL_ERR_REGISTER),
        Refused(
            "RegisterNegative", [](zel_handle *h) { return zel_set_reaction_register(h, -1, 1); },
            ZEL_ERR_REGISTER),
        // sub-commands
        Faulted(
            "Sub29Short", On(Op::SendFeature, ZEL_REPORT_SUBCOMMAND, FaultKind::WrongCount, 15),
            [](zel_handle *h) { return zel_subcommand_29(h, 1, 2, 3); }, ZEL_ERR_SEND_COUNT),
        Faulted(
            "Sub33Failed", On(Op::SendFeature, ZEL_REPORT_SUBCOMMAND, FaultKind::Fail),
            [](zel_handle *h) { return zel_subcommand_33(h, 1, data8); }, ZEL_ERR_SEND_COUNT),
        Refused(
            "Sub33WithoutData", [](zel_handle *h) { return zel_subcommand_33(h, 1, nullptr); },
            ZEL_ERR_NO_BUFFER)),
    [](const ::testing::TestParamInfo<FailingCall> &info) { return std::string(info.param.name); });

TEST_F(SimulatorTest, UnpluggedControllerLeavesTheTransportsTextOnEveryRead)
{
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev);
    ASSERT_NE(h, nullptr);
    zelsim::Unplug(dev);
    // The input read belongs here too: on a plugged device it finds nothing queued and is no
    // failure, but once the device has gone it must return -1 like the others.
    const std::function<int(zel_handle *)> reads[] = {
        [](zel_handle *x) { return zel_read_state(x, buf); },
        [](zel_handle *x) { return zel_read_values(x, values, 8); },
        [](zel_handle *x) { return zel_read_bulk(x, buf); },
        [](zel_handle *x) { return zel_read_input(x, buf); },
    };
    for (const auto &read : reads) {
        // Without clearing, the text left by the read before would satisfy the check even if this
        // read set none.
        zel_clear_error(h);
        EXPECT_EQ(read(h), -1);
        EXPECT_STREQ(zel_error_text(h), "device disconnected");
    }
}

namespace {

// A transport that fails without a word: hidapi's text is still the
// "Success" of the last call that went through.
int silent_get_feature(zel_handle *, int, unsigned char *, int)
{
    return -1;
}

} // namespace

TEST_F(SimulatorTest, TransferFailingWithoutTransportTextGetsOurs)
{
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev);
    ASSERT_NE(h, nullptr);
    // The table is copied and one entry replaced, so the other operations still work and the
    // original table, which other handles may use, is not changed.
    zel_link_ops silent = *h->ops;
    silent.get_feature = silent_get_feature;
    const zel_link_ops *real = h->ops;
    // The copy lives on this function's stack, so the handle may point to it only until the
    // function returns.
    h->ops = &silent;
    // These checks are EXPECTs on purpose: a failing ASSERT would return at once and skip the line
    // that puts the real table back.
    EXPECT_EQ(zel_read_state(h, buf), -1);
    // With a -1 and no text from the transport, the handle must get the library's own message,
    // neither null nor the stale "Success".
    EXPECT_STREQ(zel_error_text(h), ZEL_ERR_NO_ANSWER);
    // Closing the handle later goes through its table again, so the real one has to be back before
    // the local copy disappears.
    h->ops = real;
}
