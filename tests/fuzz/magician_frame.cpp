// The Magician's replies come off its serial line: any bytes must end in the
// reply's parameters or one of the operator's texts, never a crash, and no
// more parameters than the caller's buffer holds.
//
// Input: byte 0 is the reply buffer's capacity; the rest is what the arm
// sends after the request.
#include "SDX/Device/Scanner/Dobot/MagicianProtocol.hpp"
#include "SDX/Visa/Connection.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

// The arm's side of the line: the fuzz bytes, in the pieces asked for.
class Line final : public qel::IO {
public:
    Line(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t Write(const void*, std::size_t length) override { return length; }
    std::size_t Read(void* buffer, std::size_t length, std::uint64_t) override
    {
        const std::size_t count = std::min(length, size_ - at_);
        std::memcpy(buffer, data_ + at_, count);
        at_ += count;
        return count;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t capacity = data[0];
    // A guard byte behind the buffer tells a write past its end.
    std::vector<std::uint8_t> reply(capacity + 1, 0x5A);
    const auto request = qel::magician::BuildFrame(qel::magician::kPose, false, false);
    Line line(data + 1, size - 1);
    try {
        const std::size_t count = qel::magician::ExchangeFrame(line, request, reply.data(), capacity);
        if (count > capacity || reply[capacity] != 0x5A)
            std::abort();
    } catch (const std::runtime_error& e) {
        if (std::string_view(e.what()).empty())
            std::abort();
    }
    return 0;
}
