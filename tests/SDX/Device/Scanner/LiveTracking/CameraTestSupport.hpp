#pragma once

#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace sondrake::test {

// Polls until the condition holds or the limit passes; the answer is the
// condition's last value.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The whole log of this process.
inline std::string LogText()
{
    std::ifstream in(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A test with the log open (each OpenLog starts a fresh log.txt).
class LoggedTest : public ::testing::Test {
protected:
    void SetUp() override { qel::OpenLog(); }
    void TearDown() override { qel::CloseLog(); }
};

} // namespace sondrake::test
