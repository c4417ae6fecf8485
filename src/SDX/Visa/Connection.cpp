#include "SDX/Visa/Connection.hpp"

#include "SDX/Base/LibraryError.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/System/Ping.hpp"

#include <qel/Serial.hpp>

#include <fmt/format.h>

#include <boost/system/system_error.hpp>

// g++ 12 with the sanitizers reports members of libstdc++'s own regex
// states as maybe uninitialised (a known false positive of its inliner).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <utility>

namespace qel {
namespace {

constexpr std::size_t kChunk = 1024;
constexpr int kPingTimeoutMs = 500;
// A serial write's own limit. The stream has one time-out for both
// directions and each Read sets it to that read's wait: a write after a 10 ms
// drain got 10 ms, and a busy computer failed it with the arm still there.
constexpr float kSerialWriteTimeout = 1.0f;

// Keeps the first failure that shows the line has gone; a read's own
// time-out is none.
void NoteLost(std::optional<std::string>& lost, const boost::system::error_code& error)
{
    if (!lost && IsConnectionLost(error))
        lost = LibraryErrorText(error);
}

} // namespace

std::string IO::ReadAll(std::uint64_t timeoutNs)
{
    std::string gathered;
    char chunk[kChunk];
    while (const std::size_t got = Read(chunk, sizeof chunk, timeoutNs))
        gathered.append(chunk, got);
    return gathered;
}

std::expected<void, std::string> Connection::TryOpen()
{
    if (Open())
        return {};
    return std::unexpected(std::string());
}

// ---------------------------------------------------------------- serial

SerialConnection::SerialConnection(std::string port, int baudRate)
    : stream_(Serial::Create()), port_(std::move(port)), baudRate_(baudRate)
{
}

SerialConnection::~SerialConnection()
{
    Close();
}

std::expected<void, std::string> SerialConnection::TryOpen()
{
    lost_.reset();
    stream_->SetTimeout(kSerialWriteTimeout);
    const auto fail = [](std::string why) {
        LogWarning(why);
        return std::unexpected(std::move(why));
    };
    if (auto opened = stream_->Open(port_); !opened)
        return fail(fmt::format("Cannot open serial port {}: {}", port_, LibraryErrorText(opened.error())));
    // A port at the wrong speed is no open connection: it is closed again,
    // so that IsOpen says so and the next open starts afresh.
    const auto failOpen = [&](std::string why) {
        Close();
        return fail(std::move(why));
    };
    if (baudRate_ < 0)
        return failOpen(fmt::format("Serial port {}: {} is no baud rate", port_, baudRate_));
    if (auto set = stream_->SetBaudRate(static_cast<std::size_t>(baudRate_)); !set)
        return failOpen(fmt::format("Serial port {}: cannot set {} baud: {}", port_, baudRate_,
                                LibraryErrorText(set.error())));
    return {};
}

void SerialConnection::Close()
{
    lost_.reset();
    try {
        stream_->Close();
    } catch (const boost::system::system_error& error) {
        // The port is closed in any case; only the report is left to give.
        LogWarning(fmt::format("Closing serial port {}: {}", port_, LibraryErrorText(error.code())));
    }
}

bool SerialConnection::IsOpen()
{
    return stream_->IsOpen();
}

std::size_t SerialConnection::Write(const void* data, std::size_t length)
{
    if (!stream_->IsOpen())
        return 0;
    stream_->SetTimeout(kSerialWriteTimeout);
    const auto written = stream_->Write(data, length);
    if (!written)
        NoteLost(lost_, written.error());
    return written ? *written : 0;
}

std::size_t SerialConnection::Read(void* buffer, std::size_t length, std::uint64_t timeoutNs)
{
    if (!stream_->IsOpen())
        return 0;
    stream_->SetTimeout(static_cast<float>(static_cast<double>(timeoutNs) / 1e9));
    const auto got = stream_->Read(buffer, length);
    if (!got)
        NoteLost(lost_, got.error());
    return got ? *got : 0;
}


// ------------------------------------------------------------------ VISA

std::optional<std::string> VisaResourceHost(const std::string& resource)
{
    static const std::regex tcpip("TCPIP[0-9]+::([^:]+)(?:::[a-zA-Z0-9]+)?::([A-Z]+)", std::regex::ECMAScript);
    std::smatch match;
    if (std::regex_match(resource, match, tcpip))
        return match[1].str();
    return std::nullopt;
}

VisaConnection::VisaConnection(std::string resource)
    : VisaConnection(std::move(resource), Visa::Binding(), SystemIcmpEcho())
{
}

VisaConnection::VisaConnection(std::string resource, VisaBinding& binding, IIcmpEcho& echo)
    : binding_(binding), echo_(echo), resource_(std::move(resource))
{
}

bool VisaConnection::HostAnswers() const
{
    try {
        return PingHost(*host_, kPingTimeoutMs, echo_);
    } catch (const Error& error) {
        LogWarning(fmt::format("Cannot ping {}: {}", *host_, error.what()));
        return false;
    }
}

std::expected<void, std::string> VisaConnection::TryOpen()
{
    // A session already open is kept: opening another would leak this one.
    if (IsOpen())
        return {};
    if (auto host = VisaResourceHost(resource_))
        host_ = std::move(host);
    if (host_ && !HostAnswers())
        return std::unexpected(
            fmt::format("the host {} did not answer a ping within {} ms", *host_, kPingTimeoutMs));
    try {
        session_ = binding_.Open(resource_);
    } catch (const VisaError& error) {
        return std::unexpected(std::string(error.what()));
    }
    open_ = true;
    return {};
}

void VisaConnection::Close()
{
    if (!IsOpen())
        return;
    binding_.Close(session_);
    // VISA reuses session numbers: this one may soon name another's session.
    open_ = false;
}

bool VisaConnection::IsOpen()
{
    if (!open_)
        return false;
    open_ = binding_.IsSessionOpen(session_);
    return open_;
}

bool VisaConnection::IsAlive()
{
    if (host_)
        return HostAnswers();
    try {
        const visa::ViSession probe = binding_.Open(resource_);
        binding_.Close(probe);
        return true;
    } catch (const VisaError&) {
        return false;
    }
}

std::size_t VisaConnection::Write(const void* data, std::size_t length)
{
    return binding_.Write(session_, std::string_view(static_cast<const char*>(data), length));
}

std::size_t VisaConnection::Read(void* buffer, std::size_t length, std::uint64_t timeoutNs)
{
    binding_.SetTimeout(session_, timeoutNs / 1000000);
    return binding_.ReadRaw(session_, buffer, length);
}

std::string VisaConnection::ReadAll(std::uint64_t timeoutNs)
{
    binding_.SetTimeout(session_, timeoutNs / 1000000);
    std::string gathered;
    char chunk[kChunk];
    std::uint64_t got = 0;
    do {
        got = binding_.Read(session_, chunk, sizeof chunk);
        gathered.append(chunk, got);
    } while (got == sizeof chunk);
    return gathered;
}

} // namespace qel
