// Pictures come from project files (image overlays): any bytes must end in
// either the empty image or a picture within the largest texture whose
// buffer holds exactly its samples, and a decoded picture must survive the
// conversions the program applies to it.
#include "SDX/Image/Image.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    qel::Image image = qel::Image::Decode(bytes);
    if (!image.GetData()) {
        if (image.GetWidth() != 0 || image.GetHeight() != 0 || image.GetChannels() != 0)
            std::abort();
        return 0;
    }
    if (image.GetWidth() > 16384 || image.GetHeight() > 16384 || image.GetChannels() < 1
        || image.GetChannels() > 4 || image.GetFormat() != qel::PixelFormat::U8
        || image.GetByteSize()
            != std::size_t{image.GetWidth()} * image.GetHeight() * image.GetChannels())
        std::abort();
    // Small pictures only: the conversions are linear in the size.
    if (image.GetByteSize() <= (1u << 20)) {
        image.FlipVertically();
        const qel::Image native = image.ConvertToNative();
        if (native.GetByteSize() != std::size_t{image.GetWidth()} * image.GetHeight() * 4)
            std::abort();
    }
    return 0;
}
