#pragma once

#include "SDX/Device/Scanner/Scanner.hpp"

#include <string>
#include <utility>

namespace sondrake::test {

// What an idle scanner says it is when the registry asks (QueryInfo).
struct ScannerIdentity {
    std::string name;
    std::string manufacturer;
    std::string serial;
};

// A positioner that only says what it is: it opens, is always connected,
// never moves (a scan ends at its first step) and holds no cursor, so its
// progress has no answer. Tests that need a positioner to exist (the
// registry's keys and identities, the decisions made by family, the devices
// an ending program closes) need nothing more.
class IdleScanner final : public qel::Scanner, public qel::OpensWithReason {
public:
    // Registered as "{manufacturer}{serial}"; family Other unless given, as
    // for a driver without a family of its own.
    explicit IdleScanner(ScannerIdentity identity = {"Idle scanner", "Test", "IDLE1"},
                         qel::PositionerFamily family = qel::PositionerFamily::Other)
        : identity_(std::move(identity)), family_(family)
    {
    }
    // A scanner of the given family, "Family scanner" by "Test", registered
    // as "{Test}{serial}".
    IdleScanner(std::string serial, qel::PositionerFamily family)
        : IdleScanner({"Family scanner", "Test", std::move(serial)}, family)
    {
    }

    qel::OpenResult TryOpen() override { return {}; }
    void Close() override {}
    bool IsConnected() override { return true; }
    void QueryInfo() override
    {
        name_ = identity_.name;
        manufacturer_ = identity_.manufacturer;
        serial_ = identity_.serial;
    }
    qel::ScanStatus NextScanPosition() override { return qel::ScanStatus::Finished; }
    qel::Vector<float, 3> GetPosition() override { return {}; }
    const qel::ScannerState* GetState() const override { return nullptr; }
    qel::ScannerState* GetState() override { return nullptr; }
    void SetState(const qel::ScannerState*) override {}
    qel::PositionerFamily GetPositionerFamily() const noexcept override { return family_; }

private:
    ScannerIdentity identity_;
    qel::PositionerFamily family_;
};

} // namespace sondrake::test
