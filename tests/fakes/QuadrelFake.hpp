#pragma once

// The networked scanner unit, faked: it reads framed commands from a TCP
// connection on 127.0.0.1 or from the master side of a pseudo-terminal,
// records them, and answers each with the echoed command. A UDP responder
// on 127.0.0.1 answers every datagram with a set reply, as the unit answers
// discovery. Ports are ephemeral; nothing leaves the machine.
//
// A test scripts the answers: a fixed reply per command, a broken echo or
// checksum, junk bytes without end, silence, or a unit that goes away (closes
// the connection when a request comes, or halfway through its reply), also
// after answering a number of requests first.

#include "common/TimeScale.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sondrake::test {

class QuadrelFake final {
public:
    using Bytes = std::vector<std::uint8_t>;
    enum class Mode { Normal, BadEcho, BadChecksum, Junk, Silent, CloseOnRequest, CloseMidReply };

    // A loopback address of the 127.0.0.0/8 block, host byte order.
    struct LoopbackAddress {
        std::uint32_t value = INADDR_LOOPBACK;
    };

    // On TCP: listens on 127.0.0.1 (or another loopback address, for a
    // second unit at an address of its own) at an ephemeral port.
    QuadrelFake() : QuadrelFake(LoopbackAddress{INADDR_LOOPBACK}) {}
    explicit QuadrelFake(LoopbackAddress address)
        : listener_(ListenTcp(tcpPort_, address.value)), thread_([this] { TcpMain(); })
    {
    }
    // On the master side of a pseudo-terminal. An owned master is closed
    // when the unit goes away (the line hangs up); one not owned only stops
    // being served.
    explicit QuadrelFake(int ptyMaster, bool owned = false)
        : ptyMaster_(ptyMaster), ownsPty_(owned), thread_([this] { PtyMain(); })
    {
        termios raw{};
        if (::tcgetattr(ptyMaster, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(ptyMaster, TCSANOW, &raw);
        }
    }
    ~QuadrelFake()
    {
        stop_ = true;
        thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
        if (ownsPty_ && ptyMaster_ >= 0)
            ::close(ptyMaster_);
    }
    QuadrelFake(const QuadrelFake&) = delete;
    QuadrelFake& operator=(const QuadrelFake&) = delete;

    std::uint16_t Port() const noexcept { return tcpPort_; }

    void SetMode(Mode mode) { mode_ = mode; }
    // Answers `answered` more requests as now, then acts as `next` says.
    void SetModeAfter(int answered, Mode next)
    {
        const std::scoped_lock guard(lock_);
        pendingMode_ = next;
        answersBeforeSwitch_ = answered;
    }
    // The whole reply frame (or any bytes) for this command.
    void SetReply(std::uint8_t command, Bytes bytes)
    {
        const std::scoped_lock guard(lock_);
        replies_[command] = std::move(bytes);
    }
    // The data field of the reply (command echo included), framed properly.
    void SetReplyData(std::uint8_t command, const Bytes& data) { SetReply(command, Frame(data)); }
    // How many of the next requests get a broken echo before normal replies.
    void BreakEchoTimes(int count) { brokenEchoes_ = count; }
    // How many of the next replies pause this long after their first byte,
    // as from a unit (or a computer) too busy to send them in one piece.
    void PauseRepliesTimes(int count, std::chrono::milliseconds pause)
    {
        const std::scoped_lock guard(lock_);
        pausedReplies_ = count;
        replyPause_ = pause;
    }

    std::vector<Bytes> Frames() const
    {
        const std::scoped_lock guard(lock_);
        return frames_;
    }
    int Connections() const noexcept { return connections_; }
    // Waits until `count` requests in all have been received; false when
    // they have not come within `limit`.
    bool WaitForFrames(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const
    {
        std::unique_lock guard(lock_);
        return received_.wait_for(guard, sondrake::test::Scaled(limit), [&] { return frames_.size() >= count; });
    }

    static Bytes Frame(const Bytes& data)
    {
        Bytes frame{0x02, 0x00, static_cast<std::uint8_t>(data.size())};
        unsigned sum = static_cast<std::uint8_t>(data.size());
        for (const std::uint8_t byte : data) {
            frame.push_back(byte);
            sum += byte;
        }
        frame.push_back(static_cast<std::uint8_t>(sum));
        frame.push_back(0x03);
        return frame;
    }

private:
    static int ListenTcp(std::uint16_t& port, std::uint32_t host)
    {
        if ((host >> 24) != 127)
            throw std::runtime_error("the fake unit listens on loopback only");
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(host);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        return fd;
    }

    static bool Readable(int fd, int milliseconds)
    {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, milliseconds) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }

    void TcpMain()
    {
        while (!stop_) {
            if (!Readable(listener_, 20))
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++connections_;
            Serve(client, true);
            ::close(client);
        }
    }

    void PtyMain()
    {
        Serve(ptyMaster_, false);
        if (ownsPty_ && !stop_) {
            ::close(ptyMaster_);
            ptyMaster_ = -1;
        }
    }

    // Reads frames until the peer goes or the fake stops.
    void Serve(int fd, bool socket)
    {
        Bytes pending;
        while (!stop_) {
            if (mode_ == Mode::Junk) {
                const Bytes junk(64, 0x55);
                Send(fd, junk, socket);
            }
            if (!Readable(fd, mode_ == Mode::Junk ? 1 : 20))
                continue;
            std::uint8_t buffer[512];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                if (socket)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pending.insert(pending.end(), buffer, buffer + got);
            for (;;) {
                while (!pending.empty() && pending.front() != 0x02)
                    pending.erase(pending.begin());
                if (pending.size() < 3 || pending.size() < static_cast<std::size_t>(pending[2]) + 5)
                    break;
                const Bytes frame(pending.begin(), pending.begin() + pending[2] + 5);
                pending.erase(pending.begin(), pending.begin() + pending[2] + 5);
                if (!Answer(fd, frame, socket))
                    return;
            }
        }
    }

    // False when the unit goes away: the caller stops serving the connection.
    bool Answer(int fd, const Bytes& request, bool socket)
    {
        Bytes reply;
        std::chrono::milliseconds pause{0};
        {
            const std::scoped_lock guard(lock_);
            frames_.push_back(request);
            if (pausedReplies_ > 0) {
                --pausedReplies_;
                pause = replyPause_;
            }
            const auto it = replies_.find(request[3]);
            reply = it != replies_.end() ? it->second : Frame({request[3]});
            if (answersBeforeSwitch_ >= 0 && answersBeforeSwitch_-- == 0)
                mode_ = pendingMode_;
        }
        received_.notify_all();
        switch (mode_.load()) {
        case Mode::Silent:
        case Mode::Junk:
            return true;
        case Mode::CloseOnRequest:
            return false;
        case Mode::CloseMidReply:
            reply.resize(std::min<std::size_t>(reply.size(), 3));
            Send(fd, reply, socket);
            return false;
        case Mode::BadEcho:
            reply = Frame({static_cast<std::uint8_t>(request[3] ^ 0x80)});
            break;
        case Mode::BadChecksum:
            reply[reply.size() - 2] ^= 0xff;
            break;
        case Mode::Normal:
            if (brokenEchoes_ > 0) {
                --brokenEchoes_;
                reply = Frame({static_cast<std::uint8_t>(request[3] ^ 0x80)});
            }
            break;
        }
        if (pause.count() > 0 && reply.size() > 1) {
            Send(fd, Bytes(reply.begin(), reply.begin() + 1), socket);
            std::this_thread::sleep_for(pause);
            reply.erase(reply.begin());
        }
        Send(fd, reply, socket);
        return true;
    }

    static void Send(int fd, const Bytes& bytes, bool socket)
    {
        if (socket)
            (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        else
            (void)::write(fd, bytes.data(), bytes.size());
    }

    std::uint16_t tcpPort_ = 0;
    int listener_ = -1;
    int ptyMaster_ = -1;
    bool ownsPty_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<Mode> mode_{Mode::Normal};
    std::atomic<int> brokenEchoes_{0};
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    mutable std::condition_variable received_;
    Mode pendingMode_ = Mode::Normal; // under lock_
    int answersBeforeSwitch_ = -1;    // under lock_; -1 while no switch is set
    int pausedReplies_ = 0;           // under lock_
    std::chrono::milliseconds replyPause_{0}; // under lock_
    std::map<std::uint8_t, Bytes> replies_;
    std::vector<Bytes> frames_;
    std::thread thread_;
};

// Answers every datagram on 127.0.0.1 with each of the set replies, as units
// answer discovery; records what it received.
class QuadrelDiscoveryResponder final {
public:
    explicit QuadrelDiscoveryResponder(std::vector<std::string> replies)
        : replies_(std::move(replies)), fd_(Bind(port_)), thread_([this] { Main(); })
    {
    }
    ~QuadrelDiscoveryResponder()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    QuadrelDiscoveryResponder(const QuadrelDiscoveryResponder&) = delete;
    QuadrelDiscoveryResponder& operator=(const QuadrelDiscoveryResponder&) = delete;

    std::uint16_t Port() const noexcept { return port_; }
    std::vector<std::string> Received() const
    {
        const std::scoped_lock guard(lock_);
        return received_;
    }
    // What the next broadcasts are answered with: units coming and going.
    void SetReplies(std::vector<std::string> replies)
    {
        const std::scoped_lock guard(lock_);
        replies_ = std::move(replies);
    }

private:
    static int Bind(std::uint16_t& port)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind on loopback");
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        return fd;
    }

    void Main()
    {
        while (!stop_) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            char buffer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 0)
                continue;
            std::vector<std::string> replies;
            {
                const std::scoped_lock guard(lock_);
                received_.emplace_back(buffer, static_cast<std::size_t>(got));
                replies = replies_;
            }
            // Answers go back only to loopback senders.
            if ((ntohl(from.sin_addr.s_addr) >> 24) != 127)
                continue;
            for (const std::string& reply : replies)
                (void)::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    std::vector<std::string> replies_;
    std::uint16_t port_ = 0;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<std::string> received_;
    std::thread thread_;
};

} // namespace sondrake::test
