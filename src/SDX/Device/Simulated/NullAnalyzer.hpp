#pragma once

#include "SDX/Device/Analyzer/Analyzer.hpp"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

// Settings of the simulated analyzer ("NullAP"): the common analyzer fields
// plus 8 reserved bytes that are kept but not interpreted.
//
// Body: the base body (from format version 8 on), then Reserved4 as 8 bytes.
class NullAnalyzerParameters final : public AnalyzerParameters {
public:
    NullAnalyzerParameters() = default;
    NullAnalyzerParameters(const NullAnalyzerParameters&) = default;
    NullAnalyzerParameters& operator=(const NullAnalyzerParameters&) = default;

    std::unique_ptr<NullAnalyzerParameters> Clone() const { return std::unique_ptr<NullAnalyzerParameters>(CloneRaw()); }

    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;

    std::uint64_t Reserved4 = 0;

protected:
    NullAnalyzerParameters* CloneRaw() const override { return new NullAnalyzerParameters(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;
};

// The simulated spectrum analyzer: Gaussian noise around -80 dBm, a fixed
// +50 dB peak in the middle of the span and, while the hot-spot switch is
// on, up to +100 dB at point 20 depending on how close the last opened
// simulated scanner stands to (45 mm, 45 mm).
class NullAnalyzer final : public Analyzer, public OpensWithReason {
public:
    explicit NullAnalyzer(int index);

    OpenResult TryOpen() override { return {}; }
    void Close() override {}
    bool IsConnected() override { return true; }
    void QueryInfo() override;

    std::pair<Frequency, Frequency> GetFrequencyRange() override;
    std::vector<DecibelMilliwatts> GetMeasurement() override;
    // Only NullAnalyzerParameters; anything else (null included) throws
    // std::runtime_error.
    void SetAnalyzerParameters(const AnalyzerParameters* parameters) override;
    AnalyzerFamily GetAnalyzerFamily() const noexcept override { return AnalyzerFamily::NullAnalyzer; }

    const NullAnalyzerParameters& GetParameters() const noexcept { return parameters_; }

    // The number of points a sweep over [start, stop] with this resolution
    // bandwidth has: (stop - start) / rbw + 1, truncated. Settings that give
    // no finite, non-negative count (rbw <= 0, start > stop, NaN) give 0,
    // and so does a count beyond the sweep limit.
    static std::uint64_t CountPoints(double start, double stop, double resolutionBandwidth) noexcept;
    // Far beyond any real analyzer; a sweep of more points is refused (empty).
    static constexpr std::uint64_t kMaxPoints = 1u << 24;

private:
    int index_;
    NullAnalyzerParameters parameters_;
    std::normal_distribution<float> noise_{-80.0f, 10.0f};
    std::minstd_rand engine_;
};

} // namespace qel
