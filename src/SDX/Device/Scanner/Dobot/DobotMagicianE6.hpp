#pragma once

#include "SDX/Device/Device.hpp"
#include "SDX/Device/NetworkSettings.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Dobot/E6Protocol.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel {

class IIcmpEcho;
class TCPStream;

// The Dobot Magician E6 six-axis arm carrying the probe ("Pellix-DBM-E6"),
// over Ethernet: text commands on the dashboard port, status records
// streamed on the feedback port and kept by a reader thread. The address
// and ports come from the "network" settings; nothing else is ever reached.
//
// Locks:
// - the usage lock (LegacyDevice) is held by whoever drives the arm;
// - the dashboard lock pairs each command with its reply, so that an
//   emergency stop from the GUI thread cannot take a scan's reply; taken
//   alone;
// - the record spin lock guards the newest feedback record for one copy;
//   taken alone.
class DobotMagicianE6 final : public Scanner, public IEmergencyStop {
public:
    struct Timing {
        std::chrono::milliseconds ModePoll{100};
        // No fresh status record for this long: the feed is lost.
        std::chrono::milliseconds FeedStall{2000};
        // A move that has not ended by then is given up.
        std::chrono::milliseconds MoveLimit{60000};
    };

    explicit DobotMagicianE6(E6NetworkSettings network);
    // With the caller's ICMP layer and waits (tests).
    DobotMagicianE6(E6NetworkSettings network, IIcmpEcho& echo, Timing timing);
    ~DobotMagicianE6() override;

    // Exactly one closed arm at the configured address; none when the
    // settings switched the family off.
    static std::vector<std::shared_ptr<DobotMagicianE6>> Enumerate();
    static std::vector<std::shared_ptr<DobotMagicianE6>> Enumerate(const NetworkSettings& settings);

    const E6NetworkSettings& GetNetwork() const noexcept { return network_; }

    // LegacyDevice
    bool Open() override;
    void Close() override;
    bool IsConnected() override;
    // One ping of the configured address, 500 ms.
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

    // IEmergencyStop: "EmergencyStop(1)" when connected.
    void EmergencyStop() override;

    // Panel operations.
    DobotReply SendCommand(const std::string& command);
    void TakeControl();
    void Enable();
    void Disable();
    void ClearErrors();
    void MoveToZero();
    void MoveToPackPose();
    void AlignTool();
    void MoveRelative(const e6::Six& offsets, double factor);
    e6::Six GetAngle();
    bool CheckAngles();
    bool IsAtZero() const noexcept { return atZero_; }
    void ClearAtZero() noexcept { atZero_ = false; }

    std::uint32_t GetRobotMode() const;
    Vector<float, 3> GetToolPosition() const;
    Vector<float, 3> GetProbePosition() const;
    // A copy of the newest status record, and how many have arrived since
    // the reader started.
    e6::Record GetNewestRecord() const;
    std::uint64_t GetRecordCount() const noexcept { return records_; }

private:
    void MoveTo(std::int32_t column, std::int32_t row, std::int16_t cell);
    void RequireMode(bool allowRunning);
    // Waits for mode 5 fed by records that arrived after `sentAt`.
    void WaitForIdle(std::uint64_t recordsBefore);
    void StopReader();
    void ReaderMain();
    void StoreRecord(const std::uint8_t* data, std::size_t size);
    void LockRecord() const noexcept;
    void UnlockRecord() const noexcept;

    E6NetworkSettings network_;
    IIcmpEcho& echo_;
    Timing timing_;

    std::shared_ptr<TCPStream> dashboard_;
    std::mutex dashboardLock_;

    e6::Record record_{};
    mutable std::atomic<std::uint32_t> recordLock_{0};
    std::atomic<std::uint64_t> records_{0};
    std::atomic<bool> readerEnded_{false};

    std::thread reader_;
    std::atomic<bool> stop_{false};

    std::atomic<bool> atZero_{false};
    DobotMagicianE6State state_;
};

} // namespace qel
