#pragma once

// How many codes a user-facing text carries: each "(digits) " is the line
// of one throw, and a failure told once carries exactly one.

#include <gtest/gtest.h>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace sondrake::test {

inline int CountErrorCodes(std::string_view text)
{
    int codes = 0;
    for (std::size_t at = text.find('('); at != std::string_view::npos; at = text.find('(', at + 1)) {
        const std::size_t close = text.find_first_not_of("0123456789", at + 1);
        if (close != at + 1 && close != std::string_view::npos && text.substr(close, 2) == ") ")
            ++codes;
    }
    return codes;
}

// The device's Open fails saying `words`, with one code.
template <typename Device>
void ExpectOpenSays(Device& device, std::string_view words)
{
    try {
        device.Open();
        ADD_FAILURE() << "opened";
    } catch (const std::exception& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(words), std::string::npos) << text;
        EXPECT_EQ(CountErrorCodes(text), 1) << text;
    }
    EXPECT_FALSE(device.IsConnected());
}

} // namespace sondrake::test
