// The configuration words: splitting a word and building it back keeps every
// bit the dialogs keep, and the shared high byte of the event actions.
#include <gtest/gtest.h>

#include "config_words.h"
#include "device_settings.h"

TEST(ConfigWords, UserConfigKeepsFlagsAndDelayOnly)
{
    struct Case {
        uint32_t word;
        uint32_t flags;
        uint32_t delay;
        uint32_t rebuilt;
    };
    const Case cases[] = {
        {0x00800005, 0x00800000, 5, 0x00800005},
        {0x00FC01FF, 0x00FC0100, 0xFF, 0x00FC01FF},
        // Bits outside the table and the delay are dropped, as the dialog drops them.
        {0xFF03FE00, 0x00000000, 0, 0x00000000},
        {0x00000000, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const UserConfigFields fields = SplitUserConfig(c.word);
        EXPECT_EQ(fields.flags, c.flags) << std::hex << c.word;
        EXPECT_EQ(fields.delay, c.delay) << std::hex << c.word;
        EXPECT_EQ(BuildUserConfig(fields), c.rebuilt) << std::hex << c.word;
    }
    // A delay beyond its byte never spills into the flags.
    EXPECT_EQ(BuildUserConfig(UserConfigFields{0, 0x1FF}), 0xFFu);
}

TEST(ConfigWords, HardwareConfigSlotsAndTactLength)
{
    const HardwareConfigFields fields = SplitHardwareConfig(0x460000F4);
    EXPECT_EQ(fields.slotKinds[0], uint32_t(MODULE_INPUT));
    EXPECT_EQ(fields.slotKinds[1], uint32_t(MODULE_OUTPUT));
    EXPECT_EQ(fields.tactLength, 0x4600u);
    EXPECT_EQ(BuildHardwareConfig(fields), 0x460000F4u);
    EXPECT_EQ(BuildHardwareConfig(HardwareConfigFields{{MODULE_NONE, MODULE_INPUT}, 17920}),
              0x46000040u);
    EXPECT_TRUE(IsSlotModuleKind(MODULE_NONE));
    EXPECT_TRUE(IsSlotModuleKind(MODULE_OUTPUT));
    EXPECT_FALSE(IsSlotModuleKind(7));
}

TEST(ConfigWords, ReactionActionsShareTheirHighByte)
{
    const ReactionFields fields = SplitReaction(0x7C12AB34);
    EXPECT_EQ(fields.flags, 0x7C000000u);
    EXPECT_EQ(fields.actions[EVENT_ON], 0x1234u);
    EXPECT_EQ(fields.actions[EVENT_OFF], 0x12ABu);
    EXPECT_EQ(BuildReaction(fields), 0x7C12AB34u);

    // Editing one action moves the other's high byte along.
    ReactionFields edited = fields;
    edited.actions[EVENT_ON] = 0x5601;
    edited.actions[EVENT_OFF] = FollowSharedHighByte(edited.actions[EVENT_OFF], 0x5601);
    EXPECT_EQ(edited.actions[EVENT_OFF], 0x56ABu);
    EXPECT_EQ(BuildReaction(edited), 0x7C56AB01u);

    // Bits 24, 25 and 31 are no flag: not kept.
    EXPECT_EQ(SplitReaction(0x83000000).flags, 0u);
}

TEST(ConfigWords, FlagTablesHaveDistinctBitsAndKeys)
{
    for (const ConfigFlag *table : {UserConfigFlags, ReactionFlags}) {
        uint32_t seen = 0;
        for (int i = 0; i < CountFlags(table); ++i) {
            EXPECT_EQ(table[i].mask & (table[i].mask - 1), 0u) << "one bit per row";
            EXPECT_EQ(seen & table[i].mask, 0u);
            seen |= table[i].mask;
            for (int j = 0; j < i; ++j)
                EXPECT_STRNE(table[i].key, table[j].key);
        }
        EXPECT_EQ(AllFlags(table), seen);
    }
}
