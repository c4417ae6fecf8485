#pragma once

#include <string>

namespace sondrake::test {

// A fresh folder below the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir final {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const noexcept { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The per-process data folder that the test main set up (XDG_DATA_HOME).
const std::string& TestDataHome();

} // namespace sondrake::test
