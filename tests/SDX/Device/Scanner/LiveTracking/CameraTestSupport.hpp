#pragma once

#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "common/Polling.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace sondrake::test {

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
