#pragma once

// A SimulatedScpiAnalyzer served over TCP on 127.0.0.1 with an ephemeral
// port, as a LAN instrument's raw SCPI socket: the controller's messages end
// with LF, responses are sent as soon as they are made. One connection at a
// time; the next is accepted when the current one closes. The server thread
// polls in short slices and is stopped and joined by the destructor.

#include "fakes/visa/SimulatedScpiAnalyzer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace sondrake::test {

class ScpiTcpServer final {
public:
    explicit ScpiTcpServer(SimulatedScpiAnalyzer::Persona persona = {})
        : analyzer_(persona)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0)
            throw std::runtime_error("socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener_);
            throw std::runtime_error("loopback listener failed");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Main(); });
    }

    ~ScpiTcpServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    ScpiTcpServer(const ScpiTcpServer&) = delete;
    ScpiTcpServer& operator=(const ScpiTcpServer&) = delete;

    std::uint16_t Port() const noexcept { return port_; }
    std::string ResourceName() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }

    // Connections accepted so far.
    int Connections() const noexcept { return connections_; }

    // The analyzer, for settings and checks between exchanges.
    template <class Action>
    auto WithAnalyzer(Action action)
    {
        std::lock_guard lock(mutex_);
        return action(analyzer_);
    }

private:
    static constexpr int kSliceMs = 20;

    void Main() noexcept
    {
        pthread_setname_np(pthread_self(), "scpi-tcp-server");
        try {
            while (!stop_) {
                pollfd poller{listener_, POLLIN, 0};
                if (::poll(&poller, 1, kSliceMs) <= 0)
                    continue;
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                ++connections_;
                // A client that stops reading must not hold the server past its destructor.
                timeval limit{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                Serve(client);
                ::close(client);
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "SCPI TCP server stopped: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "SCPI TCP server stopped: unknown exception\n");
        }
    }

    void Serve(int client)
    {
        std::string received;
        while (!stop_) {
            pollfd poller{client, POLLIN, 0};
            if (::poll(&poller, 1, kSliceMs) <= 0)
                continue;
            char piece[4096];
            const ssize_t got = ::recv(client, piece, sizeof piece, 0);
            if (got <= 0)
                return; // closed by the client, or failed
            received.append(piece, static_cast<std::size_t>(got));
            std::string answer;
            {
                std::lock_guard lock(mutex_);
                std::size_t end;
                // Each response leaves as soon as it is made, before the next
                // message: what is on its way is not unread output.
                while ((end = received.find('\n')) != std::string::npos) {
                    analyzer_.Write(std::string_view(received).substr(0, end + 1));
                    received.erase(0, end + 1);
                    while (std::optional<std::string> response = analyzer_.ReadResponse())
                        answer += *response;
                }
            }
            if (!answer.empty() && !SendAll(client, answer))
                return;
        }
    }

    bool SendAll(int client, const std::string& bytes) const
    {
        std::size_t sent = 0;
        while (sent < bytes.size() && !stop_) {
            const ssize_t done = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            sent += static_cast<std::size_t>(done);
        }
        return sent == bytes.size();
    }

    std::mutex mutex_; // guards analyzer_
    SimulatedScpiAnalyzer analyzer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

} // namespace sondrake::test
