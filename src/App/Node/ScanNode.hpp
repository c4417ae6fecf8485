#pragma once

#include "App/Node/DeviceSettings.hpp"
#include "App/Node/TaskNode.hpp"
#include "SDX/Device/Analyzer/FrequencyRange.hpp"

#include <cstdint>
#include <memory>

namespace qel {

class DataViewOptions;
class IScanData;

// What a new result of a scan node's kind starts as: empty data and the
// view options of that kind, and the two task arguments that follow from
// the kind.
struct ScanResultKind {
    std::shared_ptr<IScanData> data;
    std::shared_ptr<DataViewOptions> options;
    bool spatialMode = true;     // the task measures cell by cell
    std::uint32_t peakCount = 0; // peaks the task marks in the spectrum
    // A heat map may measure one frequency; a spectrum needs a range.
    FrequencyRangeUse rangeUse = FrequencyRangeUse::Sweep;
};

// The common base of the spatial, spectral and combined nodes: a task node
// with a positioner and an analyzer choice.
//
// Body (no version branches): scanner key (string, cut to 2048 bytes),
// scanner kind (one byte), typed scanner parameters, overlay reference,
// analyzer key (string, cut to 2048 bytes), typed analyzer parameters.
class ScanNode : public TaskNode, public IAnalyzerNode, public IScannerNode {
public:
    static constexpr std::size_t kMaxKeyLength = 2048;

    std::string Serialize() const override;

    // The generic scan task over the node's positioner and analyzer, with a
    // new result of the node's kind filed under the next id (see
    // ScanTaskCreation.hpp).
    std::unique_ptr<Task> MakeTask(std::uint64_t* entryId) override;
    // A new, empty result of the node's kind, for MakeTask. Every kind of
    // scan node answers its own.
    virtual ScanResultKind MakeScanResult() const = 0;

    IScannerNode* GetScannerSettings() noexcept override { return this; }
    const IScannerNode* GetScannerSettings() const noexcept override { return this; }
    IAnalyzerNode* GetAnalyzerSettings() noexcept override { return this; }
    const IAnalyzerNode* GetAnalyzerSettings() const noexcept override { return this; }

    // The scanner settings' overlay, then the results'.
    void VisitOverlayReferences(const OverlayReferenceVisit& visit) override;

protected:
    explicit ScanNode(const std::shared_ptr<Node>& parent) : TaskNode(parent) {}
    // For Clone: name, description, repeating behaviour and both device
    // groups (parameters cloned, overlay shared); no entries.
    ScanNode(const ScanNode& source, const std::shared_ptr<Node>& parent)
        : TaskNode(source, parent), IAnalyzerNode(source), IScannerNode(source)
    {
    }

    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;
    const Node& GetOwnerNode() const override { return *this; }
};

// A heat map of the board: every cell measured, its strongest level kept
// ("Spatial", shown as "Spatial Node").
class SpatialNode final : public ScanNode {
public:
    explicit SpatialNode(const std::shared_ptr<Node>& parent = {}) : ScanNode(parent) {}

    std::unique_ptr<Node> Clone(const std::shared_ptr<Node>& parent) const override;
    const std::string& GetTypeTag() const override;
    std::string_view GetDisplayName() const override { return "Spatial Node"; }
    ScanResultKind MakeScanResult() const override;

private:
    SpatialNode(const SpatialNode& source, const std::shared_ptr<Node>& parent) : ScanNode(source, parent) {}
};

// The strongest level per frequency over the board ("Spectral", shown as
// "Spectral Node").
class SpectralNode final : public ScanNode, public ISpectralNode {
public:
    explicit SpectralNode(const std::shared_ptr<Node>& parent = {}) : ScanNode(parent) {}

    std::unique_ptr<Node> Clone(const std::shared_ptr<Node>& parent) const override;
    const std::string& GetTypeTag() const override;
    std::string_view GetDisplayName() const override { return "Spectral Node"; }
    ScanResultKind MakeScanResult() const override;

private:
    SpectralNode(const SpectralNode& source, const std::shared_ptr<Node>& parent)
        : ScanNode(source, parent), ISpectralNode(source)
    {
    }
};

// Spatial and spectral at once ("CombinedNode", shown as "Combined Node").
class CombinedNode final : public ScanNode, public ISpectralNode {
public:
    explicit CombinedNode(const std::shared_ptr<Node>& parent = {}) : ScanNode(parent) {}

    std::unique_ptr<Node> Clone(const std::shared_ptr<Node>& parent) const override;
    const std::string& GetTypeTag() const override;
    std::string_view GetDisplayName() const override { return "Combined Node"; }
    ScanResultKind MakeScanResult() const override;

private:
    CombinedNode(const CombinedNode& source, const std::shared_ptr<Node>& parent)
        : ScanNode(source, parent), ISpectralNode(source)
    {
    }
};

} // namespace qel
