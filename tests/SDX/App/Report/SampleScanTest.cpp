/*
 * Checks the shared sample scan entry that GetSampleScanEntry builds once and hands out again on
 * later calls. Its data is an 11 by 11 grid of 11-bin sweeps, 121 records. Every sweep sits on a
 * -50 dBm floor, and only the centre sweep carries peaks.
 */
#include "SDX/App/Report/SampleScan.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/TaskNode.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(SampleScan, HoldsTheGridOfSweepsWithPeaksAtTheCentre)
{
    const auto entry = qel::GetSampleScanEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(qel::GetSampleScanEntry(), entry); // built once
    const auto data = std::dynamic_pointer_cast<qel::CombinedScanData>(entry->data);
    ASSERT_NE(data, nullptr);
    const auto options = std::dynamic_pointer_cast<qel::CombinedDataViewOptions>(entry->options);
    ASSERT_NE(options, nullptr);
    EXPECT_FLOAT_EQ(options->GridCellSize, 0.0075f);
    EXPECT_FALSE(options->OverlayShown);
    EXPECT_TRUE(options->ScanAreaValid);
    EXPECT_FLOAT_EQ(options->ScanArea.Max[0], 0.315f);
    EXPECT_FLOAT_EQ(options->ScanArea.Max[1], 0.2175f);

    const auto records = data->GetMeasurements(0, 200);
    ASSERT_EQ(records.size(), 121u);
    int centres = 0;
    int corners = 0;
    for (const auto& record : records) {
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->Amplitudes.size(), 11u);
        EXPECT_DOUBLE_EQ(record->StartFrequency, 100e6);
        EXPECT_DOUBLE_EQ(record->FrequencyStep, 10e6);
        // Positions are taken to be cell centres, so dividing by the 0.0075 cell and removing half
        // a cell recovers the index; e.g. x = 0.04125 gives 5.5 - 0.5 = 5.
        const int i = static_cast<int>(std::lround(record->Position[0] / 0.0075f - 0.5f));
        const int j = static_cast<int>(std::lround(record->Position[1] / 0.0075f - 0.5f));
        // These bins stay at the floor in every sweep, centre included, so the peaks can only sit
        // in bins 2, 5 and 8.
        for (std::size_t p : {0u, 1u, 3u, 10u})
            EXPECT_FLOAT_EQ(record->Amplitudes[p].Dbm(), -50.0f);
        if (i == 5 && j == 5) {
            ++centres;
            EXPECT_FLOAT_EQ(record->Amplitudes[2].Dbm(), -30.0f);
            EXPECT_FLOAT_EQ(record->Amplitudes[5].Dbm(), -20.0f);
            EXPECT_FLOAT_EQ(record->Amplitudes[8].Dbm(), -40.0f);
            // MaximumIndex names the strongest bin, bin 5 at -20 dBm, not the first peak.
            EXPECT_EQ(record->MaximumIndex, 5u);
        } else if ((i == 0 || i == 10) && (j == 0 || j == 10)) {
            ++corners;
            EXPECT_FLOAT_EQ(record->Amplitudes[5].Dbm(), -50.0f);
        }
    }
    EXPECT_EQ(centres, 1);
    EXPECT_EQ(corners, 4);
}

} // namespace
