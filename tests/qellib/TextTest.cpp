#include <qel/Text.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(QelText, ConversionIsStrictAndLossless)
{
    EXPECT_EQ(qel::os_to_utf8(qel::utf8_to_os("K\xC3\xB6ln \xF0\x9F\x93\xA1")), "K\xC3\xB6ln \xF0\x9F\x93\xA1");
    try {
        qel::utf8_to_os("\xFF");
        FAIL();
    } catch (const std::range_error& error) {
        EXPECT_STREQ(error.what(), "bad conversion");
    }
    EXPECT_THROW(qel::os_to_utf8(std::wstring(1, wchar_t(0xDC00))), std::range_error);
    // Overlong encodings of '/' must not pass as the character itself.
    EXPECT_THROW(qel::utf8_to_os("\xC0\xAF"), std::range_error);
    EXPECT_THROW(qel::utf8_to_os("\xE0\x80\xAF"), std::range_error);
}

} // namespace
