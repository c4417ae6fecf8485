#pragma once

#include "qel/Export.hpp"
#include "qel/Stream.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// A serial port as a timed byte stream. Open configures the line as 9600
// baud, 8 data bits, no parity, one stop bit, no flow control, raw mode, with
// DTR and RTS asserted while the port is open, and takes it exclusively.
class QEL_API Serial final : public TimedStream {
public:
    // A closed port object bound to the library context; throws while the
    // context is not running.
    static std::shared_ptr<Serial> Create();
    ~Serial() override;

    // A name without a leading '/' is taken below /dev ("ttyUSB0").
    Expected<void> Open(std::string_view port);
    // The speed is truncated to 32 bits; a speed the driver refuses or a
    // closed port gives the system's error.
    Expected<void> SetBaudRate(std::size_t baud);
    // The current line speed, 0 when it cannot be read.
    std::size_t GetBaudRate() const;
    // Drop the driver's receive or transmit buffer; not_connected when closed.
    Expected<void> DiscardInput();
    Expected<void> DiscardOutput();

    bool IsOpen() const override;
    // Throws boost::system::system_error ("close") when the system refuses;
    // the port is closed in any case. Pending operations report
    // operation_aborted.
    void Close() override;

private:
    Serial();
    Expected<void> Discard(int queue);

    struct Impl;
    Impl& State() const noexcept;
};

// The serial ports present on this computer as device paths ("/dev/ttyS0",
// "/dev/ttyUSB0", "/dev/ttyACM0"), found in the sysfs tree below `sysRoot`;
// legacy 8250 placeholders without a UART are left out.
QEL_API std::vector<std::string> GetSerialPorts();
QEL_API std::vector<std::string> GetSerialPorts(std::string_view sysRoot);

} // namespace qel
