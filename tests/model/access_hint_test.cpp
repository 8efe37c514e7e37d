// What a user is told to do about a controller node that is not theirs to
// open, for each situation: no rule installed, the rule installed but the
// program outside the seat (ssh, cron), the rule installed at the seat.
#include <gtest/gtest.h>

#include <string>

#include "unopenable_controllers.h"

namespace {

TEST(AccessHint, SaysWhatFitsTheSituation)
{
    struct Case {
        AccessSituation situation;
        const char *says;
        const char *never;
    };
    const Case cases[] = {
        {{false, true, false}, "install the zel-monitor package", "rule is installed"},
        {{false, false, true}, "install the zel-monitor package", "rule is installed"},
        {{true, false, true}, "adduser $USER zel-mqtt", "install the zel-monitor package"},
        {{true, false, false},
         "Access from ssh, cron or a service",
         "install the zel-monitor package"},
        {{true, true, true}, "re-plug it or log in again", "install the zel-monitor package"},
        {{true, true, false}, "re-plug it or log in again", "install the zel-monitor package"},
    };
    for (const Case &c : cases) {
        const std::string hint = AccessHint(c.situation);
        SCOPED_TRACE(hint);
        EXPECT_NE(hint.find(c.says), std::string::npos);
        EXPECT_EQ(hint.find(c.never), std::string::npos);
    }
    // Outside the seat the hint says why the rule did not help.
    EXPECT_NE(AccessHint({true, false, true}).find("ssh, cron"), std::string::npos);
}

} // namespace
