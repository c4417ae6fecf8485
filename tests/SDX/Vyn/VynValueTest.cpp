/*
 * Tests the VynString byte block and the VynValue variant that holds one of eight alternatives. It
 * covers the mapping from alternative index to name, truthiness, parsing text for a chosen
 * alternative, and the JSON form read back through qel::from_json. For strings it checks the
 * memory layout (a 4-byte length, the bytes, then a NUL) and that empty or moved-from strings hold
 * a null pointer. For JSON it checks that values round-trip, that infinities and NaNs survive down
 * to their bits, and that each kind of bad input either throws or leaves the target as it was.
 */
#include "SDX/Vyn/VynValue.hpp"

#include "SDX/Base/Error.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using qel::VynString;
using qel::VynValue;
using Json = nlohmann::ordered_json;

// NaN never equals itself, so the tests check NaN results with std::isnan or by comparing bits,
// not with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An empty string has a null data pointer however it is made: default-built, from an empty view,
// copied, concatenated or moved from.
TEST(VynStringTest, EmptyStringsOwnNoBlock)
{
    const VynString empty;
    EXPECT_TRUE(empty.Empty());
    // A null data pointer shows that no block was allocated; it also means View() of an empty
    // string cannot be dereferenced.
    EXPECT_EQ(empty.View().data(), nullptr);
    EXPECT_TRUE(VynString(std::string_view()).Empty());

    const VynString copy(empty);
    EXPECT_TRUE(copy.Empty());
    EXPECT_TRUE((empty + empty).Empty());

    // A move hands the block to the target and leaves the source empty, with a null pointer rather
    // than an empty block.
    VynString moved("abc");
    const VynString target(std::move(moved));
    EXPECT_TRUE(moved.Empty()); // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(moved.View().data(), nullptr);
    EXPECT_EQ(target.View(), "abc");
}

// The data pointer sits 4 bytes into the block, after a 32-bit length, and the bytes are followed
// by a NUL. For the 4 bytes here, data[4] is '\0' and the length read at data-4 is 4. An embedded
// NUL does not cut the string short.
TEST(VynStringTest, BlockHoldsLengthBytesAndTerminator)
{
    const std::string bytes("a\0b\xFF", 4); // opaque bytes, embedded NUL included
    const VynString text(bytes);
    ASSERT_EQ(text.Size(), 4u);
    EXPECT_EQ(text.View(), bytes);
    const char* data = text.View().data();
    EXPECT_EQ(data[4], '\0');
    std::uint32_t length = 0;
    // The length is copied out with memcpy instead of being read through a uint32_t pointer, so
    // the read does not depend on the alignment that is only checked on the next line.
    std::memcpy(&length, data - 4, 4);
    EXPECT_EQ(length, 4u);
    // The block starts on a 4-byte boundary, so its length field is aligned.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data - 4) % 4, 0u);
}

// A copy gets a block of its own, so the data pointers differ, while a move keeps the same block
// pointer.
TEST(VynStringTest, CopiesOwnTheirBytesAndMovesKeepTheBlock)
{
    VynString original("SWE:TIME");
    const VynString copy(original);
    EXPECT_EQ(copy, original);
    EXPECT_NE(copy.View().data(), original.View().data());

    const char* block = original.View().data();
    VynString moved(std::move(original));
    EXPECT_EQ(moved.View().data(), block);

    VynString assigned("x");
    assigned = moved;
    EXPECT_EQ(assigned.View(), "SWE:TIME");
    // Self-assignment must leave the bytes intact, so assignment cannot release its own block
    // before copying.
    assigned = assigned; // self-assignment keeps the bytes
    EXPECT_EQ(assigned.View(), "SWE:TIME");
    assigned = VynString();
    EXPECT_TRUE(assigned.Empty());

    EXPECT_EQ((VynString("ab") + VynString("cd")).View(), "abcd");
    // Concatenating with an empty string gives the other operand's bytes.
    EXPECT_EQ((VynString("ab") + VynString()).View(), "ab");
    // Equality takes the length into account: "ab" is a prefix of "abc" but is not equal to it.
    EXPECT_FALSE(VynString("ab") == VynString("abc"));
}

// The order of the alternatives is fixed: Nil 0, Integer 1, Float 2, Amplitude 3, Frequency 4,
// String 5, Automatic 6, Unset 7. ParseVynValue's index argument and the switch in PayloadBits
// rely on these numbers.
TEST(VynValueTest, AlternativesKeepTheirIndexesAndNames)
{
    const std::vector<std::pair<VynValue, std::string_view>> cases = {
        {qel::Nil{}, "Nil"},
        {std::int64_t{1}, "Integer"},
        {1.0, "Float"},
        {qel::DecibelMilliwatts(1.0f), "Amplitude"},
        {qel::Frequency(1.0), "Frequency"},
        {VynString("1"), "String"},
        {qel::VynFeatureAuto{}, "Automatic"},
        {qel::VynFeatureUnset{}, "Unset"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].first.index(), i);
        EXPECT_EQ(qel::VynTypeName(i), cases[i].second);
    }
    // Any index past 7, including variant_npos for a valueless variant, is named "Unknown".
    EXPECT_EQ(qel::VynTypeName(8), "Unknown");
    EXPECT_EQ(qel::VynTypeName(std::variant_npos), "Unknown");
    EXPECT_TRUE(qel::IsNil(VynValue()));
}

// Only Nil and zero numbers are false, with -0.0 counting as zero. NaN, a zero amplitude or
// frequency, an empty string, Automatic and Unset are all true.
TEST(VynValueTest, Truth)
{
    const std::vector<std::pair<VynValue, bool>> cases = {
        {qel::Nil{}, false},
        {std::int64_t{0}, false},
        {std::int64_t{-1}, true},
        {0.0, false},
        {-0.0, false},
        {kNaN, true},
        {0.5, true},
        {qel::DecibelMilliwatts(0.0f), true},
        {qel::Frequency(0.0), true},
        {VynString(), true},
        {qel::VynFeatureAuto{}, true},
        {qel::VynFeatureUnset{}, true},
    };
    for (const auto& [value, truth] : cases)
        EXPECT_EQ(qel::IsTruthy(value), truth) << qel::VynTypeName(value.index());
}

// Parsing takes the whole text or nothing: a leading '+', surrounding spaces, hex, a fraction in
// an integer or a unit suffix all give Nil. Integers hold exactly the int64 range, so
// 9223372036854775808 (max plus one) gives Nil. Floats accept "inf", but "1e999" overflows a
// double and gives Nil. Amplitude is a float, so "1e39", above its maximum of about 3.4e38, gives
// Nil. String takes the text as it is, spaces included. Indexes 0, 6, 7 and 8 give Nil for any
// text.
TEST(VynValueTest, ParseFromText)
{
    struct Case {
        std::size_t index;
        std::string_view text;
        VynValue expected;
    };
    const std::vector<Case> cases = {
        {1, "42", std::int64_t{42}},
        {1, "-7", std::int64_t{-7}},
        {1, "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {1, "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {1, "9223372036854775808", qel::Nil{}},
        {1, "-", qel::Nil{}},
        {1, "", qel::Nil{}},
        {1, "+1", qel::Nil{}},
        {1, " 1", qel::Nil{}},
        {1, "1 ", qel::Nil{}},
        {1, "0x10", qel::Nil{}},
        {1, "1.5", qel::Nil{}},
        {2, "2.5", 2.5},
        {2, "-1e-3", -1e-3},
        {2, "inf", std::numeric_limits<double>::infinity()},
        {2, "1e999", qel::Nil{}},
        {2, "2.5V", qel::Nil{}},
        {3, "-30.5", qel::DecibelMilliwatts(-30.5f)},
        {3, "1e39", qel::Nil{}},
        {4, "1e6", qel::Frequency(1e6)},
        {4, "2400000000", qel::Frequency(2.4e9)},
        {4, "1MHz", qel::Nil{}},
        {5, " any text ", VynString(" any text ")},
        {5, "", VynString()},
        {0, "1", qel::Nil{}},
        {6, "1", qel::Nil{}},
        {7, "1", qel::Nil{}},
        {8, "1", qel::Nil{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qel::ParseVynValue(c.index, c.text), c.expected) << c.index << " \"" << c.text << '"';

    // NaN is checked separately, because the EXPECT_EQ in the table would fail on it.
    const VynValue nan = qel::ParseVynValue(2, "nan");
    ASSERT_TRUE(std::holds_alternative<double>(nan));
    EXPECT_TRUE(std::isnan(std::get<double>(nan)));
}

// Nil is written as null and strings as bare JSON strings. Every other alternative becomes an
// object with a lower-case "type" and, where there is a payload, a "value". Each case is read back
// into a target that holds the integer 99, so the test also shows that reading replaces the
// alternative. The amplitude 0.1f is written as its exact widened double, 0.10000000149011612,
// which narrows back to the same float.
TEST(VynValueTest, JsonFormAndRoundTrip)
{
    const std::vector<std::pair<VynValue, std::string>> cases = {
        {qel::Nil{}, "null"},
        {std::int64_t{-5}, R"({"type":"integer","value":-5})"},
        {std::numeric_limits<std::int64_t>::min(), R"({"type":"integer","value":-9223372036854775808})"},
        {2.5, R"({"type":"float","value":2.5})"},
        {qel::DecibelMilliwatts(0.1f), R"({"type":"amplitude","value":0.10000000149011612})"},
        {qel::Frequency(2.4e9), R"({"type":"frequency","value":2400000000.0})"},
        {VynString("SA"), R"("SA")"},
        {VynString(), R"("")"},
        {qel::VynFeatureAuto{}, R"({"type":"automatic"})"},
        {qel::VynFeatureUnset{}, R"({"type":"unset"})"},
    };
    for (const auto& [value, text] : cases) {
        const Json json = value;
        EXPECT_EQ(json.dump(), text);
        VynValue back = std::int64_t{99};
        qel::from_json(Json::parse(text), back);
        EXPECT_EQ(back, value) << text;
    }
}

// The payload's bits, so that NaNs compare and the sign of a NaN counts.
std::uint64_t PayloadBits(const VynValue& value)
{
    // Alternatives 2, 3 and 4 are the real numbers. The amplitude's 32-bit float bits are widened
    // to 64 bits so all three share one return type. Any other alternative records a test failure
    // and returns 0.
    switch (value.index()) {
    case 2:
        return std::bit_cast<std::uint64_t>(std::get<double>(value));
    case 3:
        return std::bit_cast<std::uint32_t>(std::get<qel::DecibelMilliwatts>(value).Dbm());
    case 4:
        return std::bit_cast<std::uint64_t>(std::get<qel::Frequency>(value).Hertz());
    default:
        ADD_FAILURE() << "not a real number: " << qel::VynTypeName(value.index());
        return 0;
    }
}

// JSON has no literal for infinity or NaN, so these are written as the strings "inf", "-inf",
// "nan" and "-nan", keeping the sign of a NaN. Comparing bits after the read checks that the exact
// value and sign come back. The largest finite values and -0.0 stay numbers.
TEST(VynValueTest, InfinitiesAndNaNsSurviveTheJsonText)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr float kInfF = std::numeric_limits<float>::infinity();
    constexpr float kNaNF = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::pair<VynValue, std::string>> cases = {
        {kInf, R"({"type":"float","value":"inf"})"},
        {-kInf, R"({"type":"float","value":"-inf"})"},
        {kNaN, R"({"type":"float","value":"nan"})"},
        {-kNaN, R"({"type":"float","value":"-nan"})"},
        {qel::DecibelMilliwatts(kInfF), R"({"type":"amplitude","value":"inf"})"},
        {qel::DecibelMilliwatts(-kInfF), R"({"type":"amplitude","value":"-inf"})"},
        {qel::DecibelMilliwatts(kNaNF), R"({"type":"amplitude","value":"nan"})"},
        {qel::DecibelMilliwatts(-kNaNF), R"({"type":"amplitude","value":"-nan"})"},
        {qel::Frequency(kInf), R"({"type":"frequency","value":"inf"})"},
        {qel::Frequency(-kInf), R"({"type":"frequency","value":"-inf"})"},
        {qel::Frequency(kNaN), R"({"type":"frequency","value":"nan"})"},
        {qel::Frequency(-kNaN), R"({"type":"frequency","value":"-nan"})"},
        // Finite values keep their numbers, the largest and a negative zero too.
        {std::numeric_limits<double>::max(), R"({"type":"float","value":1.7976931348623157e+308})"},
        {-0.0, R"({"type":"float","value":-0.0})"},
        {qel::DecibelMilliwatts(std::numeric_limits<float>::max()),
         R"({"type":"amplitude","value":3.4028234663852886e+38})"},
    };
    for (const auto& [value, text] : cases) {
        const std::string written = Json(value).dump();
        EXPECT_EQ(written, text);
        VynValue back;
        qel::from_json(Json::parse(written), back);
        // The index is asserted first because PayloadBits reports a failure for anything that is
        // not a real number.
        ASSERT_EQ(back.index(), value.index()) << text;
        EXPECT_EQ(PayloadBits(back), PayloadBits(value)) << text;
    }
}

// Reading errors come in kinds: an unknown type name (case-sensitive) throws qel::Error; a missing
// "type" or "value" key throws out_of_range; a value of the wrong JSON type, or a non-finite
// spelling that is not exact, throws type_error. In every checked case the target keeps its
// previous value.
TEST(VynValueTest, JsonReadingErrors)
{
    VynValue value = std::int64_t{7};
    try {
        qel::from_json(Json::parse(R"({"type":"Integer","value":1})"), value);
        FAIL() << "type names are lower case";
    } catch (const qel::Error& error) {
        EXPECT_TRUE(std::string(error.what()).ends_with(") unknown variant type \"Integer\"")) << error.what();
    }
    // The failed read left the integer 7 in place.
    EXPECT_EQ(value, VynValue(std::int64_t{7}));

    // A bare number, boolean or array is not a VynValue form. It is ignored without an exception
    // and the target stays as it was.
    for (const char* text : {"5", "true", "[1]", "2.5"}) {
        qel::from_json(Json::parse(text), value);
        EXPECT_EQ(value, VynValue(std::int64_t{7})) << text;
    }

    for (const char* text : {R"({"value":1})", R"({"type":"integer"})", R"({"type":"frequency"})"}) {
        EXPECT_THROW(qel::from_json(Json::parse(text), value), nlohmann::json::out_of_range) << text;
        EXPECT_EQ(value, VynValue(std::int64_t{7})) << text;
    }
    // The spellings of infinities and NaNs are exact, and only real numbers take them.
    for (const char* text : {R"({"type":1})", R"({"type":"integer","value":"1"})", R"({"type":"integer","value":null})",
                             R"({"type":"float","value":"Inf"})", R"({"type":"frequency","value":"infinity"})",
                             R"({"type":"amplitude","value":" nan"})", R"({"type":"float","value":"1.5"})",
                             R"({"type":"integer","value":"inf"})"}) {
        EXPECT_THROW(qel::from_json(Json::parse(text), value), nlohmann::json::type_error) << text;
        EXPECT_EQ(value, VynValue(std::int64_t{7})) << text;
    }
    // Numbers that do not fit the payload are refused, not cast.
    for (const char* text : {R"({"type":"integer","value":1e300})", R"({"type":"integer","value":18446744073709551615})"})
        EXPECT_THROW(qel::from_json(Json::parse(text), value), qel::Error) << text;

    // Earlier builds wrote infinities and NaNs as null: such a real number
    // comes back as NaN instead of making the whole feature set unreadable.
    const std::pair<const char*, std::size_t> nulls[] = {
        {R"({"type":"float","value":null})", VynValue(0.0).index()},
        {R"({"type":"amplitude","value":null})", VynValue(qel::DecibelMilliwatts(0.0f)).index()},
        {R"({"type":"frequency","value":null})", VynValue(qel::Frequency(0.0)).index()},
    };
    // For the three real alternatives a null value reads as NaN of that alternative. Setting the
    // value back to 7 each time shows that the alternative really changed.
    for (const auto& [text, kind] : nulls) {
        value = std::int64_t{7};
        qel::from_json(Json::parse(text), value);
        EXPECT_EQ(value.index(), kind) << text;
        // The visitor looks for NaN in whichever real alternative was read; any other alternative
        // counts as not NaN.
        const bool isNaN = std::visit(
            [](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, double>)
                    return std::isnan(v);
                else if constexpr (std::is_same_v<T, qel::DecibelMilliwatts>)
                    return std::isnan(v.Dbm());
                else if constexpr (std::is_same_v<T, qel::Frequency>)
                    return std::isnan(v.Hertz());
                else
                    return false;
            },
            value);
        EXPECT_TRUE(isNaN) << text;
    }

    // An integral double such as 3.0 is accepted for an integer.
    qel::from_json(Json::parse(R"({"type":"integer","value":3.0})"), value);
    EXPECT_EQ(value, VynValue(std::int64_t{3}));
    // An amplitude out of float range narrows to infinity instead of throwing, unlike an integer
    // out of range.
    qel::from_json(Json::parse(R"({"type":"amplitude","value":1e300})"), value);
    EXPECT_EQ(value, VynValue(qel::DecibelMilliwatts(std::numeric_limits<float>::infinity())));
}

} // namespace
