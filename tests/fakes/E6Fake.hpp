#pragma once

// A Dobot Magician E6 controller on loopback: a dashboard server that reads
// text commands (no terminator: a command ends with its closing
// parenthesis) and answers "id,{values},Command(args);", and a feedback
// server that streams 1440-byte status records every 8 ms. Motion commands
// are queued under command ids (answered as "0,{id},MovJ(...);") and run
// one after another: a move reports mode 7 (running) and its id for a few
// records, then 5 (idle) with the tool at the move's pose. Both servers
// listen on 127.0.0.1 at ephemeral ports; nothing leaves the machine.
//
// Misbehaviour on request: refused moves, moves that start late, a silent
// dashboard, a dashboard or feedback connection closed by the controller
// (also halfway through a reply, or both at once).

#include "common/TimeScale.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sondrake::test {

class E6Fake final {
public:
    using Clock = std::chrono::steady_clock;

    E6Fake()
        : dashboardListener_(Listen(dashboardPort_)), feedbackListener_(Listen(feedbackPort_)),
          dashboard_([this] { DashboardMain(); }), feedback_([this] { FeedbackMain(); })
    {
    }
    ~E6Fake()
    {
        stop_ = true;
        dashboard_.join();
        feedback_.join();
        ::close(dashboardListener_);
        ::close(feedbackListener_);
    }
    E6Fake(const E6Fake&) = delete;
    E6Fake& operator=(const E6Fake&) = delete;

    std::uint16_t DashboardPort() const noexcept { return dashboardPort_; }
    std::uint16_t FeedbackPort() const noexcept { return feedbackPort_; }

    // A free loopback port: bound, then closed again.
    static std::uint16_t UnusedPort()
    {
        std::uint16_t port = 0;
        ::close(Listen(port));
        return port;
    }

    // ---- script -----------------------------------------------------------
    // The error id every later reply to this command name carries.
    void SetErrorId(const std::string& name, int id)
    {
        const std::scoped_lock guard(lock_);
        errorIds_[name] = id;
    }
    void SetValues(const std::string& name, std::string values)
    {
        const std::scoped_lock guard(lock_);
        values_[name] = std::move(values);
    }
    // The mode records report; none: 7 then 5 after each move.
    void SetMode(std::optional<std::uint32_t> mode)
    {
        const std::scoped_lock guard(lock_);
        modeOverride_ = mode;
    }
    // No records at all while stalled (the connection stays open).
    void SetStalled(bool stalled) { stalled_ = stalled; }
    // After `accepted` more motion commands, every later one is refused
    // with `errorId` and does not move the arm.
    void RefuseMovesAfter(int accepted, int errorId)
    {
        const std::scoped_lock guard(lock_);
        acceptBeforeRefusal_ = accepted;
        refusalId_ = errorId;
    }
    // Each move sits in the queue for this many records (the arm idle at
    // the previous command id) before it starts.
    void SetStartDelay(int records)
    {
        const std::scoped_lock guard(lock_);
        startDelay_ = records;
    }
    // Commands are read and never answered.
    void SetDashboardSilent(bool silent) { dashboardSilent_ = silent; }
    // The controller closes the dashboard connection when the next command
    // arrives, unanswered or (`midReply`) after the first half of its reply.
    void DropDashboardOnNextCommand(bool midReply)
    {
        dropMidReply_ = midReply;
        dropDashboard_ = true;
    }
    // The controller closes the feedback connection now.
    void DropFeedback() { dropFeedback_ = true; }
    // The controller closes the dashboard connection now, whatever the
    // driver is doing, and with `feedback` the feedback connection too (it
    // was switched off). Either is noticed first.
    void DropDashboardNow(bool feedback)
    {
        if (feedback)
            dropFeedback_ = true;
        dropDashboardNow_ = true;
    }
    // Records are sent only by SendFeedback.
    void SetManualFeedback(bool manual) { manual_ = manual; }
    // Raw bytes down the feedback connection (waits, bounded, for the
    // reader to connect).
    bool SendFeedback(const std::vector<std::uint8_t>& bytes)
    {
        const auto end = Clock::now() + sondrake::test::Scaled(std::chrono::seconds(30));
        while (feedbackClient_ < 0 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The connection is not closed under the send.
        const std::scoped_lock guard(feedbackLock_);
        return feedbackClient_ >= 0 && SendAll(feedbackClient_, bytes.data(), bytes.size());
    }

    // ---- what happened ----------------------------------------------------
    // Whether a reader is connected to the feedback port.
    bool FeedbackConnected() const noexcept { return feedbackClient_ >= 0; }
    std::vector<std::string> Commands() const
    {
        const std::scoped_lock guard(lock_);
        return commands_;
    }
    std::vector<std::string> Moves() const
    {
        std::vector<std::string> moves;
        for (const auto& command : Commands()) {
            if (command.rfind("MovJ(", 0) == 0)
                moves.push_back(command);
        }
        return moves;
    }
    void ClearCommands()
    {
        const std::scoped_lock guard(lock_);
        commands_.clear();
    }
    // The command id of the last motion command accepted; 0 before any.
    std::uint64_t LastMoveId() const
    {
        const std::scoped_lock guard(lock_);
        return nextCommandId_ - 1;
    }

    // A record as the controller sends it.
    static std::vector<std::uint8_t> MakeRecord(std::size_t length, std::uint32_t mode,
                                                const std::array<double, 6>& pose, std::uint64_t commandId = 0)
    {
        std::vector<std::uint8_t> record(length, 0);
        const auto put = [&record](std::size_t offset, const auto value) {
            const auto bytes = std::bit_cast<std::array<std::uint8_t, sizeof value>>(value);
            for (std::size_t i = 0; i < bytes.size() && offset + i < record.size(); ++i)
                record[offset + i] = bytes[i];
        };
        put(0, static_cast<std::uint16_t>(length));
        put(24, mode);
        put(48, std::uint64_t{0x0123456789ABCDEF});
        for (std::size_t i = 0; i < pose.size(); ++i)
            put(624 + 8 * i, pose[i]);
        put(1112, commandId);
        return record;
    }

private:
    static int Listen(std::uint16_t& port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        return fd;
    }
    static bool SendAll(int fd, const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        while (size > 0) {
            const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    bool Readable(int fd, int timeoutMs) const
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

    void DashboardMain()
    {
        while (!stop_) {
            if (!Readable(dashboardListener_, 10))
                continue;
            const int client = ::accept4(dashboardListener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            Serve(client);
            ::close(client);
        }
    }

    void Serve(int client)
    {
        std::string input;
        while (!stop_) {
            if (dropDashboardNow_.exchange(false))
                return;
            if (!Readable(client, 10))
                continue;
            char chunk[512];
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0)
                return;
            input.append(chunk, static_cast<std::size_t>(got));
            // A command ends where its parentheses close.
            while (true) {
                int depth = 0;
                std::size_t end = std::string::npos;
                for (std::size_t i = 0; i < input.size(); ++i) {
                    if (input[i] == '(')
                        ++depth;
                    else if (input[i] == ')' && --depth == 0) {
                        end = i;
                        break;
                    }
                }
                if (end == std::string::npos)
                    break;
                const std::string command = input.substr(0, end + 1);
                input.erase(0, end + 1);
                if (dropDashboard_.exchange(false)) {
                    {
                        const std::scoped_lock guard(lock_);
                        commands_.push_back(command);
                    }
                    if (dropMidReply_) {
                        const std::string half = "0,{";
                        SendAll(client, half.data(), half.size());
                    }
                    return;
                }
                if (dashboardSilent_) {
                    const std::scoped_lock guard(lock_);
                    commands_.push_back(command);
                    continue;
                }
                const std::string reply = Answer(command);
                if (!SendAll(client, reply.data(), reply.size()))
                    return;
            }
        }
    }

    std::string Answer(const std::string& command)
    {
        const std::scoped_lock guard(lock_);
        commands_.push_back(command);
        const std::string name = command.substr(0, command.find('('));
        if (name == "MovJ" || name == "RelMovJUser") {
            if (acceptBeforeRefusal_ == 0)
                return std::to_string(refusalId_) + ",{}," + command + ";";
            if (acceptBeforeRefusal_ > 0)
                --acceptBeforeRefusal_;
            Move move{.id = nextCommandId_++, .target = std::nullopt, .delay = startDelay_};
            const auto posePrefix = command.find("pose={");
            if (posePrefix != std::string::npos) {
                const char* text = command.c_str() + posePrefix + 6;
                std::array<double, 6> target{};
                for (double& value : target) {
                    char* end = nullptr;
                    value = std::strtod(text, &end);
                    text = end + 1;
                }
                move.target = target;
            }
            queue_.push_back(move);
            return "0,{" + std::to_string(move.id) + "}," + command + ";";
        }
        const auto id = errorIds_.find(name);
        const auto values = values_.find(name);
        std::string reply = std::to_string(id == errorIds_.end() ? 0 : id->second);
        reply += ",{" + (values == values_.end() ? std::string() : values->second) + "}," + command + ";";
        return reply;
    }

    void FeedbackMain()
    {
        while (!stop_) {
            if (!Readable(feedbackListener_, 10))
                continue;
            const int client = ::accept4(feedbackListener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            feedbackClient_ = client;
            dropFeedback_ = false;
            while (!stop_ && !dropFeedback_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
                // As the controller does, a client that went is let go, also
                // while nothing is sent (stalled, manual): its next
                // connection is taken, not left waiting in the backlog.
                if (PeerClosed(client))
                    break;
                if (stalled_ || manual_)
                    continue;
                std::vector<std::uint8_t> record;
                {
                    const std::scoped_lock guard(lock_);
                    const std::uint32_t mode = NextMode();
                    record = MakeRecord(1440, modeOverride_ ? *modeOverride_ : mode, pose_, currentId_);
                }
                if (!SendAll(client, record.data(), record.size()))
                    break;
            }
            const std::scoped_lock guard(feedbackLock_);
            feedbackClient_ = -1;
            ::close(client);
        }
    }

    // Whether the client closed or reset its connection (it never sends on
    // the feedback port).
    static bool PeerClosed(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return false;
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    struct Move {
        std::uint64_t id = 0;
        std::optional<std::array<double, 6>> target;
        int delay = 0;
    };

    // The queue's state for the next record (under lock_): the running
    // move ends after four records, the next one starts after its delay.
    std::uint32_t NextMode()
    {
        if (runningRecords_ > 0) {
            if (--runningRecords_ > 0)
                return 7;
            if (running_.target)
                pose_ = *running_.target;
        }
        if (queue_.empty())
            return 5;
        if (queue_.front().delay > 0) {
            --queue_.front().delay;
            return 5;
        }
        running_ = queue_.front();
        queue_.pop_front();
        currentId_ = running_.id;
        runningRecords_ = 4;
        return 7;
    }

    std::uint16_t dashboardPort_ = 0;
    std::uint16_t feedbackPort_ = 0;
    int dashboardListener_;
    int feedbackListener_;

    mutable std::mutex lock_;
    std::vector<std::string> commands_;
    std::map<std::string, int> errorIds_;
    std::map<std::string, std::string> values_{{"GetAngle", "0,10,-90,0,0,0"}};
    std::optional<std::uint32_t> modeOverride_;
    std::deque<Move> queue_;
    Move running_;
    int runningRecords_ = 0;
    std::uint64_t nextCommandId_ = 1;
    std::uint64_t currentId_ = 0;
    int acceptBeforeRefusal_ = -1; // -1: never refuse
    int refusalId_ = 0;
    int startDelay_ = 0;
    std::array<double, 6> pose_{330, 0, 150, -180, 0, -25};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> dashboardSilent_{false};
    std::atomic<bool> dropDashboard_{false};
    std::atomic<bool> dropMidReply_{false};
    std::atomic<bool> dropFeedback_{false};
    std::atomic<bool> dropDashboardNow_{false};
    std::atomic<bool> manual_{false};
    std::atomic<int> feedbackClient_{-1};
    std::mutex feedbackLock_; // held while the connection is sent to or closed
    std::atomic<bool> stop_{false};
    std::thread dashboard_;
    std::thread feedback_;
};

} // namespace sondrake::test
