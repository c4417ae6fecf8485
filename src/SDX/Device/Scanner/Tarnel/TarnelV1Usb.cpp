/*
 * Implements the adapter transport on libusb. A process-wide context is started on first use. Open
 * lists the devices with the adapter's vendor and product ids, sorts them by bus and address,
 * opens the one at index_, claims interface 0 and records the IN packet size. Write and Read are
 * synchronous bulk transfers whose libusb codes are mapped to UsbTransfer outcomes. The destructor
 * closes any open handle.
 */
#include "SDX/Device/Scanner/Tarnel/TarnelV1Transport.hpp"

#include "SDX/Base/Log.hpp"

#include <fmt/format.h>
#include <libusb.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace qel {

namespace {

constexpr std::uint16_t kVendorId = 0x04D8;
constexpr std::uint16_t kProductId = 0xFCBD;
constexpr unsigned char kEndpointOut = 0x01;
constexpr unsigned char kEndpointIn = 0x81;

std::string UsbErrorText(int code)
{
    // Produces the "(name) text" form that UsbTransfer::Text documents.
    return fmt::format("({}) {}", libusb_error_name(code), libusb_strerror(code));
}

// The process's libusb context, started on first use; null when it could
// not be started (logged once).
libusb_context* UsbContext()
{
    // A function-local static is initialised once, even under concurrent first calls; a failure is
    // cached as null, so libusb_init is never retried and the error is logged once.
    static libusb_context* const context = [] {
        libusb_context* made = nullptr;
        if (const int error = libusb_init(&made); error != 0) {
            LogError("Could not start USB access: {}", UsbErrorText(error));
            return static_cast<libusb_context*>(nullptr);
        }
        return made;
    }();
    return context;
}

class LibusbTransport final : public ITarnelV1Transport {
public:
    explicit LibusbTransport(std::int32_t index) : index_(index) {}
    ~LibusbTransport() override { Close(); }

    std::expected<void, std::string> Open() override
    {
        // Already open counts as success and skips enumerating the devices again.
        if (handle_)
            return {};
        libusb_context* context = UsbContext();
        if (!context)
            return std::unexpected(std::string("USB access could not be started"));
        libusb_device** list = nullptr;
        // A negative count is a libusb error code.
        const ssize_t count = libusb_get_device_list(context, &list);
        if (count < 0)
            return std::unexpected(
                fmt::format("the USB devices could not be listed: {}", UsbErrorText(static_cast<int>(count))));
        std::vector<std::tuple<std::uint8_t, std::uint8_t, libusb_device*>> adapters;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            // Devices whose descriptor cannot be read are skipped.
            if (libusb_get_device_descriptor(list[i], &descriptor) == 0 && descriptor.idVendor == kVendorId &&
                descriptor.idProduct == kProductId)
                adapters.emplace_back(libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]), list[i]);
        }
        // Tuples sort by bus, then address, so an index names the same adapter while the attached
        // set is unchanged.
        std::sort(adapters.begin(), adapters.end());
        // This is the result for any index outside the list, including negative ones; for example,
        // "it is not attached (1 adapter found)".
        std::expected<void, std::string> opened = std::unexpected(
            fmt::format("it is not attached ({} adapter{} found)", adapters.size(), adapters.size() == 1 ? "" : "s"));
        if (index_ >= 0 && static_cast<std::size_t>(index_) < adapters.size())
            opened = OpenDevice(std::get<2>(adapters[static_cast<std::size_t>(index_)]));
        // The list is freed and unreferenced only after OpenDevice, because libusb_open holds its
        // own reference to the device.
        libusb_free_device_list(list, 1);
        return opened;
    }

    void Close() override
    {
        if (!handle_)
            return;
        // The interface is released before the handle is closed.
        libusb_release_interface(handle_, 0);
        libusb_close(handle_);
        handle_ = nullptr;
    }

    bool IsOpen() const override { return handle_ != nullptr; }

    UsbTransfer Write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) override
    {
        if (!handle_)
            return {0, UsbTransfer::Outcome::Failed, UsbErrorText(LIBUSB_ERROR_NO_DEVICE)};
        // libusb_bulk_transfer takes a non-const buffer, so the data is copied.
        std::vector<std::uint8_t> copy(data.begin(), data.end());
        int moved = 0;
        const int error = libusb_bulk_transfer(handle_, kEndpointOut, copy.data(), static_cast<int>(copy.size()),
                                               &moved, static_cast<unsigned>(timeout.count()));
        return Result(error, static_cast<std::size_t>(moved));
    }

    UsbTransfer Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override
    {
        if (!handle_)
            return {0, UsbTransfer::Outcome::Failed, UsbErrorText(LIBUSB_ERROR_NO_DEVICE)};
        // A device may send a whole packet: ask for at least that much, so
        // that libusb reports no overflow, and drop what goes beyond.
        std::vector<std::uint8_t> packet(std::max<std::size_t>(buffer.size(), packetSize_));
        int moved = 0;
        const int error = libusb_bulk_transfer(handle_, kEndpointIn, packet.data(), static_cast<int>(packet.size()),
                                               &moved, static_cast<unsigned>(timeout.count()));
        // The count is clamped to at least zero and to the caller's buffer size.
        const std::size_t kept = std::min(buffer.size(), static_cast<std::size_t>(std::max(moved, 0)));
        std::copy_n(packet.begin(), kept, buffer.begin());
        return Result(error, kept);
    }

private:
    static UsbTransfer Result(int error, std::size_t moved)
    {
        // A timeout keeps its partial count, so callers still see how far a transfer got.
        if (error == 0)
            return {moved, UsbTransfer::Outcome::Done, {}};
        if (error == LIBUSB_ERROR_TIMEOUT)
            return {moved, UsbTransfer::Outcome::TimedOut, {}};
        return {moved, UsbTransfer::Outcome::Failed, UsbErrorText(error)};
    }

    std::expected<void, std::string> OpenDevice(libusb_device* device)
    {
        libusb_device_handle* handle = nullptr;
        if (const int error = libusb_open(device, &handle); error != 0)
            return std::unexpected(fmt::format("it cannot be opened: {}", UsbErrorText(error)));
        // A failed detach is ignored; the claim that follows decides whether opening succeeds.
        if (libusb_kernel_driver_active(handle, 0) == 1)
            (void)libusb_detach_kernel_driver(handle, 0);
        if (const int error = libusb_claim_interface(handle, 0); error != 0) {
            // The handle is closed on a failed claim, so handle_ stays null and IsOpen stays
            // false.
            libusb_close(handle);
            return std::unexpected(fmt::format("its interface cannot be claimed: {}", UsbErrorText(error)));
        }
        const int size = libusb_get_max_packet_size(device, kEndpointIn);
        // A negative result is a libusb error; 64 is used in its place.
        packetSize_ = size > 0 ? static_cast<std::size_t>(size) : 64;
        // Set only after every step has succeeded, so IsOpen is true only for a claimed interface.
        handle_ = handle;
        return {};
    }

    std::int32_t index_;
    libusb_device_handle* handle_ = nullptr;
    std::size_t packetSize_ = 64;
};

} // namespace

std::unique_ptr<ITarnelV1Transport> MakeLibusbTransport(std::int32_t index)
{
    return std::make_unique<LibusbTransport>(index);
}

} // namespace qel
