#pragma once

// The process log opened afresh for one test and read back as lines without
// their time stamps.

#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace sondrake::test {

class LogCapture final {
public:
    LogCapture()
    {
        std::filesystem::remove(Path());
        std::filesystem::remove(std::string(qel::fs::GetDataDirectory()) + "/log_old.txt");
        qel::OpenLog();
    }
    ~LogCapture() { qel::CloseLog(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line after "Log start", "[hh:mm:ss] " removed.
    std::vector<std::string> Lines() const
    {
        std::istringstream text(qel::fs::ReadFile(Path()));
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) {
            if (line.size() >= 11 && line[0] == '[')
                line.erase(0, 11);
            if (line != "Log start")
                lines.push_back(line);
        }
        return lines;
    }

private:
    static std::string Path() { return std::string(qel::fs::GetDataDirectory()) + "/log.txt"; }
};

} // namespace sondrake::test
