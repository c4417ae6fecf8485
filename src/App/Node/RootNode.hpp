#pragma once

#include "App/Node/DeviceSettings.hpp"
#include "App/Node/Node.hpp"

#include <array>
#include <cstddef>

namespace qel {

// The top of every project tree, shown as "Module" ("RootNode"); the
// toolbar also puts Modules under it to group nodes (only the project's own
// root has no parent: a Module is cut, pasted and removed like any node).
// It keeps the positioner defaults that new scan nodes below it inherit:
// entry 0 for the adapter boards (second-generation adapter parameters,
// which also serve the first generation), entry 1 for the Dobot Magician,
// each with an overlay.
//
// Body: for entry 0 then entry 1, typed scanner parameters and an overlay
// reference. Files of format version 10 or older hold entry 0 only.
class RootNode final : public Node {
public:
    static constexpr std::size_t kAdapterBoardDefault = 0;
    static constexpr std::size_t kDobotMagicianDefault = 1;

    explicit RootNode(const std::shared_ptr<Node>& parent = {});

    // A copy has the source's name and description and fresh defaults.
    std::unique_ptr<Node> Clone(const std::shared_ptr<Node>& parent) const override;
    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;
    std::string_view GetDisplayName() const override { return "Module"; }

    ScannerNodeProperties& GetScannerDefault(std::size_t index);
    const ScannerNodeProperties& GetScannerDefault(std::size_t index) const;
    void CopyScannerDefaultsFrom(const RootNode& source);

    // The defaults' overlays.
    void VisitOverlayReferences(const OverlayReferenceVisit& visit) override;

protected:
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;

private:
    RootNode(const RootNode& source, const std::shared_ptr<Node>& parent);
    void InstallFreshDefaults();

    std::array<ScannerNodeProperties, 2> scannerDefaults_;
};

} // namespace qel
