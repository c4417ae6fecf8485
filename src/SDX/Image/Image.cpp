#include "SDX/Image/Image.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Image/PngEncoder.hpp"
#include "SDX/Image/StbCodec.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace qel {

namespace {

std::size_t CheckedByteSize(std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                            PixelFormat format)
{
    if (channels < 1 || channels > 4)
        throw Error(fmt::format("invalid image channel count {}", channels));
    if (format != PixelFormat::U8 && format != PixelFormat::F32)
        throw Error("invalid image pixel format");
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(width, height, &bytes) || __builtin_mul_overflow(bytes, channels, &bytes)
        || __builtin_mul_overflow(bytes, std::uint64_t{SampleSize(format)}, &bytes)
        || bytes > std::numeric_limits<std::size_t>::max() / 2)
        throw Error(fmt::format("image size {} x {} x {} is too large", width, height, channels));
    return static_cast<std::size_t>(bytes);
}

unsigned NonNegative(int value)
{
    if (value < 0)
        throw Error(fmt::format("invalid image size {}", value));
    return static_cast<unsigned>(value);
}

} // namespace

void Image::Free::operator()(std::uint8_t* p) const noexcept
{
    std::free(p);
}

Image::Image(Empty) noexcept {}

Image::Image() : Image(1, 1, 1, PixelFormat::U8) {}

Image::Image(unsigned width, unsigned height, unsigned channels, PixelFormat format)
    : byteSize_(CheckedByteSize(width, height, channels, format))
    , width_(width)
    , height_(height)
    , format_(format)
    , channels_(channels)
{
    Allocate();
}

Image::Image(Vector<int, 2> size, unsigned channels, PixelFormat format)
    : Image(NonNegative(size.x()), NonNegative(size.y()), channels, format)
{
}

void Image::Allocate()
{
    if (byteSize_ == 0)
        return;
    data_.reset(static_cast<std::uint8_t*>(std::malloc(byteSize_)));
    if (!data_)
        throw std::bad_alloc();
}

Image::Image(const Image& other)
    : byteSize_(other.GetByteSize())
    , width_(other.width_)
    , height_(other.height_)
    , format_(other.format_)
    , channels_(other.channels_)
{
    Allocate();
    if (byteSize_)
        std::memcpy(data_.get(), other.data_.get(), byteSize_);
}

Image& Image::operator=(const Image& other)
{
    if (this != &other) {
        Image copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Image::Image(Image&& other) noexcept
    : data_(std::move(other.data_))
    , byteSize_(std::exchange(other.byteSize_, 0))
    , width_(other.width_)
    , height_(other.height_)
    , format_(other.format_)
    , channels_(other.channels_)
{
}

Image& Image::operator=(Image&& other) noexcept
{
    if (this != &other) {
        data_ = std::move(other.data_);
        byteSize_ = std::exchange(other.byteSize_, 0);
        width_ = other.width_;
        height_ = other.height_;
        format_ = other.format_;
        channels_ = other.channels_;
    }
    return *this;
}

Image::~Image() = default;

Vector<int, 2> Image::GetSize() const noexcept
{
    return {{static_cast<int>(width_), static_cast<int>(height_)}};
}

std::size_t Image::GetRowSize() const noexcept
{
    return static_cast<std::size_t>(width_) * channels_ * SampleSize(format_);
}

Image Image::Decode(std::string_view bytes)
{
    Image image{Empty{}};
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        LogError("Failed to load image: {}", "input of 2 GiB or more");
        return image;
    }
    stb::Decoded d = stb::Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
    if (!d.pixels) {
        LogError("Failed to load image: {}", d.failure);
        return image;
    }
    // The decoder allocates with malloc, as we do: the image adopts its buffer.
    image.data_.reset(d.pixels);
    image.width_ = static_cast<std::uint32_t>(d.width);
    image.height_ = static_cast<std::uint32_t>(d.height);
    image.channels_ = static_cast<std::uint32_t>(d.channels);
    image.format_ = PixelFormat::U8;
    image.byteSize_ = CheckedByteSize(image.width_, image.height_, image.channels_, image.format_);
    return image;
}

void Image::Fill(float value)
{
    if (!data_)
        return;
    if (format_ == PixelFormat::F32) {
        float* samples = reinterpret_cast<float*>(data_.get());
        std::fill(samples, samples + byteSize_ / sizeof(float), value);
        return;
    }
    // Truncation to an integer, then its low 8 bits; values the integer cannot
    // hold (and NaN) are clamped instead of being undefined.
    const double scaled = static_cast<double>(value) * 255.0;
    std::int64_t whole = 0;
    if (std::isfinite(scaled))
        whole = static_cast<std::int64_t>(std::clamp(scaled, -9.0e18, 9.0e18));
    std::memset(data_.get(), static_cast<int>(static_cast<std::uint64_t>(whole) & 0xFFu), byteSize_);
}

void Image::FlipVertically()
{
    if (!data_ || height_ < 2)
        return;
    const std::size_t row = GetRowSize();
    std::uint8_t* base = data_.get();
    for (std::size_t i = 0; i < height_ / 2; ++i)
        std::swap_ranges(base + i * row, base + (i + 1) * row, base + (height_ - 1 - i) * row);
}

Image Image::ConvertToNative() const
{
    if (format_ == PixelFormat::F32)
        throw Error("float image conversion error, invalid data");
    Image native(width_, height_, 4, PixelFormat::U8);
    if (!data_ || !native.data_)
        return native;
    const std::size_t pixels = static_cast<std::size_t>(width_) * height_;
    const std::uint8_t* in = data_.get();
    std::uint8_t* out = native.data_.get();
    for (std::size_t p = 0; p < pixels; ++p, in += channels_, out += 4) {
        switch (channels_) {
        case 1: out[0] = 0; out[1] = 0; out[2] = in[0]; out[3] = 255; break;
        case 2: out[0] = 0; out[1] = in[1]; out[2] = in[0]; out[3] = 255; break;
        case 3: out[0] = in[2]; out[1] = in[1]; out[2] = in[0]; out[3] = 255; break;
        default: out[0] = in[2]; out[1] = in[1]; out[2] = in[0]; out[3] = in[3]; break;
        }
    }
    return native;
}

namespace {
// The writers take int sizes and an int row stride.
bool FitsWriter(unsigned width, unsigned height, unsigned channels)
{
    constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    return width > 0 && height > 0 && std::uint64_t{width} * channels <= kLimit && height <= kLimit;
}
} // namespace

bool Image::CanEncode() const noexcept
{
    return format_ == PixelFormat::U8 && data_ && FitsWriter(width_, height_, channels_);
}

std::string Image::EncodePNG() const
{
    std::string out;
    if (!CanEncode()
        || !png::Encode(data_.get(), width_, height_, channels_, out))
        throw Error("failed to encode image");
    return out;
}

std::string Image::EncodeJPEG(int quality) const
{
    std::string out;
    if (!CanEncode()
        || !stb::EncodeJpeg(data_.get(), static_cast<int>(width_), static_cast<int>(height_),
                            static_cast<int>(channels_), quality, out))
        throw Error("failed to encode image");
    return out;
}

} // namespace qel
