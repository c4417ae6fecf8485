// The compensation tables of the probe models, by the detector's probe id.

#include "UIModel/DataView/ProbeModels.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

// Ids 0 to 15 all give a value. The five listed ids give an empty name; every other id gives
// "Probe" and its zero-padded two-digit id, so id 4 gives "Probe 04".
TEST(ProbeCompensationNameTest, SixteenModelsWithFiveEmptyEntries)
{
    for (int id = 0; id < 16; ++id) {
        SCOPED_TRACE(id);
        const std::optional<std::string> name = qel::ProbeCompensationName(id);
        ASSERT_TRUE(name.has_value());
        const bool empty = id == 3 || id == 7 || id == 8 || id == 9 || id == 13;
        EXPECT_EQ(name->empty(), empty);
        if (!empty) {
            char expected[16];
            std::snprintf(expected, sizeof expected, "Probe %02d", id);
            EXPECT_EQ(*name, expected);
        }
    }
    // Ids below 0 or from 16 up give no value at all, which is not the same as an empty name.
    for (const int id : {-2, -1, 16, 20, 1000})
        EXPECT_FALSE(qel::ProbeCompensationName(id).has_value()) << id;
}

} // namespace
