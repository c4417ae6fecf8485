#pragma once

#include "SDX/Device/Scanner/Scanner.hpp"

#include <string>
#include <utility>

namespace sondrake::test {

// A positioner that only says what it is: the family given, registered as
// "{Test}{serial}". It never moves; the decisions made by family (the root
// node's defaults, the scanner tab's panels) need nothing more.
class FamilyScanner final : public qel::Scanner {
public:
    FamilyScanner(std::string serial, qel::PositionerFamily family) : family_(family)
    {
        serialToReport_ = std::move(serial);
    }

    bool Open() override { return true; }
    void Close() override {}
    bool IsConnected() override { return true; }
    void QueryInfo() override
    {
        name_ = "Family scanner";
        manufacturer_ = "Test";
        serial_ = serialToReport_;
    }
    qel::ScanStatus NextScanPosition() override { return qel::ScanStatus::Finished; }
    qel::Vector<float, 3> GetPosition() override { return {}; }
    const qel::ScannerState* GetState() const override { return nullptr; }
    qel::ScannerState* GetState() override { return nullptr; }
    void SetState(const qel::ScannerState*) override {}
    qel::PositionerFamily GetPositionerFamily() const noexcept override { return family_; }

private:
    std::string serialToReport_;
    qel::PositionerFamily family_;
};

} // namespace sondrake::test
