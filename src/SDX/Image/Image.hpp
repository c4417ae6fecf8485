#pragma once

#include "SDX/Base/Vector.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qel {

// The sample type of images, textures and canvases.
enum class PixelFormat : std::uint32_t {
    U8 = 0,  // unsigned 8-bit samples
    F32 = 1, // 32-bit float samples
};

// Bytes of one sample of the format.
constexpr std::size_t SampleSize(PixelFormat format) noexcept
{
    return format == PixelFormat::F32 ? 4 : 1;
}

// The program's pixel buffer: width × height pixels of 1 to 4 interleaved
// channels, rows from the top. A value type; a moved-from image holds no
// buffer. Decoded pictures are untrusted input (image overlays travel in
// project files): Decode refuses oversized inputs and pictures before it
// allocates them, and every size computation is done in 64 bits and checked,
// so a huge size raises instead of allocating a short buffer.
class Image final {
public:
    // 1 × 1, one channel, U8.
    Image();
    // Allocated, not initialised. Channels outside 1..4 or a byte size that
    // does not fit raise qel::Error.
    Image(unsigned width, unsigned height, unsigned channels, PixelFormat format);
    Image(Vector<int, 2> size, unsigned channels, PixelFormat format);

    Image(const Image& other);
    Image& operator=(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image();

    // The picture in a PNG, JPEG, BMP or GIF file, 8-bit samples in the
    // file's channel count. A failure (including inputs of 2^31 bytes or more
    // and pictures over 16384 pixels a side) logs "Failed to load image: "
    // with the reason and returns an image of 0 × 0 × 0 without data.
    static Image Decode(std::string_view bytes);

    // U8: each byte becomes value × 255 truncated to its low 8 bits;
    // F32: each sample becomes value.
    void Fill(float value);
    void FlipVertically();
    // Four U8 channels per pixel in the order B, G, R, A; one- and two-channel
    // images come out red and red-green as OpenGL shows them. F32 raises
    // "float image conversion error, invalid data".
    Image ConvertToNative() const;
    // File bytes. F32 images and failures raise "failed to encode image".
    std::string EncodePNG() const;
    // False where the encoders refuse the picture before trying (F32, no
    // data, sizes the writers cannot take); true leaves only running out of
    // memory.
    bool CanEncode() const noexcept;
    std::string EncodeJPEG(int quality) const;

    unsigned GetWidth() const noexcept { return width_; }
    unsigned GetHeight() const noexcept { return height_; }
    unsigned GetChannels() const noexcept { return channels_; }
    PixelFormat GetFormat() const noexcept { return format_; }
    Vector<int, 2> GetSize() const noexcept;
    // Null for an image without data (decode failure, moved from, 0 pixels).
    std::uint8_t* GetData() noexcept { return data_.get(); }
    const std::uint8_t* GetData() const noexcept { return data_.get(); }
    // width × height × channels × sample size; 0 without data.
    std::size_t GetByteSize() const noexcept { return data_ ? byteSize_ : 0; }
    std::size_t GetRowSize() const noexcept;

private:
    struct Free {
        void operator()(std::uint8_t* p) const noexcept;
    };
    struct Empty {};
    explicit Image(Empty) noexcept;
    void Allocate();

    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t byteSize_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    PixelFormat format_ = PixelFormat::U8;
    std::uint32_t channels_ = 0;
};

} // namespace qel
