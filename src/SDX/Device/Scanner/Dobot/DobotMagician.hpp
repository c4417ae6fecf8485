#pragma once

#include "SDX/Device/Device.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"
#include "SDX/System/WorkerThread.hpp"
#include "SDX/Visa/Connection.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace qel {

// The Dobot Magician arm carrying the near-field probe ("Pellix-DBM"), on
// its USB serial port. It turns the cell grid of DobotMagicianParameters
// into queued arm moves, waits for each through the arm's command queue,
// and keeps a periodic thread that polls the pose and carries out
// emergency stops. An optional sliding rail extends the reach along the
// scanner's x axis.
//
// Locks:
// - the usage lock (LegacyDevice) is held by whoever drives the arm;
// - the exchange lock makes one request and its reply indivisible. The scan
//   thread, the GUI's arm panel and the periodic thread exchange frames
//   from their own threads and meet only here; nothing else is taken while
//   it is held.
// EmergencyStop only sets an atomic request: the scan thread checks it at
// every step and move, the periodic thread acts on it.
class DobotMagician final : public Scanner, public IEmergencyStop, public OpensWithReason {
public:
    // How long the driver waits; tests shorten them.
    struct Timing {
        std::chrono::milliseconds MoveDeadline{6000};
        std::chrono::milliseconds RailMoveDeadline{16000};
        std::chrono::milliseconds StopPause{2000};
        std::chrono::milliseconds PollPeriod{100};
    };

    // A closed arm on the port (a /dev path). The sysfs root is where
    // IsAvailable looks for the port.
    explicit DobotMagician(std::string port, std::string sysRoot = "/sys");
    DobotMagician(std::string port, std::string sysRoot, Timing timing);
    ~DobotMagician() override;

    // One closed object per port of the arm's USB serial bridge found below
    // the sysfs root.
    static std::vector<std::shared_ptr<DobotMagician>> Enumerate(const std::string& sysRoot = "/sys");

    const std::string& GetPortPath() const noexcept { return port_; }

    // LegacyDevice
    OpenResult TryOpen() override;
    void Close() override;
    bool IsConnected() override;
    bool IsAvailable() override;
    void QueryInfo() override;

    // Scanner
    void BeginScan() override;
    void EndScan() override;
    ScanStatus NextScanPosition() override;
    Vector<float, 3> GetPosition() override;
    const ScannerState* GetState() const override { return &state_; }
    ScannerState* GetState() override { return &state_; }
    void SetState(const ScannerState* state) override;
    PositionerFamily GetPositionerFamily() const noexcept override { return PositionerFamily::DobotMagician; }

    // IEmergencyStop: returns at once; the periodic thread stops the arm.
    void EmergencyStop() override;

    // Panel operations.
    void StartHoming();
    bool IsHomed() const noexcept { return homed_; }
    void ClearAlarms();
    std::array<std::uint8_t, 8> GetAlarmsState();
    static std::string DescribeAlarms(std::span<const std::uint8_t, 8> alarms);
    void StartJog(int direction);
    void StopJog();
    bool IsRailEnabled();
    void SetRailEnabled(bool enabled);
    std::uint64_t QueueMove(float x, float y, float z);
    std::uint64_t QueueMoveWithRail(float x, float y, float z, float rail);
    // Arm x, y, z and rail position of a scanner position (metres) on the
    // rail.
    static std::array<float, 4> ToArmCoordinates(Vector<float, 3> scanner);
    Vector<float, 3> GetPose() const noexcept { return {poseX_.load(), poseY_.load(), poseZ_.load()}; }
    float GetRailPosition() const noexcept { return rail_.load(); }
    Vector<float, 3> GetProbePosition();

    // The arm's reach: lowest and highest z (mm) at radius r (mm), defined
    // for 160 <= r <= 325.
    static std::optional<std::pair<float, float>> GetZLimits(float radius);

    // Protocol operations.
    static std::vector<std::uint8_t> BuildFrame(std::uint8_t id, bool write, bool queued,
                                                std::span<const std::uint8_t> payload = {});
    // One request and its reply (MagicianProtocol.hpp), with its texts; once
    // the serial line has gone (the arm unplugged) every failure says so:
    // "Lost the Dobot's serial line (<port>): <why>.".
    std::size_t Exchange(std::span<const std::uint8_t> frame, void* reply, std::size_t capacity);
    void DrainInput();
    std::string GetSerialNumber();
    std::string GetDeviceName();
    Vector<float, 3> ReadPose();
    float ReadRailPosition();
    std::uint64_t GetCurrentIndex();
    std::uint64_t QueueWait();
    void ResetQueue();
    void ForceStop();
    void Configure();

private:
    // Throws when a move may not be sent now.
    void CheckReady() const;
    std::uint64_t ExchangeQueued(std::span<const std::uint8_t> frame);
    void ExchangeDiscarded(std::span<const std::uint8_t> frame);
    // Queues a move to the point, with the rail at `rail` when the scan
    // uses it.
    std::uint64_t QueueStep(bool useRail, float x, float y, float z, float rail);
    void PeriodicMain(std::stop_token stop);
    // Sleeps until the time passes or Close stops the thread; false when
    // stopped.
    bool SleepFor(std::chrono::milliseconds time, std::stop_token stop);

    std::string port_;
    std::string sysRoot_;
    Timing timing_;
    SerialConnection connection_;

    DobotMagicianState state_;
    std::atomic<std::int64_t> pending_{-1};
    std::atomic<std::uint64_t> lastQueued_{0};
    std::atomic<bool> homed_{false};
    std::chrono::steady_clock::time_point deadline_{};
    std::atomic<bool> stopRequest_{false};

    std::mutex exchangeLock_;

    std::mutex periodicLock_; // for the periodic thread's sleeps, which Close cuts short
    std::condition_variable_any periodicWake_;

    std::atomic<float> poseX_{0.0f};
    std::atomic<float> poseY_{0.0f};
    std::atomic<float> poseZ_{0.0f};
    std::atomic<float> rail_{0.0f};

    // Last: stopped and joined before the members the thread uses go.
    WorkerThread periodic_;
};

// Scanner position (metres) of a cell's sub-position.
Vector<float, 3> GridCellPosition(std::int32_t column, std::int32_t row, std::int32_t subColumn, std::int32_t subRow,
                                  float heightMm, std::int32_t level);

} // namespace qel
