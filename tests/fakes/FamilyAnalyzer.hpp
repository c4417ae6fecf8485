#pragma once

#include "SDX/Device/Analyzer/Analyzer.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sondrake::test {

// An analyzer that only says what it is: the family given, its name and
// serial, and for the SCPI family the feature-set description given. It
// never measures; the decisions made by family (the Analyzer page's panel
// and parameters) need nothing more.
class FamilyAnalyzer final : public qel::Analyzer, public qel::OpensWithReason {
public:
    FamilyAnalyzer(qel::AnalyzerFamily family, std::string name, std::string serial,
                   std::optional<qel::FeatureSetInstrument> featureSet = std::nullopt)
        : family_(family), featureSet_(std::move(featureSet))
    {
        name_ = std::move(name);
        serial_ = std::move(serial);
    }

    qel::OpenResult TryOpen() override { return {}; }
    void Close() override {}
    bool IsConnected() override { return true; }
    std::pair<qel::Frequency, qel::Frequency> GetFrequencyRange() override { return {}; }
    std::vector<qel::DecibelMilliwatts> GetMeasurement() override { return {}; }
    void SetAnalyzerParameters(const qel::AnalyzerParameters*) override {}
    qel::AnalyzerFamily GetAnalyzerFamily() const noexcept override { return family_; }
    std::optional<qel::FeatureSetInstrument> DescribeFeatureSet() const override { return featureSet_; }

private:
    qel::AnalyzerFamily family_;
    std::optional<qel::FeatureSetInstrument> featureSet_;
};

} // namespace sondrake::test
