#pragma once

#include "qel/Export.hpp"

#include <boost/system/error_code.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace qel {

// Error values of the "crypt" category.
enum class EncryptionError : std::int32_t {
    EncryptFailed = 1,
    DecryptFailed = 2,
    KeyMissing = 3,  // no key has been given to the legacy cipher
};

// The singleton "crypt" category.
QEL_API const boost::system::error_category& EncryptionErrorCategory() noexcept;

QEL_API boost::system::error_code make_error_code(EncryptionError error) noexcept;

namespace legacy {

// The block cipher behind the legacy text cipher: 16-round Blowfish with the
// published initial tables and key schedule. The Legacy variant differs in
// two places that older hardware depends on: key bytes are packed into words
// little-endian, and the round function indexes box 0 with the lowest byte
// of its input and box 3 with the highest. Keys are 1 to 56 bytes.
class QEL_API Blowfish final {
public:
    enum class Variant { Standard, Legacy };

    Blowfish(std::span<const std::uint8_t> key, Variant variant);

    void EncryptBlock(std::uint32_t& left, std::uint32_t& right) const noexcept;
    void DecryptBlock(std::uint32_t& left, std::uint32_t& right) const noexcept;

private:
    std::uint32_t Round(std::uint32_t x) const noexcept;

    Variant variant_;
    std::array<std::uint32_t, 18> subkeys_;
    std::array<std::array<std::uint32_t, 256>, 4> boxes_;
};

// The key is a setting of the host program, never part of the library: it is
// given once, by value or as a file whose content is the key (a trailing line
// end is ignored). It is kept in memory only and never logged. An empty key
// or one longer than 56 bytes gives invalid_argument.
QEL_API boost::system::error_code SetKey(std::string_view key);
QEL_API boost::system::error_code LoadKeyFile(std::string_view path);
QEL_API void ClearKey() noexcept;
QEL_API bool HasKey() noexcept;

// Short identity texts of older hardware: a text of at most 127 bytes is
// carried between filler runs in one 128-byte block of 16 independently
// enciphered 8-byte blocks (little-endian words). Encrypt fails with
// EncryptFailed for longer texts; Decrypt fails with DecryptFailed unless the
// ciphertext is a multiple of 8 bytes and at least 128 (only the first 128
// carry the text) and its filler runs are intact. Without a key both fail
// with KeyMissing. `out` is changed only on success.
QEL_API boost::system::error_code Encrypt(std::string_view plain, std::string& out);
QEL_API boost::system::error_code Decrypt(std::string_view cipher, std::string& out);

} // namespace legacy
} // namespace qel

template <>
struct boost::system::is_error_code_enum<qel::EncryptionError> : std::true_type {};
