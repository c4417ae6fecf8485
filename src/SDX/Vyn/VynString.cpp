/*
 * Implements the single heap block behind VynString: a u32 length header, the bytes, then a NUL.
 * Every constructor goes through the Allocate constructor, which leaves block_ null for length
 * zero, so each path checks block_ before touching bytes. Copy assignment builds the copy first,
 * then moves it in.
 */
#include "SDX/Vyn/VynString.hpp"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace qel {
namespace {

constexpr std::align_val_t kBlockAlignment{alignof(std::uint32_t)};
constexpr std::size_t kHeaderSize = sizeof(std::uint32_t);

} // namespace

VynString::VynString(Allocate, std::size_t n)
{
    if (n == 0)
        return;
    // The length must fit the u32 header, so larger sizes throw before anything is allocated.
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("Vyn string longer than 4294967295 bytes");
    // One extra byte holds the NUL: "abc" takes 4 + 3 + 1 = 8 bytes.
    void* memory = ::operator new(kHeaderSize + n + 1, kBlockAlignment);
    block_ = static_cast<std::uint32_t*>(memory);
    *block_ = static_cast<std::uint32_t>(n);
    Bytes()[n] = '\0';
}

VynString::VynString(std::string_view text)
    : VynString(Allocate{}, text.size())
{
    // A null block means the text was empty, so there is nothing to copy.
    if (block_)
        std::memcpy(Bytes(), text.data(), text.size());
}

VynString::VynString(const VynString& other)
    : VynString(other.View())
{
}

VynString& VynString::operator=(const VynString& other)
{
    if (this != &other) {
        VynString copy(other); // a failed allocation leaves this string intact
        *this = std::move(copy);
    }
    return *this;
}

VynString& VynString::operator=(VynString&& other) noexcept
{
    if (this != &other) {
        Release();
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

std::string_view VynString::View() const noexcept
{
    if (!block_)
        return {};
    // block_ + 1 steps past the 4-byte length header to the first byte.
    return {reinterpret_cast<const char*>(block_ + 1), *block_};
}

VynString VynString::operator+(const VynString& other) const
{
    const std::string_view left = View();
    const std::string_view right = other.View();
    // Comparing against max minus right keeps the check itself from overflowing.
    if (left.size() > std::numeric_limits<std::uint32_t>::max() - right.size())
        throw std::length_error("Vyn string longer than 4294967295 bytes");
    VynString sum(Allocate{}, left.size() + right.size());
    if (sum.block_) {
        if (!left.empty())
            std::memcpy(sum.Bytes(), left.data(), left.size());
        if (!right.empty())
            std::memcpy(sum.Bytes() + left.size(), right.data(), right.size());
    }
    return sum;
}

char* VynString::Bytes() noexcept
{
    return reinterpret_cast<char*>(block_ + 1);
}

void VynString::Release() noexcept
{
    if (block_) {
        ::operator delete(block_, kBlockAlignment);
        block_ = nullptr;
    }
}

} // namespace qel
