#pragma once

#include "SDX/Device/Device.hpp"
#include "SDX/Device/NetworkSettings.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Dobot/E6Protocol.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"
#include "SDX/System/WorkerThread.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class IIcmpEcho;
class TCPStream;

// The Dobot Magician E6 six-axis arm carrying the probe ("Pellix-DBM-E6"),
// over Ethernet: text commands on the dashboard port, status records
// streamed on the feedback port and kept by a reader thread. The address
// and ports come from the "network" settings; nothing else is ever reached.
//
// A dashboard exchange that fails (the controller closed the connection,
// went silent, or the write did not go out) leaves the connection lost:
// request and reply can no longer be paired, so every later command fails at
// once with the reason, IsConnected answers false, and the next Open
// connects afresh. A loss always names the connection and its port: "Lost the
// Dobot's dashboard connection (port N): <reason>." from the failed exchange
// on, "Lost the Dobot's status feed (port N)." when the records stop.
//
// The emergency stop never makes its caller (the GUI thread) wait on the
// network: on a live connection it hands the command to the stop thread,
// which sends it as soon as the dashboard is free; on a lost connection it
// fails at once.
//
// Threads: the caller's (scan task, panels), the feedback reader and the
// stop thread; both of the latter run from Open to Close.
//
// Locks:
// - the usage lock (LegacyDevice) is held by whoever drives the arm;
// - the dashboard lock pairs each command with its reply, so that the
//   emergency stop cannot take a scan's reply; then the lost lock;
// - the lost lock guards why the dashboard was lost; taken last, briefly;
// - the stop lock guards the stop thread's request; taken alone;
// - the record lock guards the newest feedback record for one copy;
//   taken alone.
class DobotMagicianE6 final : public Scanner, public IEmergencyStop, public OpensWithReason {
public:
    struct Timing {
        std::chrono::milliseconds ModePoll{100};
        // No fresh status record for this long: the feed is lost.
        std::chrono::milliseconds FeedStall{2000};
        // A move that has not ended by then is given up.
        std::chrono::milliseconds MoveLimit{60000};
        // How long one dashboard reply may take.
        std::chrono::milliseconds Reply{30000};
    };

    // Why an Open failed that CancelOpen ended.
    static constexpr std::string_view kOpenCancelled = "the connection attempt was cancelled";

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
    OpenResult TryOpen() override;
    // Closes the dashboard under the Open: its connect or its wait for a
    // reply (up to Timing::Reply) ends at once, and the Open throws
    // std::runtime_error with kOpenCancelled.
    void CancelOpen() override;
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
    PositionerFamily GetPositionerFamily() const noexcept override { return PositionerFamily::DobotMagicianE6; }
    // The probe position of the newest feedback record (GetProbePosition).
    std::optional<ProbeReport> GetReportedProbe() const override;

    // IEmergencyStop: queues "EmergencyStop(1)" for the stop thread and
    // returns; nothing when closed; throws std::runtime_error at once when
    // the dashboard connection is lost.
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
    // Emergency stops the stop thread has sent and had answered (tests).
    std::uint64_t GetStopsSent() const noexcept { return stopsSent_; }

private:
    // Sends the moves to a cell; answers the command id of the last one.
    // Throws when the controller refuses one of them.
    std::uint64_t MoveTo(std::int32_t column, std::int32_t row, std::int16_t cell);
    std::uint64_t SendMove(const e6::Six& pose);
    void RequireMode(bool allowRunning);
    // Waits until a record reports the controller at (or past) command
    // `moveId` and idle.
    void WaitForMove(std::uint64_t moveId);
    // The text every command gets once the dashboard is lost; none while
    // it is not.
    std::optional<std::string> LostText() const;
    void MarkLost(const std::string& reason);
    // Connects the dashboard; false when it cannot. A cancel that comes
    // before the connect has opened its socket finds nothing to close, so
    // the wait closes the stream itself once it sees the cancel.
    bool ConnectDashboard();
    // Throws kOpenCancelled (and forgets the cancel) when one came.
    void ThrowIfOpenCancelled();
    void StopThreads();
    void ReaderMain(std::stop_token stop);
    void StopperMain(std::stop_token stop);
    void StoreRecord(const std::uint8_t* data, std::size_t size);
    // Marks the reader ended and wakes AwaitFirstRecord.
    void EndReader();
    std::string FeedLostText() const;
    // Waits until the reader has connected the status feed (true) or has
    // ended without it (false, and feedFailure_ says why). The connect is
    // bounded by the stream's own limit; a cancel ends the wait sooner.
    bool AwaitFeedConnected();
    // Until the reader has stored a first record after Open, the newest
    // record is all zeros (mode 0 at the pose (0, 0, 0)), or after a
    // reconnection what the old connection left. A mode check or a move
    // planned from it would refuse a healthy arm or send it towards its own
    // base, so both wait here for the first record (up to FeedStall); none by
    // then, or a reader that ended without one: the status feed is lost.
    void AwaitFirstRecord();

    E6NetworkSettings network_;
    IIcmpEcho& echo_;
    Timing timing_;

    std::shared_ptr<TCPStream> dashboard_;
    std::mutex dashboardLock_;
    mutable std::mutex lostLock_;
    std::optional<std::string> lost_;
    // Set by CancelOpen, taken by the Open it fails.
    std::atomic<bool> openCancelled_{false};

    mutable std::mutex recordLock_;
    std::condition_variable recordArrived_; // a record stored or the reader ended
    e6::Record record_{};
    std::atomic<std::uint64_t> records_{0};  // written under recordLock_
    std::atomic<bool> readerEnded_{false};   // written under recordLock_
    // Whether the reader has connected the status feed since the last Open,
    // and why not when its connection failed; both under recordLock_.
    bool feedConnected_ = false;
    std::string feedFailure_;

    std::mutex stopLock_;
    std::condition_variable_any stopWake_;
    bool stopRequested_ = false; // under stopLock_
    std::atomic<std::uint64_t> stopsSent_{0};

    std::atomic<bool> atZero_{false};
    DobotMagicianE6State state_;

    // Last: stopped and joined (StopThreads, then the destructor) before
    // the members they use go.
    WorkerThread reader_;
    WorkerThread stopper_;
};

} // namespace qel
