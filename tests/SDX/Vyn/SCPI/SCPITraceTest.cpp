// Trace fetches in every block format, the refusals of short and oversized
// data, and the byte swap on each processor path.

#include "ScpiFeatureSets.hpp"
#include "ScriptedConnection.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/System/ProcessorFeatures.hpp"
#include "SDX/Vyn/SCPI/SCPISpecAnState.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using ::testing::HasSubstr;

// Big-endian float32 bytes of 0, -1, -2, ...
std::string BigEndianValues(std::size_t count)
{
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        // Negating the index gives 0, -1, -2, ...; at i = 0 this is -0.0f, so the first value
        // carries the sign bit, and the decode checks below compare against the same expression.
        const auto bits = std::bit_cast<std::uint32_t>(-static_cast<float>(i));
        // Shifts of 24, 16, 8 and 0 emit the most significant byte first: -1.0f, bits 0xBF800000,
        // becomes BF 80 00 00, the order the swap paths below must turn back into native floats.
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((bits >> shift) & 0xFF);
    }
    return bytes;
}

// Each case feeds one scripted answer to a single sweep and fetch. Worked headers: "#41604" is
// '#', the digit 4 saying four length digits follow, then 1604 bytes = 401 values; "#18" declares
// 8 bytes = 2 values; "#78000001" declares 8000001 bytes and is refused as over the limit. "X4" is
// accepted, so the first byte need not be '#', while "#A" and "#0" are refused.
TEST(SCPITrace, FetchesEachBlockFormatAndRefusesWhatIsNotAWholeTrace)
{
    using Block = qel::VynBlockFormat;
    using Value = qel::VynValueFormat;
    struct Case {
        const char* name;
        std::string response;
        Block block;
        Value value;
        // Handed to the set as additional_characters: with 3, "abc" after the block is consumed
        // and "Z" stays; with 0 the LF stays; the -1 cases that end in LF leave nothing pending.
        std::int32_t additional;
        std::uint64_t expected; // learnt trace bytes before the fetch
        bool measured;
        // Expected value_count; 0 also means GetValueCount and GetMeasValues must both report
        // failure.
        std::uint64_t count;
        std::string left; // bytes still unread after the fetch (a refused answer is drained)
    };
    // In "over the limit unprefixed" a learnt length of 8'000'004 bytes is refused even though
    // only 12 bytes arrive, and "unprefixed known length" reads 20 learnt bytes = 5 values, its LF
    // drained with additional -1.
    const Case cases[] = {
        {"prefixed 401 values", "#41604" + BigEndianValues(401) + "\n", Block::LengthPrefixedBinary,
         Value::SwappedFloat32, -1, 0, true, 401, ""},
        {"indefinite form", "#0" + BigEndianValues(4) + "\n", Block::LengthPrefixedBinary,
         Value::SwappedFloat32, -1, 0, false, 0, ""},
        {"other first byte", "X4" + std::string("0016") + BigEndianValues(4), Block::LengthPrefixedBinary,
         Value::SwappedFloat32, 0, 0, true, 4, ""},
        {"no digit", "#A0016" + BigEndianValues(4), Block::LengthPrefixedBinary, Value::SwappedFloat32,
         0, 0, false, 0, ""},
        {"short block", "#41604" + BigEndianValues(100), Block::LengthPrefixedBinary,
         Value::SwappedFloat32, -1, 0, false, 0, ""},
        {"short header", "#4", Block::LengthPrefixedBinary, Value::SwappedFloat32, -1, 0, false, 0, ""},
        {"over the limit", "#78000001" + BigEndianValues(4), Block::LengthPrefixedBinary,
         Value::SwappedFloat32, 0, 0, false, 0, ""},
        {"over the limit unprefixed", BigEndianValues(3), Block::UnprefixedBinary,
         Value::SwappedFloat32, 0, 8'000'004, false, 0, ""},
        {"unprefixed known length", BigEndianValues(5) + "\n", Block::UnprefixedBinary,
         Value::SwappedFloat32, -1, 20, true, 5, ""},
        {"ascii without length", "1,2,3\n", Block::Ascii, Value::NativeFloat32, -1, 0, false, 0, ""},
        {"three trailing bytes", "#18" + BigEndianValues(2) + "abcZ", Block::LengthPrefixedBinary,
         Value::SwappedFloat32, 3, 0, true, 2, "Z"},
        {"no trailing bytes", "#18" + BigEndianValues(2) + "\n", Block::LengthPrefixedBinary,
         Value::SwappedFloat32, 0, 0, true, 2, "\n"},
    };
    // Every case builds its own set, connection and state, so nothing learnt or left pending
    // carries into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = SimulatedAnalyzerSet();
        set.block_format = c.block;
        set.value_format = c.value;
        set.additional_characters = c.additional;
        // The script answers only one write holding sweep start, *WAI and fetch in that order; any
        // other write, split or reordered, gets nothing, and the case would see an empty answer.
        ScriptedConnection connection([&](const std::string& written) {
            return written == "INIT:IMM\n*WAI\nTRAC? TRACE1\n" ? c.response : std::string();
        });
        qel::SCPISpecAnState state;
        state.timing = FastTiming();
        // The texts and expected length are assigned after Init, so they are the values in place
        // when Measure runs.
        qel::SCPIScanInit(state, &connection, &set);
        state.sweep_init_text = "INIT:IMM\n";
        state.fetch_text = "TRAC? TRACE1\n";
        state.expected_trace_bytes = c.expected;
        EXPECT_EQ(qel::SCPIScanMeasure(state), c.measured);
        std::uint64_t count = 0;
        // GetValueCount succeeds exactly for the cases with a positive count; its out-parameter is
        // not compared here, value_count is checked instead.
        EXPECT_EQ(qel::SCPIScanGetValueCount(state, count), c.count > 0);
        EXPECT_EQ(state.value_count, c.count);
        EXPECT_EQ(connection.Pending(), c.left);
        // An oversized length is refused before the buffer is sized from it.
        if (std::string_view(c.name).starts_with("over the limit")) {
            EXPECT_EQ(state.raw_trace.Size(), 0u);
        }
        const qel::DecibelMilliwatts* values = nullptr;
        if (c.count > 0) {
            // ASSERT stops this case at the first failure, since a null or short buffer would make
            // the loop below read out of bounds.
            ASSERT_TRUE(qel::SCPIScanGetMeasValues(state, values));
            ASSERT_NE(values, nullptr);
            for (std::size_t i = 0; i < c.count; ++i)
                EXPECT_EQ(values[i].Dbm(), -static_cast<float>(i)) << i;
            // The decoded values must start on a 64-byte boundary.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values) % 64, 0u);
        } else {
            // A refused, learning or ASCII fetch hands out no values.
            EXPECT_FALSE(qel::SCPIScanGetMeasValues(state, values));
        }
    }
}

// With at most 3 bytes per read even the six-byte header "#41604" arrives as "#41" and "604", so
// header and 1604-byte block must both be gathered across reads.
TEST(SCPITrace, ATraceThatArrivesInPiecesIsReadWhole)
{
    auto set = SimulatedAnalyzerSet();
    ScriptedConnection connection([](const std::string&) { return "#41604" + BigEndianValues(401) + "\n"; });
    connection.maxRead = 3; // header and block both come in pieces
    qel::SCPISpecAnState state;
    state.timing = FastTiming();
    qel::SCPIScanInit(state, &connection, &set);
    state.fetch_text = "TRAC? TRACE1\n";
    ASSERT_TRUE(qel::SCPIScanMeasure(state));
    EXPECT_EQ(state.value_count, 401u);
    const qel::DecibelMilliwatts* values = nullptr;
    ASSERT_TRUE(qel::SCPIScanGetMeasValues(state, values));
    // The last of 401 values is -400, so the final piece landed at the right offset.
    EXPECT_EQ(values[400].Dbm(), -400.0f);
    // Empty pending means the trailing LF was consumed too, with additional_characters at -1.
    EXPECT_EQ(connection.Pending(), "");
}

TEST(SCPITrace, AnUnprefixedTraceIsLearntOnceThenRead)
{
    auto set = SimulatedAnalyzerSet();
    set.block_format = qel::VynBlockFormat::UnprefixedBinary;
    set.additional_characters = 0;
    const std::string trace = BigEndianValues(700) + "xy"; // 2802 bytes, over two 1024 reads
    ScriptedConnection connection([&](const std::string& written) {
        return written.ends_with("TRAC? TRACE1\n") ? trace : std::string();
    });
    qel::SCPISpecAnState state;
    state.timing = FastTiming();
    qel::SCPIScanInit(state, &connection, &set);
    state.fetch_text = "TRAC? TRACE1\n";

    // With expected_trace_bytes still 0 this first Measure only learns the length: 2802 bytes
    // arrive, the learnt length is 2800, and no count is available yet.
    ASSERT_TRUE(qel::SCPIScanMeasure(state));
    std::uint64_t count = 0;
    EXPECT_FALSE(qel::SCPIScanGetValueCount(state, count));
    EXPECT_EQ(state.expected_trace_bytes, 2800u);
    EXPECT_EQ(connection.writes.back(), "TRAC? TRACE1\n") << "no sweep start: the fetch alone";

    // The learnt length is read; the two odd bytes are the trailing ones.
    set.additional_characters = 2;
    // The second Measure reads the learnt 2800 bytes plus the 2 trailing ones now declared,
    // leaving nothing pending.
    ASSERT_TRUE(qel::SCPIScanMeasure(state));
    ASSERT_TRUE(qel::SCPIScanGetValueCount(state, count));
    EXPECT_EQ(count, 700u);
    const qel::DecibelMilliwatts* values = nullptr;
    ASSERT_TRUE(qel::SCPIScanGetMeasValues(state, values));
    EXPECT_EQ(values[699].Dbm(), -699.0f);
    EXPECT_EQ(connection.Pending(), "");
}

// The header "#216" declares 16 bytes and value_count comes out 2, so 64-bit formats are counted
// in 8-byte values, yet decoding them throws a qel::Error naming the format's integer value.
TEST(SCPITrace, OnlyFloat32TracesDecode)
{
    for (const auto format : {qel::VynValueFormat::NativeFloat64, qel::VynValueFormat::SwappedFloat64}) {
        auto set = SimulatedAnalyzerSet();
        set.value_format = format;
        set.additional_characters = 0;
        ScriptedConnection connection([](const std::string&) { return "#216" + std::string(16, '\0'); });
        qel::SCPISpecAnState state;
        state.timing = FastTiming();
        qel::SCPIScanInit(state, &connection, &set);
        state.fetch_text = "TRAC?\n";
        ASSERT_TRUE(qel::SCPIScanMeasure(state));
        EXPECT_EQ(state.value_count, 2u);
        const qel::DecibelMilliwatts* values = nullptr;
        try {
            qel::SCPIScanGetMeasValues(state, values);
            FAIL() << "a 64-bit trace was decoded";
        } catch (const qel::Error& error) {
            EXPECT_THAT(error.what(),
                        HasSubstr(fmt::format("The data format received from the device is "
                                              "unrecognised. (TYPE: {}). Please contact support.",
                                              static_cast<int>(format))));
        }
    }
}

// Runs setup against the in-process simulator and checks that two successive sweeps decode to
// exactly the trace the simulator produced.
TEST(SCPITrace, TheSimulatedAnalyzersTraceDecodesToItsValues)
{
    auto set = SimulatedAnalyzerSet();
    SimulatedConnection connection;
    qel::SCPISpecAnState state;
    state.timing = FastTiming();
    qel::SCPIScanInit(state, &connection, &set);
    state.settings[qel::kSCPIFrequencyStartKey] = {qel::Frequency(1e6), -1};
    state.settings[qel::kSCPIFrequencyStopKey] = {qel::Frequency(3e6), -1};
    ASSERT_TRUE(qel::SCPIScanGenerateCommands(state));
    ASSERT_TRUE(qel::SCPIScanRunSetup(state));
    for (int sweep = 0; sweep < 2; ++sweep) {
        // The sweep start inside the fetch's write makes a new trace: a twin
        // that heard everything up to the fetch query tells which.
        SimulatedScpiAnalyzer twin;
        for (const std::string& written : connection.writes)
            twin.Write(written);
        twin.Write(state.sweep_init_text);
        const std::vector<float> expected = twin.PeekTrace();
        ASSERT_EQ(expected.size(), 401u);
        ASSERT_TRUE(qel::SCPIScanMeasure(state));
        // Setup filled sweep_init_text and fetch_text, and Measure sends them with *WAI between as
        // a single write.
        EXPECT_EQ(connection.writes.back(), "INIT:IMM\n*WAI\nTRAC? TRACE1\n");
        std::uint64_t count = 0;
        ASSERT_TRUE(qel::SCPIScanGetValueCount(state, count));
        ASSERT_EQ(count, expected.size());
        const qel::DecibelMilliwatts* values = nullptr;
        ASSERT_TRUE(qel::SCPIScanGetMeasValues(state, values));
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(values[i].Dbm(), expected[i]) << i;
    }
    EXPECT_FALSE(connection.analyzer.HasOutput()) << "the trailing LF was drained";
    // No error is left queued in the simulator after setup and both sweeps.
    EXPECT_EQ(connection.analyzer.PendingErrors(), 0u);
}

// Runs each byte-swap implementation on the same big-endian input and requires identical native
// floats and untouched bytes past the output.
TEST(SCPITrace, TheThreeSwapPathsAgree)
{
    using Swap = void (*)(const std::byte*, std::byte*, std::size_t) noexcept;
    struct Path {
        const char* name;
        Swap swap;
        bool available;
    };
    // The plain path and the dispatcher always run; the other two run only where CpuHasFeature
    // reports true for their argument.
    const Path paths[] = {
        {"plain", qel::SCPISwapFloat32Plain, true},
        {"ssse3", qel::SCPISwapFloat32Ssse3, qel::CpuHasFeature(3)},
        {"avx2", qel::SCPISwapFloat32Avx2, qel::CpuHasFeature(28)},
        {"dispatch", qel::SCPISwapFloat32, true},
    };
    int checked = 0;
    // Counts 1, 7 and 1001 are not multiples of 8 and 8 is, so a path handling values in groups is
    // also checked on leftovers.
    for (const std::size_t count : {1u, 7u, 8u, 1001u}) {
        const std::string input = BigEndianValues(count);
        for (const Path& path : paths) {
            if (!path.available)
                continue;
            SCOPED_TRACE(std::string(path.name) + " " + std::to_string(count));
            // Exactly sized, with a guard value behind: no path may write past the data.
            std::vector<std::byte> out(count * 4 + 4, std::byte{0x5A});
            path.swap(reinterpret_cast<const std::byte*>(input.data()), out.data(), count);
            for (std::size_t i = 0; i < count; ++i) {
                float value = 0;
                // memcpy reads the 4 output bytes as a native float without an unaligned or
                // type-punned access.
                std::memcpy(&value, out.data() + 4 * i, 4);
                ASSERT_EQ(value, -static_cast<float>(i)) << i;
            }
            for (std::size_t i = count * 4; i < out.size(); ++i)
                ASSERT_EQ(out[i], std::byte{0x5A});
            ++checked;
        }
    }
    // Plain and dispatch alone give 2 paths × 4 counts = 8 runs, so this floor holds on any
    // processor and only catches loops that ran nothing.
    ASSERT_GE(checked, 8);
}

} // namespace
