// The bytes of every command and sub-command, the count checks on sending,
// the counter range, the values report and the bulk report length.
#include <functional>
#include <string>

#include "simulator_fixture.h"

using zelsim::FaultKind;
using zelsim::Op;

// ---- commands ----

struct CommandCase {
    const char *name;
    // Wraps the call with its arguments already bound, so commands with different parameter lists
    // fit in one table.
    std::function<int(zel_handle *)> send;
    // The layout is report id 0x04, command number, a one-byte argument, a zero, then a 32-bit
    // value with its low byte first. The RawCommand case shows every field: 0x33, 0xAB and
    // 0x01020304 become 04 33 AB 00 04 03 02 01.
    Bytes expected;
};

class CommandBytesTest : public SimulatorTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandBytesTest, SendsExactlyTheseEightBytes)
{
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetParam().send(h), 0);
    const auto sent = zelsim::SentCommands(dev);
    // Exactly one command may go out, so a retry or an extra command would fail here even if its
    // bytes were right.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], GetParam().expected);
    EXPECT_EQ(zel_error_text(h), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandBytesTest,
    ::testing::Values(
        CommandCase{"HwConfig",
                    [](zel_handle *h) { return zel_set_hw_config(h, 0x00200044); },
                    {0x04, 0x15, 0, 0, 0x44, 0x00, 0x20, 0x00}},
        CommandCase{"UserConfig",
                    [](zel_handle *h) { return zel_set_user_config(h, 0x80000105); },
                    {0x04, 0x16, 0, 0, 0x05, 0x01, 0x00, 0x80}},
        CommandCase{"Id",
                    [](zel_handle *h) { return zel_set_id(h, 0x12345678); },
                    {0x04, 0x17, 0, 0, 0x78, 0x56, 0x34, 0x12}},
        CommandCase{"NegativeIdKeepsAllBits",
                    [](zel_handle *h) { return zel_set_id(h, -2); },
                    {0x04, 0x17, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
        CommandCase{"ReactionRegister5",
                    [](zel_handle *h) { return zel_set_reaction_register(h, 5, 0xA1B2); },
                    {0x04, 0x18, 0x05, 0, 0xB2, 0xA1, 0x00, 0x00}},
        CommandCase{"ReactionRegister7",
                    [](zel_handle *h) { return zel_set_reaction_register(h, 7, 0xC0DEFACE); },
                    {0x04, 0x18, 0x07, 0, 0xCE, 0xFA, 0xDE, 0xC0}},
        CommandCase{"SaveEeprom",
                    [](zel_handle *h) { return zel_save_eeprom(h); },
                    {0x04, 0x19, 0, 0, 0, 0, 0, 0}},
        CommandCase{"RestoreEeprom",
                    [](zel_handle *h) { return zel_restore_eeprom(h); },
                    {0x04, 0x1A, 0, 0, 0, 0, 0, 0}},
        CommandCase{"FactoryDefaults",
                    [](zel_handle *h) { return zel_factory_defaults(h); },
                    {0x04, 0x1B, 0, 0, 0, 0, 0, 0}},
        CommandCase{
            "Line11On",
            [](zel_handle *h) { return zel_set_outputs(h, zel_output_action_word(11, true)); },
            {0x04, 0x1C, 0, 0, 0x40, 0x02, 0x00, 0x00}},
        CommandCase{
            "Line0Off",
            [](zel_handle *h) { return zel_set_outputs(h, zel_output_action_word(0, false)); },
            {0x04, 0x1C, 0, 0, 0x02, 0x00, 0x00, 0x00}},
        CommandCase{"Command32",
                    [](zel_handle *h) { return zel_command_32(h); },
                    {0x04, 0x20, 0, 0, 0, 0, 0, 0}},
        CommandCase{"Command34",
                    [](zel_handle *h) { return zel_command_34(h); },
                    {0x04, 0x22, 0, 0, 0, 0, 0, 0}},
        CommandCase{"SimpleCommand",
                    [](zel_handle *h) { return zel_simple_command(h, 0x7E); },
                    {0x04, 0x7E, 0, 0, 0, 0, 0, 0}},
        CommandCase{"RawCommand",
                    [](zel_handle *h) { return zel_send_command(h, 0x33, 0xAB, 0x01020304); },
                    {0x04, 0x33, 0xAB, 0, 0x04, 0x03, 0x02, 0x01}}),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

TEST(OutputActionWord, OneActionPerLineInItsGroup)
{
    struct Case {
        int line;
        bool on;
        uint32_t word;
    };
    const Case cases[] = {
        {0, true, 0x0001},
        {0, false, 0x0002},
        {3, false, 0x0080},
        {3, true, 0x0040},
        {4, true, 0x0101},
        {5, true, 0x0104},
        {7, false, 0x0180},
        {8, true, 0x0201},
        {11, true, 0x0240},
        {11, false, 0x0280},
        // No such line: a word that changes nothing.
        {12, true, 0},
        {-1, false, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zel_output_action_word(c.line, c.on), c.word)
            << "line " << c.line << " on " << c.on;
}

TEST_F(SimulatorTest, ReactionRegisterOutsideZeroToSevenIsNotSent)
{
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zel_set_reaction_register(h, 8, 1), -1);
    EXPECT_EQ(zel_set_reaction_register(h, 256, 1), -1); // would wrap onto register 0
    EXPECT_EQ(zel_set_reaction_register(h, -1, 1), -1);
    // The return value alone would not show whether a command went out before the refusal, so the
    // transcript is checked, and register 0 as well, since 256 cut to one byte is 0.
    EXPECT_TRUE(zelsim::SentCommands(dev).empty());
    EXPECT_EQ(zelsim::Reaction(dev, 0), 0u);
}

struct SendFaultCase {
    const char *name;
    FaultKind kind;
    int count;
};

class CommandCountTest : public SimulatorTest,
                         public ::testing::WithParamInterface<SendFaultCase> {};

// Unlike reading, sending has one text for both kinds of failure: the case with FaultKind::Fail
// expects the same count text as the wrong counts.
TEST_P(CommandCountTest, AnythingButEightFailsWithTheSendText)
{
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev);
    ASSERT_NE(h, nullptr);
    zelsim::InjectFault(
        dev, FaultOn(Op::SendFeature, ZEL_REPORT_COMMAND, GetParam().kind, GetParam().count));
    EXPECT_EQ(zel_save_eeprom(h), -1);
    EXPECT_STREQ(zel_error_text(h), "error sending info to device (wrong count)");

    // A later success leaves the text in place.
    EXPECT_EQ(zel_save_eeprom(h), 0);
    EXPECT_STREQ(zel_error_text(h), "error sending info to device (wrong count)");
}

// Seven and nine enclose the accepted count of eight, so the comparison must be for equality and
// not for a minimum.
INSTANTIATE_TEST_SUITE_P(Counts, CommandCountTest,
                         ::testing::Values(SendFaultCase{"seven", FaultKind::WrongCount, 7},
                                           SendFaultCase{"nine", FaultKind::WrongCount, 9},
                                           SendFaultCase{"zero", FaultKind::WrongCount, 0},
                                           SendFaultCase{"failed", FaultKind::Fail, 0}),
                         [](const ::testing::TestParamInfo<SendFaultCase> &info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores, so a new case must keep to that in its name field.
                             return std::string(info.param.name);
                         });

// ---- sub-commands ----

TEST_F(SimulatorTest, SubCommandsSendSixteenBytes)
{
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev);
    ASSERT_NE(h, nullptr);
    const unsigned char data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // The results are dropped because only the bytes matter here; the tests below cover the return
    // values.
    zel_subcommand_29(h, 0xBEEF, 0x0A0B0C0D, 0x5A);
    zel_subcommand_33(h, 0x7C, data);

    const auto sent = TransfersOf(dev, Op::SendFeature, ZEL_REPORT_SUBCOMMAND);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].length, 16);
    // 0x1D is 29. The first argument 0xBEEF fills bytes 2 and 3 and the second fills bytes 8 to
    // 11, both low byte first, while the third sits between them in byte 4. The remaining bytes
    // must be zero, not leftovers from the stack.
    EXPECT_EQ(sent[0].data,
              (Bytes{0x05, 0x1D, 0xEF, 0xBE, 0x5A, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0, 0}));
    EXPECT_EQ(sent[1].length, 16);
    // 0x21 is 33. The one-byte argument is in byte 2, the eight data bytes follow directly in 3 to
    // 10, and the last five are zero.
    EXPECT_EQ(sent[1].data, (Bytes{0x05, 0x21, 0x7C, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                   0, 0, 0, 0, 0}));
}

TEST_F(SimulatorTest, SubCommandResultFollowsTheCount)
{
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev);
    ASSERT_NE(h, nullptr);
    const unsigned char data[8] = {0};

    // Whatever the simulator answers to a sub-command of its own accord, a wrong
    // count or a failed transfer is -1 (texts: error_text_test.cpp).
    zelsim::InjectFault(dev,
                        FaultOn(Op::SendFeature, ZEL_REPORT_SUBCOMMAND, FaultKind::WrongCount, 15));
    EXPECT_EQ(zel_subcommand_29(h, 1, 2, 3), -1);
    zelsim::InjectFault(dev, FaultOn(Op::SendFeature, ZEL_REPORT_SUBCOMMAND, FaultKind::Fail));
    EXPECT_EQ(zel_subcommand_33(h, 1, data), -1);

    // Both faulted transfers are still recorded. The transcript is taken before the call with null
    // data, so the count of two covers only the calls above.
    const auto sent = TransfersOf(dev, Op::SendFeature, ZEL_REPORT_SUBCOMMAND);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(zel_subcommand_33(h, 1, nullptr), -1);
}

TEST_F(SimulatorTest, SubCommandAcceptedWhenAllSixteenBytesGoOut)
{
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev);
    ASSERT_NE(h, nullptr);
    const unsigned char data[8] = {0};
    const int r29 = zel_subcommand_29(h, 1, 2, 3);
    const int r33 = zel_subcommand_33(h, 4, data);
    const auto sent = TransfersOf(dev, Op::SendFeature, ZEL_REPORT_SUBCOMMAND);
    ASSERT_EQ(sent.size(), 2u);
    // The expected value comes from the recorded transfer, so the test holds whether or not the
    // simulator accepts the sub-command: a result of 16 must become 0, and anything else -1.
    EXPECT_EQ(r29, sent[0].result == 16 ? 0 : -1);
    EXPECT_EQ(r33, sent[1].result == 16 ? 0 : -1);
}

// ---- counter range and values ----

struct RangeCase {
    uint32_t hw_low_byte;
    int first;
    int last;
};

class CounterRangeTest : public SimulatorTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(CounterRangeTest, InputModulesGiveTheRange)
{
    zelsim::ControllerSpec spec;
    // The fixed upper bits are there to show that only the low byte decides the range.
    spec.hwConfig = 0x00460000 | GetParam().hw_low_byte;
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev, spec);
    ASSERT_NE(h, nullptr);
    int first = -9, last = -9;
    EXPECT_EQ(zel_counter_range(h, &first, &last), 0);
    EXPECT_EQ(first, GetParam().first);
    EXPECT_EQ(last, GetParam().last);
}

// Each half of the byte stands for four counters and counts only when it equals 4: the low half
// gives 0 to 3, the high half 4 to 7. So 0x44 gives 0..7 and 0xF4 gives 0..3. With neither half
// set to 4 the result is 4..3, an empty range, because last - first + 1 is 0.
INSTANTIATE_TEST_SUITE_P(HwLowBytes, CounterRangeTest,
                         ::testing::Values(RangeCase{0x44, 0, 7}, RangeCase{0x04, 0, 3},
                                           RangeCase{0x40, 4, 7}, RangeCase{0xF4, 0, 3},
                                           RangeCase{0x4F, 4, 7}, RangeCase{0x00, 4, 3},
                                           RangeCase{0xFF, 4, 3}),
                         [](const ::testing::TestParamInfo<RangeCase> &info) {
                             char name[8];
                             // The table holds single bytes, so a name such as "hw4F" needs five
                             // characters with its terminator and fits the array.
                             snprintf(name, sizeof name, "hw%02X", info.param.hw_low_byte);
                             return std::string(name);
                         });

TEST_F(SimulatorTest, CounterRangeFailureLeavesTheOutputsAlone)
{
    zelsim::ControllerSpec spec;
    spec.hwConfig = 0x44;
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev, spec);
    ASSERT_NE(h, nullptr);
    zelsim::InjectFault(dev, FaultOn(Op::GetFeature, ZEL_REPORT_INFO, FaultKind::WrongCount, 63));
    int first = 11, last = 12;
    EXPECT_EQ(zel_counter_range(h, &first, &last), -1);
    EXPECT_EQ(first, 11);
    EXPECT_EQ(last, 12);
    EXPECT_STREQ(zel_error_text(h), "wrong count on reading from the device");
    // The fault was used up by the first call, so this -1 comes from the null output pointer.
    EXPECT_EQ(zel_counter_range(h, nullptr, &last), -1);
}

class ValuesTest : public SimulatorTest {
protected:
    // Counter k is set to 1000 + 111 * k, so every position has its own value and a shifted index
    // cannot go unnoticed. Clearing the transcript last removes the setup traffic, which lets the
    // tests count only their own transfers.
    zel_handle *OpenWithCounters(uint32_t hw_low_byte)
    {
        zelsim::ControllerSpec spec;
        spec.hwConfig = 0x00460000 | hw_low_byte;
        zel_handle *h = Open(dev, spec);
        for (int k = 0; k < 8; ++k)
            zelsim::SetCounter(dev, k, static_cast<uint16_t>(1000 + 111 * k));
        zelsim::ClearTranscript(dev);
        return h;
    }
    size_t ValuesReads() { return TransfersOf(dev, Op::GetFeature, ZEL_REPORT_VALUES).size(); }

    zelsim::DeviceRef dev = 0;
    // Counters are set as unsigned 16-bit values, so -7 can never be a reading and marks an
    // element that was not written.
    int values[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
};

TEST_F(ValuesTest, PackedFromTheFirstPositionOfTheRange)
{
    zel_handle *h = OpenWithCounters(0x40); // range 4..7
    ASSERT_NE(h, nullptr);
    // The result is the number of values stored. Counter 4, which is 1444, lands in values[0], so
    // callers need the range from zel_counter_range to tell which counter an element belongs to.
    EXPECT_EQ(zel_read_values(h, values, 8), 4);
    EXPECT_EQ(values[0], 1000 + 111 * 4);
    EXPECT_EQ(values[1], 1000 + 111 * 5);
    EXPECT_EQ(values[2], 1000 + 111 * 6);
    EXPECT_EQ(values[3], 1000 + 111 * 7);
    EXPECT_EQ(values[4], -7); // beyond the range nothing is written
    const auto reads = TransfersOf(dev, Op::GetFeature, ZEL_REPORT_VALUES);
    ASSERT_EQ(reads.size(), 1u);
    // The whole report is requested although only four counters are in range: 17 bytes fit one id
    // byte and eight counters of two bytes.
    EXPECT_EQ(reads[0].length, 17);
}

TEST_F(ValuesTest, TheArrayLengthLimitsWhatIsStored)
{
    zel_handle *h = OpenWithCounters(0x44); // range 0..7
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zel_read_values(h, values, 3), 3);
    EXPECT_EQ(values[0], 1000);
    EXPECT_EQ(values[2], 1222);
    EXPECT_EQ(values[3], -7);
    // The full read after the short one shows that the smaller limit applied to that call only.
    EXPECT_EQ(zel_read_values(h, values, 8), 8);
    EXPECT_EQ(values[7], 1000 + 111 * 7);
}

TEST_F(ValuesTest, EmptyRangeOrNoRoomReadsAndStoresNothing)
{
    zel_handle *h = OpenWithCounters(0xFF);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zel_read_values(h, values, 8), 0);
    EXPECT_EQ(values[0], -7);
    // An empty range does not skip the transfer: the values report is still fetched once, and only
    // the storing is left out.
    EXPECT_EQ(ValuesReads(), 1u);

    zelsim::ClearTranscript(dev);
    EXPECT_EQ(zel_read_values(h, values, 0), 0);
    // A null array is accepted when the length is 0, because nothing will be written through it.
    EXPECT_EQ(zel_read_values(h, nullptr, 0), 0);
    EXPECT_EQ(ValuesReads(), 2u);
}

TEST_F(ValuesTest, NullArrayWithRoomIsRefusedBeforeAnyTransfer)
{
    zel_handle *h = OpenWithCounters(0x44);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zel_read_values(h, nullptr, 8), -1);
    // The whole transcript is empty, so the refusal comes even before the info report is read.
    EXPECT_TRUE(zelsim::Transcript(dev).empty());
}

TEST_F(ValuesTest, FailedInfoReadStillReadsTheValuesButStoresNone)
{
    zel_handle *h = OpenWithCounters(0x44);
    ASSERT_NE(h, nullptr);
    zelsim::InjectFault(dev, FaultOn(Op::GetFeature, ZEL_REPORT_INFO, FaultKind::Fail));
    // A failed info read ends like an empty range, with result 0 and nothing stored, and not with
    // -1. The values report is read all the same.
    EXPECT_EQ(zel_read_values(h, values, 8), 0);
    EXPECT_EQ(values[0], -7);
    EXPECT_EQ(ValuesReads(), 1u);
}

TEST_F(ValuesTest, WrongValuesCountFails)
{
    zel_handle *h = OpenWithCounters(0x44);
    ASSERT_NE(h, nullptr);
    // 16 and 18 enclose the right count of 17, and 64 is the length of the fixed-size reports.
    // Each fault is consumed by one call, so every round must inject its own.
    for (int count : {16, 18, 64, 0}) {
        zelsim::InjectFault(
            dev, FaultOn(Op::GetFeature, ZEL_REPORT_VALUES, FaultKind::WrongCount, count));
        EXPECT_EQ(zel_read_values(h, values, 8), -1) << count;
    }
    zelsim::InjectFault(dev, FaultOn(Op::GetFeature, ZEL_REPORT_VALUES, FaultKind::Fail));
    EXPECT_EQ(zel_read_values(h, values, 8), -1);
    EXPECT_EQ(values[0], -7);
    // After five failures in a row a normal read returns all eight values, so a failure leaves
    // nothing behind that blocks later reads.
    EXPECT_EQ(zel_read_values(h, values, 8), 8);
}

// ---- info report and bulk length ----

struct BulkCase {
    // The type is signed on purpose: -5 must count as a low version and give 128 bytes. Compared
    // as unsigned it would be 4294967291 and select 64.
    int32_t version;
    int length;
};

class BulkLengthTest : public SimulatorTest, public ::testing::WithParamInterface<BulkCase> {};

TEST_P(BulkLengthTest, VersionAboveFourMillionReadsSixtyFourBytes)
{
    zelsim::ControllerSpec spec;
    spec.version = GetParam().version;
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev, spec); // discovery read the info report
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zel_version(h), GetParam().version);

    // Sized for the longer of the two reads, since the version decides how much is requested and
    // zel_read_bulk is given no length.
    unsigned char buf[128];
    zel_read_bulk(h, buf);
    const auto reads = TransfersOf(dev, Op::GetFeature, ZEL_REPORT_BULK);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].length, GetParam().length);
}

// The limit itself belongs to the long read: 4000000 still gives 128 bytes, and 4000001 is the
// first version to give 64.
INSTANTIATE_TEST_SUITE_P(Versions, BulkLengthTest,
                         ::testing::Values(BulkCase{4000001, 64}, BulkCase{4000000, 128},
                                           BulkCase{3999999, 128}, BulkCase{0x7FFFFFFF, 64},
                                           BulkCase{-5, 128}),
                         [](const ::testing::TestParamInfo<BulkCase> &info) {
                             // Named by index because a version such as -5 would put a minus sign
                             // into the test name, which GoogleTest does not accept.
                             return "v" + std::to_string(info.index);
                         });

TEST_F(SimulatorTest, BulkResultIsTheTransportsUnchecked)
{
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev);
    ASSERT_NE(h, nullptr);
    unsigned char buf[128];
    zelsim::InjectFault(dev, FaultOn(Op::GetFeature, ZEL_REPORT_BULK, FaultKind::WrongCount, 5));
    // The odd count of 5 comes back as it is and leaves no error text, whereas the fixed-size
    // reads turn such a count into -1. Callers of zel_read_bulk have to judge the count
    // themselves.
    EXPECT_EQ(zel_read_bulk(h, buf), 5);
    EXPECT_EQ(zel_error_text(h), nullptr);
}

TEST_F(SimulatorTest, InfoReadStoresTheVersionOnlyOnSuccess)
{
    zelsim::ControllerSpec spec;
    spec.version = 4000001;
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev, spec);
    ASSERT_NE(h, nullptr);
    // 17 differs from the simulated version, so the checks can tell a kept value from a newly
    // stored one.
    h->version = 17; // as if an older report had been read

    unsigned char buf[64];
    zelsim::InjectFault(dev, FaultOn(Op::GetFeature, ZEL_REPORT_INFO, FaultKind::WrongCount, 65));
    EXPECT_EQ(zel_read_info(h, buf), -1);
    EXPECT_EQ(zel_version(h), 17);

    EXPECT_EQ(zel_read_info(h, buf), 0);
    EXPECT_EQ(zel_version(h), 4000001);
    // The version is also in the caller's buffer, low byte first at ZEL_INFO_VERSION, and must
    // agree with the one kept in the handle.
    EXPECT_EQ(zel_get_u32(buf + ZEL_INFO_VERSION), 4000001u);
}

TEST(LittleEndian, FieldsRoundTrip)
{
    unsigned char buf[6] = {0};
    // Starting at offset 1 makes the address odd for a 32-bit field, so the helpers must not
    // depend on alignment.
    zel_put_u32(buf + 1, 0xA1B2C3D4);
    EXPECT_EQ(buf[1], 0xD4);
    EXPECT_EQ(buf[4], 0xA1);
    EXPECT_EQ(zel_get_u32(buf + 1), 0xA1B2C3D4u);
    // This overwrites buf[1], which held 0xD4 from the 32-bit field, so the 0xFE found there below
    // must come from this call.
    zel_put_u16(buf, 0xFEDC);
    EXPECT_EQ(buf[0], 0xDC);
    EXPECT_EQ(buf[1], 0xFE);
    EXPECT_EQ(zel_get_u16(buf), 0xFEDC);
}
