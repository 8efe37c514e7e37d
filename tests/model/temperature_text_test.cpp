// A temperature as the MQTT payloads and as people read it.
#include <gtest/gtest.h>
#include <locale.h>

#include "temperature_text.h"

namespace {

TEST(TemperatureTextTest, ExactShortAndTheSameInEveryLocale)
{
    struct Case {
        int raw;
        const char *number;
        const char *text;
    };
    const Case cases[] = {
        {344, "21.5", "21.5 \u00b0C"}, {345, "21.5625", "21.5625 \u00b0C"},
        {0, "0", "0 \u00b0C"},         {-1, "-0.0625", "-0.0625 \u00b0C"},
        {-8, "-0.5", "-0.5 \u00b0C"},  {-52, "-3.25", "-3.25 \u00b0C"},
        {16, "1", "1 \u00b0C"},        {2047, "127.9375", "127.9375 \u00b0C"},
        {-880, "-55", "-55 \u00b0C"},  {-32767, "-2047.9375", "-2047.9375 \u00b0C"},
    };
    // A locale with a decimal comma, where one is installed, changes nothing.
    const bool comma = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    for (const Case &c : cases) {
        EXPECT_EQ(CelsiusNumber(c.raw), c.number) << c.raw << (comma ? " (de_DE)" : "");
        EXPECT_EQ(CelsiusText(c.raw), c.text) << c.raw;
    }
    setlocale(LC_NUMERIC, "C");
}

} // namespace
