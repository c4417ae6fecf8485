/*
 * Drives a networked six-axis Dobot arm through a text dashboard connection, with a separate
 * binary status feed telling where the arm is and what mode it is in. TryOpen connects the
 * dashboard, starts a reader thread that frames feed records into a shared latest record, waits
 * for that feed, starts a stopper thread and then takes control of the arm. Every command goes
 * through SendCommand, which holds the dashboard lock for one write and its reply; after any
 * failed exchange the connection is marked lost and all later commands fail with that reason. A
 * scan walks the grid held in the scanner state, turns each cell into arm millimetres, queues
 * moves and waits on the feed until the controller reports the last move finished.
 */
#include "SDX/Device/Scanner/Dobot/DobotMagicianE6.hpp"

#include "SDX/Base/LibraryError.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/System/Ping.hpp"

#include <qel/TCPStream.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>

namespace qel {

namespace {

constexpr e6::Six kBasePose{330.0, 0.0, 150.0, -180.0, 0.0, -25.0};
// Tool rotation used instead of kBasePose's last value while the scan runs its second pass.
constexpr double kSecondPassRz = 65.0;
constexpr e6::Six kPackJoints{-90.0, 0.0, -140.0, -40.0, 0.0, 0.0};

constexpr const char* kModeText = "Robot is in collision or error mode. Please clear the errors and try again.";

// Fails with the per-command text when the controller answered -1.
void Check(const DobotReply& reply, const char* text)
{
    // Only -1 is treated as failure here; any other error id passes, so callers needing a stricter
    // check, such as SendMove, test ErrorId themselves.
    if (reply.ErrorId == -1)
        throw std::runtime_error(text);
}

} // namespace

DobotMagicianE6::DobotMagicianE6(E6NetworkSettings network)
    : DobotMagicianE6(std::move(network), SystemIcmpEcho(), Timing{})
{
}

DobotMagicianE6::DobotMagicianE6(E6NetworkSettings network, IIcmpEcho& echo, Timing timing)
    : network_(std::move(network)), echo_(echo), timing_(timing), dashboard_(TCPStream::Create())
{
    // The reply timing converts to float seconds, so a reply wait that exceeds it fails the read
    // and marks the connection lost.
    dashboard_->SetTimeout(std::chrono::duration<float>(timing_.Reply).count());
}

DobotMagicianE6::~DobotMagicianE6()
{
    StopThreads();
}

std::vector<std::shared_ptr<DobotMagicianE6>> DobotMagicianE6::Enumerate()
{
    // The object is built from the stored settings without contacting the arm; availability is
    // checked later by IsAvailable.
    return Enumerate(LoadNetworkSettings());
}

std::vector<std::shared_ptr<DobotMagicianE6>> DobotMagicianE6::Enumerate(const NetworkSettings& settings)
{
    if (!settings.E6)
        return {};
    return {std::make_shared<DobotMagicianE6>(*settings.E6)};
}

// ---- Device ---------------------------------------------------------------

OpenResult DobotMagicianE6::TryOpen()
{
    // An open connection that has not been marked lost is reused as is.
    if (IsConnected())
        return {};
    // The threads of a lost connection go first; a new connection gets new ones.
    StopThreads();
    {
        const std::scoped_lock guard(dashboardLock_);
        if (dashboard_->IsOpen())
            dashboard_->Close();
        {
            const std::scoped_lock lostGuard(lostLock_);
            // The old lost reason is cleared under the dashboard lock, so a new connection starts
            // able to send commands.
            lost_.reset();
        }
        ThrowIfOpenCancelled();
        if (!ConnectDashboard()) {
            if (dashboard_->IsOpen())
                dashboard_->Close();
            ThrowIfOpenCancelled();
            // A cancel is reported ahead of the connect failure, because the cancel itself closed
            // the dashboard.
            throw std::runtime_error(fmt::format("Could not connect to Dobot on port {}", network_.DashboardPort));
        }
    }
    {
        const std::scoped_lock guard(recordLock_);
        // Feed flags are reset before the reader starts, so AwaitFeedConnected cannot see a
        // previous connection's state.
        readerEnded_ = false;
        records_ = 0;
        feedConnected_ = false;
        feedFailure_.clear();
    }
    reader_ = WorkerThread(
        "SDX2: Dobot E6 Feedback",
        [this](std::stop_token stop) {
            ReaderMain(stop);
            // EndReader runs on both a normal end and a thrown error, so waiters on the record
            // condition never wait forever for a dead reader.
            EndReader();
        },
        [this](const std::exception* error) {
            LogError(error != nullptr ? error->what() : "The Dobot E6 feedback reader failed.");
            EndReader();
        });
    // A feed that never connected fails the open with its own reason: a
    // later wait for a record would call it lost.
    if (!AwaitFeedConnected()) {
        // Threads are stopped before the dashboard is closed, so no thread is left using a
        // connection being torn down.
        StopThreads();
        {
            const std::scoped_lock guard(dashboardLock_);
            if (dashboard_->IsOpen())
                dashboard_->Close();
        }
        ThrowIfOpenCancelled();
        std::string why;
        {
            const std::scoped_lock guard(recordLock_);
            why = feedFailure_;
        }
        // feedFailure_ carries the library's text when the reader recorded one; otherwise a
        // generic message naming the feedback port is used.
        return NotOpened(why.empty() ? fmt::format("Could not connect to Dobot RTF on port {}.", network_.FeedbackPort)
                                     : why);
    }
    {
        const std::scoped_lock guard(stopLock_);
        // A stop flag left from an earlier connection is cleared before the new stopper starts, so
        // it does not send a stale stop.
        stopRequested_ = false;
    }
    stopper_ = WorkerThread(
        "SDX2: Dobot E6 Emergency Stop", [this](std::stop_token stop) { StopperMain(stop); },
        [](const std::exception* error) {
            if (error != nullptr)
                LogError("The Dobot E6 emergency stop thread failed: {}", error->what());
            else
                LogError("The Dobot E6 emergency stop thread failed.");
        });
    try {
        ThrowIfOpenCancelled();
        TakeControl();
    } catch (const std::exception&) {
        // A cancel closed the dashboard under the exchange: that is why.
        ThrowIfOpenCancelled();
        throw;
    }
    return {};
}

void DobotMagicianE6::CancelOpen()
{
    openCancelled_.store(true);
    try {
        // Closing the dashboard unblocks a pending connect or exchange, which lets the opening
        // thread notice the cancel at its next check.
        dashboard_->Close();
    } catch (const std::exception&) {
        // Closed anyway; the Open fails for the cancel, not for this.
    }
}

bool DobotMagicianE6::ConnectDashboard()
{
    auto connecting = dashboard_->OpenAsync(network_.Address, std::to_string(network_.DashboardPort));
    // The connect runs asynchronously and is checked every 20 ms, so a cancel requested meanwhile
    // closes the socket instead of waiting for the connect to time out.
    while (connecting.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        if (openCancelled_.load())
            CancelOpen();
    return connecting.get().has_value();
}

void DobotMagicianE6::ThrowIfOpenCancelled()
{
    // exchange(false) both reads and clears the flag, so one cancel fails one open and the next
    // open starts uncancelled.
    if (openCancelled_.exchange(false))
        throw std::runtime_error(std::string(kOpenCancelled));
}

void DobotMagicianE6::Close()
{
    // A stop still queued goes out before the connection closes.
    StopThreads();
    const std::scoped_lock guard(dashboardLock_);
    if (dashboard_->IsOpen())
        dashboard_->Close();
    const std::scoped_lock lostGuard(lostLock_);
    lost_.reset();
}

void DobotMagicianE6::StopThreads()
{
    // The stopper first: a stop still queued goes out while the feedback
    // still runs.
    stopper_.Stop();
    // The reader stops after the stopper; its stop callback closes the feed stream to end its
    // blocking read.
    reader_.Stop();
}

bool DobotMagicianE6::IsConnected()
{
    // A socket that still looks open but has failed an exchange counts as disconnected.
    return dashboard_->IsOpen() && !LostText();
}

std::optional<std::string> DobotMagicianE6::LostText() const
{
    const std::scoped_lock guard(lostLock_);
    if (!lost_)
        return std::nullopt;
    return fmt::format("Lost the Dobot's dashboard connection (port {}): {}.", network_.DashboardPort, *lost_);
}

void DobotMagicianE6::MarkLost(const std::string& reason)
{
    const std::scoped_lock guard(lostLock_);
    // Only the first reason is kept: the failure that broke the connection is the one every later
    // error reports.
    if (!lost_)
        lost_ = reason;
}

bool DobotMagicianE6::IsAvailable()
{
    try {
        return PingHost(network_.Address, 500, echo_);
    } catch (const std::exception& error) {
        LogError("Could not ping the Dobot Magician E6 at {}: {}", network_.Address, error.what());
        return false;
    }
}

void DobotMagicianE6::QueryInfo()
{
    name_ = "Pellix-DBM-E6";
    manufacturer_ = "DOBOT";
    serial_ = "DOBOT";
}

// The call never waits for the arm; it hands the request to the stopper thread and returns.
void DobotMagicianE6::EmergencyStop()
{
    // With no dashboard open there is nothing to stop and the request is dropped silently.
    if (!dashboard_->IsOpen())
        return;
    if (const auto lost = LostText())
        throw std::runtime_error(*lost);
    {
        const std::scoped_lock guard(stopLock_);
        stopRequested_ = true;
    }
    stopWake_.notify_one();
}

void DobotMagicianE6::StopperMain(std::stop_token stop)
{
    while (true) {
        {
            std::unique_lock guard(stopLock_);
            // The wait ends on a request or on the thread's stop; when both have happened, the
            // request still wins.
            stopWake_.wait(guard, stop, [this] { return stopRequested_; });
            // A stop requested before the thread was told to end still goes out.
            if (!stopRequested_)
                return;
            // The flag is cleared before sending, so presses arriving during the send queue
            // exactly one more stop rather than one per press.
            stopRequested_ = false;
        }
        // Presses that come before this one goes out are answered by it.
        try {
            SendCommand("EmergencyStop(1)");
            ++stopsSent_;
        } catch (const std::exception& error) {
            LogError("Emergency stop failed on the Dobot Magician E6: {}", error.what());
        }
    }
}

DobotReply DobotMagicianE6::SendCommand(const std::string& command)
{
    std::string text;
    {
        // The lock covers the write and its reply together, so the emergency stop, the scan and
        // panel calls never interleave their replies.
        const std::scoped_lock guard(dashboardLock_);
        // After a failed exchange a late reply could pair with the next
        // command: nothing more goes over this connection.
        if (const auto lost = LostText())
            throw std::runtime_error(*lost);
        // A failed exchange says which connection went, as every later
        // command will: the socket's own text ("End of file") alone does not
        // tell the user that the arm's dashboard is gone.
        const auto written = dashboard_->Write(command);
        if (!written || *written != command.size()) {
            MarkLost(written ? std::string("the command was not sent in full") : written.error().message());
            throw std::runtime_error(*LostText());
        }
        // Replies end at ';'; the text is parsed after the lock is released, so parsing does not
        // hold up other senders.
        auto reply = dashboard_->ReadUntil(';');
        if (!reply) {
            MarkLost(reply.error().message());
            throw std::runtime_error(*LostText());
        }
        text = std::move(*reply);
    }
    return DeserialiseDobotReturn(text);
}

// ---- Feedback -------------------------------------------------------------

e6::Record DobotMagicianE6::GetNewestRecord() const
{
    const std::scoped_lock guard(recordLock_);
    return record_;
}

void DobotMagicianE6::StoreRecord(const std::uint8_t* data, std::size_t size)
{
    // A shorter record is zero-padded to kRecordSize and a longer one is cut, so the stored record
    // always has the full size. For example, with 10 bytes received, bytes 10 onward are set to 0.
    const std::size_t count = std::min(size, e6::kRecordSize);
    {
        const std::scoped_lock guard(recordLock_);
        std::memcpy(record_.data(), data, count);
        std::memset(record_.data() + count, 0, e6::kRecordSize - count);
        // records_ counts every stored record; waiters compare it to earlier values to tell a
        // fresh record from the old one.
        ++records_;
    }
    recordArrived_.notify_all();
}

void DobotMagicianE6::EndReader()
{
    {
        const std::scoped_lock guard(recordLock_);
        readerEnded_ = true;
    }
    recordArrived_.notify_all();
}

std::string DobotMagicianE6::FeedLostText() const
{
    return fmt::format("Lost the Dobot's status feed (port {}).", network_.FeedbackPort);
}

bool DobotMagicianE6::AwaitFeedConnected()
{
    std::unique_lock guard(recordLock_);
    // There is no timeout here, only a 20 ms check for a cancel; the wait ends when the reader
    // either connects or ends.
    while (!recordArrived_.wait_for(guard, std::chrono::milliseconds(20),
                                    [this] { return feedConnected_ || readerEnded_; }))
        if (openCancelled_.load())
            return false;
    return feedConnected_;
}

void DobotMagicianE6::AwaitFirstRecord()
{
    std::unique_lock guard(recordLock_);
    // An ended reader ends the wait early; only a nonzero count proves a record arrived, so a
    // timeout and a dead reader both report the feed as lost.
    recordArrived_.wait_for(guard, timing_.FeedStall, [this] { return records_ > 0 || readerEnded_; });
    if (records_ == 0)
        throw std::runtime_error(FeedLostText());
}

void DobotMagicianE6::ReaderMain(std::stop_token stop)
{
    const auto feedback = TCPStream::Create();
    if (const auto opened = feedback->Open(network_.Address, std::to_string(network_.FeedbackPort)); !opened) {
        if (feedback->IsOpen())
            feedback->Close();
        {
            const std::scoped_lock guard(recordLock_);
            // The detailed reason is stored for TryOpen, while the thrown text goes to the
            // reader's error callback for the log.
            feedFailure_ = fmt::format("Could not connect to Dobot RTF on port {}: {}.", network_.FeedbackPort,
                                       LibraryErrorText(opened.error()));
        }
        throw std::runtime_error(fmt::format("Could not connect to Dobot RTF on port {}.", network_.FeedbackPort));
    }
    {
        const std::scoped_lock guard(recordLock_);
        feedConnected_ = true;
    }
    recordArrived_.notify_all();
    // A record is read whenever it comes, however long the feed was silent:
    // a read with a deadline would end the reader at the first pause (and
    // drop the part of a record it had read), leaving the connection open
    // with nobody reading it. A silent feed is judged by FeedStall where a
    // record is awaited; the stop closes the stream under the read.
    feedback->SetTimeout(std::numeric_limits<float>::infinity());
    // The stream has no read deadline, so closing it is the only way a stop request ends a blocked
    // Read.
    const std::stop_callback closeOnStop(stop, [&feedback] {
        try {
            feedback->Close();
        } catch (const std::exception&) {
            // Closed anyway: the read ends either way.
        }
    });
    e6::FeedbackFramer framer;
    std::vector<std::uint8_t> chunk;
    bool reportedSkip = false;
    while (!stop.stop_requested()) {
        // All complete records already framed are stored before more bytes are read, so a chunk
        // holding several records loses none.
        while (const auto record = framer.Next())
            StoreRecord(record->data(), record->size());
        if (!reportedSkip && framer.DroppedBytes() > 0) {
            // Once per connection: a damaged stream would otherwise fill the log.
            LogWarning("The Dobot's status feed was out of step; bytes were skipped to find the next record.");
            reportedSkip = true;
        }
        // The framer says how many bytes it needs next, so each read asks for no more than the
        // current record needs.
        chunk.resize(framer.Wanted());
        // A failed read (a closed stream or a dropped connection) ends the loop; the reader then
        // ends and waiters see readerEnded_.
        if (!feedback->Read(chunk.data(), chunk.size()))
            break;
        framer.Feed(chunk);
    }
    feedback->Close();
}

std::uint32_t DobotMagicianE6::GetRobotMode() const
{
    return e6::RecordMode(GetNewestRecord());
}

Vector<float, 3> DobotMagicianE6::GetToolPosition() const
{
    const auto pose = e6::RecordPose(GetNewestRecord());
    // The pose's first three values are divided by 1000; for example 330 becomes 0.33.
    return {static_cast<float>(pose[0] / 1000.0), static_cast<float>(pose[1] / 1000.0),
            static_cast<float>(pose[2] / 1000.0)};
}

Vector<float, 3> DobotMagicianE6::GetProbePosition() const
{
    const auto pose = e6::RecordPose(GetNewestRecord());
    const auto metres = [](double value, float offset) {
        // Subtracting the base pose's x or z and scaling by 0.0075/7.5 (that is, 0.001) maps arm
        // axes to scanner axes, with scanner x from arm y. For example, arm pose (337.5, 15, 150)
        // gives (0.015, 0.0075, 0).
        return (static_cast<float>(value) - offset) / 7.5f * 0.0075f;
    };
    return {metres(pose[1], 0.0f), metres(pose[0], 330.0f), metres(pose[2], 150.0f)};
}

std::optional<ProbeReport> DobotMagicianE6::GetReportedProbe() const
{
    // Counted before the position is read: a record that arrives between
    // the two shows in the position, never a count without its record.
    const bool received = GetRecordCount() != 0;
    return ProbeReport{GetProbePosition(), received};
}

// ---- Commands -------------------------------------------------------------

void DobotMagicianE6::TakeControl()
{
    const DobotReply control = SendCommand("RequestControl()");
    // An id of -10000 is reported with its own text before the generic -1 check.
    if (control.ErrorId == -10000)
        throw std::runtime_error(
            "RequestControl() command does not exist. Dobot may be running out of date firmware.");
    Check(control, "Could not switch Dobot to TCP Mode.");
    // The order is control, then power, then enable; each step throws with its own text, so later
    // steps are skipped after a failure.
    Check(SendCommand("PowerOn()"), "Could not power on Dobot.");
    Check(SendCommand("EnableRobot()"), "Could not enable Dobot.");
}

void DobotMagicianE6::Enable()
{
    Check(SendCommand("EnableRobot()"), "Could not enable Dobot.");
    MoveToZero();
}

void DobotMagicianE6::Disable()
{
    Check(SendCommand("DisableRobot()"), "Could not disable Dobot.");
}

void DobotMagicianE6::ClearErrors()
{
    // Control is taken first, then the stop latch and errors are cleared, and power is cycled
    // before enabling again. A joint found out of range afterwards is reported as needing drag
    // mode.
    TakeControl();
    Check(SendCommand("EmergencyStop(0)"), "Could not clear emergency stop.");
    Check(SendCommand("ClearError()"), "Could not clear errors.");
    Check(SendCommand("PowerOff()"), "Could not power off Dobot.");
    Check(SendCommand("PowerOn()"), "Could not power on Dobot.");
    Check(SendCommand("EnableRobot()"), "Could not re-enable Dobot after clearing alarms.");
    if (!CheckAngles())
        throw std::runtime_error("A joint is outside of its internal limits. Please manually manipulate the Dobot "
                                 "back into range using drag mode.");
}

void DobotMagicianE6::RequireMode(bool allowRunning)
{
    // The mode comes from the feed, so a feed that never delivered a record fails here as lost
    // rather than as a wrong mode.
    AwaitFirstRecord();
    const std::uint32_t mode = GetRobotMode();
    if (!(mode == e6::kModeIdle || (allowRunning && mode == e6::kModeRunning)))
        throw std::runtime_error(kModeText);
}

void DobotMagicianE6::MoveToZero()
{
    TakeControl();
    RequireMode(true);
    SendCommand(e6::SetupPoseMove(kBasePose));
    // atZero_ is set once the move is sent; its finish is not awaited.
    atZero_ = true;
}

void DobotMagicianE6::MoveToPackPose()
{
    TakeControl();
    RequireMode(true);
    SendCommand(e6::SetupJointMove(kPackJoints));
}

void DobotMagicianE6::AlignTool()
{
    TakeControl();
    RequireMode(false);
    const auto pose = e6::RecordPose(GetNewestRecord());
    // Position is kept and only orientation is reset to the base pose's rotation; idle is
    // required, so the arm cannot be moving.
    SendCommand(e6::ScanPoseMove({pose[0], pose[1], pose[2], -180.0, 0.0, -25.0}));
}

void DobotMagicianE6::MoveRelative(const e6::Six& offsets, double factor)
{
    e6::Six scaled{};
    // Each of the six offsets is multiplied by the same factor before one relative move is sent.
    for (std::size_t i = 0; i < scaled.size(); ++i)
        scaled[i] = offsets[i] * factor;
    SendCommand(e6::RelativeMove(scaled));
}

e6::Six DobotMagicianE6::GetAngle()
{
    const DobotReply reply = SendCommand("GetAngle()");
    if (reply.Values.size() < 6)
        throw std::runtime_error("The Dobot returned fewer than six joint angles.");
    e6::Six angles{};
    for (std::size_t i = 0; i < angles.size(); ++i)
        angles[i] = std::strtod(reply.Values[i].c_str(), nullptr);
    return angles;
}

bool DobotMagicianE6::CheckAngles()
{
    const e6::Six angles = GetAngle();
    // The third joint must be strictly negative, and every angle, cast to float, must lie strictly
    // between -360 and 360.
    if (!(angles[2] < 0.0))
        return false;
    return std::all_of(angles.begin(), angles.end(), [](double angle) {
        const auto value = static_cast<float>(angle);
        return value > -360.0f && value < 360.0f;
    });
}

// ---- Scan -----------------------------------------------------------------

void DobotMagicianE6::SetState(const ScannerState* state)
{
    // A state of another scanner type is ignored, leaving the current state unchanged.
    if (const auto* own = dynamic_cast<const DobotMagicianE6State*>(state))
        state_ = *own;
}

void DobotMagicianE6::BeginScan()
{
    // State is reset before the checks, so a refused start still leaves the grid at its beginning.
    state_.Reset();
    AwaitFirstRecord();
    const std::uint32_t mode = GetRobotMode();
    if (mode == e6::kModeCollision)
        throw std::runtime_error("Cannot start scan. The Dobot is in collision mode.");
    if (mode == e6::kModeError)
        throw std::runtime_error("Cannot start scan. The Dobot is in error mode.");
    if (!CheckAngles())
        throw std::runtime_error("Cannot start scan. Robot is positioned incorrectly, or sensors have overrun.");
    TakeControl();
}

void DobotMagicianE6::EndScan()
{
    MoveToZero();
}

Vector<float, 3> DobotMagicianE6::GetPosition()
{
    const double f = state_.GetParameters().GetSubdivisions();
    // Columns are centred at 60 cells and rows at 40 cells, each scaled by the subdivisions and
    // shifted half a sub-step. For example, with f = 2 and column 120, (120 - 120 + 0.5) / 2 =
    // 0.25, giving x = 0.001875.
    const auto x = static_cast<float>((state_.GetColumn() - 60 * f + 0.5) / f);
    const auto y = static_cast<float>((state_.GetRow() - 40 * f + 0.5) / f);
    return {x * 0.0075f, y * 0.0075f, 0.0f};
}

std::uint64_t DobotMagicianE6::SendMove(const e6::Six& pose)
{
    const DobotReply reply = SendCommand(e6::ScanPoseMove(pose));
    if (reply.ErrorId != 0)
        throw std::runtime_error(fmt::format("The Dobot refused the move (error {}).", reply.ErrorId));
    // The command id is what WaitForMove compares with the feed to know the move has finished.
    const auto id = e6::ReplyCommandId(reply);
    if (!id)
        throw std::runtime_error("The Dobot accepted a move without giving its command id.");
    return *id;
}

std::uint64_t DobotMagicianE6::MoveTo(std::int32_t column, std::int32_t row, std::int16_t cell)
{
    const std::int32_t f = state_.GetParameters().GetSubdivisions();
    // m is one sub-step in arm units; for f = 2, m = 3.75, so row 81 gives armX = 330 + 1 × 3.75 =
    // 333.75.
    const float m = 0.0075f / static_cast<float>(f) * 1000.0f;
    const float armX = 330.0f + static_cast<float>(row - 40 * f) * m;
    const float armY = 0.0f + static_cast<float>(column - 60 * f) * m;
    const float armZ = 150.0f + static_cast<float>(cell);
    const double rz = state_.IsSecondPass() ? kSecondPassRz : kBasePose[5];
    AwaitFirstRecord();
    const auto actual = e6::RecordPose(GetNewestRecord());
    // The controller runs its moves in the order sent: the last one has
    // finished only after the others.
    if (armZ > actual[2])
        SendMove({actual[0], actual[1], armZ, actual[3], actual[4], actual[5]});
    else if (armZ < actual[2])
        SendMove({armX, armY, actual[2], -180.0, 0.0, rz});
    // Only the id of the final move is returned, which is enough because the controller finishes
    // moves in order.
    return SendMove({armX, armY, armZ, -180.0, 0.0, rz});
}

void DobotMagicianE6::WaitForMove(std::uint64_t moveId)
{
    using Clock = std::chrono::steady_clock;
    const auto sent = Clock::now();
    auto lastFresh = sent;
    // The count of records seen so far is taken when the wait begins, so only records arriving
    // after it count as fresh.
    std::uint64_t seen = records_;
    while (true) {
        std::this_thread::sleep_for(timing_.ModePoll);
        const auto now = Clock::now();
        const std::uint64_t count = records_;
        if (count != seen) {
            seen = count;
            lastFresh = now;
            const e6::Record record = GetNewestRecord();
            const std::uint32_t mode = e6::RecordMode(record);
            if (mode == e6::kModeError)
                throw std::runtime_error("The robot has encountered an error.");
            if (mode == e6::kModeCollision)
                throw std::runtime_error("The robot has collided with something.");
            // Idle before the controller has taken the move up is the state
            // it was in before the move, not the end of it.
            if (mode == e6::kModeIdle && e6::RecordCommandId(record) >= moveId)
                return;
        } else if (readerEnded_ || now - lastFresh >= timing_.FeedStall) {
            throw std::runtime_error(FeedLostText());
        }
        // MoveLimit bounds the whole wait from the moment it began, however fresh the feed stays.
        if (now - sent >= timing_.MoveLimit)
            throw std::runtime_error(fmt::format("The robot did not finish its move within {} seconds.",
                                                 std::chrono::duration_cast<std::chrono::seconds>(timing_.MoveLimit).count()));
    }
}

ScanStatus DobotMagicianE6::NextScanPosition()
{
    if (!state_.Advance()) {
        // After the first pass, an interleaved scan starts a second pass over the grid (which uses
        // kSecondPassRz); any other scan, or the end of the second pass, finishes.
        if (state_.IsSecondPass() || !state_.GetParameters().GetInterleaved())
            return ScanStatus::Finished;
        state_.BeginSecondPass();
        if (!state_.Advance())
            return ScanStatus::Finished;
    }
    // The move is awaited before the cell is counted as done and a measurement is requested.
    WaitForMove(MoveTo(state_.GetColumn(), state_.GetRow(), state_.GetCell()));
    state_.AddDone();
    return ScanStatus::Measure;
}

} // namespace qel
