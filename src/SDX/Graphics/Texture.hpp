#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Image/Image.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace qel {

class Canvas;

// The swizzle (sources as ImageTexture::SetSwizzle takes them) under which a
// texture of a picture's channels shows that picture: one channel grey, two
// grey with that alpha, three colour, four colour with alpha. Without it
// OpenGL samples one channel as red (green and blue 0) and two as red and
// green, so that a grey picture shows black to red.
constexpr std::array<int, 4> PictureSwizzle(unsigned channels) noexcept
{
    switch (channels) {
    case 1: return {0, 0, 0, 5};
    case 2: return {0, 0, 0, 1};
    case 3: return {0, 1, 2, 5};
    default: return {0, 1, 2, 3};
    }
}

// One OpenGL 2-D texture of fixed size with 1 to 4 channels of 8-bit or float
// samples: the camera picture, the font atlas, heat-map value grids, overlay
// pictures and the white default texture. Creation and updates use texture
// unit 1 and leave the texture bound there; drawing uses the other units.
//
// The OpenGL name is released by the destructor only while the engine is
// loaded: at exit the context is gone before the last textures are.
class ImageTexture final {
public:
    // The image's pixels; with mipmaps, the levels are generated.
    ImageTexture(const Image& image, bool mipmaps);
    // Storage of that size, contents undefined.
    ImageTexture(unsigned width, unsigned height, unsigned channels, PixelFormat format);
    ~ImageTexture();

    ImageTexture(const ImageTexture&) = delete;
    ImageTexture& operator=(const ImageTexture&) = delete;

    // Replaces the rectangle of level 0 with tightly packed rows of the given
    // channels and sample type; OpenGL converts to the texture's storage.
    void UpdateRegion(const void* data, int x, int y, int width, int height, int channels,
                      PixelFormat format) const;
    void Fill(Vector<float, 4> colour);
    void GenerateMipmaps();
    // 0 nearest, 1 linear, each direction on its own.
    void SetFilter(int minification, int magnification);
    // Source of each output channel: 0 red, 1 green, 2 blue, 3 alpha,
    // 4 the constant 0, 5 the constant 1.
    void SetSwizzle(int r, int g, int b, int a);
    void SetSwizzle(const std::array<int, 4>& sources) { SetSwizzle(sources[0], sources[1], sources[2], sources[3]); }
    // 1 clamps to the edge on both axes; any other value repeats.
    void SetWrap(int mode);

    Vector<int, 2> GetSize() const noexcept { return {{width_, height_}}; }
    int GetWidth() const noexcept { return width_; }
    int GetHeight() const noexcept { return height_; }
    unsigned GetChannels() const noexcept { return channels_; }
    PixelFormat GetFormat() const noexcept { return format_; }
    std::uint32_t GetHandle() const noexcept { return name_; }

private:
    friend class Canvas;
    struct SizeOnly {};
    ImageTexture(SizeOnly, int width, int height) noexcept;
    void Create(const char* failureText, bool detailedErrors);

    std::uint32_t name_ = 0;
    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::U8;
    std::uint32_t pixelFormat_ = 0;
    std::uint32_t sampleType_ = 0;
    unsigned channels_ = 0;
};

// An off-screen render target: a colour texture and a depth renderbuffer in
// a framebuffer, drawn into after SetCanvas; its pixels read back into an
// image for the clipboard, PNG export and Gerber rendering. Like textures,
// it releases its OpenGL objects only while the engine is loaded.
class Canvas final {
public:
    Canvas(Vector<int, 2> size, unsigned channels, PixelFormat format);
    ~Canvas();

    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // The pixels as 8-bit samples, top row first. Pending batched drawing is
    // not flushed: reset the canvas first.
    Image GetImage() const;

    const std::shared_ptr<ImageTexture>& GetTexture() const noexcept { return texture_; }
    std::uint32_t GetFramebuffer() const noexcept { return framebuffer_; }
    Vector<int, 2> GetSize() const noexcept { return texture_->GetSize(); }
    unsigned GetChannels() const noexcept { return channels_; }

private:
    void Release() noexcept;

    std::shared_ptr<ImageTexture> texture_;
    std::uint32_t framebuffer_ = 0;
    std::uint32_t depthBuffer_ = 0;
    unsigned channels_ = 0;
};

} // namespace qel
