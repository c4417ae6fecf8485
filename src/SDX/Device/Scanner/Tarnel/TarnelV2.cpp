#include "SDX/Device/Scanner/Tarnel/TarnelV2.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/LibraryError.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/TaskEvent.hpp"

#include <fmt/format.h>

namespace qel {

namespace {

constexpr float kCellPitch = 0.0075f;

bool WithoutProbeSwitch(std::int16_t number) { return number >= 4000 && number <= 4999; }

} // namespace

TarnelV2::TarnelV2(std::unique_ptr<QuadrelR> unit) : unit_(std::move(unit))
{
    if (!unit_)
        unit_ = std::make_unique<QuadrelR>();
}

TarnelV2::~TarnelV2() = default;

std::vector<std::unique_ptr<TarnelV2>> TarnelV2::Enumerate(const QuadrelNetworkSettings& settings,
                                                           const std::string& sysRoot)
{
    std::vector<std::unique_ptr<TarnelV2>> adapters;
    for (auto& unit : EnumerateQuadrelR(settings, sysRoot))
        adapters.push_back(std::make_unique<TarnelV2>(std::move(unit)));
    return adapters;
}

std::vector<std::unique_ptr<TarnelV2>> TarnelV2::Enumerate()
{
    std::vector<std::unique_ptr<TarnelV2>> adapters;
    for (auto& unit : EnumerateQuadrelR())
        adapters.push_back(std::make_unique<TarnelV2>(std::move(unit)));
    return adapters;
}

std::string TarnelV2::ProductName(std::int16_t number)
{
    if (number < 4000)
        return "QuadrelR";
    if (number <= 4999)
        return "Quadrel+";
    if (number <= 5999)
        return "QuadrelR+";
    return "Quadrel";
}

UUID TarnelV2::GetUUID() { return unit_->GetUUID(); }

OpenResult TarnelV2::TryOpen()
{
    if (IsConnected())
        return {};
    const std::string unit = fmt::format("The scanner unit at {}", unit_->GetAddress());
    if (const auto error = unit_->Open()) {
        Close();
        return NotOpened(fmt::format("{} did not open: {}", unit, LibraryErrorText(error)));
    }
    std::uint16_t number = 0;
    const auto numberError = unit_->GetHardwareNumber(number);
    // A unit that took the connection but answers nothing (or dropped it
    // again) would fail only at its first cell, after every exchange of the
    // scan's start had waited out its time: it is told here, once.
    if (numberError && (numberError == boost::system::errc::timed_out || IsConnectionLost(numberError))) {
        Close();
        return NotOpened(fmt::format("{} does not answer: {}", unit, LibraryErrorText(numberError)));
    }
    hasProbeSwitch_ = numberError || !WithoutProbeSwitch(static_cast<std::int16_t>(number));
    return {};
}

void TarnelV2::Close() { unit_->Close(); }

bool TarnelV2::IsConnected() { return unit_->IsOpen(); }

bool TarnelV2::IsAvailable() { return !unit_->CheckPresence(); }

void TarnelV2::QueryInfo()
{
    std::uint16_t number = 0;
    // The device list shows the generic error; the log keeps why.
    ThrowUnspecifiedIfFailed(unit_->GetHardwareNumber(number), "Could not read the Quadrel unit's hardware number");
    name_ = ProductName(static_cast<std::int16_t>(number));
    manufacturer_ = "R.A.V. Ivevuriduvuz";
    QuadrelRIdentity identity;
    if (const bool identified = !unit_->ReadIdentity(identity); identified) {
        serial_ = identity.Serial;
        return;
    }
    // Units are told apart by their serial: a fixed text for every unit
    // whose identity cannot be read (no legacy key, a damaged text) would
    // make each one replace the last in the registry. The unit's UUID,
    // made from its address, is distinct and the same at every start.
    serial_ = fmt::format("UNASSIGNED-{}", unit_->GetUUID().to_string());
}

void TarnelV2::BeginScan() { (void)unit_->BeginScan(); }

void TarnelV2::EndScan() { (void)unit_->EndScan(); }

void TarnelV2::SetState(const ScannerState* state)
{
    if (const auto* own = dynamic_cast<const TarnelV2State*>(state))
        state_ = *own;
}

ScanStatus TarnelV2::NextScanPosition()
{
    if (!state_.Advance(hasProbeSwitch_)) {
        if (state_.IsSecondPass() || !state_.GetParameters().GetInterleaved())
            return ScanStatus::Finished;
        state_.BeginSecondPass();
        if (!hasProbeSwitch_ && RaiseTaskEvent(TaskEvent::ShiftBoardPrompt) != 0)
            return ScanStatus::Finished;
        if (!state_.Advance(hasProbeSwitch_))
            return ScanStatus::Finished;
    }
    state_.AddDone();

    const std::int32_t b = state_.GetParameters().GetSubdivisions();
    const std::int32_t column = state_.GetColumn();
    const std::int32_t row = state_.GetRow();
    const float bf = static_cast<float>(b);
    position_[0] = (static_cast<float>(column) + (static_cast<float>(state_.GetSubColumn()) + 0.5f) / bf) * kCellPitch;
    position_[1] = (static_cast<float>(row) + (static_cast<float>(state_.GetSubRow()) + 0.5f) / bf) * kCellPitch;
    position_[2] = 0.0f;
    std::uint8_t flag = 0;
    if (state_.IsSecondPass()) {
        if (hasProbeSwitch_) {
            position_[1] += kCellPitch;
            flag = 1;
        } else {
            position_[1] -= kCellPitch;
        }
    }
    const auto count = static_cast<std::uint16_t>(b * b);
    const auto error = unit_->SwitchProbe(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column), count,
                                          static_cast<std::uint16_t>(state_.GetSubPosition()), flag);
    if (error) {
        LogError("Failed to send switch probe command: {}", error.message());
        throw Error("There was a problem switching cells, please check the scanner connection");
    }
    return ScanStatus::Measure;
}

} // namespace qel
