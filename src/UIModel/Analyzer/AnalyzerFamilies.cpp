#include "UIModel/Analyzer/AnalyzerFamilies.hpp"

#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBBParameters.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundSAParameters.hpp"
#include "SDX/Device/Analyzer/Tektronix/TektronixRSAParameters.hpp"
#include "SDX/Device/Simulated/NullAnalyzer.hpp"
#include "SDX/Vyn/VynMapStore.hpp"

#include <array>
#include <type_traits>

namespace qel {

namespace {

// The parameters as the class P of the row they were found by; null for
// parameters of another class, which a grid then neither shows nor writes.
template <typename P, typename A>
auto* Own(A& parameters) noexcept
{
    return dynamic_cast<std::conditional_t<std::is_const_v<A>, const P, P>*>(&parameters);
}

std::unexpected<std::string> NotOfTheFamily(std::span<const ParametersRow> rows)
{
    const std::string_view first = rows.empty() ? std::string_view{} : std::string_view(rows.front().label);
    return std::unexpected(InvalidValueMessage(first));
}

// A family whose parameters are of class P.
template <typename P>
AnalyzerFamilyRow Family(AnalyzerFamily family, ParametersPanelKind panel)
{
    AnalyzerFamilyRow row;
    row.family = family;
    row.parametersTag = P().GetTypeTag();
    row.panel = panel;
    row.makeParameters = []() -> std::unique_ptr<AnalyzerParameters> { return std::make_unique<P>(); };
    return row;
}

// The grid of fixed rows (RowsFor and ApplyRows of class P).
template <typename P>
ParametersGrid FixedGrid(std::string_view note = {})
{
    ParametersGrid grid;
    grid.rows = [](const AnalyzerParameters& parameters, const VynMapStore&) {
        const P* own = Own<P>(parameters);
        return own ? RowsFor(*own) : std::vector<ParametersRow>{};
    };
    grid.apply = [](std::span<const SCPIStoredValue> values, std::span<const ParametersRow> rows,
                    AnalyzerParameters& parameters, FrequencyRangeUse use) -> std::expected<void, std::string> {
        P* own = Own<P>(parameters);
        if (!own)
            return NotOfTheFamily(rows);
        return ApplyRows(values, *own, use);
    };
    grid.note = note;
    return grid;
}

// An SCPI instrument's grid: the range, then a row per feature of the set
// the store holds for the instrument named in the parameters.
ParametersGrid InstrumentGrid()
{
    ParametersGrid grid;
    grid.rows = [](const AnalyzerParameters& parameters, const VynMapStore& store) {
        const auto* own = Own<AutoSCPIAnalyzerParameters>(parameters);
        if (!own)
            return std::vector<ParametersRow>{};
        // The store's entry is held only while the rows are made.
        const auto entry = store.Find(own->manufacturer, own->serial);
        return RowsFor(*own, entry ? &entry->feature_set : nullptr);
    };
    grid.apply = [](std::span<const SCPIStoredValue> values, std::span<const ParametersRow> rows,
                    AnalyzerParameters& parameters, FrequencyRangeUse use) -> std::expected<void, std::string> {
        auto* own = Own<AutoSCPIAnalyzerParameters>(parameters);
        if (!own)
            return NotOfTheFamily(rows);
        return ApplyRows(values, rows, *own, use);
    };
    return grid;
}

std::array<AnalyzerFamilyRow, 5> MakeRows()
{
    using K = ParametersPanelKind;
    auto bb = Family<SignalHoundBBParameters>(AnalyzerFamily::SignalHoundBB, K::Settings);
    bb.grid = FixedGrid<SignalHoundBBParameters>(
        "Amplification and attenuation is automatic based on reference level.\nIt is recommended to set "
        "reference level to 10 dB above the maximum expected value");
    auto rsa = Family<TektronixRSAParameters>(AnalyzerFamily::TektronixRSA, K::Settings);
    rsa.grid = FixedGrid<TektronixRSAParameters>();
    // An instrument's fresh settings come from its feature set, never from
    // the row (AnalyzerException::SCPIInstrument).
    auto scpi = Family<AutoSCPIAnalyzerParameters>(AnalyzerFamily::SCPI, K::Settings);
    scpi.makeParameters = nullptr;
    scpi.grid = InstrumentGrid();
    return {
        Family<NullAnalyzerParameters>(AnalyzerFamily::NullAnalyzer, K::General),
        std::move(bb),
        Family<SignalHoundSAParameters>(AnalyzerFamily::SignalHoundSA, K::General),
        std::move(rsa),
        std::move(scpi),
    };
}

} // namespace

std::span<const AnalyzerFamilyRow> AnalyzerFamilyRows()
{
    static const std::array<AnalyzerFamilyRow, 5> rows = MakeRows();
    return rows;
}

const AnalyzerFamilyRow* FindAnalyzerFamily(AnalyzerFamily family)
{
    for (const AnalyzerFamilyRow& row : AnalyzerFamilyRows())
        if (row.family == family)
            return &row;
    return nullptr;
}

const AnalyzerFamilyRow* FindParametersFamily(const AnalyzerParameters* parameters)
{
    if (!parameters)
        return nullptr;
    for (const AnalyzerFamilyRow& row : AnalyzerFamilyRows())
        if (parameters->GetTypeTag() == row.parametersTag)
            return &row;
    return nullptr;
}

} // namespace qel
