#pragma once

#include "SDX/Device/NetworkSettings.hpp"
#include "SDX/Device/Scanner/Tarnel/QuadrelProtocol.hpp"

#include <qel/Device.hpp>
#include <qel/Stream.hpp>
#include <qel/UUID.hpp>

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

namespace qel {

class Serial;
class TCPStream;
class UDPClient;

// Keeps discovery broadcasts away from open network units: every open
// network unit holds it shared until Close; discovery tries it exclusively
// and, when that fails, lists nothing.
std::shared_mutex& QuadrelDiscoveryMutex() noexcept;

// "b7a1a57f-a5e7-40a9-9770-84e9d68803be": namespace of every unit's UUID.
const UUID& QuadrelRNamespace() noexcept;

// The maker's scanner unit that selects its active probe cell by command,
// reached over TCP (found by a UDP broadcast) or on its USB serial port. It
// frames each command, checks each reply and retries; the adapter class
// wraps it into the scanner role. A try that finds the connection gone (the
// unit closed it, the line hung up: qel::IsConnectionLost) ends the exchange
// at once with that error instead of retrying on a dead connection; the unit
// stays open until Close, and a new Open connects again.
//
// Locks: a unit has no lock of its own around its stream; its user
// serialises exchanges (the adapter's usage lock). The only lock here is the
// shared hold of QuadrelDiscoveryMutex by an open network unit, taken in
// Open and released in Close or the destructor. Opening a network unit
// twice without Close throws std::system_error (resource_deadlock).
class QuadrelR final : public Device {
public:
    // A unit without a link: every operation acts as for an absent unit.
    QuadrelR();
    // A network unit at `host` (dotted IPv4), TCP on settings.Port, woken
    // on settings.DiscoveryPort.
    static std::unique_ptr<QuadrelR> Network(std::string host, const QuadrelNetworkSettings& settings);
    // A unit on its USB serial port (a /dev path); `sysRoot` is where
    // CheckPresence looks for it.
    static std::unique_ptr<QuadrelR> OnSerialPort(std::string portName, std::string sysRoot = "/sys");
    ~QuadrelR() override;
    QuadrelR(const QuadrelR&) = delete;
    QuadrelR& operator=(const QuadrelR&) = delete;

    static constexpr std::uint16_t kVendorId = 0x04D8;
    static constexpr std::uint16_t kProductId = 0x00DF;

    // Device
    std::future<boost::system::error_code> OpenAsync() override;
    boost::system::error_code Open() override;
    void Close() override;
    bool IsOpen() const override;
    UUID GetUUID() override;
    boost::system::error_code GetDescription(DeviceDescription& description) override;
    boost::system::error_code CheckPresence() override;

    // Unit commands; each one exchange of up to four tries.
    boost::system::error_code GetHardwareNumber(std::uint16_t& number);
    boost::system::error_code ReadIdentity(QuadrelRIdentity& identity);
    boost::system::error_code SwitchProbe(std::uint8_t row, std::uint8_t column, std::uint16_t count,
                                          std::uint16_t index, std::uint8_t secondPass);
    boost::system::error_code BeginScan();
    boost::system::error_code EndScan();

    bool IsNetwork() const noexcept { return kind_ == Kind::Network; }
    // The host (network) or the port name (serial).
    const std::string& GetAddress() const noexcept { return address_; }

private:
    enum class Kind { None, Network, Serial };

    void SendWake();
    boost::system::error_code OpenSerial();
    // Reads one frame into `frame` (resized to what arrived).
    boost::system::error_code ReadFrame(std::vector<std::uint8_t>& frame);
    // Up to four tries; `reply` holds the accepted reply on success.
    boost::system::error_code Exchange(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply,
                                       bool discardFirst);
    boost::system::error_code Tries(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply);

    Kind kind_ = Kind::None;
    std::string address_;
    std::string tcpPort_;
    int wakePort_ = 0;
    std::string sysRoot_;
    std::shared_ptr<UDPClient> udp_;
    std::shared_lock<std::shared_mutex> discoveryLock_;
    std::shared_ptr<Stream> stream_;
};

// Every unit found: serial units (04D8:00DF below `sysRoot`) first, then one
// network unit per discovery reply longer than 7 bytes, at the sender's
// address. While a network unit is open (or another discovery runs) the
// list is empty. The broadcast goes only to settings.DiscoveryAddress from
// settings.DiscoveryInterfaces.
std::vector<std::unique_ptr<QuadrelR>> EnumerateQuadrelR(const QuadrelNetworkSettings& settings,
                                                         const std::string& sysRoot = "/sys");
// With the settings of the data folder's "network" file. When that file
// switches the family off (a malformed value), no broadcast is sent and
// only serial units are listed.
std::vector<std::unique_ptr<QuadrelR>> EnumerateQuadrelR();

} // namespace qel
