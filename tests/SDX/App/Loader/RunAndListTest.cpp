/*
 * Checks two display helpers from the loader. MakeRunDescription turns analyzer parameters into a
 * one-line frequency and bandwidth summary. ScanListModel turns a node's scan entries into rows
 * sorted by id, each with an id text, a state colour, a time text and a description. The fixture
 * pins the time zone to UTC so the time texts are fixed, and it hands the node its whole entry map
 * again after every addition. The model's static helpers are also tested on their own.
 */
#include "SDX/App/Loader/RunDescription.hpp"
#include "SDX/App/Loader/ScanListModel.hpp"

#include "App/Node/ScanNode.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>

namespace {

TEST(RunDescription, FrequenciesInShortestTextAndBandwidthInKilohertz)
{
    struct Case {
        double Start;
        double Stop;
        double Rbw;
        std::string Text;
    };
    // Frequencies are shown in MHz in their shortest round-trip text. 433.92e6 divided by 1e6 is
    // not exactly 433.92 as a double, so its text carries every digit, while 10e6 and 110e6 read
    // as 10 and 110. The bandwidth is always in kHz with six decimals, so 1e3 reads 1.000000kHz.
    const std::vector<Case> cases{
        {10e6, 110e6, 100e3, "FRQ: 10-110MHz, RBW: 100.000000kHz"},
        {433.92e6, 2400e6, 1e3, "FRQ: 433.91999999999996-2400MHz, RBW: 1.000000kHz"},
        {0.15e6, 30e6, 9e3, "FRQ: 0.15-30MHz, RBW: 9.000000kHz"},
    };
    for (const Case& c : cases) {
        qel::AnalyzerParameters parameters;
        parameters.StartFrequency = c.Start;
        parameters.StopFrequency = c.Stop;
        parameters.ResolutionBandwidth = c.Rbw;
        EXPECT_EQ(qel::MakeRunDescription(&parameters), c.Text);
    }
    // Without parameters the description is empty rather than partial.
    EXPECT_EQ(qel::MakeRunDescription(nullptr), "");
}

TEST(RunDescription, ScpiInstrumentsTellTheirBandwidthSetting)
{
    struct Case {
        std::optional<qel::VynValue> Rbw;
        std::string Text;
    };
    // With no RBW setting the text falls back to 100.000000kHz. A frequency setting reads in kHz,
    // the two feature markers read by name, and a value of another kind, an integer here, leaves
    // nothing after "RBW: ".
    const std::vector<Case> cases{
        {std::nullopt, "RBW: 100.000000kHz"},
        {qel::VynValue(qel::Frequency(30e3)), "RBW: 30.000000kHz"},
        {qel::VynValue(qel::VynFeatureAuto{}), "RBW: Auto"},
        {qel::VynValue(qel::VynFeatureUnset{}), "RBW: Unset"},
        {qel::VynValue(std::int64_t{5}), "RBW: "},
    };
    for (const Case& c : cases) {
        qel::AutoSCPIAnalyzerParameters parameters;
        parameters.SetStartFrequency(qel::Frequency(10e6));
        parameters.SetStopFrequency(qel::Frequency(110e6));
        if (c.Rbw)
            parameters.settings["RBW"] = {*c.Rbw, -1};
        const std::string text = qel::MakeRunDescription(&parameters);
        EXPECT_EQ(text, "FRQ: 10-110MHz, " + c.Text);
    }
}

class ScanListModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed zone, so that the time text is known.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        node = std::make_shared<qel::SpectralNode>();
    }

    // Each call adds to the shared map and gives the node the whole map again, so after n calls
    // the node holds all n results. A repeated id replaces its earlier entry.
    std::shared_ptr<qel::IScanData> Add(std::uint64_t id, qel::ScanDataState state)
    {
        auto data = std::make_shared<qel::SpectralScanData>();
        data->SetState(state);
        data->SetDescription(fmt::format("result {}", id));
        entries[id] = std::make_shared<qel::ScanDataEntry>(qel::ScanDataEntry{data, nullptr});
        node->ReplaceEntries(entries);
        return data;
    }

    std::shared_ptr<qel::SpectralNode> node;
    qel::TaskNode::EntryMap entries;
};

TEST_F(ScanListModelTest, RowsInNumericOrderWithTheirStateColourAndTime)
{
    // Ids are added out of numeric order and with four different states, so neither the row order
    // nor the colours can come from insertion order.
    Add(3, qel::ScanDataState::Scanning);
    Add(12, qel::ScanDataState::Complete);
    Add(7, qel::ScanDataState::Failed);
    Add(20, qel::ScanDataState::None);

    qel::ScanListModel model;
    model.Update(node);
    const auto& rows = model.GetRows();
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::string> texts{rows[0].IdText, rows[1].IdText, rows[2].IdText, rows[3].IdText};
    // The order is numeric: compared as text, "#12" and "#20" would come before "#3".
    EXPECT_EQ(texts, (std::vector<std::string>{"#3", "#7", "#12", "#20"}));
    EXPECT_EQ(rows[0].Colour, (std::array<unsigned char, 3>{255, 128, 0}));
    EXPECT_EQ(rows[1].Colour, (std::array<unsigned char, 3>{200, 0, 0}));
    EXPECT_EQ(rows[2].Colour, (std::array<unsigned char, 3>{0, 0, 0}));
    EXPECT_EQ(rows[3].Colour, (std::array<unsigned char, 3>{128, 128, 128}));
    EXPECT_EQ(rows[0].TimeText, qel::ScanListModel::FormatTime(node->GetScanData(3)->GetTime()));
    // 19 characters is the length of "YYYY-MM-DD HH:MM:SS".
    EXPECT_EQ(rows[0].TimeText.size(), 19u);
    EXPECT_EQ(rows[1].Description, "result 7");

    // The result goes: its row goes at the next update; a gone id reads
    // green without a time.
    entries.erase(7);
    // Erasing from the map alone changes nothing the model sees: the node is updated only by
    // ReplaceEntries, and the model only by Update.
    node->ReplaceEntries(entries);
    model.Update(node);
    EXPECT_EQ(model.GetRows().size(), 3u);
    const qel::ScanListRow gone = qel::ScanListModel::MakeRow(*node, 7);
    EXPECT_EQ(gone.Colour, qel::ScanListModel::kGoneColour);
    EXPECT_EQ(gone.TimeText, "");
}

TEST_F(ScanListModelTest, TimesInLocalTimeAndAQuestionMarkForTimesNoCalendarHolds)
{
    struct Case {
        std::uint64_t Ticks;
        std::string Text;
    };
    // 1796923503 × 10^7 is about 1.8e16, which fits in 64 bits. Dividing it back by 10^7 gives the
    // seconds that read as the expected UTC time.
    const std::vector<Case> cases{
        {1796923503ull * 10000000ull, "2026-12-10 17:25:03"}, // 100 ns ticks since 1970
        {0, "1970-01-01 00:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qel::ScanListModel::FormatTime(c.Ticks), c.Text) << c.Ticks;
    // Seconds beyond any calendar year the conversion holds.
    for (const std::int64_t seconds : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()})
        EXPECT_EQ(qel::ScanListModel::FormatSeconds(seconds), "?") << seconds;
    // One second before the epoch still formats, so negative seconds are not treated as out of
    // range.
    EXPECT_EQ(qel::ScanListModel::FormatSeconds(-1), "1969-12-31 23:59:59");
}

TEST(ScanListModel, StateColoursAndThreeWayOrder)
{
    // The raw state numbers include -1 and 6, which get black like 2, so numbers outside the
    // listed states still have a defined colour.
    const std::map<int, std::array<unsigned char, 3>> colours{
        {0, {128, 128, 128}}, {1, {255, 128, 0}}, {2, {0, 0, 0}}, {3, {0, 200, 0}},
        {4, {200, 0, 0}},     {5, {0, 128, 0}},   {6, {0, 0, 0}}, {-1, {0, 0, 0}}};
    for (const auto& [state, colour] : colours)
        EXPECT_EQ(qel::ScanListModel::StateColour(state), colour) << state;
    // CompareIds answers -1, 0 or 1 like a three-way comparator, not a bool.
    EXPECT_EQ(qel::ScanListModel::CompareIds(3, 12), -1);
    EXPECT_EQ(qel::ScanListModel::CompareIds(12, 3), 1);
    EXPECT_EQ(qel::ScanListModel::CompareIds(7, 7), 0);
    // Ids as the file stores them, up to 2^32 - 1, in their numeric order.
    EXPECT_EQ(qel::ScanListModel::CompareIds(3, 2147483648u), -1);
    EXPECT_EQ(qel::ScanListModel::CompareIds(4294967295u, 2147483648u), 1);
    // A null node yields no ids rather than a crash.
    EXPECT_TRUE(qel::ScanListModel::ListedIds(nullptr).empty());
}

} // namespace
