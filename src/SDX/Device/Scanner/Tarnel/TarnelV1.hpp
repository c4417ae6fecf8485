#pragma once

#include "SDX/Device/Scanner/Scanner.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelV1Transport.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qel {

// The first-generation adapter's commands, as pure functions. Requests:
//   '2'                       board type  -> '2' u32 type, 1 byte
//   'c'                       presence    -> 'c' u16, 1 byte
//   '0' row column sum        switch      -> '0'
//   '5'                       info length -> '5' u32 length, 1 byte
//   '6' i n rest 0 sum        info chunk  -> '6' x status 32 bytes x
// `sum` is the 8-bit sum of every request byte before it; integers are
// little-endian.
namespace tarnel1 {
inline constexpr std::uint32_t kExpectedBoardType = 45;
inline constexpr std::uint32_t kMaxInfoLength = 2048;
std::array<std::uint8_t, 4> SwitchRequest(std::uint8_t row, std::uint8_t column) noexcept;
// Chunk `chunk` of a block with `remaining` bytes still to come from it on.
std::array<std::uint8_t, 6> ChunkRequest(std::uint8_t chunk, std::uint32_t remaining) noexcept;
// The serial number in an info block: the legacy cipher's plaintext of all
// bytes but the last four, fourth ','-separated field; empty on any fault.
std::string SerialFromInfoBlock(std::span<const std::uint8_t> block);
} // namespace tarnel1

// The first-generation scanner adapter: a USB board that switches the
// active probe cell of a 42 x 29 array electronically. One command per
// cell; for the interleaved second pass the operator moves the board
// down one cell (task event 3).
//
// Locks: none of its own; the usage lock (LegacyDevice) serialises its
// callers. The transport is used only under it.
class TarnelV1 final : public Scanner, public OpensWithReason {
public:
    // The adapter with this index among those present, on libusb.
    explicit TarnelV1(std::int32_t index);
    TarnelV1(std::int32_t index, const TarnelV1TransportFactory& transports);
    ~TarnelV1() override;

    std::int32_t GetIndex() const noexcept { return index_; }
    std::optional<std::uint16_t> QueryBoardType();

    // LegacyDevice
    OpenResult TryOpen() override;
    void Close() override;
    bool IsConnected() override;
    // The serial comes from the adapter's enciphered info block; without
    // the legacy key it is "UNASSIGNED-" and the adapter's index.
    void QueryInfo() override;

    // Scanner
    ScanStatus NextScanPosition() override;
    Vector<float, 3> GetPosition() override;
    const ScannerState* GetState() const override { return &state_; }
    ScannerState* GetState() override { return &state_; }
    void SetState(const ScannerState* state) override;
    PositionerFamily GetPositionerFamily() const noexcept override { return PositionerFamily::TarnelV1; }

private:
    std::size_t WritePipe(std::span<const std::uint8_t> data);
    std::size_t ReadPipe(std::span<std::uint8_t> buffer);
    std::vector<std::uint8_t> ReadInfoBlock();

    std::int32_t index_;
    std::unique_ptr<ITarnelV1Transport> transport_;
    TarnelV1State state_;
};

} // namespace qel
