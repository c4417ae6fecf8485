/*
 * Checks the text helpers: conversion between UTF-8 and wide strings in both directions, rejection
 * of invalid input on either side, splitting on a separator, rounding to significant digits, and
 * quoting outside text for messages. Each test is table-driven, and each row is a worked example
 * of one rule.
 */
#include "SDX/Util/Text.hpp"

#include "SDX/Base/Error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Text, WidenAndNarrowRoundTripEveryPlane)
{
    // The string holds one character each of one, two, three and four UTF-8 bytes.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA1"; // a é € 📡
    const std::wstring wide = qel::WidenString(text);
    // The four-byte character stays a single wchar_t, so each wide element holds a whole code
    // point.
    EXPECT_EQ(wide, (std::wstring{L'a', wchar_t(0xE9), wchar_t(0x20AC), wchar_t(0x1F4E1)}));
    EXPECT_EQ(qel::NarrowString(wide), text);
    EXPECT_EQ(qel::WidenString(""), L"");
    EXPECT_EQ(qel::NarrowString(L""), "");
}

TEST(Text, InvalidInputThrowsError)
{
    // Each input breaks UTF-8 in a different way, and each must throw rather than be passed
    // through or replaced.
    for (const std::string& bad : {std::string("\xFF"), std::string("ab\xC3"), std::string("\xC0\xAF"),
                                  std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80")}) {
        EXPECT_THROW(qel::WidenString(bad), qel::Error) << testing::PrintToString(bad);
    }
    // A lone surrogate and a value past U+10FFFF have no UTF-8 form.
    EXPECT_THROW(qel::NarrowString(std::wstring(1, wchar_t(0xD800))), qel::Error);
    EXPECT_THROW(qel::NarrowString(std::wstring(1, wchar_t(0x110000))), qel::Error);
}

TEST(Text, SplitKeepsEmptyPieces)
{
    using Pieces = std::vector<std::string_view>;
    // n separators always give n + 1 pieces with the empty ones kept, so "" gives a single empty
    // piece.
    EXPECT_EQ(qel::SplitString("a,b,,c", ','), (Pieces{"a", "b", "", "c"}));
    EXPECT_EQ(qel::SplitString("", ','), (Pieces{""}));
    EXPECT_EQ(qel::SplitString("a,", ','), (Pieces{"a", ""}));
    EXPECT_EQ(qel::SplitString(",", ','), (Pieces{"", ""}));
    EXPECT_EQ(qel::SplitString("abc", ','), (Pieces{"abc"}));
}

TEST(Text, FormatSignificantDigits)
{
    struct Case {
        float value;
        int digits;
        const char* text;
    };
    // Rounding carries, so 99.96 at 3 digits becomes 100; large values fill with zeros, so
    // 12345678 at 2 digits becomes 12000000; trailing zeros after the point are dropped, so 2.5 at
    // 3 digits stays 2.5.
    for (const Case& c : {Case{1234.5678f, 3, "1230"}, Case{0.012345f, 2, "0.012"}, Case{2.5f, 3, "2.5"},
                          Case{-0.00002f, 3, "0"}, Case{0.0f, 3, "0"}, Case{-1234.5678f, 3, "-1230"},
                          Case{1.0f, 3, "1"}, Case{100.0f, 2, "100"}, Case{0.5f, 1, "0.5"},
                          Case{-3.75f, 2, "-3.8"}, Case{99.96f, 3, "100"}, Case{12345678.0f, 2, "12000000"},
                          Case{0.000123f, 2, "0.00012"}}) {
        EXPECT_EQ(qel::FormatSignificantDigits(c.value, c.digits), c.text) << c.value << " @" << c.digits;
    }
}

// Outside text quoted into a message or the log: line breaks and tabs as
// spaces, other control bytes by their codes, everything else kept; past
// the bound, its start and its length, never cut inside a UTF-8 character.
TEST(Text, QuotedTextShowsControlBytesAndBoundsTheLength)
{
    using namespace std::string_literals;
    // The bound counts input bytes, not output: three zero bytes of a million show as three
    // six-character <0x00> codes, and \r\n becomes two spaces.
    const struct {
        std::string text;
        std::size_t shown;
        std::string quoted;
    } cases[] = {
        {"", 10, ""},
        {"plain text", 10, "plain text"},
        {"a\x01" "b\x7F" "c\0d"s, std::string::npos, "a<0x01>b<0x7F>c<0x00>d"},
        {"two\r\nlines\tand a tab", std::string::npos, "two  lines and a tab"},
        {"\x1F\xFF\xC3\xA9", std::string::npos, "<0x1F>\xFF\xC3\xA9"},
        {"0123456789a", 10, "0123456789... (11 bytes)"},
        {std::string(1'000'000, '\0'), 3, "<0x00><0x00><0x00>... (1000000 bytes)"},
        // "é" is two bytes, "€" three: the bound falls inside them.
        {"ab\xC3\xA9zz", 3, "ab... (6 bytes)"},
        {"a\xE2\x82\xACzz", 3, "a... (6 bytes)"},
        {"a\xE2\x82\xACzz", 4, "a\xE2\x82\xAC... (6 bytes)"},
    };
    for (const auto& c : cases) {
        // Only the first 40 bytes go into the trace, which keeps the million-byte case readable.
        SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 40)));
        EXPECT_EQ(qel::QuotedText(c.text, c.shown), c.quoted);
    }
}

} // namespace

