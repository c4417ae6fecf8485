#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// The byte string of the Vyn language: one pointer wide, so that a Vyn value
// stays small. A non-empty string owns one heap block, 4-byte aligned:
//   [u32 length][length bytes][NUL]
// The empty string owns nothing (null pointer). Bytes are opaque; in practice
// they are UTF-8 SCPI fragments.
//
// Moving hands over the block itself, never its bytes: the compiler's string
// table keys views into these blocks and relies on them staying put while the
// table's vector grows.
class VynString final {
public:
    VynString() noexcept = default;
    explicit VynString(std::string_view text);
    explicit VynString(const std::string& text) : VynString(std::string_view(text)) {}
    explicit VynString(const char* text) : VynString(std::string_view(text)) {}
    VynString(const VynString& other);
    VynString(VynString&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    VynString& operator=(const VynString& other);
    VynString& operator=(VynString&& other) noexcept;
    ~VynString() { Release(); }

    std::string_view View() const noexcept;
    std::size_t Size() const noexcept { return block_ ? *block_ : 0; }
    bool Empty() const noexcept { return block_ == nullptr; }

    bool operator==(const VynString& other) const noexcept { return View() == other.View(); }
    VynString operator+(const VynString& other) const;

private:
    // Allocates a block for n bytes (none when n is 0) with its length and
    // terminating NUL written; the caller fills the bytes.
    struct Allocate {};
    VynString(Allocate, std::size_t n);
    char* Bytes() noexcept;
    void Release() noexcept;

    std::uint32_t* block_ = nullptr;
};

static_assert(sizeof(VynString) == sizeof(void*));

} // namespace qel
