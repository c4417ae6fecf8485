#pragma once

// A Dobot Magician at the far end of a pseudo-terminal, speaking the arm's
// framed binary protocol: it checks each frame's checksum, answers by
// command identifier, runs queued moves one after another (each takes a set
// time, then moves the pose to its target), and records every frame it was
// sent. Tests script its alarms, names, silence, malformed replies and line
// noise ahead of a reply.

#include "common/TimeScale.hpp"
#include "fakes/PseudoTerminal.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sondrake::test {

class MagicianFake final {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Clock = std::chrono::steady_clock;

    struct Frame {
        std::uint8_t Id = 0;
        std::uint8_t Control = 0;
        Bytes Payload;
        bool ChecksumOk = false;
    };

    MagicianFake() : thread_([this] { Run(); }) {}
    ~MagicianFake()
    {
        stop_ = true;
        thread_.join();
    }
    MagicianFake(const MagicianFake&) = delete;
    MagicianFake& operator=(const MagicianFake&) = delete;

    const std::string& Port() const noexcept { return line_.Name(); }

    // ---- script -----------------------------------------------------------
    void SetMoveTime(std::chrono::milliseconds time)
    {
        const std::scoped_lock guard(lock_);
        moveTime_ = time;
    }
    void SetPose(float x, float y, float z)
    {
        const std::scoped_lock guard(lock_);
        pose_ = {x, y, z};
    }
    void SetAlarms(std::array<std::uint8_t, 8> alarms)
    {
        const std::scoped_lock guard(lock_);
        alarms_ = alarms;
    }
    void SetNames(std::string serial, std::string name)
    {
        const std::scoped_lock guard(lock_);
        serial_ = std::move(serial);
        name_ = std::move(name);
    }
    void SetRail(bool fitted)
    {
        const std::scoped_lock guard(lock_);
        rail_ = fitted;
    }
    // The next requests are answered with these bytes as they stand.
    void QueueRawReply(Bytes reply)
    {
        const std::scoped_lock guard(lock_);
        rawReplies_.push_back(std::move(reply));
    }
    // The next reply of this command id comes after these bytes (a stray
    // byte on the line, noise from a reset bridge).
    void PrefixNextReply(std::uint8_t id, Bytes noise)
    {
        const std::scoped_lock guard(lock_);
        noiseId_ = id;
        noise_ = std::move(noise);
    }
    // A silent arm reads its requests and answers none.
    void SetSilent(bool silent) { silent_ = silent; }
    // Requests with this command id go unanswered (-1: none), as from an
    // arm that lost one function.
    void SetUnanswered(int id) { unanswered_ = id; }

    // When the line goes away (the arm unplugged): the fake closes its side of
    // the pseudo-terminal, which hangs the driver's side up.
    enum class Unplug {
        Now,       // at once, between two exchanges or in one
        OnRequest, // when a request with the id arrives, before any reply
        MidReply,  // after the first three bytes (AA AA L) of that reply
    };
    void UnplugAt(Unplug when, std::uint8_t id = 0)
    {
        const std::scoped_lock guard(lock_);
        unplugWhen_ = when;
        unplugId_ = id;
    }
    // Waits (bounded) until the line is gone.
    bool WaitUnplugged(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const
    {
        const auto end = Clock::now() + sondrake::test::Scaled(limit);
        while (!unplugged_ && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return unplugged_;
    }

    // ---- what happened ----------------------------------------------------
    std::vector<Frame> Frames() const
    {
        const std::scoped_lock guard(lock_);
        return frames_;
    }
    std::vector<std::uint8_t> Ids() const
    {
        std::vector<std::uint8_t> ids;
        for (const Frame& frame : Frames())
            ids.push_back(frame.Id);
        return ids;
    }
    void ClearFrames()
    {
        const std::scoped_lock guard(lock_);
        frames_.clear();
    }
    // Every move queued so far has run its time (the pose the arm reports
    // next is the last target).
    bool MovesDone() const
    {
        const std::scoped_lock guard(lock_);
        return queue_.empty() || queue_.back().End <= Clock::now();
    }
    // Waits (bounded) until a frame with this identifier has arrived.
    bool WaitForId(std::uint8_t id, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const
    {
        const auto end = Clock::now() + sondrake::test::Scaled(limit);
        while (Clock::now() < end) {
            const auto ids = Ids();
            if (std::find(ids.begin(), ids.end(), id) != ids.end())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    static Bytes Reply(std::uint8_t id, std::uint8_t control, const Bytes& parameters)
    {
        // Sized once: growing a five-byte vector by insert trips a false
        // -Warray-bounds of g++ 12 where this is inlined.
        Bytes frame(5 + parameters.size());
        frame[0] = 0xAA;
        frame[1] = 0xAA;
        frame[2] = static_cast<std::uint8_t>(parameters.size() + 2);
        frame[3] = id;
        frame[4] = control;
        std::copy(parameters.begin(), parameters.end(), frame.begin() + 5);
        std::uint8_t sum = 0;
        for (std::size_t i = 3; i < frame.size(); ++i)
            sum = static_cast<std::uint8_t>(sum + frame[i]);
        frame.push_back(static_cast<std::uint8_t>(0x100 - sum));
        return frame;
    }
    static float FloatAt(const Bytes& bytes, std::size_t offset)
    {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value |= std::uint32_t{bytes.at(offset + i)} << (8 * i);
        return std::bit_cast<float>(value);
    }

private:
    struct Queued {
        std::uint64_t Index = 0;
        Clock::time_point Start;
        Clock::time_point End;
        std::optional<std::array<float, 3>> Target;
    };

    static void AppendFloat(Bytes& bytes, float value)
    {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    static void AppendU64(Bytes& bytes, std::uint64_t value)
    {
        for (int shift = 0; shift < 64; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }

    // On the fake's thread only, which alone uses the master side.
    void CloseLine()
    {
        ::close(line_.ReleaseMaster());
        unplugged_ = true;
    }

    void Run()
    {
        Bytes input;
        while (!stop_) {
            {
                const std::scoped_lock guard(lock_);
                if (!unplugged_ && unplugWhen_ == Unplug::Now)
                    CloseLine();
            }
            if (unplugged_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pollfd fd{line_.Master(), POLLIN, 0};
            if (::poll(&fd, 1, 10) <= 0)
                continue;
            if ((fd.revents & POLLIN) == 0) {
                // No follower open (yet, or any more): wait for one.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            std::array<std::uint8_t, 512> chunk;
            const ssize_t got = ::read(line_.Master(), chunk.data(), chunk.size());
            if (got <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            input.insert(input.end(), chunk.begin(), chunk.begin() + got);
            Parse(input);
        }
    }

    void Parse(Bytes& input)
    {
        while (!unplugged_) {
            // Resynchronise on AA AA.
            std::size_t start = 0;
            while (start + 1 < input.size() && !(input[start] == 0xAA && input[start + 1] == 0xAA))
                ++start;
            input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(start));
            if (input.size() < 3)
                return;
            const std::size_t length = input[2];
            if (input.size() < 4 + length)
                return;
            Frame frame;
            frame.Id = input[3];
            frame.Control = input[4];
            frame.Payload.assign(input.begin() + 5, input.begin() + 3 + static_cast<std::ptrdiff_t>(length));
            std::uint8_t sum = 0;
            for (std::size_t i = 3; i < 4 + length; ++i)
                sum = static_cast<std::uint8_t>(sum + input[i]);
            frame.ChecksumOk = sum == 0;
            input.erase(input.begin(), input.begin() + 4 + static_cast<std::ptrdiff_t>(length));
            Answer(frame);
        }
    }

    // Finishes the queued commands whose time has come.
    void RunQueue(Clock::time_point now)
    {
        while (!queue_.empty() && queue_.front().End <= now) {
            if (queue_.front().Target)
                pose_ = *queue_.front().Target;
            current_ = queue_.front().Index;
            queue_.pop_front();
        }
        if (!queue_.empty() && queue_.front().Start <= now)
            current_ = queue_.front().Index;
    }

    std::uint64_t Enqueue(Clock::time_point now, std::chrono::milliseconds time, std::optional<std::array<float, 3>> target)
    {
        const Clock::time_point start = std::max(now, lastEnd_);
        lastEnd_ = start + time;
        queue_.push_back({nextIndex_, start, lastEnd_, target});
        return nextIndex_++;
    }

    void Answer(const Frame& frame)
    {
        Bytes reply;
        bool unplugMidReply = false;
        {
            const std::scoped_lock guard(lock_);
            frames_.push_back(frame);
            if (unplugWhen_ && *unplugWhen_ != Unplug::Now && frame.Id == unplugId_) {
                if (*unplugWhen_ == Unplug::OnRequest) {
                    CloseLine();
                    return;
                }
                unplugMidReply = true;
            }
            const auto now = Clock::now();
            RunQueue(now);
            if (!rawReplies_.empty()) {
                reply = std::move(rawReplies_.front());
                rawReplies_.pop_front();
            } else if (silent_ || frame.Id == unanswered_) {
                return;
            } else {
                reply = Reply(frame.Id, frame.Control, Parameters(frame, now));
            }
            if (noiseId_ && *noiseId_ == frame.Id) {
                reply.insert(reply.begin(), noise_.begin(), noise_.end());
                noiseId_.reset();
            }
            if (unplugMidReply)
                reply.resize(std::min<std::size_t>(reply.size(), 3));
        }
        std::size_t sent = 0;
        while (sent < reply.size()) {
            const ssize_t n = ::write(line_.Master(), reply.data() + sent, reply.size() - sent);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
        if (unplugMidReply) {
            // A hang-up drops what the driver's side has not read yet: the
            // pause lets the waiting driver take the three bytes first. (On a
            // machine too busy for that the line goes before them, as with
            // OnRequest.)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::scoped_lock guard(lock_);
            CloseLine();
        }
    }

    Bytes Parameters(const Frame& frame, Clock::time_point now)
    {
        const bool write = (frame.Control & 1) != 0;
        Bytes out;
        switch (frame.Id) {
        case 0:
            out.assign(serial_.begin(), serial_.end());
            out.push_back(0);
            break;
        case 1:
            out.assign(name_.begin(), name_.end());
            out.push_back(0);
            break;
        case 3:
            if (!write)
                out.push_back(rail_ ? 1 : 0);
            break;
        case 10:
            for (const float value : pose_)
                AppendFloat(out, value);
            for (int i = 0; i < 5; ++i)
                AppendFloat(out, 0.0f);
            break;
        case 13:
            AppendFloat(out, railPosition_);
            break;
        case 20:
            if (write)
                alarms_ = {};
            else
                out.assign(alarms_.begin(), alarms_.end());
            break;
        case 31:
            AppendU64(out, Enqueue(now, moveTime_, std::array<float, 3>{200.0f, 0.0f, 75.0f}));
            break;
        case 84:
        case 86:
            if (frame.Payload.size() >= 13) {
                if (frame.Id == 86 && frame.Payload.size() >= 21)
                    railPosition_ = FloatAt(frame.Payload, 17);
                AppendU64(out, Enqueue(now, moveTime_,
                                       std::array<float, 3>{FloatAt(frame.Payload, 1), FloatAt(frame.Payload, 5),
                                                            FloatAt(frame.Payload, 9)}));
            }
            break;
        case 110:
            AppendU64(out, Enqueue(now, std::chrono::milliseconds(1), std::nullopt));
            break;
        case 240:
        case 241:
        case 242:
        case 245:
            // Stopping or clearing drops what has not started.
            if (frame.Id != 240) {
                while (!queue_.empty() && queue_.back().Start > now)
                    queue_.pop_back();
                if (!queue_.empty()) {
                    queue_.front().End = now;
                    RunQueue(now);
                }
                lastEnd_ = now;
            }
            break;
        case 246:
            AppendU64(out, current_);
            break;
        default:
            break;
        }
        return out;
    }

    PseudoTerminal line_;
    mutable std::mutex lock_;
    std::vector<Frame> frames_;
    std::deque<Bytes> rawReplies_;
    std::optional<std::uint8_t> noiseId_;
    Bytes noise_;
    std::atomic<bool> silent_{false};
    std::atomic<int> unanswered_{-1};
    std::optional<Unplug> unplugWhen_; // under lock_
    std::uint8_t unplugId_ = 0;        // under lock_
    std::atomic<bool> unplugged_{false};
    std::chrono::milliseconds moveTime_{20};
    std::array<float, 3> pose_{200.0f, 0.0f, 75.0f};
    float railPosition_ = 0.0f;
    std::array<std::uint8_t, 8> alarms_{};
    std::string serial_ = "DM1234567";
    std::string name_ = "Magician";
    bool rail_ = false;
    std::deque<Queued> queue_;
    Clock::time_point lastEnd_{};
    std::uint64_t nextIndex_ = 1;
    std::uint64_t current_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace sondrake::test
