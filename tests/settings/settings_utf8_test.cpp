// Settings texts as every program shows them: UTF-8 kept, anything else read
// as Latin-1, never a replacement character.
#include <gtest/gtest.h>

#include "settings_utf8.h"

namespace {

// Each row runs through both functions: IsValidUtf8 must give the row's verdict, and
// SettingsTextToUtf8 must give its shown text.
TEST(SettingsTextTest, ValidUtf8IsKeptAndAnythingElseIsReadAsLatin1)
{
    struct Case {
        const char *what;
        std::string bytes;
        bool valid;
        // Equal to bytes when valid is true. Otherwise each byte from 0x80 up becomes two: 0xFC
        // gives 0xC0 | 0xFC >> 6 = 0xC3, then 0x80 | (0xFC & 0x3F) = 0xBC.
        std::string shown;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: in "K\xfc"
    // "che" the c would otherwise join the escape.
    const Case cases[] = {
        {"empty", "", true, ""},
        {"ASCII", "Boiler room", true, "Boiler room"},
        {"UTF-8 two-byte",
         "K\xc3\xbc"
         "che",
         true,
         "K\xc3\xbc"
         "che"},
        {"UTF-8 three-byte", "20 \xe2\x82\xac", true, "20 \xe2\x82\xac"},
        {"UTF-8 four-byte, the last code point", "\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf"},
        {"Latin-1 u umlaut",
         "K\xfc"
         "che",
         false,
         "K\xc3\xbc"
         "che"},
        {"Latin-1 at the end", "Caf\xe9", false, "Caf\xc3\xa9"},
        {"Latin-1 that starts like UTF-8", "\xc3(", false, "\xc3\x83("},
        {"lone continuation byte",
         "a\x80"
         "b",
         false,
         "a\xc2\x80"
         "b"},
        {"overlong slash, two bytes", "\xc0\xaf", false, "\xc3\x80\xc2\xaf"},
        {"overlong slash, three bytes", "\xe0\x80\xaf", false, "\xc3\xa0\xc2\x80\xc2\xaf"},
        {"overlong, four bytes", "\xf0\x8f\xbf\xbf", false, "\xc3\xb0\xc2\x8f\xc2\xbf\xc2\xbf"},
        {"surrogate", "\xed\xa0\x80", false, "\xc3\xad\xc2\xa0\xc2\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false, "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
        {"cut short", "ab\xe2\x82", false, "ab\xc3\xa2\xc2\x82"},
        {"valid UTF-8 and one Latin-1 byte: the whole text is Latin-1", "\xc3\xbc\xfc", false,
         "\xc3\x83\xc2\xbc\xc3\xbc"},
    };
    for (const Case &c : cases) {
        // Names the row in a failure, since the EXPECT checks carry on to the next row.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
        const std::string shown = SettingsTextToUtf8(c.bytes);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(IsValidUtf8(shown));
        // These three bytes are U+FFFD in UTF-8. No row has them in its input, so finding them
        // would mean the conversion put them there.
        EXPECT_EQ(shown.find("\xef\xbf\xbd"), std::string::npos);
    }
}

} // namespace
