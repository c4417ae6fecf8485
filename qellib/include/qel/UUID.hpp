#pragma once

#include "qel/Export.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// A 16-byte identifier passed by value. The factories store exactly the bytes
// they compute: no version or variant bits are set, and identifiers already
// stored or compared across runs rely on that.
//
// Text form: the bytes in memory order as lower-case hexadecimal digits in
// groups of 4, 2, 2, 2 and 6 bytes joined by '-' (8-4-4-4-12), no braces.
class QEL_API UUID final {
public:
    static constexpr std::size_t size = 16;

    UUID() noexcept = default;  // the null identifier, all bytes zero

    // Four outputs of a process-wide Mersenne Twister, little-endian words.
    static UUID v4();
    // The first 16 bytes of SHA-1 over the namespace bytes and the name.
    static UUID v5(UUID ns, std::string_view name);
    static UUID v5(UUID ns, const void* data, std::size_t len);
    // The MD5 digest of the bytes.
    static UUID md5(const void* data, std::size_t len);
    static UUID from_bytes(const void* bytes) noexcept;
    // Empty unless the text is the 36-character form (either letter case).
    static std::optional<UUID> from_uuid_str(std::string_view text);

    std::string to_string() const;
    const std::array<std::uint8_t, size>& bytes() const noexcept { return bytes_; }

    explicit operator bool() const noexcept;
    friend bool operator==(const UUID&, const UUID&) noexcept = default;

private:
    std::array<std::uint8_t, size> bytes_{};
};

inline namespace literals {
// from_uuid_str of the text; a malformed text gives the null identifier.
QEL_API UUID operator""_uuid(const char* text, std::size_t length);
} // namespace literals

} // namespace qel
