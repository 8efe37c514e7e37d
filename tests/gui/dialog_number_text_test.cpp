// Number entry of the dialogs against the C library's own readers: every
// short text built from the characters that matter is read the same way as
// strtoll/strtol read it, cut to the 32-bit ranges the dialogs use.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "number_text.h"

namespace {

// What a whole-text read gives: nothing, or a 64-bit value.
struct Reading {
    bool ok;
    long long value;
};

Reading ReadWithStrtoll(const std::string &text, int base)
{
    errno = 0;
    char *end = nullptr;
    const long long value = strtoll(text.c_str(), &end, base);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE)
        return {false, 0};
    return {true, value};
}

// strtoul on a 32-bit unsigned long: the magnitude must fit 32 bits and a
// minus sign gives the two's complement.
Reading ExpectedUnsigned32(const std::string &text, int base)
{
    Reading r = ReadWithStrtoll(text, base);
    if (r.ok && (r.value > 0xFFFFFFFFLL || r.value < -0xFFFFFFFFLL))
        return {false, 0};
    if (r.ok)
        r.value = static_cast<uint32_t>(r.value);
    return r;
}

// strtol on a 32-bit long.
Reading ExpectedSigned32(const std::string &text, int base)
{
    Reading r = ReadWithStrtoll(text, base);
    if (r.ok && (r.value > INT32_MAX || r.value < INT32_MIN))
        return {false, 0};
    return r;
}

// strtol in base 16, kept only for 0 to 0xFFFF.
Reading ExpectedActionWord(const std::string &text)
{
    Reading r = ReadWithStrtoll(text, 16);
    if (r.ok && (r.value < 0 || r.value > 0xFFFF))
        return {false, 0};
    return r;
}

// Reports the first reader that disagrees with the C library on `text`.
bool SameAsCLibrary(const std::string &text)
{
    for (int base : {10, 16}) {
        uint32_t u = 0;
        const Reading eu = ExpectedUnsigned32(text, base);
        if (ParseWholeUnsigned32(text, base, &u) != eu.ok || (eu.ok && u != eu.value)) {
            ADD_FAILURE() << "unsigned, base " << base << ", text \"" << text << "\": expected "
                          << (eu.ok ? std::to_string(eu.value) : "no number");
            return false;
        }
        int32_t s = 0;
        const Reading es = ExpectedSigned32(text, base);
        if (ParseWholeSigned32(text, base, &s) != es.ok || (es.ok && s != es.value)) {
            ADD_FAILURE() << "signed, base " << base << ", text \"" << text << "\": expected "
                          << (es.ok ? std::to_string(es.value) : "no number");
            return false;
        }
    }
    int action = -1;
    const Reading ea = ExpectedActionWord(text);
    if (ParseActionWord(text, &action) != ea.ok || (ea.ok && action != ea.value)) {
        ADD_FAILURE() << "action word, text \"" << text << "\": expected "
                      << (ea.ok ? std::to_string(ea.value) : "no number");
        return false;
    }
    return true;
}

// Every text of up to five characters from blanks, signs, the 0x prefix,
// digits of both bases and letters beyond them.
TEST(NumberText, ShortTextsReadAsTheCLibraryReadsThem)
{
    const std::string alphabet = " \t+-0xX19aFg";
    std::vector<std::string> texts{""};
    for (size_t begin = 0, length = 1; length <= 5; ++length) {
        const size_t end = texts.size();
        for (size_t i = begin; i < end; ++i)
            for (char c : alphabet)
                texts.push_back(texts[i] + c);
        begin = end;
    }
    for (const std::string &text : texts)
        if (!SameAsCLibrary(text))
            return;
}

// The edges of the 32-bit ranges, where overflow must fail.
TEST(NumberText, RangeEdgesReadAsTheCLibraryReadsThem)
{
    for (const char *text : {"4294967295",
                             "4294967296",
                             "-4294967295",
                             "-4294967296",
                             "2147483647",
                             "2147483648",
                             "-2147483648",
                             "-2147483649",
                             "0xffffffff",
                             "0x100000000",
                             "-0xffffffff",
                             "0x7fffffff",
                             "0x80000000",
                             "-0x80000000",
                             "-0x80000001",
                             "ffff",
                             "10000",
                             "0xffff",
                             "00000000000000000000000042",
                             "99999999999999999999999",
                             " \n\v\f\r12",
                             "12\n",
                             "0x 1",
                             "- 1",
                             "+-1",
                             "0xx1",
                             "00x1"})
        EXPECT_TRUE(SameAsCLibrary(text));
}

// The values the dialogs rely on, spelled out.
TEST(NumberText, ValuesTheDialogsUse)
{
    uint32_t u = 0;
    EXPECT_TRUE(ParseWholeUnsigned32("0x1a2b", 16, &u));
    EXPECT_EQ(u, 0x1a2bu);
    EXPECT_TRUE(ParseWholeUnsigned32("1A2B", 16, &u));
    EXPECT_EQ(u, 0x1a2bu);
    EXPECT_TRUE(ParseWholeUnsigned32("-1", 10, &u));
    EXPECT_EQ(u, 0xFFFFFFFFu);
    EXPECT_FALSE(ParseWholeUnsigned32("0x10", 10, &u)) << "no prefix in base 10";
    int32_t s = 0;
    EXPECT_TRUE(ParseWholeSigned32("-0x10", 16, &s));
    EXPECT_EQ(s, -16);
    int action = -1;
    EXPECT_TRUE(ParseActionWord("00ff", &action));
    EXPECT_EQ(action, 0xff);
    EXPECT_FALSE(ParseActionWord("abcd1", &action));
    EXPECT_FALSE(ParseActionWord("-1", &action));
}

} // namespace
