#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace qel {

// One transfer's outcome: the bytes moved, and why it stopped short.
struct UsbTransfer {
    enum class Outcome { Done, TimedOut, Failed };
    std::size_t Count = 0;
    Outcome Result = Outcome::Done;
    // For Failed: "(name) text" of the failure.
    std::string Text;
};

// The first-generation adapter's USB pipes: bulk writes to its OUT endpoint
// and bulk reads from its IN endpoint, each with a time limit. The driver
// sees only this; production uses libusb, tests an in-process fake.
class ITarnelV1Transport {
public:
    virtual ~ITarnelV1Transport() = default;
    ITarnelV1Transport(const ITarnelV1Transport&) = delete;
    ITarnelV1Transport& operator=(const ITarnelV1Transport&) = delete;

    // Fails, saying why in words, when there is no such adapter or it
    // cannot be opened or claimed.
    virtual std::expected<void, std::string> Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual UsbTransfer Write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) = 0;
    // Bytes beyond `buffer` that the device sends in the same transfer are
    // dropped.
    virtual UsbTransfer Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;

protected:
    ITarnelV1Transport() = default;
};

// Makes the transport for the k-th adapter.
using TarnelV1TransportFactory = std::function<std::unique_ptr<ITarnelV1Transport>(std::int32_t index)>;

// libusb-1.0: the adapters are the 04D8:FCBD devices in (bus, address)
// order; Open opens the k-th and claims interface 0, detaching a kernel
// driver if one is bound; transfers are bulk on OUT 0x01 and IN 0x81. One
// libusb context serves the process; when it cannot be started that is
// logged once and there are no adapters.
std::unique_ptr<ITarnelV1Transport> MakeLibusbTransport(std::int32_t index);

} // namespace qel
