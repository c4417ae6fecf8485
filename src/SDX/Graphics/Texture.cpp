/*
 * Creates and updates OpenGL 2-D textures and off-screen framebuffers. Every texture operation
 * selects unit 1 and binds the texture there first. The helpers map a channel count and sample
 * format to OpenGL enums and set tightly packed pixel transfer state. Constructors delete the
 * objects they made when a later step throws, because no destructor runs then, while destructors
 * release objects only while the engine is loaded. Canvas builds its colour texture through a
 * size-only ImageTexture, fills in its fields as a friend, and rebinds the current canvas's
 * framebuffer after setup and after reading pixels.
 */
#include "SDX/Graphics/Texture.hpp"

#include "SDX/Graphics/GL.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Graphics/EngineState.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>

namespace qel {

namespace {

struct ChannelFormat {
    GLenum pixelFormat;
    GLenum storageU8;
    GLenum storageF32;
};

// The table is indexed by channel count minus one, so only counts that pass ValidChannels may
// index it.
constexpr ChannelFormat kChannelFormats[4] = {
    {GL_RED, GL_R8, GL_R32F},
    {GL_RG, GL_RG8, GL_RG32F},
    {GL_RGB, GL_RGB8, GL_RGB32F},
    {GL_RGBA, GL_RGBA8, GL_RGBA32F},
};

// Taking a long long accepts both unsigned and int counts, so a negative int stays negative and
// fails the check.
bool ValidChannels(long long channels)
{
    return channels >= 1 && channels <= 4;
}

bool ValidFormat(PixelFormat format)
{
    return format == PixelFormat::U8 || format == PixelFormat::F32;
}

GLenum SampleType(PixelFormat format)
{
    return format == PixelFormat::F32 ? GL_FLOAT : GL_UNSIGNED_BYTE;
}

GLenum PixelFormatOf(long long channels)
{
    return kChannelFormats[channels - 1].pixelFormat;
}

// OpenGL takes sizes as int, so a size such as 3000000000 throws instead of wrapping negative.
int ToInt(unsigned value)
{
    if (value > static_cast<unsigned>(std::numeric_limits<int>::max()))
        throw Error(fmt::format("texture size {} is too large", value));
    return static_cast<int>(value);
}

// Row length and image height of the rectangle, no skips, rows packed
// without padding.
void SetUnpackState(int width, int height)
{
    const auto& gl = gl::Get();
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, width);
    gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, height);
    gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    gl.PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    gl.PixelStorei(GL_UNPACK_SKIP_IMAGES, 0);
    // Alignment 1 matters for rows whose byte length is not a multiple of 4: 5 RGB 8-bit pixels
    // make 15 bytes, and the default alignment of 4 would expect 16.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

// This is the same transfer state for reads, so Canvas::GetImage gets rows with no padding.
void SetPackState(int width, int height)
{
    const auto& gl = gl::Get();
    gl.PixelStorei(GL_PACK_ROW_LENGTH, width);
    gl.PixelStorei(GL_PACK_IMAGE_HEIGHT, height);
    gl.PixelStorei(GL_PACK_SKIP_PIXELS, 0);
    gl.PixelStorei(GL_PACK_SKIP_ROWS, 0);
    gl.PixelStorei(GL_PACK_SKIP_IMAGES, 0);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
}

GLuint CurrentCanvasFramebuffer()
{
    const auto canvas = Graphics::GetCanvas();
    // Framebuffer 0 is the default framebuffer, bound when no canvas is set.
    return canvas ? canvas->GetFramebuffer() : 0;
}

} // namespace

// ToInt runs in the initialisers, so an oversized image throws before any OpenGL call.
ImageTexture::ImageTexture(const Image& image, bool mipmaps)
    : width_(ToInt(image.GetWidth()))
    , height_(ToInt(image.GetHeight()))
    , format_(image.GetFormat())
    , channels_(image.GetChannels())
{
    // A failed decode leaves an image without pixels; OpenGL has no texture
    // of no size.
    if (!image.GetData())
        throw Error(fmt::format("graphics engine cannot make a texture of an empty image: {} {} {}", width_,
                                height_, channels_));
    // With detailedErrors true, a bad format or channel count raises a plain Error.
    Create("graphics engine failed to generate texture from image: {} {} {}", true);
    try {
        // The image's own channel count and format describe the uploaded data.
        UpdateRegion(image.GetData(), 0, 0, width_, height_, static_cast<int>(channels_), format_);
        if (mipmaps)
            GenerateMipmaps();
    } catch (...) {
        // A throwing constructor runs no destructor: the name goes here.
        gl::Get().DeleteTextures(1, &name_);
        throw;
    }
}

ImageTexture::ImageTexture(unsigned width, unsigned height, unsigned channels, PixelFormat format)
    : width_(ToInt(width))
    , height_(ToInt(height))
    , format_(format)
    , channels_(channels)
{
    if (width_ == 0 || height_ == 0)
        throw Error(fmt::format("graphics engine cannot make a texture of no size: {} {} {}", width_, height_,
                                channels_));
    // With detailedErrors false, format and channel errors go through ThrowUnspecifiedError.
    Create("graphics engine failed to generate texture: {} {} {}", false);
}

// Makes no OpenGL object; Canvas creates the name and sets the other fields.
ImageTexture::ImageTexture(SizeOnly, int width, int height) noexcept
    : width_(width)
    , height_(height)
{
}

void ImageTexture::Create(const char* failureText, bool detailedErrors)
{
    const auto& gl = gl::Get();
    gl.ActiveTexture(GL_TEXTURE1);
    GLuint name = 0;
    gl.GenTextures(1, &name);
    // A zero name means the driver made no texture; the message is filled with the size and
    // channels, logged and thrown.
    if (name == 0) {
        const std::string text = fmt::format(fmt::runtime(failureText), width_, height_, channels_);
        LogError(text);
        throw Error(text);
    }
    // A bad format or channel count must not leave the fresh name behind.
    if (!ValidFormat(format_) || !ValidChannels(channels_)) {
        gl.DeleteTextures(1, &name);
        // If the format is valid, the channel count must be what failed.
        const char* reason = ValidFormat(format_) ? "bad image channel count: expected 1-4" : "bad image format";
        if (!detailedErrors)
            ThrowUnspecifiedError(reason);
        throw Error(reason);
    }
    name_ = name;
    gl.BindTexture(GL_TEXTURE_2D, name_);
    sampleType_ = SampleType(format_);
    const ChannelFormat& f = kChannelFormats[channels_ - 1];
    pixelFormat_ = f.pixelFormat;
    // This allocates one immutable level in the storage format chosen by channel count and sample
    // type.
    gl.TexStorage2D(GL_TEXTURE_2D, 1, format_ == PixelFormat::F32 ? f.storageF32 : f.storageU8, width_,
                    height_);
    // The default minification filter samples mipmaps, and a single-level texture would then be
    // incomplete, so linear filtering is set here.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

ImageTexture::~ImageTexture()
{
    // A texture whose name was never set, or was zeroed by Canvas::Release, holds 0 and is
    // skipped.
    if (name_ != 0 && Graphics::IsLoaded())
        gl::Get().DeleteTextures(1, &name_);
}

void ImageTexture::UpdateRegion(const void* data, int x, int y, int width, int height, int channels,
                                PixelFormat format) const
{
    Verify(data != nullptr, "A call to ImageTexture::UpdateRegion passed a nullptr");
    // The channels and format describe the source data, not the texture; OpenGL converts on
    // upload.
    if (!ValidFormat(format) || !ValidChannels(channels))
        ThrowUnspecifiedError(ValidFormat(format) ? "bad image channel count: expected 1-4" : "bad image format");
    const auto& gl = gl::Get();
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, name_);
    SetUnpackState(width, height);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, PixelFormatOf(channels), SampleType(format),
                     data);
}

void ImageTexture::Fill(Vector<float, 4> colour)
{
    // The image always has four channels in the texture's sample format, whatever the texture's
    // own channel count.
    Image image(static_cast<unsigned>(width_), static_cast<unsigned>(height_), 4, format_);
    if (image.GetByteSize() == 0)
        return;
    const std::size_t pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    if (format_ == PixelFormat::F32) {
        float* out = reinterpret_cast<float*>(image.GetData());
        for (std::size_t p = 0; p < pixels; ++p)
            std::memcpy(out + 4 * p, colour.v.data(), 4 * sizeof(float));
    } else {
        std::uint8_t bytes[4];
        // Each channel goes through a 1x1 8-bit image, so the float-to-byte conversion matches
        // Image::Fill; the four bytes are then repeated for every pixel.
        for (std::size_t k = 0; k < 4; ++k) {
            Image one(1, 1, 1, PixelFormat::U8);
            one.Fill(colour[k]); // the image's truncation rule
            bytes[k] = one.GetData()[0];
        }
        for (std::size_t p = 0; p < pixels; ++p)
            std::memcpy(image.GetData() + 4 * p, bytes, 4);
    }
    UpdateRegion(image.GetData(), 0, 0, width_, height_, 4, format_);
}

void ImageTexture::GenerateMipmaps()
{
    const auto& gl = gl::Get();
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, name_);
    gl.GenerateMipmap(GL_TEXTURE_2D);
}

void ImageTexture::SetFilter(int minification, int magnification)
{
    const auto& gl = gl::Get();
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, name_);
    // Any value other than 1 selects nearest filtering.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minification == 1 ? GL_LINEAR : GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magnification == 1 ? GL_LINEAR : GL_NEAREST);
}

void ImageTexture::SetSwizzle(int r, int g, int b, int a)
{
    static constexpr GLint kSources[6] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, GL_ZERO, GL_ONE};
    // All four sources are checked before any OpenGL call, so an out-of-range value such as 6
    // throws and leaves the texture unchanged.
    const auto pick = [](int source) {
        if (source < 0 || source > 5)
            throw Error(fmt::format("invalid texture swizzle source {}", source));
        return kSources[source];
    };
    const GLint swizzle[4] = {pick(r), pick(g), pick(b), pick(a)};
    const auto& gl = gl::Get();
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, name_);
    gl.TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
}

void ImageTexture::SetWrap(int mode)
{
    const GLint wrap = mode == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    const auto& gl = gl::Get();
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, name_);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

// The size-only texture exists before the size check; if that check throws, its name is still 0
// and its destructor deletes nothing.
Canvas::Canvas(Vector<int, 2> size, unsigned channels, PixelFormat format)
    : texture_(new ImageTexture(ImageTexture::SizeOnly{}, size.x(), size.y()))
    , channels_(channels)
{
    if (size.x() < 1 || size.y() < 1)
        throw Error(fmt::format("a canvas of {} x {} pixels cannot be made", size.x(), size.y()));
    const auto& gl = gl::Get();
    gl.ActiveTexture(GL_TEXTURE1);
    GLuint name = 0;
    gl.GenTextures(1, &name);
    // The name is stored at once so that Release can delete it on any failure below.
    texture_->name_ = name;
    gl.BindTexture(GL_TEXTURE_2D, name);
    // The constructor's objects are released on every failure below: a
    // throwing constructor runs no destructor.
    try {
        if (!ValidChannels(channels) || !ValidFormat(format))
            ThrowUnspecifiedError(ValidFormat(format) ? "bad image channel count: expected 1-4" : "bad image format");
        texture_->channels_ = channels;
        texture_->format_ = format;
        texture_->pixelFormat_ = PixelFormatOf(channels);
        texture_->sampleType_ = SampleType(format);
        // The unsized format lets OpenGL choose the precision.
        gl.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(texture_->pixelFormat_), size.x(), size.y(), 0,
                      texture_->pixelFormat_, texture_->sampleType_, nullptr);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

        gl.GenRenderbuffers(1, &depthBuffer_);
        gl.BindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, size.x(), size.y());

        // The current binding is read before the new framebuffer is bound, so it can be restored
        // after the completeness check, whether that check passes or not.
        const GLuint previous = CurrentCanvasFramebuffer();
        gl.GenFramebuffers(1, &framebuffer_);
        gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer_);
        const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
        gl.BindFramebuffer(GL_FRAMEBUFFER, previous);
        // Both status checks come after the binding is restored, so a failed canvas leaves the
        // previous framebuffer bound.
        if (status == GL_FRAMEBUFFER_UNSUPPORTED)
            throw Error("This format of Canvas is unsupported on the system");
        if (status != GL_FRAMEBUFFER_COMPLETE)
            throw Error("An unknown error occured when creating a Canvas");
    } catch (...) {
        Release();
        throw;
    }
}

// Only on a failed construction, with the context current.
void Canvas::Release() noexcept
{
    const auto& gl = gl::Get();
    if (depthBuffer_ != 0)
        gl.DeleteRenderbuffers(1, &depthBuffer_);
    if (framebuffer_ != 0)
        gl.DeleteFramebuffers(1, &framebuffer_);
    if (texture_ && texture_->name_ != 0)
        gl.DeleteTextures(1, &texture_->name_);
    // Zeroing the names makes the texture's destructor skip the already deleted texture when
    // texture_ is freed.
    depthBuffer_ = framebuffer_ = 0;
    if (texture_)
        texture_->name_ = 0;
}

Canvas::~Canvas()
{
    // Without a loaded engine the context is gone, so nothing is deleted.
    if (!Graphics::IsLoaded())
        return;
    const auto& gl = gl::Get();
    if (depthBuffer_ != 0)
        gl.DeleteRenderbuffers(1, &depthBuffer_);
    if (framebuffer_ != 0)
        gl.DeleteFramebuffers(1, &framebuffer_);
    // The texture is released with its last holder.
}

Image Canvas::GetImage() const
{
    if (!ValidChannels(channels_))
        throw Error("invalid channel count when exporting image");
    const Vector<int, 2> size = GetSize();
    const auto& gl = gl::Get();
    // Pixels are read from this canvas's framebuffer, then whichever canvas is current, or
    // framebuffer 0, is bound again.
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    SetPackState(size.x(), size.y());
    Image image(size, channels_, PixelFormat::U8);
    // An image with no bytes is returned without a read.
    if (image.GetByteSize() != 0)
        gl.ReadPixels(0, 0, size.x(), size.y(), PixelFormatOf(channels_), GL_UNSIGNED_BYTE, image.GetData());
    gl.BindFramebuffer(GL_FRAMEBUFFER, CurrentCanvasFramebuffer());
    // OpenGL returns the bottom row first.
    image.FlipVertically();
    return image;
}

} // namespace qel
