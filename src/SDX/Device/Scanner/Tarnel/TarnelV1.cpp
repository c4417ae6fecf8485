/*
 * Drives the first-generation adapter through an ITarnelV1Transport, where each command is one
 * write followed by one read, each limited to 500 ms. TryOpen opens the transport, then probes the
 * board type and presence, and fails only when both go unanswered. QueryInfo checks presence and
 * reads the info block in chunks of up to 32 bytes to derive the serial. NextScanPosition moves
 * the TarnelV1State cursor, handles the operator prompt before an interleaved second pass, and
 * sends one switch command per cell. GetPosition turns the cursor's cell into metres.
 */
#include "SDX/Device/Scanner/Tarnel/TarnelV1.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/TaskEvent.hpp"

#include <qel/LegacyCipher.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace qel {

namespace {

using namespace std::chrono_literals;

// Applies to each single transfer, not to a whole command.
constexpr auto kTransferTimeout = 500ms;
// 7.5 mm per cell; 42 cells × 0.0075 gives the 0.315 m scan width.
constexpr float kCellPitch = 0.0075f;

// Little-endian; the caller must pass at least four bytes, for example 2D 00 00 00 gives 45.
std::uint32_t U32(std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

} // namespace

namespace tarnel1 {

std::array<std::uint8_t, 4> SwitchRequest(std::uint8_t row, std::uint8_t column) noexcept
{
    // The sum wraps in 8 bits; for example, row 3 and column 5 give '0' + 8.
    return {'0', row, column, static_cast<std::uint8_t>('0' + row + column)};
}

std::array<std::uint8_t, 6> ChunkRequest(std::uint8_t chunk, std::uint32_t remaining) noexcept
{
    // Example: a 70-byte block requests chunk 0 with n 32 and low 70, then chunk 1 with 32 and 38,
    // then chunk 2 with 6 and 6.
    const auto n = static_cast<std::uint8_t>(std::min<std::uint32_t>(32, remaining));
    const auto low = static_cast<std::uint8_t>(remaining & 0xff);
    return {'6', chunk, n, low, 0, static_cast<std::uint8_t>('6' + chunk + n + low)};
}

std::string SerialFromInfoBlock(std::span<const std::uint8_t> block)
{
    // Without at least four bytes there is no cipher text before the excluded tail.
    if (block.size() < 4)
        return {};
    std::string plain;
    const std::string cipher(reinterpret_cast<const char*>(block.data()), block.size() - 4);
    // A true result from Decrypt is taken as failure and yields an empty serial.
    if (legacy::Decrypt(cipher, plain))
        return {};
    std::size_t start = 0;
    // Skips three commas to reach the fourth field; for example, "a,b,c,S,d" gives "S", and a
    // missing fourth comma takes the rest of the text.
    for (int field = 1; field < 4; ++field) {
        const std::size_t comma = plain.find(',', start);
        if (comma == std::string::npos)
            return {};
        start = comma + 1;
    }
    const std::size_t end = plain.find(',', start);
    return plain.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace tarnel1

TarnelV1::TarnelV1(std::int32_t index) : TarnelV1(index, MakeLibusbTransport) {}

TarnelV1::TarnelV1(std::int32_t index, const TarnelV1TransportFactory& transports)
    : index_(index), transport_(transports(index))
{
    // A null transport is rejected here, so the later methods dereference transport_ without
    // checking.
    if (!transport_)
        throw Error("No transport for the scanner adapter");
}

TarnelV1::~TarnelV1() = default;

std::size_t TarnelV1::WritePipe(std::span<const std::uint8_t> data)
{
    // Failures are only logged; callers detect them by comparing the returned count with the
    // expected size.
    const UsbTransfer transfer = transport_->Write(data, kTransferTimeout);
    if (transfer.Result == UsbTransfer::Outcome::TimedOut)
        LogError("Error communicating with Quadrel: write operation timed out");
    else if (transfer.Result == UsbTransfer::Outcome::Failed)
        LogError("Error communicating with Quadrel: {}", transfer.Text);
    return transfer.Count;
}

std::size_t TarnelV1::ReadPipe(std::span<std::uint8_t> buffer)
{
    const UsbTransfer transfer = transport_->Read(buffer, kTransferTimeout);
    // Other read failures are not logged: the caller reports the short
    // answer in its own words.
    if (transfer.Result == UsbTransfer::Outcome::TimedOut)
        LogError("Error communicating with Quadrel: read operation timed out");
    return transfer.Count;
}

OpenResult TarnelV1::TryOpen()
{
    // An already open adapter counts as success and is not probed again.
    if (IsConnected())
        return {};
    if (auto opened = transport_->Open(); !opened)
        return NotOpened(fmt::format("The Quadrel adapter {} did not open: {}", index_, opened.error()));

    const std::uint8_t typeRequest[] = {'2'};
    std::array<std::uint8_t, 6> typeReply{};
    // The reply is '2', a u32 type and one trailing byte, six bytes in total; a short or
    // mismatched reply only warns.
    const bool typed = WritePipe(typeRequest) == 1 && ReadPipe(typeReply) == typeReply.size() && typeReply[0] == '2';
    if (typed) {
        const std::uint32_t type = U32(std::span(typeReply).subspan(1, 4));
        if (type == 0)
            LogWarning("Quadrel adapter is not connected to the board");
        else if (type != tarnel1::kExpectedBoardType)
            LogWarning(fmt::format("Quadrel adapter connection may be loose (Type reported was {}, expected 45)", type));
    } else {
        LogWarning("Quadrel adapter did not report its board type");
    }
    // An adapter that answers neither request is not there for a scan: its
    // first cell would fail with no word of why.
    if (!QueryBoardType() && !typed) {
        Close();
        return NotOpened(fmt::format("The Quadrel adapter {} does not answer: it reported neither its board type "
                                     "nor its presence. Check its USB cable.",
                                     index_));
    }
    std::this_thread::sleep_for(10ms);
    return {};
}

void TarnelV1::Close() { transport_->Close(); }

bool TarnelV1::IsConnected() { return transport_->IsOpen(); }

std::optional<std::uint16_t> TarnelV1::QueryBoardType()
{
    const std::uint8_t request[] = {'c'};
    std::array<std::uint8_t, 4> reply{};
    if (WritePipe(request) != 1 || ReadPipe(reply) != reply.size() || reply[0] != 'c')
        return std::nullopt;
    // Bytes 1 and 2 form a little-endian u16; byte 3 is ignored.
    return static_cast<std::uint16_t>(reply[1] | (reply[2] << 8));
}

std::vector<std::uint8_t> TarnelV1::ReadInfoBlock()
{
    const std::uint8_t start[] = {'5'};
    std::array<std::uint8_t, 6> header{};
    if (WritePipe(start) != 1 || ReadPipe(header) != header.size() || header[0] != '5')
        return {};
    const std::uint32_t length = U32(std::span(header).subspan(1, 4));
    // Caps the allocation; a larger reported length yields an empty block and hence an empty
    // serial.
    if (length > tarnel1::kMaxInfoLength)
        return {};
    std::vector<std::uint8_t> block(length);
    // Runs while 32 × chunk < length, so there are ceil(length / 32) chunks, at most 64, which
    // fits the u8 chunk number.
    for (std::uint32_t chunk = 0; length > 32 * chunk; ++chunk) {
        const std::uint32_t remaining = length - 32 * chunk;
        const auto request = tarnel1::ChunkRequest(static_cast<std::uint8_t>(chunk), remaining);
        std::array<std::uint8_t, 36> reply{};
        // The reply is '6', one byte, a status, 32 data bytes and one more byte; a zero status
        // fails the whole block.
        if (WritePipe(request) != request.size() || ReadPipe(reply) != reply.size() || reply[0] != '6' ||
            reply[2] == 0)
            return {};
        // Copies the requested n bytes, at most the bytes remaining, so the copy never runs past
        // the block's end.
        std::copy_n(reply.begin() + 3, request[2], block.begin() + 32 * chunk);
    }
    return block;
}

void TarnelV1::QueryInfo()
{
    // The device list shows the generic error; the log keeps why.
    if (!QueryBoardType())
        ThrowUnspecifiedError("The Quadrel adapter did not report its board type");
    const std::vector<std::uint8_t> block = ReadInfoBlock();
    name_ = "Quadrel";
    manufacturer_ = "QEL Technologies";
    serial_ = tarnel1::SerialFromInfoBlock(block);
    // Without the legacy key no serial can be read, and a device without
    // one is never registered: the adapter is named by its place among the
    // attached adapters instead, distinct from the others and the same as
    // long as they stay plugged in.
    if (serial_.empty() && !legacy::HasKey())
        serial_ = fmt::format("UNASSIGNED-{}", index_);
}

void TarnelV1::SetState(const ScannerState* state)
{
    // A state of any other type is ignored; a match is copied whole, including its parameters.
    if (const auto* own = dynamic_cast<const TarnelV1State*>(state))
        state_ = *own;
}

ScanStatus TarnelV1::NextScanPosition()
{
    // When the first pass is exhausted, the scan ends unless it is interleaved; a nonzero answer
    // to the prompt ends it without a second pass, as does a second pass with no enabled cell.
    if (!state_.Advance()) {
        if (state_.IsSecondPass() || !state_.GetParameters().GetInterleaved())
            return ScanStatus::Finished;
        if (RaiseTaskEvent(TaskEvent::ShiftBoardPrompt) != 0)
            return ScanStatus::Finished;
        state_.BeginSecondPass();
        if (!state_.Advance())
            return ScanStatus::Finished;
    }
    // The position is counted as soon as it is chosen, before its switch command is sent.
    state_.AddDone();
    const auto request = tarnel1::SwitchRequest(static_cast<std::uint8_t>(state_.GetRow()),
                                                static_cast<std::uint8_t>(state_.GetColumn()));
    std::array<std::uint8_t, 1> reply{};
    // The adapter must answer with the single byte '0'; a short or different reply throws.
    if (WritePipe(request) != request.size() || ReadPipe(reply) != 1 || reply[0] != '0')
        throw Error("There was a problem switching cells, please check the adapter to scanner connection");
    return ScanStatus::Measure;
}

Vector<float, 3> TarnelV1::GetPosition()
{
    // In the second pass, counter row r serves cell r - 1; for example, column 0, row 1 gives
    // (0.00375, 0.00375).
    const float shift = state_.IsSecondPass() ? 1.0f : 0.0f;
    return {(static_cast<float>(state_.GetColumn()) + 0.5f) * kCellPitch,
            (static_cast<float>(state_.GetRow()) + 0.5f - shift) * kCellPitch, 0.0f};
}

} // namespace qel
