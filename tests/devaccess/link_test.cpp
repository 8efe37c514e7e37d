// The handle record: error texts, the open-handle list, the count check on
// report reads and what the transport does to the caller's buffer.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "simulator_fixture.h"

using zelsim::FaultKind;
using zelsim::Op;

namespace {

// The copy comes from malloc, so the handle can free it after ZEL_TEXT_ADOPT; a string literal
// could not be passed that way. Until a test hands the pointer over, the test owns it.
char *HeapText(const char *text)
{
    return strdup(text);
}

// Follows next_open from the global head, so the vector has the list's own order, head first. It
// copies pointers only and owns none of the handles.
std::vector<zel_handle *> OpenList()
{
    std::vector<zel_handle *> out;
    for (zel_handle *h = zel_open_handles; h; h = h->next_open)
        out.push_back(h);
    return out;
}

// Handles without a transport are enough for the record itself.
class HandleTest : public ::testing::Test {
protected:
    void SetUp() override { h = zel_handle_create(nullptr); }
    void TearDown() override
    {
        // Closing here means each test of this fixture also checks that its handle left the list.
        // A test must not close h itself, or this would be a second close of the same pointer.
        zel_close(h);
        EXPECT_EQ(zel_open_handles, nullptr);
    }
    zel_handle *h = nullptr;
};

} // namespace

TEST_F(HandleTest, NewHandleIsBlankAndHeadOfTheOpenList)
{
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zel_version(h), 0);
    EXPECT_EQ(zel_error_text(h), nullptr);
    EXPECT_EQ(zel_open_handles, h);
    EXPECT_EQ(h->next_open, nullptr);
    EXPECT_EQ(zel_nop(h), 0);
}

TEST_F(HandleTest, BorrowedTextIsStoredAsIsAndNotOwned)
{
    static const char kText[] = "static text";
    zel_set_error(h, kText, ZEL_TEXT_BORROW);
    // Both sides are plain char pointers, so this compares addresses, not characters, and a hidden
    // copy would fail. The array is static because the handle still refers to it when TearDown
    // closes it.
    EXPECT_EQ(zel_error_text(h), kText);
    EXPECT_EQ(h->error_owned, 0);
}

TEST_F(HandleTest, CopiedTextIsAPrivateHeapCopy)
{
    char local[] = "transient";
    zel_set_error(h, local, ZEL_TEXT_COPY);
    ASSERT_NE(zel_error_text(h), nullptr);
    EXPECT_NE(zel_error_text(h), local);
    // Changing the caller's array after the call shows that the handle shares no storage with it.
    local[0] = 'X';
    EXPECT_STREQ(zel_error_text(h), "transient");
    EXPECT_NE(h->error_owned, 0);
    // Closing frees the copy (the leak checker watches).
}

TEST_F(HandleTest, AdoptedTextIsKeptAndFreedByTheHandle)
{
    char *text = HeapText("adopted");
    zel_set_error(h, text, ZEL_TEXT_ADOPT);
    EXPECT_EQ(zel_error_text(h), text);
    EXPECT_NE(h->error_owned, 0);
}

TEST_F(HandleTest, ANewTextReleasesTheOwnedOneFirst)
{
    zel_set_error(h, HeapText("first"), ZEL_TEXT_ADOPT);
    zel_set_error(h, "second", ZEL_TEXT_COPY);
    EXPECT_STREQ(zel_error_text(h), "second");
    // Going from an owned to a borrowed text must also reset error_owned. Otherwise the next call
    // or the close would pass a pointer to free that never came from the heap.
    zel_set_error(h, ZEL_ERR_READ_COUNT, ZEL_TEXT_BORROW);
    EXPECT_EQ(zel_error_text(h), ZEL_ERR_READ_COUNT);
    EXPECT_EQ(h->error_owned, 0);
    // A borrowed text is simply replaced, never freed.
    zel_set_error(h, HeapText("third"), ZEL_TEXT_ADOPT);
    EXPECT_STREQ(zel_error_text(h), "third");
}

TEST_F(HandleTest, NullTextOnlyReleasesAnOwnedText)
{
    // An owned text and a borrowed one react differently to null: the owned one is released and
    // the pointer becomes null, while the borrowed one further down stays readable, whichever mode
    // is passed.
    zel_set_error(h, HeapText("owned"), ZEL_TEXT_ADOPT);
    zel_set_error(h, nullptr, ZEL_TEXT_BORROW);
    EXPECT_EQ(zel_error_text(h), nullptr);

    zel_set_error(h, ZEL_ERR_SEND_COUNT, ZEL_TEXT_BORROW);
    zel_set_error(h, nullptr, ZEL_TEXT_COPY);
    EXPECT_EQ(zel_error_text(h), ZEL_ERR_SEND_COUNT);
}

TEST_F(HandleTest, UnknownModeReleasesOwnedTextAndStoresNothing)
{
    zel_set_error(h, HeapText("owned"), ZEL_TEXT_ADOPT);
    // The owned text is already gone when the mode turns out to be unknown, so the pointer has to
    // end up null rather than dangling.
    zel_set_error(h, "ignored", 3);
    EXPECT_EQ(zel_error_text(h), nullptr);

    zel_set_error(h, ZEL_ERR_SEND_COUNT, ZEL_TEXT_BORROW);
    // A borrowed text gives the call nothing to release, so it survives an unknown mode unchanged.
    zel_set_error(h, "ignored", -1);
    EXPECT_EQ(zel_error_text(h), ZEL_ERR_SEND_COUNT);
}

// Passing back the text the handle already owns must neither free it under
// the handle nor copy from freed memory.
TEST_F(HandleTest, StoringTheOwnedTextAgainKeepsItValid)
{
    for (int mode : {ZEL_TEXT_COPY, ZEL_TEXT_ADOPT, ZEL_TEXT_BORROW}) {
        SCOPED_TRACE(mode);
        // Each round starts from a fresh owned copy, which also replaces the text the round before
        // left behind, so no mode depends on the result of another.
        zel_set_error(h, "same", ZEL_TEXT_COPY);
        zel_set_error(h, zel_error_text(h), mode);
        ASSERT_NE(zel_error_text(h), nullptr);
        EXPECT_STREQ(zel_error_text(h), "same");
        // This holds for ZEL_TEXT_BORROW too: storing the handle's own pointer as borrowed must
        // not end its duty to free the block, or the block would leak.
        EXPECT_NE(h->error_owned, 0);
    }
}

TEST_F(HandleTest, CopyingATailOfTheOwnedTextCopiesBeforeFreeing)
{
    zel_set_error(h, "prefix:tail", ZEL_TEXT_COPY);
    // "prefix:" has seven characters, so the argument points at the "t" inside the owned block. It
    // differs from the stored pointer, so comparing the two for equality would not catch the
    // overlap; only copying before freeing keeps the source readable.
    zel_set_error(h, zel_error_text(h) + 7, ZEL_TEXT_COPY);
    EXPECT_STREQ(zel_error_text(h), "tail");
}

TEST(NullHandle, EveryEntryPointRefusesQuietly)
{
    unsigned char buf[128] = {0};
    // The 9s are markers that let the checks after zel_counter_range show that a refused call
    // writes neither output.
    int first = 9, last = 9;
    int values[8] = {0};
    EXPECT_EQ(zel_get_feature(nullptr, 3, buf, 64), -1);
    EXPECT_EQ(zel_close(nullptr), 0);
    EXPECT_EQ(zel_nop(nullptr), 0);
    EXPECT_EQ(zel_read_input(nullptr, buf), -1);
    EXPECT_EQ(zel_version(nullptr), 0);
    EXPECT_EQ(zel_error_text(nullptr), nullptr);
    zel_set_error(nullptr, "static", ZEL_TEXT_BORROW);
    zel_set_error(nullptr, "copied", ZEL_TEXT_COPY);
    // Adopting hands over ownership even when there is no handle to keep the text, so the call
    // itself must free it. Without that, the block would leak, as the test has no pointer left.
    zel_set_error(nullptr, HeapText("adopted is freed"), ZEL_TEXT_ADOPT);
    EXPECT_EQ(zel_read_report(nullptr, 3, buf), -1);
    EXPECT_EQ(zel_read_info(nullptr, buf), -1);
    EXPECT_EQ(zel_read_state(nullptr, buf), -1);
    EXPECT_EQ(zel_read_extra_state(nullptr, buf), -1);
    EXPECT_EQ(zel_counter_range(nullptr, &first, &last), -1);
    EXPECT_EQ(first, 9);
    EXPECT_EQ(last, 9);
    EXPECT_EQ(zel_read_values(nullptr, values, 8), -1);
    EXPECT_EQ(zel_send_command(nullptr, 25, 0, 0), -1);
    EXPECT_EQ(zel_set_outputs(nullptr, 1), -1);
    EXPECT_EQ(zel_subcommand_29(nullptr, 1, 2, 3), -1);
    EXPECT_EQ(zel_subcommand_33(nullptr, 1, buf), -1);
    EXPECT_EQ(zel_read_bulk(nullptr, buf), -1);
}

// ---- the open-handle list ----

class OpenListTest : public ::testing::TestWithParam<std::vector<int>> {};

TEST_P(OpenListTest, StaysNewestFirstWhateverTheClosingOrder)
{
    std::vector<zel_handle *> created;
    for (int i = 0; i < 3; ++i)
        created.push_back(zel_handle_create(nullptr));
    // The reverse iterators turn creation order into list order: handles created as 0, 1, 2 are
    // expected as 2, 1, 0.
    std::vector<zel_handle *> expected(created.rbegin(), created.rend());
    ASSERT_EQ(OpenList(), expected);

    for (int index : GetParam()) {
        EXPECT_EQ(zel_close(created[index]), 0);
        // The model list shrinks along with the real one. For the order 1, 0, 2 the list goes from
        // {2, 1, 0} to {2, 0}, then {2}, then empty. The closed handle's address is only compared
        // here, never dereferenced.
        expected.erase(std::find(expected.begin(), expected.end(), created[index]));
        EXPECT_EQ(OpenList(), expected) << "after closing handle " << index;
    }
    EXPECT_EQ(zel_open_handles, nullptr);
}

// These are all six orders of three indices, so unlinking is tried at the head, in the middle and
// at the tail of the list.
INSTANTIATE_TEST_SUITE_P(EveryOrder, OpenListTest,
                         ::testing::Values(std::vector<int>{0, 1, 2}, std::vector<int>{0, 2, 1},
                                           std::vector<int>{1, 0, 2}, std::vector<int>{1, 2, 0},
                                           std::vector<int>{2, 0, 1}, std::vector<int>{2, 1, 0}));

TEST(OpenList, NewHandleAfterAClosedOneGoesToTheFront)
{
    zel_handle *a = zel_handle_create(nullptr);
    zel_handle *b = zel_handle_create(nullptr);
    zel_close(a);
    zel_handle *c = zel_handle_create(nullptr);
    // Closing a removed the tail and left b alone, so c must link to b and not to the freed
    // handle.
    EXPECT_EQ(OpenList(), (std::vector<zel_handle *>{c, b}));
    zel_close(c);
    zel_close(b);
    EXPECT_EQ(zel_open_handles, nullptr);
}

TEST(OpenList, AHandleMissingFromTheListIsStillReleased)
{
    zel_handle *a = zel_handle_create(nullptr);
    // Created last, stray is the head of the list. That is why moving the head to stray->next_open
    // drops exactly this handle and leaves a linked.
    zel_handle *stray = zel_handle_create(nullptr);
    // The owned text gives the close a second block to release besides the handle itself.
    zel_set_error(stray, "owned", ZEL_TEXT_COPY);
    zel_open_handles = stray->next_open; // take it out behind the library's back
    EXPECT_EQ(zel_close(stray), 0);      // the leak checker sees whether it was freed
    EXPECT_EQ(OpenList(), (std::vector<zel_handle *>{a}));
    zel_close(a);
}

TEST_F(SimulatorTest, ClosingAHandleClosesTheDeviceAndLeavesTheList)
{
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zel_open_handles, h);
    EXPECT_EQ(zelsim::OpenCount(dev), 1);
    CloseEarly(h);
    EXPECT_EQ(zelsim::OpenCount(dev), 0);
    EXPECT_EQ(zel_open_handles, nullptr);
}

// ---- reading a 64-byte report ----

TEST_F(SimulatorTest, GetFeatureWritesTheReportIdIntoByteZeroFirst)
{
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev);
    ASSERT_NE(h, nullptr);
    zelsim::InjectFault(dev, FaultOn(Op::GetFeature, ZEL_REPORT_STATE, FaultKind::Fail));

    unsigned char buf[64];
    // The filler differs from the report id, so finding the id in byte zero proves that the call
    // wrote it.
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(zel_get_feature(h, ZEL_REPORT_STATE, buf, 64), -1);
    EXPECT_EQ(buf[0], ZEL_REPORT_STATE); // set even though the transfer failed

    const auto reads = TransfersOf(dev, Op::GetFeature, ZEL_REPORT_STATE);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].length, 64);

    // Refilling removes the id left by the failed call, which would otherwise satisfy the last
    // check by itself. The injected fault is used up by now, so this transfer runs in full.
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(zel_get_feature(h, ZEL_REPORT_STATE, buf, 64), 64);
    EXPECT_EQ(buf[0], ZEL_REPORT_STATE);
}

struct CountCase {
    const char *name;
    FaultKind kind;
    // Matters for FaultKind::WrongCount, as the number of bytes the transfer claims; the Fail case
    // just passes 0.
    int count;
    const char *text; // what the failure leaves in the handle
};

class ReadCountTest : public SimulatorTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(ReadCountTest, EveryFailureRecordsItsText)
{
    const CountCase &c = GetParam();
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev);
    ASSERT_NE(h, nullptr);
    static const char kEarlier[] = "earlier";
    // A text is already in place, so the test shows that a failure replaces it instead of keeping
    // the first one.
    zel_set_error(h, kEarlier, ZEL_TEXT_BORROW);

    zelsim::InjectFault(dev, FaultOn(Op::GetFeature, ZEL_REPORT_STATE, c.kind, c.count));
    unsigned char buf[64];
    EXPECT_EQ(zel_read_state(h, buf), -1);
    EXPECT_STREQ(zel_error_text(h), c.text);
    // Keeping the pointer lets the last check compare addresses, so a success that stored an equal
    // text again would also be noticed.
    const char *after_failure = zel_error_text(h);

    // The fault hit once; the next read succeeds and clears nothing.
    EXPECT_EQ(zel_read_state(h, buf), 0);
    EXPECT_EQ(buf[0], ZEL_REPORT_STATE);
    EXPECT_EQ(zel_error_text(h), after_failure);
}

// 63 and 65 enclose the one accepted count of 64, so a longer answer is refused just like a
// shorter one, and zero is an error too. A failed transfer keeps the transport's text instead of
// the count text.
INSTANTIATE_TEST_SUITE_P(
    Counts, ReadCountTest,
    ::testing::Values(CountCase{"short63", FaultKind::WrongCount, 63, ZEL_ERR_READ_COUNT},
                      CountCase{"long65", FaultKind::WrongCount, 65, ZEL_ERR_READ_COUNT},
                      CountCase{"one", FaultKind::WrongCount, 1, ZEL_ERR_READ_COUNT},
                      CountCase{"zero", FaultKind::WrongCount, 0, ZEL_ERR_READ_COUNT},
                      // the transport's own text
                      CountCase{"failed", FaultKind::Fail, 0, "simulated transfer failure"}),
    [](const ::testing::TestParamInfo<CountCase> &info) { return std::string(info.param.name); });

TEST_F(SimulatorTest, EveryFixedSizeReportIsReadWithSixtyFourBytes)
{
    zelsim::ControllerSpec spec;
    spec.extraLayout = 3; // not a layout the model knows, still a good read here
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev, spec);
    ASSERT_NE(h, nullptr);
    unsigned char buf[64];
    EXPECT_EQ(zel_read_info(h, buf), 0);
    EXPECT_EQ(buf[0], ZEL_REPORT_INFO);
    EXPECT_EQ(zel_read_state(h, buf), 0);
    EXPECT_EQ(buf[0], ZEL_REPORT_STATE);
    EXPECT_EQ(zel_read_extra_state(h, buf), 0);
    EXPECT_EQ(buf[0], ZEL_REPORT_EXTRA);
    EXPECT_EQ(buf[ZEL_EXTRA_LAYOUT], 3);

    for (int id : {ZEL_REPORT_INFO, ZEL_REPORT_STATE, ZEL_REPORT_EXTRA}) {
        const auto reads = TransfersOf(dev, Op::GetFeature, id);
        // One entry for each id means one transfer per read. It also holds for the info report, so
        // the info read made during discovery is not in the transcript by now.
        ASSERT_EQ(reads.size(), 1u) << id;
        EXPECT_EQ(reads[0].length, 64) << id;
    }
    EXPECT_EQ(zel_error_text(h), nullptr);
}

TEST_F(SimulatorTest, ReadInputAsksForEightBytes)
{
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev);
    ASSERT_NE(h, nullptr);
    unsigned char buf[8];
    // The result is ignored on purpose; only the request counts. The transcript is taken
    // unfiltered, so any extra transfer would fail the size check.
    zel_read_input(h, buf);
    const auto reads = zelsim::Transcript(dev);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].op, Op::Read);
    EXPECT_EQ(reads[0].length, 8);
}

TEST_F(SimulatorTest, TransportOnAnUnpluggedDeviceFailsWithItsText)
{
    zelsim::DeviceRef dev;
    zel_handle *h = Open(dev);
    ASSERT_NE(h, nullptr);
    zelsim::Unplug(dev);
    unsigned char buf[64];
    EXPECT_EQ(zel_read_state(h, buf), -1);
    EXPECT_STREQ(zel_error_text(h), "device disconnected");
    // The same unplugged device leaves a different text here: a failed read keeps what the
    // transport reported, while a failed send ends with the library's own count text.
    EXPECT_EQ(zel_set_outputs(h, 1), -1);
    EXPECT_STREQ(zel_error_text(h), "error sending info to device (wrong count)");
}
