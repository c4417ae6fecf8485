/*
 * Checks that ParseScpiIdentity splits an identification answer at commas into manufacturer,
 * model, serial and firmware, trimming spaces, tabs, CR and LF around each field. Each case
 * compares all four fields and prints the answer on failure.
 */
#include "SDX/Vyn/SCPI/ScpiIdentity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ScpiIdentity, FieldsAreSplitAtCommasAndTrimmedAsTheDriverLooksThemUp)
{
    struct Case {
        std::string answer;
        qel::ScpiIdentity expected;
    };
    // Missing fields come back empty, fields past the fourth are dropped, and inner spaces, '&'
    // and '/' inside a field are kept.
    const std::vector<Case> cases = {
        {"ACME,SA1,1234,1.0\n", {"ACME", "SA1", "1234", "1.0"}},
        {"ACME, SA1, 1234, 1.0\r\n", {"ACME", "SA1", "1234", "1.0"}},
        {" \tACME ,SA1,\t1234\t,1.0", {"ACME", "SA1", "1234", "1.0"}},
        {"ACME,SA1\n", {"ACME", "SA1", "", ""}},
        {"ACME\n", {"ACME", "", "", ""}},
        {"", {"", "", "", ""}},
        {",,,", {"", "", "", ""}},
        {"ACME,SA1,1234,1.0,extra\n", {"ACME", "SA1", "1234", "1.0"}},
        {"Rohde & Co,FSX 3,100/200,\n", {"Rohde & Co", "FSX 3", "100/200", ""}},
    };
    for (const Case& c : cases) {
        const qel::ScpiIdentity identity = qel::ParseScpiIdentity(c.answer);
        EXPECT_EQ(identity.manufacturer, c.expected.manufacturer) << c.answer;
        EXPECT_EQ(identity.model, c.expected.model) << c.answer;
        EXPECT_EQ(identity.serial, c.expected.serial) << c.answer;
        EXPECT_EQ(identity.firmware, c.expected.firmware) << c.answer;
    }
}

} // namespace
