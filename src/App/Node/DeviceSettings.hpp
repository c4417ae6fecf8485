#pragma once

#include "App/Overlay/Overlay.hpp"
#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"
#include "SDX/Device/ScannerKind.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The device settings that scan nodes carry and the root node keeps as
// defaults: which positioner and analyzer a scan uses, their parameters, and
// the board overlay placed under the scan. Edited on the GUI thread only; a
// task receives clones of the parameters.

namespace qel {

class Node;

// An overlay reference (shared overlay, placement) with owned scanner
// parameters. Copies share the overlay and clone the parameters.
class ScannerNodeProperties {
public:
    ScannerNodeProperties() = default;
    ScannerNodeProperties(const ScannerNodeProperties& other);
    ScannerNodeProperties& operator=(const ScannerNodeProperties& other);
    ScannerNodeProperties(ScannerNodeProperties&&) noexcept = default;
    ScannerNodeProperties& operator=(ScannerNodeProperties&&) noexcept = default;
    ~ScannerNodeProperties() = default;

    ScannerParameters* GetScannerParameters() const noexcept { return scannerParameters_.get(); }
    // Stores a clone (none for null).
    void SetScannerParameters(const ScannerParameters* parameters);
    // Stores the given parameters as they are.
    void TakeScannerParameters(std::unique_ptr<ScannerParameters> parameters) noexcept;

    // Reads and writes typed parameters followed by the overlay reference, the
    // layout the root node's defaults use.
    void SerializeDefault(std::string& out) const;
    void DeserializeDefault(std::string_view& in, const SerializeInfo& info);

    std::shared_ptr<Overlay> BoardOverlay;
    OverlayPlacement Placement;

private:
    std::unique_ptr<ScannerParameters> scannerParameters_;
};

// The positioner choice of a scan node.
class IScannerNode : public ScannerNodeProperties {
public:
    IScannerNode() = default;
    IScannerNode(const IScannerNode&) = default;
    IScannerNode& operator=(const IScannerNode&) = default;
    virtual ~IScannerNode() = default;

    // Installs parameters that fit the node's positioner, searching from start
    // (this node's parent when empty) up the tree: the first ancestor scan
    // node with the same scanner key gives its parameters, kind and overlay;
    // reaching the root, an adapter board or Dobot Magician registered under
    // the key takes the root's default for it. True when parameters were
    // installed; on false the caller installs defaults of its own.
    bool SetScanner(const std::shared_ptr<Node>& start);

    // The registered positioner under the scanner key, looked up as a device
    // whatever the kind; empty when there is none.
    std::shared_ptr<Scanner> GetScanner() const;

    // The node this group belongs to: the scan node itself, or the node a
    // working copy edits. Its ancestors are the ones SetScanner searches.
    virtual const Node& GetOwnerNode() const = 0;

    // Kind 0: the device registry's key of the positioner; kind 1: the camera.
    std::string ScannerKey;
    ScannerKind Kind = ScannerKind::Device;
};

// The analyzer choice of a scan node. Copies clone the parameters.
class IAnalyzerNode {
public:
    IAnalyzerNode() = default;
    IAnalyzerNode(const IAnalyzerNode& other);
    IAnalyzerNode& operator=(const IAnalyzerNode& other);
    virtual ~IAnalyzerNode() = default;

    AnalyzerParameters* GetAnalyzerParameters() const noexcept { return analyzerParameters_.get(); }
    // Stores a clone (none for null).
    void SetAnalyzerParameters(const AnalyzerParameters* parameters);
    void TakeAnalyzerParameters(std::unique_ptr<AnalyzerParameters> parameters) noexcept;

    // The device registry's key of the analyzer.
    std::string AnalyzerKey;

private:
    std::unique_ptr<AnalyzerParameters> analyzerParameters_;
};

// The run option of spectral and combined nodes; kept in memory only.
class ISpectralNode {
public:
    virtual ~ISpectralNode() = default;

    // How many peaks the task marks when it finishes.
    std::uint32_t PeaksToMark = 1;

protected:
    ISpectralNode() = default;
    ISpectralNode(const ISpectralNode&) = default;
    ISpectralNode& operator=(const ISpectralNode&) = default;
};

} // namespace qel
