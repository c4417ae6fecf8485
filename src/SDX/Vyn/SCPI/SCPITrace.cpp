/*
 * Sends a sweep-and-fetch command for the analyzer driver, reads the returned trace into the
 * state's raw buffer using the block format the feature set names, and turns it into dBm values on
 * request. SCPIScanMeasure writes the command and passes reading to FetchTrace, which picks the
 * framing and sets raw_trace, value_format and value_count. SCPIScanGetMeasValues later copies or
 * byte-swaps raw_trace into the values buffer. A failed fetch zeroes value_count and drains the
 * connection so the next answer starts clean. The byte swap uses a vector path chosen once per
 * process from the processor's features.
 */
#include "SDX/Vyn/SCPI/SCPISpecAnState.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/System/ProcessorFeatures.hpp"
#include "SDX/Visa/Connection.hpp"

#include <fmt/format.h>

#include <immintrin.h>

#include <cstring>

namespace qel {

namespace {

// Feature numbers passed to CpuHasFeature; PickSwap asks for the wider path first.
constexpr int kCpuSsse3 = 3;
constexpr int kCpuAvx2 = 28;
// Chunk size for learning an unprefixed trace: a read that fills the whole chunk means more may
// follow.
constexpr std::size_t kLearnChunk = 1024;

using Clock = std::chrono::steady_clock;

// Reads until `count` bytes arrived or the timeout passed; the bytes read.
std::size_t ReadFully(Connection& connection, std::byte* buffer, std::size_t count,
                      std::chrono::nanoseconds timeout)
{
    // One deadline covers all the reads, so a trickling answer cannot stretch the wait: each read
    // gets only what is left of the timeout.
    const auto deadline = Clock::now() + timeout;
    std::size_t got = 0;
    while (got < count) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        // Past the deadline with some bytes in hand it stops; with none yet, it still makes one
        // read with a zero timeout before giving up.
        if (left.count() <= 0 && got > 0)
            break;
        const std::size_t read = connection.Read(buffer + got, count - got,
                                                 static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 0)));
        // A read that returns nothing ends the loop early, so callers compare the result with
        // count.
        if (read == 0)
            break;
        got += read;
    }
    return got;
}

bool RefuseLength(std::uint64_t length, std::string_view what)
{
    // True means refused: at most 8,000,000 bytes pass, so 8,000,001 is logged and refused.
    if (length <= kSCPIMaxTraceBytes)
        return false;
    LogError("SCPI trace data of {} bytes ({}) is more than the {} bytes accepted", length, what,
             kSCPIMaxTraceBytes);
    return true;
}

// Reads exactly `length` bytes into raw_trace and takes the value format from the feature set; a
// short read leaves value_count at the 0 that SCPIScanMeasure set. Example: 4004 bytes of 4-byte
// floats give 1001 values.
bool ReadBlock(SCPISpecAnState& state, Connection& connection, std::uint64_t length)
{
    if (RefuseLength(length, "block"))
        return false;
    const auto size = static_cast<std::size_t>(length);
    std::byte* data = state.raw_trace.Resize(size);
    if (ReadFully(connection, data, size, state.timing.query_timeout) != size)
        return false;
    state.value_format = state.feature_set->value_format;
    state.value_count = length / GetValueFormatSize(state.value_format);
    return true;
}

// Learns the length of an unprefixed trace from one fetch. The first read waits the full query
// timeout; further reads use the short learn timeout and continue while each fills the whole
// chunk. The bytes are kept in raw_trace, but value_count stays 0, so the caller gets true with no
// values until the next fetch reads expected_trace_bytes.
bool LearnUnprefixed(SCPISpecAnState& state, Connection& connection)
{
    std::string collected;
    std::byte chunk[kLearnChunk];
    std::size_t read = connection.Read(chunk, sizeof chunk,
                                       static_cast<std::uint64_t>(state.timing.query_timeout.count()));
    if (read == 0)
        return false;
    collected.append(reinterpret_cast<const char*>(chunk), read);
    while (read == sizeof chunk) {
        // Checked inside the loop as well, so a stream that never stops is refused once it passes
        // the limit.
        if (RefuseLength(collected.size(), "unprefixed"))
            return false;
        read = connection.Read(chunk, sizeof chunk,
                               static_cast<std::uint64_t>(state.timing.learn_read.count()));
        collected.append(reinterpret_cast<const char*>(chunk), read);
    }
    if (RefuseLength(collected.size(), "unprefixed"))
        return false;
    std::memcpy(state.raw_trace.Resize(collected.size()), collected.data(), collected.size());
    state.value_format = state.feature_set->value_format;
    const std::size_t size = GetValueFormatSize(state.value_format);
    // Rounded down to whole values: 1003 bytes of 4-byte values give 1000.
    state.expected_trace_bytes = collected.size() / size * size;
    return true;
}

// Reads away what follows the block, as the feature set counts it. A negative count reads until
// the connection goes quiet, a positive one reads that many bytes, and zero reads nothing. At most
// 256 bytes are read, so a count of 300 reads 256.
void ReadTrailing(SCPISpecAnState& state, Connection& connection)
{
    const std::int32_t extra = state.feature_set->additional_characters;
    if (extra < 0) {
        connection.ReadAll(static_cast<std::uint64_t>(state.timing.trailing_read.count()));
    } else if (extra > 0) {
        std::byte discard[256];
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(extra), sizeof discard);
        ReadFully(connection, discard, count, state.timing.trailing_read);
    }
}

// What is left of a refused answer would be taken for the header of the
// next one: read it away (in small pieces, nothing kept) until the
// instrument is quiet.
void Drain(SCPISpecAnState& state, Connection& connection)
{
    std::byte discard[1024];
    // Ends only on a read that returns no bytes within trailing_read.
    while (connection.Read(discard, sizeof discard,
                           static_cast<std::uint64_t>(state.timing.trailing_read.count())) > 0) {
    }
}

bool FetchTrace(SCPISpecAnState& state, Connection& connection);

using SwapFunction = void (*)(const std::byte*, std::byte*, std::size_t) noexcept;

// AVX2 first, then SSSE3, otherwise the plain loop.
SwapFunction PickSwap()
{
    if (CpuHasFeature(kCpuAvx2))
        return SCPISwapFloat32Avx2;
    if (CpuHasFeature(kCpuSsse3))
        return SCPISwapFloat32Ssse3;
    return SCPISwapFloat32Plain;
}

} // namespace

// ------------------------------------------------------------ swap paths

void SCPISwapFloat32Plain(const std::byte* in, std::byte* out, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word;
        // memcpy keeps the unaligned 4-byte access defined; the word is reversed in a register.
        std::memcpy(&word, in + 4 * i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(out + 4 * i, &word, 4);
    }
}

// The vector paths do whole vectors and leave the last few values to the
// plain loop, so they never touch a byte past the data: callers other than
// the decoder (tests, benchmarks) need not leave spare room.
[[gnu::target("ssse3")]] void SCPISwapFloat32Ssse3(const std::byte* in, std::byte* out,
                                                   std::size_t count) noexcept
{
    // Shuffle indices reverse each group of four bytes, so bytes 0,1,2,3 come out as 3,2,1,0.
    const __m128i mask = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    std::size_t i = 0;
    // Four values per 16-byte vector: for count 10 this handles 8 and leaves 2 to the plain loop.
    for (; i + 4 <= count; i += 4) {
        const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_shuffle_epi8(data, mask));
    }
    SCPISwapFloat32Plain(in + 4 * i, out + 4 * i, count - i);
}

[[gnu::target("avx2")]] void SCPISwapFloat32Avx2(const std::byte* in, std::byte* out,
                                                 std::size_t count) noexcept
{
    // The 16-byte pattern widened to both lanes: vpshufb shuffles per lane.
    const __m256i mask = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    std::size_t i = 0;
    // Eight values per 32-byte vector: count 10 gives one vector and 2 plain values.
    for (; i + 8 <= count; i += 8) {
        const __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_shuffle_epi8(data, mask));
    }
    SCPISwapFloat32Plain(in + 4 * i, out + 4 * i, count - i);
}

void SCPISwapFloat32(const std::byte* in, std::byte* out, std::size_t count) noexcept
{
    // Chosen on the first call only; C++ initialises a function-local static once, even with
    // concurrent callers.
    static const SwapFunction swap = PickSwap();
    swap(in, out, count);
}

// ------------------------------------------------------------ fetch

bool SCPIScanMeasure(SCPISpecAnState& state)
{
    // Without a connection or a feature set nothing is sent and the previous values stay.
    if (!state.connection || !state.feature_set)
        return false;
    Connection& connection = *state.connection;
    // Cleared before anything is read, so every failing path below reports no values.
    state.value_count = 0;

    // With a sweep-init text, or with no fetch text, the command is the sweep init, then *WAI so
    // the sweep finishes before the fetch is handled, then the fetch; otherwise the fetch goes
    // alone.
    const std::string command = !state.sweep_init_text.empty() || state.fetch_text.empty()
                                    ? fmt::format("{}*WAI\n{}", state.sweep_init_text, state.fetch_text)
                                    : state.fetch_text;
    if (connection.Write(command.data(), command.size()) != command.size())
        return false;
    if (FetchTrace(state, connection))
        return true;
    state.value_count = 0;
    // Whatever part of the answer arrived is read away; otherwise the next fetch would parse it as
    // its header.
    Drain(state, connection);
    return false;
}

namespace {

bool FetchTrace(SCPISpecAnState& state, Connection& connection)
{
    // Copied before the switch: LearnUnprefixed sets expected_trace_bytes, and the learnt value is
    // first used by the next call.
    const std::uint64_t expected = state.expected_trace_bytes;
    bool read = false;
    switch (state.feature_set->block_format) {
    case VynBlockFormat::LengthPrefixedBinary: {
        std::byte header[2];
        // The '#' and the digit count; the first byte is not checked.
        if (ReadFully(connection, header, 2, state.timing.query_timeout) != 2)
            return false;
        const auto digit = static_cast<char>(header[1]);
        if (digit < '0' || digit > '9')
            return false;
        // Example: "#41024" gives 4 length digits and a block of 1024 bytes. At most 9 digits are
        // possible, which the 9-byte buffer holds.
        const auto digits = static_cast<std::size_t>(digit - '0');
        char length[9] = {};
        if (ReadFully(connection, reinterpret_cast<std::byte*>(length), digits,
                      state.timing.query_timeout) != digits)
            return false;
        std::uint64_t blockLength = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            if (length[i] < '0' || length[i] > '9')
                return false;
            blockLength = blockLength * 10 + static_cast<std::uint64_t>(length[i] - '0');
        }
        // A zero length is refused, so an accepted block always has data.
        if (blockLength == 0)
            return false;
        read = ReadBlock(state, connection, blockLength);
        break;
    }
    case VynBlockFormat::UnprefixedBinary:
        if (expected == 0)
            return LearnUnprefixed(state, connection);
        read = ReadBlock(state, connection, expected);
        break;
    // These formats have no framing of their own: they are read only once the setup has supplied a
    // length.
    case VynBlockFormat::Ascii:
    case VynBlockFormat::None:
        if (expected == 0)
            return false;
        read = ReadBlock(state, connection, expected);
        break;
    }
    if (!read)
        return false;
    // Reached only after a whole block; the learning path returns before this.
    ReadTrailing(state, connection);
    return true;
}

} // namespace

bool SCPIScanGetValueCount(SCPISpecAnState& state, std::uint64_t& count)
{
    if (state.value_count == 0)
        return false;
    count = state.value_count;
    return true;
}

// Decodes raw_trace into the values buffer on each call, 4 bytes per value, so 1001 values need
// 4004 bytes. The returned pointer points into state.values, which the next call rewrites and may
// move.
bool SCPIScanGetMeasValues(SCPISpecAnState& state, const DecibelMilliwatts*& values)
{
    if (state.value_count == 0)
        return false;
    const auto count = static_cast<std::size_t>(state.value_count);
    std::byte* out = state.values.Resize(count * 4);
    switch (state.value_format) {
    case VynValueFormat::NativeFloat32:
        std::memcpy(out, state.raw_trace.Data(), count * 4);
        break;
    case VynValueFormat::SwappedFloat32:
        SCPISwapFloat32(state.raw_trace.Data(), out, count);
        break;
    // Every other format, the 64-bit ones included, throws instead of returning values.
    default:
        throw Error(fmt::format("The data format received from the device is unrecognised. (TYPE: "
                                "{}). Please contact support.",
                                static_cast<int>(state.value_format)));
    }
    static_assert(sizeof(DecibelMilliwatts) == sizeof(float));
    values = reinterpret_cast<const DecibelMilliwatts*>(out);
    return true;
}

} // namespace qel
