// The value panel's arithmetic: what a stored value shows, how a field's
// text reads back in the unit shown, the C-locale numbers and the spin
// button's steps.

#include "UIModel/Analyzer/VynPanelArithmetic.hpp"

#include "UIModel/Analyzer/VynPanelValues.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::DecibelMilliwatts;
using qel::Frequency;
using qel::SCPIStoredValue;
using qel::VariantPanelSetType;
using qel::VynValue;
namespace vp = qel::vyn_panel;

// For every value near the precision limit, the shown text has no exponent and parses back
// exactly. A frequency must read back as hertz divided by the shown unit's scale, an amplitude as
// the float in dBm or dBuV, and a double to the same bits.
TEST(VynPanelDisplay, ShownNumbersReadBackToExactlyTheShownNumber)
{
    for (const SCPIStoredValue& stored : NearThePrecision()) {
        SCOPED_TRACE(Describe(stored));
        const auto shown = vp::DisplayOf(stored);
        EXPECT_EQ(shown.text.find_first_of("eE"), std::string::npos); // the validator keeps no exponent
        const auto number = vp::ParseCDouble(shown.text);
        ASSERT_TRUE(number.has_value());
        if (const auto* f = std::get_if<Frequency>(&stored.value)) {
            // Indexed by the shown unit: 0 Hz, 1 kHz, 2 MHz, 3 GHz.
            constexpr double scale[] = {1.0, 1e3, 1e6, 1e9};
            EXPECT_EQ(*number, f->Hertz() / scale[static_cast<std::size_t>(shown.unit)]);
        } else if (const auto* d = std::get_if<DecibelMilliwatts>(&stored.value)) {
            EXPECT_EQ(static_cast<float>(*number), shown.unit == 1 ? d->Dbm() + vp::kDbuvOffset : d->Dbm());
        } else if (const auto* x = std::get_if<double>(&stored.value)) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*number), std::bit_cast<std::uint64_t>(*x));
        }
    }
    // Where the old six digits were short of the number.
    EXPECT_EQ(vp::DisplayOf({Frequency(2412345600.0), -1}).text, "2.4123456");
    EXPECT_EQ(vp::DisplayOf({0.123456789, -1}).text, "0.123456789");
    EXPECT_EQ(vp::DisplayOf({DecibelMilliwatts(-30.123457f), 0}).text, "-30.123457");
    // FractionDigits counts the digits after the point: four in 2412.3456, none in -30.
    EXPECT_EQ(vp::FractionDigits("2412.3456"), 4);
    EXPECT_EQ(vp::FractionDigits("-30"), 0);
}


// Unit -1 chooses by magnitude: below 1e3 hertz, from 1e3 kilohertz, then MHz and GHz. A stored
// unit is kept, and an unknown one falls back to MHz.
TEST(VynPanelDisplay, ShowsEachKindWithItsUnit)
{
    struct Case {
        const char* what;
        SCPIStoredValue stored;
        std::string text;
        std::int32_t unit;
        vp::UnitList units;
    };
    const Case cases[] = {
        {"GHz by magnitude", {Frequency(2.4e9), -1}, "2.4", 3, vp::UnitList::Frequency},
        {"Hz below a kilohertz", {Frequency(999.0), -1}, "999", 0, vp::UnitList::Frequency},
        {"kHz from 1e3", {Frequency(1000.0), -1}, "1", 1, vp::UnitList::Frequency},
        {"MHz by magnitude", {Frequency(2.5e6), -1}, "2.5", 2, vp::UnitList::Frequency},
        {"chosen unit kept", {Frequency(2.4e9), 2}, "2400", 2, vp::UnitList::Frequency},
        {"unknown unit shown in MHz", {Frequency(5e6), 9}, "5", 2, vp::UnitList::Frequency},
        {"dBm", {DecibelMilliwatts(-30.0f), 0}, "-30", 0, vp::UnitList::Power},
        {"dBuV adds the 50-ohm offset", {DecibelMilliwatts(-30.0f), 1}, "76.9897", 1,
         vp::UnitList::Power},
        {"amplitude without unit in dBm", {DecibelMilliwatts(-12.5f), -1}, "-12.5", 0,
         vp::UnitList::Power},
        {"integer", {std::int64_t{-9007199254740993}, -1}, "-9007199254740993", -1,
         vp::UnitList::None},
        {"float", {0.125, -1}, "0.125", -1, vp::UnitList::None},
        {"string", {qel::VynString("AUTO ON"), -1}, "AUTO ON", -1, vp::UnitList::None},
        {"nil", {qel::Nil{}, -1}, "", -1, vp::UnitList::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto shown = vp::DisplayOf(c.stored);
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.unit, c.unit);
        EXPECT_EQ(shown.units, c.units);
    }
}

TEST(VynPanelRead, ParsesTheFieldIntoTheKindAndUnit)
{
    // The first argument is the VynValue alternative index, as the cases use it: 0 Nil, 1 integer,
    // 2 float, 3 amplitude, 4 frequency. 100 in unit 2 (MHz) reads as 1e8 Hz.
    const auto hundredMHz = vp::ReadValue(4, "100", 2);
    ASSERT_TRUE(hundredMHz.has_value());
    ASSERT_TRUE(std::holds_alternative<Frequency>(*hundredMHz));
    EXPECT_DOUBLE_EQ(std::get<Frequency>(*hundredMHz).Hertz(), 1e8);

    const auto dbuv = vp::ReadValue(3, "80", 1);
    ASSERT_TRUE(dbuv.has_value());
    ASSERT_TRUE(std::holds_alternative<DecibelMilliwatts>(*dbuv));
    EXPECT_FLOAT_EQ(std::get<DecibelMilliwatts>(*dbuv).Dbm(), 80.0f - vp::kDbuvOffset);

    const auto integer = vp::ReadValue(1, " 42 ", -1);
    ASSERT_TRUE(integer.has_value());
    EXPECT_EQ(std::get<std::int64_t>(*integer), 42);

    // Kind 0 reads any text as Nil.
    const auto nil = vp::ReadValue(0, "whatever", -1);
    ASSERT_TRUE(nil.has_value());
    EXPECT_TRUE(qel::IsNil(*nil));

    struct Rejected {
        const char* what;
        std::size_t kind;
        const char* text;
        std::int32_t unit;
    };
    // A frequency needs a frequency unit, an amplitude refuses one, and an integer refuses a
    // fraction or a value beyond int64.
    const Rejected rejected[] = {
        {"letters as a float", 2, "abc", -1},
        {"trailing letters", 2, "1.5x", -1},
        {"comma decimal", 2, "1,5", -1},
        {"fraction as an integer", 1, "1.5", -1},
        {"integer overflow", 1, "99999999999999999999", -1},
        {"empty frequency", 4, "", 2},
        {"frequency without a unit", 4, "100", -1},
        {"amplitude with a frequency unit", 3, "10", 2},
    };
    for (const auto& r : rejected) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(vp::ReadValue(r.kind, r.text, r.unit).has_value());
    }
}

TEST(VynPanelRead, WrittenTextReadsBackUnderACommaLocale)
{
    // The field is written in the C locale; reading it with the user's locale
    // dropped every edit where the decimal separator is a comma.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    // The test skips when neither comma locale is installed, as it would then prove nothing.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no comma locale installed";
    const auto shown = vp::DisplayOf({Frequency(2.45e9), -1});
    const auto back = vp::ReadValue(4, shown.text, shown.unit);
    // The locale is restored before any assertion, so a failure cannot leave the comma locale set
    // for later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(shown.text, "2.45");
    ASSERT_TRUE(back.has_value());
    EXPECT_DOUBLE_EQ(std::get<Frequency>(*back).Hertz(), 2.45e9);
}

// Stepping up goes Value, Unset, Automatic, then back to Value; stepping down goes the other way.
// A presentation that is not allowed is skipped, and with neither allowed the value stays Value.
TEST(VynPanelSpin, CyclesOverTheAllowedPresentations)
{
    constexpr auto V = VariantPanelSetType::Value;
    constexpr auto A = VariantPanelSetType::Automatic;
    constexpr auto U = VariantPanelSetType::Unset;
    struct Case {
        bool allowAuto, allowUnset, up;
        VariantPanelSetType from, to;
    };
    const Case cases[] = {
        {true, true, true, V, U},   {true, true, true, U, A},   {true, true, true, A, V},
        {true, true, false, V, A},  {true, true, false, A, U},  {true, true, false, U, V},
        {false, true, true, V, U},  {false, true, true, U, V},  {false, true, false, V, U},
        {true, false, true, V, A},  {true, false, false, A, V}, {false, false, true, V, V},
        {false, false, false, V, V},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.allowAuto << c.allowUnset << c.up
                                          << static_cast<int>(c.from));
        EXPECT_EQ(vp::StepPresentation(c.from, c.up, c.allowAuto, c.allowUnset), c.to);
    }
}

} // namespace
