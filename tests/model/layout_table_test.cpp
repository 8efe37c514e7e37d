// The shared table of module layouts (tests/support/layout_cases.h) read by
// the device model on the simulator: the typed state every program reads,
// the line calls the window's panel gets, the series the history keeps, and
// which lines a command reaches the controller for.
#include <stdio.h>

#include <memory>

#include <gtest/gtest.h>

#include "controller_state.h"
#include "device_settings.h"
#include "history_clock.h"
#include "history_names.h"
#include "history_recording.h"
#include "history_series.h"
#include "layout_cases.h"
#include "model_test_support.h"
#include "zel_devlist.h"

namespace {

using namespace layouts;

// A line of the typed state in the table's letters.
char KindChar(LineKind kind)
{
    return kind == LineKind::OUTPUT ? 'o' : kind == LineKind::INPUT ? 'i' : '-';
}
char StateChar(LineState state)
{
    return state == LineState::ON ? '1' : state == LineState::OFF ? '0' : '?';
}

// The lines whose state the row's word tells: those that get a history
// series and a view call.
uint16_t TellableLines(const Row &row, int word)
{
    uint16_t mask = 0;
    for (int line = 0; line < 12; ++line) {
        const char state = State(row, word, line);
        if (state == '0' || state == '1')
            mask |= static_cast<uint16_t>(1 << line);
    }
    return mask;
}

class LayoutTableTest : public ::testing::Test {
protected:
    void SetUp() override { zelsim::Reset(); }
    void TearDown() override { zelsim::Reset(); }

    // Plugs the row's controller, opens it as a rescan does and attaches a
    // view and the history.
    std::unique_ptr<ZelDevice> Open(const Row &row, int id, zelsim::DeviceRef *ref)
    {
        *ref = zelsim::PlugController(Spec(id, row.firmware, row.hwConfig));
        std::unique_ptr<ZelDevice> device(OpenDevice(id));
        if (!device)
            return device;
        device->SyncFoundModules();
        Attach(device.get(), views.GetCtrlset(id));
        device->SetRecorder(&recording);
        return device;
    }

    ZelDevList devices;
    RecordingCollection views{&devices};
    ManualClock clock{1700000000000};
    HistoryRecording recording{clock};
};

TEST_F(LayoutTableTest, EveryLayoutAndLineWordGivesTheTablesLines)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        const int id = FreshId();
        zelsim::DeviceRef ref;
        std::unique_ptr<ZelDevice> device = Open(row, id, &ref);
        ASSERT_TRUE(device);
        RecordingView *view = views.Find(id);

        for (int w = 0; w < kWordCount; ++w) {
            SCOPED_TRACE(WordText(w));
            zelsim::SetStrayLineBits(ref, kLineWords[w]);
            device->Poll();
            clock.Advance(200);

            // The typed state.
            const ControllerState &state = device->State();
            ASSERT_TRUE(state.connected && state.polled);
            for (int slot = 0; slot < 2; ++slot)
                EXPECT_STREQ(ModuleText(state.layout.modules[slot]), row.slots[slot])
                    << "slot " << slot;
            for (int line = 0; line < 12; ++line) {
                EXPECT_EQ(KindChar(state.Kind(line)), Kind(row, line)) << "line " << line;
                if (Kind(row, line) != '-') {
                    EXPECT_EQ(StateChar(state.lines[line]), State(row, w, line)) << "line " << line;
                }
                EXPECT_EQ(state.layout.Confirmable(line),
                          ((TellableLines(row, w) >> line) & 1) != 0)
                    << "line " << line;
            }

            // The panel's calls: only lines the table has, each with the
            // state the table gives; the first poll shows every such line.
            uint16_t shown = 0;
            for (const std::string &call : view->TakeLines()) {
                char what[4];
                int index = -1, value = -1;
                ASSERT_EQ(sscanf(call.c_str(), "%3s %d %d", what, &index, &value), 3) << call;
                const std::string kind = what;
                const int line = kind == "out" ? index : 4 + index;
                if (kind == "cnt") {
                    EXPECT_EQ(Kind(row, line), 'i') << call;
                    continue;
                }
                EXPECT_EQ(Kind(row, line), kind == "out" ? 'o' : 'i') << call;
                EXPECT_EQ(State(row, w, line), value ? '1' : '0') << call;
                shown |= static_cast<uint16_t>(1 << line);
            }
            if (w == 0) {
                EXPECT_EQ(shown, TellableLines(row, w));
            }

            // The history: a series for each line whose state is told, with
            // the state of this poll.
            const DeviceHistory *history = recording.Store().Find(id);
            ASSERT_NE(history, nullptr);
            EXPECT_EQ(SettingsHistoryNames(id, history).lineMask, TellableLines(row, w));
            HistorySeries series;
            ExtractHistory(*history, clock.NowMs() - 1000, clock.NowMs(), series);
            for (int line = 0; line < 12; ++line) {
                if (!((TellableLines(row, w) >> line) & 1))
                    continue;
                ASSERT_FALSE(series.lines[line].v.empty()) << "line " << line;
                EXPECT_EQ(series.lines[line].v.back(), State(row, w, line) == '1' ? 1.0 : 0.0)
                    << "line " << line;
            }
        }
        device->SetRecorder(nullptr);
    }
}

// A command reaches the controller for exactly the outputs of the table, also
// where the firmware cannot confirm it; every other line is refused with
// nothing sent.
TEST_F(LayoutTableTest, CommandsReachTheControllerOnlyForItsOutputs)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        const int id = FreshId();
        zelsim::DeviceRef ref;
        std::unique_ptr<ZelDevice> device = Open(row, id, &ref);
        ASSERT_TRUE(device);
        device->Poll();
        for (int line = 0; line < 12; ++line) {
            SCOPED_TRACE("line " + std::to_string(line));
            for (bool on : {true, false}) {
                zelsim::ClearTranscript(ref);
                const bool sent = device->SetOutput(line, on);
                if (Kind(row, line) == 'o') {
                    EXPECT_TRUE(sent) << device->LastFailure();
                    EXPECT_EQ(zelsim::SentCommands(ref),
                              std::vector<std::vector<unsigned char>>{OutputCommand(line, on)});
                    EXPECT_EQ(zelsim::OutputOn(ref, line), on);
                } else {
                    EXPECT_FALSE(sent);
                    EXPECT_EQ(device->LastFailure(),
                              Kind(row, line) == 'i'
                                  ? "line " + std::to_string(line) + " is an input"
                                  : "there is no output line " + std::to_string(line));
                    EXPECT_TRUE(zelsim::Transcript(ref).empty());
                }
            }
        }
        device->SetRecorder(nullptr);
    }
}

// The settings note the modules a controller reports, as the window's panel
// and the history read them: an unknown module number as an empty slot. The
// same modules seen again are no change (a change rebuilds the panel).
TEST_F(LayoutTableTest, TheSettingsNoteTheModulesOnceAsTheTableReadsThem)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        const int id = FreshId();
        ZelDevice::NoteSeenModules(id, row.hwConfig);
        device_settings *settings = device_settings_get(id);
        for (int line = 4; line < 12; ++line) {
            const int kind = device_settings_line_kind(settings, line);
            EXPECT_EQ(kind == MODULE_OUTPUT  ? 'o'
                      : kind == MODULE_INPUT ? 'i'
                                             : '-',
                      Kind(row, line))
                << "line " << line;
        }
        EXPECT_FALSE(ZelDevice::NoteSeenModules(id, row.hwConfig)) << "the same modules again";
    }
}

} // namespace
