#include "qel/UUID.hpp"

#include "qel/Context.hpp"

#include <botan/hash.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <random>

namespace qel {
namespace {

// Every call hashes with its own state, so calls from the GUI thread, the
// device loader and task threads may overlap.
UUID Digest(const char* algorithm, const void* prefix, std::size_t prefixLength, const void* data,
            std::size_t length)
{
    const auto hash = Botan::HashFunction::create_or_throw(algorithm);
    if (prefixLength > 0)
        hash->update(static_cast<const std::uint8_t*>(prefix), prefixLength);
    if (length > 0)
        hash->update(static_cast<const std::uint8_t*>(data), length);
    const auto digest = hash->final();
    return UUID::from_bytes(digest.data());
}

int HexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

UUID UUID::v4()
{
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    std::uint8_t bytes[size];
    std::lock_guard guard(lock);
    for (std::size_t word = 0; word < 4; ++word) {
        const std::uint32_t value = generator();
        for (std::size_t i = 0; i < 4; ++i)
            bytes[word * 4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return from_bytes(bytes);
}

UUID UUID::v5(UUID ns, std::string_view name)
{
    return v5(ns, name.data(), name.size());
}

UUID UUID::v5(UUID ns, const void* data, std::size_t len)
{
    return Digest("SHA-1", ns.bytes_.data(), size, data, len);
}

UUID UUID::md5(const void* data, std::size_t len)
{
    return Digest("MD5", nullptr, 0, data, len);
}

UUID UUID::from_bytes(const void* bytes) noexcept
{
    UUID id;
    std::memcpy(id.bytes_.data(), bytes, size);
    return id;
}

std::optional<UUID> UUID::from_uuid_str(std::string_view text)
{
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    std::string digits;
    for (char c : text)
        if (c != '-')
            digits.push_back(c);
    if (digits.size() % 2 != 0)
        return std::nullopt;
    UUID id;
    for (std::size_t i = 0; i < digits.size() && i / 2 < size; i += 2) {
        const int high = HexValue(digits[i]);
        const int low = HexValue(digits[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        id.bytes_[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return id;
}

std::string UUID::to_string() const
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < size; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(kHex[bytes_[i] >> 4]);
        text.push_back(kHex[bytes_[i] & 0x0F]);
    }
    return text;
}

UUID::operator bool() const noexcept
{
    for (auto byte : bytes_)
        if (byte != 0)
            return true;
    return false;
}

inline namespace literals {

UUID operator""_uuid(const char* text, std::size_t length)
{
    if (auto id = UUID::from_uuid_str(std::string_view(text, length)))
        return *id;
    LogMessage("UUID literal is malformed", LogLevel::OperationFailure);
    return {};
}

} // namespace literals

} // namespace qel
