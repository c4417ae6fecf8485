#include "SDX/Device/Scanner/Tarnel/QuadrelR.hpp"

#include "SDX/Base/Log.hpp"

#include <qel/Serial.hpp>
#include <qel/TCPStream.hpp>
#include <qel/Text.hpp>
#include <qel/UDP.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

namespace qel {

namespace {

using namespace std::chrono_literals;
using boost::system::error_code;

constexpr int kTryCount = 4;
constexpr auto kRetryPause = 200ms;
constexpr auto kWakePause = 50ms;
constexpr float kNetworkTimeout = 3.0f;
constexpr float kSerialOpenTimeout = 0.5f;
constexpr float kSerialTimeout = 0.2f;
constexpr float kSwitchTimeout = 5.0f;
constexpr float kSecondByteTimeout = 0.01f;

error_code Generic(boost::system::errc::errc_t value) { return make_error_code(value); }

// Sets the stream's timeout for a scope and restores it, whatever happens.
class TimeoutScope final {
public:
    TimeoutScope(Stream& stream, float seconds) : stream_(stream), saved_(stream.GetTimeout())
    {
        stream_.SetTimeout(seconds);
    }
    ~TimeoutScope() { stream_.SetTimeout(saved_); }
    TimeoutScope(const TimeoutScope&) = delete;
    TimeoutScope& operator=(const TimeoutScope&) = delete;

private:
    Stream& stream_;
    float saved_;
};

error_code ReadByte(Stream& stream, std::uint8_t& byte)
{
    const auto read = stream.Read(&byte, 1);
    return read ? error_code{} : read.error();
}

} // namespace

std::shared_mutex& QuadrelDiscoveryMutex() noexcept
{
    static std::shared_mutex mutex;
    return mutex;
}

const UUID& QuadrelRNamespace() noexcept
{
    static const UUID ns = "b7a1a57f-a5e7-40a9-9770-84e9d68803be"_uuid;
    return ns;
}

QuadrelR::QuadrelR() = default;

std::unique_ptr<QuadrelR> QuadrelR::Network(std::string host, const QuadrelNetworkSettings& settings)
{
    std::unique_ptr<QuadrelR> unit(new QuadrelR());
    unit->kind_ = Kind::Network;
    unit->address_ = std::move(host);
    unit->tcpPort_ = std::to_string(settings.Port);
    unit->wakePort_ = settings.DiscoveryPort;
    auto stream = TCPStream::Create();
    stream->SetTimeout(kNetworkTimeout);
    unit->stream_ = std::move(stream);
    unit->udp_ = UDPClient::Create();
    // Checks the host text only; the socket is opened unbound.
    (void)unit->udp_->Open(unit->address_, std::to_string(settings.DiscoveryPort));
    unit->discoveryLock_ = std::shared_lock<std::shared_mutex>(QuadrelDiscoveryMutex(), std::defer_lock);
    return unit;
}

std::unique_ptr<QuadrelR> QuadrelR::OnSerialPort(std::string portName, std::string sysRoot)
{
    std::unique_ptr<QuadrelR> unit(new QuadrelR());
    unit->kind_ = Kind::Serial;
    unit->address_ = std::move(portName);
    unit->sysRoot_ = std::move(sysRoot);
    auto stream = qel::Serial::Create();
    stream->SetTimeout(kSerialOpenTimeout);
    unit->stream_ = std::move(stream);
    return unit;
}

QuadrelR::~QuadrelR()
{
    // The shared lock releases itself; no command is sent.
    try {
        if (stream_ && stream_->IsOpen())
            stream_->Close();
    } catch (...) {
    }
}

void QuadrelR::SendWake()
{
    const auto wake = quadrel::WakeDatagram();
    for (int i = 0; i < 3; ++i) {
        (void)udp_->SendTo(address_, wakePort_, wake.data(), wake.size());
        std::this_thread::sleep_for(kWakePause);
    }
}

std::future<error_code> QuadrelR::OpenAsync()
{
    if (kind_ != Kind::Network) {
        std::promise<error_code> ready;
        ready.set_value(Generic(boost::system::errc::not_connected));
        return ready.get_future();
    }
    discoveryLock_.lock();
    SendWake();
    auto tcp = std::static_pointer_cast<TCPStream>(stream_);
    return std::async(std::launch::async, [tcp, host = address_, port = tcpPort_]() -> error_code {
        const auto opened = tcp->OpenAsync(host, port).get();
        return opened ? error_code{} : opened.error();
    });
}

error_code QuadrelR::Open()
{
    switch (kind_) {
    case Kind::None:
        return Generic(boost::system::errc::not_connected);
    case Kind::Serial:
        return OpenSerial();
    case Kind::Network:
        break;
    }
    discoveryLock_.lock();
    SendWake();
    const auto opened = std::static_pointer_cast<TCPStream>(stream_)->Open(address_, tcpPort_);
    if (!opened) {
        stream_->Close();
        discoveryLock_.unlock();
        return opened.error();
    }
    return {};
}

error_code QuadrelR::OpenSerial()
{
    auto& port = static_cast<qel::Serial&>(*stream_);
    port.SetTimeout(kSerialOpenTimeout);
    if (const auto opened = port.Open(address_); !opened)
        return opened.error();
    (void)port.SetBaudRate(115200);
    port.SetTimeout(kSerialTimeout);
    const auto request = quadrel::HandshakeRequest();
    (void)port.DiscardInput();
    (void)port.DiscardOutput();
    std::vector<std::uint8_t> reply;
    if (Tries(request, reply)) {
        port.Close();
        return QuadrelError::Unresponsive;
    }
    return {};
}

void QuadrelR::Close()
{
    if (kind_ == Kind::None)
        return;
    stream_->Close();
    if (kind_ == Kind::Network && discoveryLock_.owns_lock())
        discoveryLock_.unlock();
}

bool QuadrelR::IsOpen() const { return kind_ != Kind::None && stream_->IsOpen(); }

UUID QuadrelR::GetUUID()
{
    if (kind_ == Kind::None)
        return {};
    return UUID::v5(QuadrelRNamespace(), address_);
}

error_code QuadrelR::GetDescription(DeviceDescription& description)
{
    description.name = "QuadrelR";
    description.unit.clear();
    description.manufacturer = "R.A.V. Ivevuriduvuz";
    return {};
}

error_code QuadrelR::CheckPresence()
{
    if (kind_ != Kind::Serial)
        return {};
    const std::wstring wanted = utf8_to_os(address_);
    for (const std::wstring& name : GetSerialPortPaths(kVendorId, kProductId, sysRoot_)) {
        if (name == wanted)
            return {};
    }
    return Generic(boost::system::errc::no_such_device);
}

error_code QuadrelR::ReadFrame(std::vector<std::uint8_t>& frame)
{
    frame.assign(quadrel::kMaxFrame, 0);
    std::size_t skipped = 0;
    for (;;) {
        if (const auto error = ReadByte(*stream_, frame[0])) {
            frame.clear();
            return error;
        }
        if (frame[0] == quadrel::kStart)
            break;
        if (++skipped >= quadrel::kMaxSkippedBytes) {
            frame.clear();
            return QuadrelError::BadEcho;
        }
    }
    {
        const TimeoutScope quick(*stream_, kSecondByteTimeout);
        if (const auto error = ReadByte(*stream_, frame[1])) {
            frame.clear();
            return error;
        }
    }
    if (const auto error = ReadByte(*stream_, frame[2])) {
        frame.clear();
        return error;
    }
    const std::size_t length = frame[2];
    if (length == 255) {
        frame.resize(3);
        return QuadrelError::InvalidLength;
    }
    frame.resize(length + 5);
    const auto read = stream_->Read(frame.data() + 3, length + 2);
    if (!read) {
        frame.clear();
        return read.error();
    }
    return {};
}

error_code QuadrelR::Tries(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply)
{
    error_code last;
    for (int attempt = 0; attempt < kTryCount; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(kRetryPause);
        // A connection the unit has closed (or a line that hung up) stays
        // gone: another try could only fail again, so the exchange ends here.
        const auto written = stream_->Write(request.data(), request.size());
        if (!written) {
            last = written.error();
            if (IsConnectionLost(last))
                return last;
            continue;
        }
        if (const auto error = ReadFrame(reply)) {
            last = error;
            if (IsConnectionLost(last))
                return last;
            continue;
        }
        if (quadrel::AcceptReply(request, reply))
            return {};
        last = QuadrelError::BadEcho;
    }
    return last;
}

error_code QuadrelR::Exchange(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply,
                              bool discardFirst)
{
    if (kind_ == Kind::None || !stream_->IsOpen())
        return Generic(boost::system::errc::not_connected);
    if (discardFirst && kind_ == Kind::Serial) {
        auto& port = static_cast<qel::Serial&>(*stream_);
        (void)port.DiscardInput();
        (void)port.DiscardOutput();
    }
    return Tries(request, reply);
}

error_code QuadrelR::GetHardwareNumber(std::uint16_t& number)
{
    std::vector<std::uint8_t> reply;
    if (const auto error = Exchange(quadrel::HardwareNumberRequest(), reply, false))
        return error;
    return quadrel::DecodeHardwareNumber(quadrel::ReplyData(reply), number);
}

error_code QuadrelR::ReadIdentity(QuadrelRIdentity& identity)
{
    std::vector<std::uint8_t> reply;
    if (const auto error = Exchange(quadrel::IdentityRequest(), reply, false))
        return error;
    std::string text;
    if (const auto error = quadrel::DecodeIdentityText(quadrel::ReplyData(reply), text))
        return error;
    return identity.Parse(text);
}

error_code QuadrelR::SwitchProbe(std::uint8_t row, std::uint8_t column, std::uint16_t count, std::uint16_t index,
                                 std::uint8_t secondPass)
{
    if (kind_ == Kind::None)
        return Generic(boost::system::errc::not_connected);
    const TimeoutScope slow(*stream_, kSwitchTimeout);
    std::vector<std::uint8_t> reply;
    return Exchange(quadrel::SwitchProbeRequest(row, column, count, index, secondPass), reply, true);
}

error_code QuadrelR::BeginScan()
{
    std::vector<std::uint8_t> reply;
    return Exchange(quadrel::BeginScanRequest(), reply, true);
}

error_code QuadrelR::EndScan()
{
    std::vector<std::uint8_t> reply;
    return Exchange(quadrel::EndScanRequest(), reply, true);
}

namespace {

// The network half of a discovery: one broadcast, one unit per reply.
void DiscoverNetworkUnits(const QuadrelNetworkSettings& settings, std::vector<std::unique_ptr<QuadrelR>>& units);

std::vector<std::unique_ptr<QuadrelR>> Enumerate(const QuadrelNetworkSettings* settings, const std::string& sysRoot)
{
    std::vector<std::unique_ptr<QuadrelR>> units;
    const std::unique_lock<std::shared_mutex> exclusive(QuadrelDiscoveryMutex(), std::try_to_lock);
    if (!exclusive.owns_lock())
        return units;
    for (const std::wstring& port : GetSerialPortPaths(QuadrelR::kVendorId, QuadrelR::kProductId, sysRoot))
        units.push_back(QuadrelR::OnSerialPort(os_to_utf8(port), sysRoot));
    if (!settings)
        return units;
    DiscoverNetworkUnits(*settings, units);
    return units;
}

} // namespace

std::vector<std::unique_ptr<QuadrelR>> EnumerateQuadrelR(const QuadrelNetworkSettings& settings,
                                                         const std::string& sysRoot)
{
    return Enumerate(&settings, sysRoot);
}

std::vector<std::unique_ptr<QuadrelR>> EnumerateQuadrelR()
{
    const NetworkSettings network = LoadNetworkSettings();
    return Enumerate(network.Quadrel ? &*network.Quadrel : nullptr, "/sys");
}

namespace {

// What one discovery round sent where and heard back: who answered and, for
// each unit listed, its name.
struct DiscoveryRound {
    std::string destination;
    std::vector<std::string> interfaces;
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> replies; // sender, name

    bool operator==(const DiscoveryRound&) const = default;
};

// The device loader asks every few seconds, idle or not: the log gets a
// round's answer the first time and whenever it differs from the round
// before, not once a round. Only touched while Enumerate holds the discovery
// mutex exclusively.
std::optional<DiscoveryRound> lastRound;

void DiscoverNetworkUnits(const QuadrelNetworkSettings& settings, std::vector<std::unique_ptr<QuadrelR>>& units)
{
    const auto wake = quadrel::WakeDatagram();
    std::vector<UDPBroadcastResponse> replies;
    try {
        replies = UDPBroadcastAll(settings.DiscoveryPort, wake.data(), wake.size(), 2.5f,
                                  {settings.DiscoveryAddress, settings.DiscoveryInterfaces});
    } catch (const std::exception& error) {
        LogError("QuadrelR discovery failed: {}", error.what());
    }
    DiscoveryRound round{settings.DiscoveryAddress, settings.DiscoveryInterfaces, settings.DiscoveryPort, {}};
    for (const UDPBroadcastResponse& reply : replies)
        round.replies.emplace_back(reply.address, reply.data.size() <= 7 ? std::string()
                                                                          : quadrel::DiscoveryName(reply.data));
    const bool changed = round != lastRound;
    if (changed)
        Log(fmt::format("QuadrelR discovery: got {} response(s).", replies.size()));
    for (const UDPBroadcastResponse& reply : replies) {
        if (reply.data.size() <= 7)
            continue;
        if (changed)
            Log(fmt::format("QuadrelR: {}", quadrel::DiscoveryName(reply.data)));
        units.push_back(QuadrelR::Network(reply.address, settings));
    }
    lastRound = std::move(round);
}

} // namespace

} // namespace qel
