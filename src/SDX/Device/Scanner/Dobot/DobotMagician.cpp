/*
 * Drives a Dobot Magician arm over its serial line as a cell-grid scanner. Every request goes
 * through Exchange under exchangeLock_, so the scan thread and the periodic thread started by
 * TryOpen share one line. The periodic thread polls pose and rail into fields and carries out the
 * emergency stop that EmergencyStop only requests. A scan calls BeginScan, then NextScanPosition
 * repeatedly: each call either waits on the last queued move, answering Skipped until the arm's
 * queue index passes it and Measure once it has, or advances the cursor and queues the moves to
 * the next reachable position. EndScan empties the queue and returns the probe to the park pose.
 */
#include "SDX/Device/Scanner/Dobot/DobotMagician.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Device/Scanner/Dobot/MagicianProtocol.hpp"
#include "SDX/Device/TaskEvent.hpp"

#include <qel/Device.hpp>
#include <qel/Text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace qel {

namespace mg = magician;

namespace {

// Arm frame, millimetres.
constexpr float kOriginX = 121.25f;
constexpr float kOriginY = -3.75f;
constexpr float kOriginZ = 0.0f;
// On the rail, scanner X maps to the rail position kRailOffset minus X in mm, so X = 0 puts the
// rail at 937.5.
constexpr float kRailOffset = 937.5f;
constexpr float kParkX = 200.0f;
constexpr float kParkY = 0.0f;
constexpr float kParkZ = 75.0f;
// kLift and kRailLift are how far the probe rises above its current height before a long jump.
// kParkMargin lets EndScan skip the park moves when the probe is already within 10 mm of the park
// height.
constexpr float kLift = 60.0f;
constexpr float kRailLift = 50.0f;
constexpr float kParkMargin = 10.0f;
// 1 / cell size, as the arm's step test has always used it.
constexpr float kCellsPerMetre = 133.33333f;

// The lowest and highest Z in mm, sampled every 7.5 mm of radius from 160 mm. GetZLimits
// interpolates between neighbouring entries.
constexpr std::array<float, 24> kLow{-57, -66, -77, -83, -83, -83, -83, -83, -83, -83, -83, -83,
                                     -83, -83, -83, -83, -83, -83, -83, -83, -83, -74, -39, 0};
constexpr std::array<float, 24> kHigh{39,  49,  61,  76,  99,  172, 172, 172, 171, 170, 168, 166,
                                      163, 160, 156, 152, 147, 141, 128, 114, 96,  74,  39,  0};

constexpr const char* kEmergencyText = "Emergency stop was activated.";

float Radius(float x, float y)
{
    return std::sqrt(x * x + y * y);
}

// Outside the radius band of GetZLimits there are no limits, and z passes unchanged.
float ClampZ(float radius, float z)
{
    const auto limits = DobotMagician::GetZLimits(radius);
    if (!limits)
        return z;
    return std::clamp(z, limits->first, limits->second);
}

// If there is no NUL, find gives npos and substr keeps the whole reply.
std::string CutAtZero(const std::uint8_t* bytes, std::size_t count)
{
    std::string text(reinterpret_cast<const char*>(bytes), count);
    return text.substr(0, text.find('\0'));
}

} // namespace

DobotMagician::DobotMagician(std::string port, std::string sysRoot)
    : DobotMagician(std::move(port), std::move(sysRoot), Timing{})
{
}

// The connection is built with the port and baud rate here, but it is opened only by TryOpen.
DobotMagician::DobotMagician(std::string port, std::string sysRoot, Timing timing)
    : port_(std::move(port)), sysRoot_(std::move(sysRoot)), timing_(timing), connection_(port_, mg::kBaudRate)
{
}

DobotMagician::~DobotMagician()
{
    // Close can throw, for example a system_error when called from the periodic thread. A
    // destructor must not let that out, so the error is logged instead.
    try {
        Close();
    } catch (const std::exception& error) {
        LogError("Closing the Dobot Magician on {} failed: {}", port_, error.what());
    }
}

std::vector<std::shared_ptr<DobotMagician>> DobotMagician::Enumerate(const std::string& sysRoot)
{
    std::vector<std::shared_ptr<DobotMagician>> arms;
    // One arm is made for each serial port that matches the Magician's USB vendor and product ids.
    // The port path is stored as UTF-8.
    for (const std::wstring& port : GetSerialPortPaths(mg::kUsbVendorId, mg::kUsbProductId, sysRoot))
        arms.push_back(std::make_shared<DobotMagician>(os_to_utf8(port), sysRoot));
    return arms;
}

// ---- Device ---------------------------------------------------------------

OpenResult DobotMagician::TryOpen()
{
    // Opening an arm that is already open does nothing, so a repeated call neither reconfigures
    // the arm nor starts a second periodic thread.
    if (IsConnected())
        return {};
    // The connection's own words name the port and why it refused.
    if (auto opened = connection_.TryOpen(); !opened)
        throw std::runtime_error(fmt::format("Sondrake failed to connect to Pellix-DBM.\nReason: {}",
                                             opened.error().empty() ? "the port " + port_ + " could not be opened"
                                                                    : opened.error()));
    // Before use, the arm's alarms are cleared, its queue is emptied and restarted, and its
    // parameters are written. A failure closes the line again under the lock and rethrows, so the
    // periodic thread starts only after all three succeed.
    try {
        ClearAlarms();
        ResetQueue();
        Configure();
    } catch (...) {
        const std::scoped_lock guard(exchangeLock_);
        connection_.Close();
        throw;
    }
    periodic_ = WorkerThread("SDX2: Magician Periodic Tasks", [this](std::stop_token stop) { PeriodicMain(stop); });
    return {};
}

void DobotMagician::Close()
{
    // From the periodic thread itself this throws std::system_error
    // (resource_deadlock_would_occur) before anything is closed.
    periodic_.Stop();
    const std::scoped_lock guard(exchangeLock_);
    // Only an open connection is closed.
    if (connection_.IsOpen())
        connection_.Close();
}

bool DobotMagician::IsConnected()
{
    return connection_.IsOpen();
}

bool DobotMagician::IsAvailable()
{
    // The arm counts as available while its port is still among the listed ports with the
    // Magician's USB ids. The comparison uses the OS encoding of that listing.
    const std::wstring name = utf8_to_os(port_);
    const auto ports = GetSerialPortPaths(mg::kUsbVendorId, mg::kUsbProductId, sysRoot_);
    return std::find(ports.begin(), ports.end(), name) != ports.end();
}

void DobotMagician::QueryInfo()
{
    name_ = "Pellix-DBM";
    manufacturer_ = "DOBOT";
    std::string serial = GetSerialNumber();
    const std::string deviceName = GetDeviceName();
    // The serial number is kept only when both replies are non-empty. Otherwise the arm is named
    // DT- followed by its port.
    serial_ = !serial.empty() && !deviceName.empty() ? std::move(serial) : fmt::format("DT-{}", port_);
}

void DobotMagician::EmergencyStop()
{
    // This only raises the flag. PeriodicMain sends the stop to the arm, and CheckReady and
    // NextScanPosition refuse to move until that thread clears the flag.
    stopRequest_ = true;
}

// ---- Protocol -------------------------------------------------------------

std::vector<std::uint8_t> DobotMagician::BuildFrame(std::uint8_t id, bool write, bool queued,
                                                    std::span<const std::uint8_t> payload)
{
    return mg::BuildFrame(id, write, queued, payload);
}

std::size_t DobotMagician::Exchange(std::span<const std::uint8_t> frame, void* reply, std::size_t capacity)
{
    // Each request holds the lock for its whole round trip, so frames from the scan thread and the
    // periodic thread do not interleave on the line.
    const std::scoped_lock guard(exchangeLock_);
    if (!connection_.IsOpen())
        throw std::runtime_error("The device must be connected before data can be read.");
    try {
        return mg::ExchangeFrame(connection_, frame, reply, capacity);
    } catch (const std::runtime_error&) {
        // A line that goes away shows as whichever step of the exchange it
        // cut: a short write, silence, or a reply cut short, which reads as
        // another request's ("Bad mirror"). Name the cause instead, as the
        // other arms do.
        if (const auto& lost = connection_.LostReason())
            throw std::runtime_error(fmt::format("Lost the Dobot's serial line ({}): {}.", port_, *lost));
        throw;
    }
}

void DobotMagician::DrainInput()
{
    const std::scoped_lock guard(exchangeLock_);
    if (connection_.IsOpen())
        mg::DrainInput(connection_);
}

void DobotMagician::ExchangeDiscarded(std::span<const std::uint8_t> frame)
{
    // A reply capacity of zero keeps none of the reply's bytes.
    Exchange(frame, nullptr, 0);
}

std::uint64_t DobotMagician::ExchangeQueued(std::span<const std::uint8_t> frame)
{
    // A queued command answers with its 8-byte queue index. The index is kept in lastQueued_ so
    // that NextScanPosition can tell whether the move it waits on was the last command queued.
    std::array<std::uint8_t, 8> reply{};
    Exchange(frame, reply.data(), reply.size());
    const std::uint64_t index = mg::ReadU64(reply, 0);
    lastQueued_ = index;
    return index;
}

std::string DobotMagician::GetSerialNumber()
{
    std::array<std::uint8_t, 256> reply{};
    const std::size_t count = Exchange(mg::BuildFrame(mg::kSerialNumber, false, false), reply.data(), reply.size());
    std::string text = CutAtZero(reply.data(), count);
    // After the text is cut at its first NUL, bytes that are NUL or 0x80 and above are stripped
    // from both ends; bytes in between stay.
    const auto junk = [](char c) { return c == '\0' || static_cast<unsigned char>(c) >= 0x80; };
    while (!text.empty() && junk(text.back()))
        text.pop_back();
    const auto first = std::find_if_not(text.begin(), text.end(), junk);
    return std::string(first, text.end());
}

std::string DobotMagician::GetDeviceName()
{
    std::array<std::uint8_t, 256> reply{};
    const std::size_t count = Exchange(mg::BuildFrame(mg::kDeviceName, false, false), reply.data(), reply.size());
    return CutAtZero(reply.data(), count);
}

Vector<float, 3> DobotMagician::ReadPose()
{
    // The reply holds three floats, x, y and z in the arm frame in mm, at byte offsets 0, 4 and 8.
    std::array<std::uint8_t, 12> reply{};
    Exchange(mg::BuildFrame(mg::kPose, false, false), reply.data(), reply.size());
    return {mg::ReadFloat(reply, 0), mg::ReadFloat(reply, 4), mg::ReadFloat(reply, 8)};
}

float DobotMagician::ReadRailPosition()
{
    std::array<std::uint8_t, 4> reply{};
    Exchange(mg::BuildFrame(mg::kRailPose, false, false), reply.data(), reply.size());
    return mg::ReadFloat(reply, 0);
}

std::uint64_t DobotMagician::GetCurrentIndex()
{
    std::array<std::uint8_t, 8> reply{};
    // This is the index NextScanPosition compares with pending_ to tell whether the awaited move
    // is done.
    Exchange(mg::BuildFrame(mg::kQueueCurrentIndex, false, false), reply.data(), reply.size());
    return mg::ReadU64(reply, 0);
}

std::array<std::uint8_t, 8> DobotMagician::GetAlarmsState()
{
    std::array<std::uint8_t, 8> alarms{};
    Exchange(mg::BuildFrame(mg::kAlarms, false, false), alarms.data(), alarms.size());
    return alarms;
}

void DobotMagician::ClearAlarms()
{
    // Writes eight zero bytes with the alarms command. NextScanPosition calls this before it
    // throws the alarms it read.
    ExchangeDiscarded(mg::BuildFrame(mg::kAlarms, true, false, std::vector<std::uint8_t>(8, 0)));
}

std::uint64_t DobotMagician::QueueWait()
{
    std::vector<std::uint8_t> payload;
    mg::AppendU32(payload, 1);
    return ExchangeQueued(mg::BuildFrame(mg::kWait, true, true, payload));
}

void DobotMagician::ResetQueue()
{
    // Clearing before starting drops whatever was queued. pending_ = -1 means no move is awaited.
    ExchangeDiscarded(mg::BuildFrame(mg::kQueueClear, true, false));
    ExchangeDiscarded(mg::BuildFrame(mg::kQueueStart, true, false));
    pending_ = -1;
}

void DobotMagician::ForceStop()
{
    // Stops the queue, empties it and starts it again. Then it queues a wait whose index becomes
    // pending_.
    ExchangeDiscarded(mg::BuildFrame(mg::kQueueStop, true, false));
    ExchangeDiscarded(mg::BuildFrame(mg::kQueueClear, true, false));
    ExchangeDiscarded(mg::BuildFrame(mg::kQueueStart, true, false));
    pending_ = static_cast<std::int64_t>(QueueWait());
}

void DobotMagician::Configure()
{
    // The end-effector, jog, point-to-point and homing parameters are written once per opening.
    // The homing parameters are set to the park pose.
    ExchangeDiscarded(mg::BuildFrame(mg::kEndEffector, true, false, mg::Floats({59.0f, 0.0f, 0.0f})));
    ExchangeDiscarded(mg::BuildFrame(mg::kJogJointParameters, true, false, mg::Floats({200, 200, 200, 200, 200, 200, 200, 200})));
    ExchangeDiscarded(mg::BuildFrame(mg::kJogCoordinateParameters, true, false, mg::Floats({60, 60, 60, 60, 200, 200, 200, 200})));
    ExchangeDiscarded(mg::BuildFrame(mg::kPtpJointParameters, true, false, mg::Floats({200, 200, 200, 200, 200, 200, 200, 200})));
    ExchangeDiscarded(mg::BuildFrame(mg::kPtpCoordinateParameters, true, false, mg::Floats({200, 200, 200, 200})));
    ExchangeDiscarded(mg::BuildFrame(mg::kPtpCommonParameters, true, false, mg::Floats({20.0f, 200.0f})));
    ExchangeDiscarded(mg::BuildFrame(mg::kHomeParameters, true, false, mg::Floats({kParkX, kParkY, kParkZ, 0.0f})));
}

void DobotMagician::StartHoming()
{
    // Homing is sent unqueued but still answers with an index, which is kept in lastQueued_.
    // homed_ is set as soon as the command is answered, not when the arm has finished homing.
    std::array<std::uint8_t, 8> reply{};
    Exchange(mg::BuildFrame(mg::kHome, true, false), reply.data(), reply.size());
    lastQueued_ = mg::ReadU64(reply, 0);
    homed_ = true;
}

bool DobotMagician::IsRailEnabled()
{
    std::array<std::uint8_t, 1> reply{};
    Exchange(mg::BuildFrame(mg::kRail, false, false), reply.data(), reply.size());
    // Any nonzero first byte means the rail is on.
    return reply[0] != 0;
}

void DobotMagician::SetRailEnabled(bool enabled)
{
    // The payload is the on/off byte followed by a zero. Rail motion parameters are written only
    // when enabling.
    const std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(enabled ? 1 : 0), 0};
    ExchangeDiscarded(mg::BuildFrame(mg::kRail, true, false, payload));
    if (enabled) {
        ExchangeDiscarded(mg::BuildFrame(mg::kPtpRailParameters, true, false, mg::Floats({200.0f, 200.0f})));
        ExchangeDiscarded(mg::BuildFrame(mg::kJogRailParameters, true, false, mg::Floats({30.0f, 50.0f})));
    }
}

void DobotMagician::CheckReady() const
{
    // The emergency stop is checked first, so a stopped arm reports the stop even before it has
    // been homed.
    if (stopRequest_)
        throw std::runtime_error(kEmergencyText);
    if (!homed_)
        throw std::runtime_error("The robotic arm must be calibrated before use. Click \"Homing\" to begin.");
}

void DobotMagician::StartJog(int direction)
{
    CheckReady();
    static constexpr std::array<std::uint8_t, 6> kCodes{1, 4, 2, 3, 5, 6};
    // Directions 0 to 5 map through kCodes. Any other value sends code 0, the same frame StopJog
    // sends.
    const std::uint8_t code = direction >= 0 && direction < 6 ? kCodes[static_cast<std::size_t>(direction)] : 0;
    ExchangeDiscarded(mg::BuildFrame(mg::kJog, true, true, std::vector<std::uint8_t>{0, code}));
}

void DobotMagician::StopJog()
{
    // CheckReady is not called here, so a jog can be stopped even during an emergency stop or
    // before homing.
    ExchangeDiscarded(mg::BuildFrame(mg::kJog, true, true, std::vector<std::uint8_t>{0, 0}));
}

std::uint64_t DobotMagician::QueueMove(float x, float y, float z)
{
    CheckReady();
    // The payload is a leading byte of 1, then x, y, z and a zero as floats. The rail variant
    // appends the rail position last.
    std::vector<std::uint8_t> payload{1};
    for (const float value : {x, y, z, 0.0f})
        mg::AppendFloat(payload, value);
    return ExchangeQueued(mg::BuildFrame(mg::kPtpMove, true, true, payload));
}

std::uint64_t DobotMagician::QueueMoveWithRail(float x, float y, float z, float rail)
{
    CheckReady();
    std::vector<std::uint8_t> payload{1};
    for (const float value : {x, y, z, 0.0f, rail})
        mg::AppendFloat(payload, value);
    return ExchangeQueued(mg::BuildFrame(mg::kPtpRailMove, true, true, payload));
}

std::uint64_t DobotMagician::QueueStep(bool useRail, float x, float y, float z, float rail)
{
    return useRail ? QueueMoveWithRail(x, y, z, rail) : QueueMove(x, y, z);
}

// ---- Geometry -------------------------------------------------------------

std::optional<std::pair<float, float>> DobotMagician::GetZLimits(float radius)
{
    // Returns the Z band in mm for a radius in mm, or none outside 160..325 (a NaN radius fails
    // the test too). Each 7.5 mm of radius is one table step, interpolated linearly: radius 163.75
    // gives a = 0.5, i = 0, t = 0.5 and the band (-61.5, 44). At 325, a = 22, so i + 1 = 23 stays
    // inside the 24 entries.
    if (!(radius >= 160.0f && radius <= 325.0f))
        return std::nullopt;
    const float a = (radius - 160.0f) / 7.5f;
    const auto i = static_cast<std::size_t>(std::min(std::floor(a), 22.0f));
    const float t = a - static_cast<float>(i);
    return std::pair{(1 - t) * kLow[i] + t * kLow[i + 1], (1 - t) * kHigh[i] + t * kHigh[i + 1]};
}

std::array<float, 4> DobotMagician::ToArmCoordinates(Vector<float, 3> scanner)
{
    // Converts scanner metres to the arm frame on the rail. Example: (0.1, 0.05, 0.02) gives
    // (171.25, 0, 20, 837.5), the same mapping NextScanPosition uses with the rail.
    return {scanner[1] * 1000.0f + kOriginX, 0.0f, scanner[2] * 1000.0f, kRailOffset - scanner[0] * 1000.0f};
}

Vector<float, 3> DobotMagician::GetProbePosition()
{
    const Vector<float, 3> pose = GetPose();
    // This inverts the mapping of NextScanPosition. On the rail, scanner X comes from arm y and
    // the rail position together; off the rail, it comes from arm y less kOriginY.
    if (IsRailEnabled())
        return {(pose[1] - GetRailPosition() + kRailOffset) / 1000.0f, (pose[0] - kOriginX) / 1000.0f,
                pose[2] / 1000.0f};
    return {(pose[1] - kOriginY) / 1000.0f, (pose[0] - kOriginX) / 1000.0f, (pose[2] - kOriginZ) / 1000.0f};
}

Vector<float, 3> GridCellPosition(std::int32_t column, std::int32_t row, std::int32_t subColumn, std::int32_t subRow,
                                  float heightMm, std::int32_t level)
{
    // Sub-positions sit at (s + 1) / (b + 1) across the cell, never on its edges. At level 1 the
    // only position is the cell's centre, (column + 0.5) x 7.5 mm; at level 2 the positions are at
    // one third and two thirds.
    const float b1 = static_cast<float>(SubdivisionsPerCell(level) + 1);
    return {(static_cast<float>(column) + static_cast<float>(subColumn + 1) / b1) * kCellSize,
            (static_cast<float>(row) + static_cast<float>(subRow + 1) / b1) * kCellSize, heightMm * 0.001f};
}

std::string DobotMagician::DescribeAlarms(std::span<const std::uint8_t, 8> alarms)
{
    // Each alarm byte is read by value. Every nonzero byte adds one line: 2 and 4 have their own
    // texts, and any other value shows its number.
    if (std::all_of(alarms.begin(), alarms.end(), [](std::uint8_t byte) { return byte == 0; }))
        return "No alarm";
    std::string text = "The scanning device encountered an error:\n";
    for (const std::uint8_t byte : alarms) {
        if (byte == 0)
            continue;
        std::string line;
        if (byte == 2)
            line = "Out of range. This can be resolved by moving the device manually using the unlock button.";
        else if (byte == 4)
            line = "Attempted to move out of range";
        else
            line = fmt::format("Error {}", unsigned{byte});
        text = fmt::format("{}- {}\n", text, line);
    }
    return text + "If this error repeats, perform the calibration again or reset the device.";
}

// ---- Scan -----------------------------------------------------------------

void DobotMagician::SetState(const ScannerState* state)
{
    // A state of any other type is ignored and the current state is kept; an own state is copied
    // in.
    if (const auto* own = dynamic_cast<const DobotMagicianState*>(state))
        state_ = *own;
}

void DobotMagician::BeginScan()
{
    // No move is awaited, so the first NextScanPosition call advances the cursor at once.
    pending_ = -1;
}

Vector<float, 3> DobotMagician::GetPosition()
{
    const Vector<float, 2> target = state_.GetLastTarget();
    // This is the last target sent to the arm, not a reading of where the arm stands.
    return {target[0], target[1], state_.GetLastHeight()};
}

ScanStatus DobotMagician::NextScanPosition()
{
    if (stopRequest_)
        throw std::runtime_error(kEmergencyText);

    // A move is outstanding, so this call only waits on it: it answers Skipped until the move is
    // done and Measure once it is.
    if (pending_ >= 0) {
        // A move counts as done once the arm's current index has passed its index. When the move
        // is the last command queued, a wait is queued behind it so the index has a later command
        // to reach.
        if (lastQueued_ == static_cast<std::uint64_t>(pending_.load()))
            QueueWait();
        if (static_cast<std::uint64_t>(pending_.load()) < GetCurrentIndex()) {
            pending_ = -1;
            return ScanStatus::Measure;
        }
        // Past the deadline set when the move was queued, the queue is stopped and emptied and the
        // scan fails.
        if (std::chrono::steady_clock::now() > deadline_) {
            ForceStop();
            pending_ = -1;
            throw std::runtime_error(
                "The robotic arm has stopped moving. Please make sure your height selections are reachable.");
        }
        return ScanStatus::Skipped;
    }

    // When the cursor is exhausted, the scan ends unless this was the first pass of an interleaved
    // scan. In that case the user is asked to turn the probe: a nonzero answer ends the task, and
    // otherwise the cursor restarts for a second pass, which may have no position at all.
    if (!state_.Advance()) {
        if (state_.IsSecondPass() || !state_.GetParameters().GetInterleaved())
            return ScanStatus::Finished;
        if (RaiseTaskEvent(TaskEvent::RotateProbePrompt) != 0) {
            RaiseTaskEvent(TaskEvent::TaskEnd);
            return ScanStatus::Finished;
        }
        state_.BeginSecondPass();
        if (!state_.Advance())
            return ScanStatus::Finished;
    }

    const bool useRail = state_.GetParameters().GetUseSlidingRail();
    const Vector<float, 3> target = state_.GetTarget(); // X, Y (m), height (m)
    const float heightMm = target[2] * 1000.0f;
    // Converts scanner metres to arm millimetres: arm x comes from scanner Y, and arm y from
    // scanner X (0 on the rail, which carries X instead). Example: X = 0.0075 and Y = 0.015 off
    // the rail give x = 136.25 and y = 3.75, a radius of about 136, which is below 160 and so
    // unreachable.
    float armX = target[1] * 1000.0f + kOriginX;
    float armY = useRail ? 0.0f : target[0] * 1000.0f + kOriginY;
    const float armZ = heightMm + kOriginZ;
    const float rail = kRailOffset - target[0] * 1000.0f;
    // On the rail the arm keeps y = 0, so its radius is its x.
    const float radius = useRail ? armX : Radius(armX, armY);
    const auto limits = GetZLimits(radius);
    // An unreachable position raises CellUnreachable and returns before AddDone, so it does not
    // count toward progress.
    if (!limits || armZ < limits->first || armZ > limits->second) {
        RaiseTaskEvent(TaskEvent::CellUnreachable);
        return ScanStatus::Skipped;
    }
    state_.AddDone();

    const Vector<float, 2> last = state_.GetLastTarget();
    // The distance is measured in cells. A squared distance over 3 lifts the probe first: it rises
    // in place by kLift or kRailLift, moves over at the higher of that height and the target, then
    // the final move lowers it. Two cells straight (4) lifts the probe; one diagonal step (2) does
    // not.
    const float dx = (target[0] - last[0]) * kCellsPerMetre;
    const float dy = (target[1] - last[1]) * kCellsPerMetre;
    if (dx * dx + dy * dy > 3.0f) {
        const Vector<float, 3> pose = ReadPose();
        const float poseRail = useRail ? ReadRailPosition() : 0.0f;
        float liftZ = 0.0f;
        if (useRail) {
            liftZ = ClampZ(pose[0], pose[2] + kRailLift);
            QueueStep(true, pose[0], 0.0f, liftZ, poseRail);
        } else {
            liftZ = ClampZ(Radius(pose[0], pose[1]), pose[2] + kLift);
            QueueStep(false, pose[0], pose[1], liftZ, 0.0f);
        }
        QueueStep(useRail, armX, armY, ClampZ(radius, std::max(liftZ, armZ)), rail);
    } else if (std::fabs(armZ - state_.GetLastHeight() * 1000.0f) >= 0.5f) {
        const Vector<float, 3> pose = ReadPose();
        if (armZ > state_.GetLastHeight() * 1000.0f) {
            // Rise where the probe stands before moving over.
            if (useRail)
                QueueStep(true, pose[0], 0.0f, ClampZ(pose[0], armZ), ReadRailPosition());
            else
                QueueStep(false, pose[0], pose[1], ClampZ(Radius(pose[0], pose[1]), armZ), 0.0f);
        } else {
            // Move over the target at the current height before going down.
            QueueStep(useRail, armX, armY, ClampZ(radius, pose[2]), rail);
        }
    }
    // Only the final move is awaited, so its index becomes pending_.
    pending_ = static_cast<std::int64_t>(QueueStep(useRail, armX, armY, armZ, rail));

    // Rail moves get their own, separate deadline.
    deadline_ = std::chrono::steady_clock::now() + (useRail ? timing_.RailMoveDeadline : timing_.MoveDeadline);
    // The target is recorded as sent, so the next call measures its distance and height change
    // from here.
    state_.SetLastMove({target[0], target[1]}, target[2]);

    // Alarms are read after the moves are queued. Any nonzero byte clears the alarms and fails the
    // scan with their description.
    const auto alarms = GetAlarmsState();
    if (std::any_of(alarms.begin(), alarms.end(), [](std::uint8_t byte) { return byte != 0; })) {
        ClearAlarms();
        throw std::runtime_error(DescribeAlarms(alarms));
    }
    // Skipped here means the move is on its way; the next call waits for it.
    return ScanStatus::Skipped;
}

void DobotMagician::EndScan()
{
    // The queue is emptied in every case. The park moves follow only for a homed arm that is not
    // under emergency stop, because QueueMove would throw otherwise.
    ForceStop();
    if (!homed_ || stopRequest_)
        return;
    const Vector<float, 3> pose = ReadPose();
    if (pose[2] >= kParkZ - kParkMargin)
        return;
    // If arm x alone is a reachable radius, the probe first goes to y = 0 at the park height
    // clamped for that radius; otherwise it rises in place to the park height. Then it moves to
    // the park pose.
    if (GetZLimits(pose[0]))
        QueueMove(pose[0], 0.0f, ClampZ(pose[0], kParkZ));
    else
        QueueMove(pose[0], pose[1], kParkZ);
    QueueMove(kParkX, kParkY, kParkZ);
}

// ---- Periodic thread ------------------------------------------------------

bool DobotMagician::SleepFor(std::chrono::milliseconds time, std::stop_token stop)
{
    std::unique_lock guard(periodicLock_);
    // The predicate is always false, so the wait ends only when the time runs out or a stop is
    // requested. A return of true means the loop goes on.
    periodicWake_.wait_for(guard, stop, time, [] { return false; });
    return !stop.stop_requested();
}

void DobotMagician::PeriodicMain(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        try {
            // The arm is force-stopped, pauses for StopPause, and then has its queue reset.
            // stopRequest_ is cleared only after all of these steps succeed.
            if (stopRequest_) {
                ExchangeDiscarded(mg::BuildFrame(mg::kQueueForceStop, true, false));
                if (!SleepFor(timing_.StopPause, stop))
                    return;
                ForceStop();
                stopRequest_ = false;
            }
        } catch (const std::exception& error) {
            // The request stays set: the next turn tries again, and scan
            // steps keep refusing until the arm has been stopped.
            LogError("The emergency stop of the Dobot Magician failed: {}", error.what());
        }
        try {
            // Values are stored in order, so a read that throws leaves the fields it had not yet
            // reached holding the previous turn's values.
            const Vector<float, 3> pose = ReadPose();
            poseX_ = pose[0];
            poseY_ = pose[1];
            poseZ_ = pose[2];
            rail_ = ReadRailPosition();
        } catch (const std::exception&) {
            // A missed poll is retried on the next turn.
        }
        if (!SleepFor(timing_.PollPeriod, stop))
            return;
    }
}

} // namespace qel
