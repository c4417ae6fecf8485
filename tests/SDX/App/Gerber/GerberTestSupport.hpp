#pragma once

#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <string>

namespace sondrake::test {

// The log lines written while it is alive (the test main gives every test
// process its own data folder).
class GerberLogCapture final {
public:
    GerberLogCapture() { qel::OpenLog(); }
    ~GerberLogCapture() { qel::CloseLog(); }
    GerberLogCapture(const GerberLogCapture&) = delete;
    GerberLogCapture& operator=(const GerberLogCapture&) = delete;

    std::string Text() const { return qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt"); }
};

// The fixtures beside the tests.
inline std::string GerberFixture(const std::string& name)
{
    return qel::fs::ReadFile(std::string(SONDRAKE_GERBER_TEST_DATA) + "/" + name);
}

} // namespace sondrake::test
