#include "SDX/Image/StbCodec.hpp"

// The decoder refuses anything wider or taller than the largest texture before
// it allocates the picture: decoded files come from projects of unknown
// origin. Formats are limited to those the program reads; the headerless
// formats (TGA and the like) would take arbitrary bytes for a picture.
#define STBI_MAX_DIMENSIONS 16384
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cstdlib>

static_assert(STBI_MAX_DIMENSIONS == qel::stb::kMaxDimension);

namespace qel::stb {

Decoded Decode(const std::uint8_t* bytes, int length)
{
    Decoded d;
    d.pixels = stbi_load_from_memory(bytes, length, &d.width, &d.height, &d.channels, 0);
    if (!d.pixels) {
        const char* reason = stbi_failure_reason();
        d.failure = reason ? reason : "unknown failure";
        d.width = d.height = d.channels = 0;
    }
    return d;
}

void Free(void* pixels) noexcept
{
    stbi_image_free(pixels);
}

bool EncodePng(const std::uint8_t* pixels, int width, int height, int channels, std::string& out)
{
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(pixels, width * channels, width, height, channels, &length);
    if (!png)
        return false;
    out.append(reinterpret_cast<const char*>(png), static_cast<std::size_t>(length));
    STBIW_FREE(png);
    return true;
}

namespace {
void AppendPiece(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}
} // namespace

bool EncodeJpeg(const std::uint8_t* pixels, int width, int height, int channels, int quality,
                std::string& out)
{
    return stbi_write_jpg_to_func(AppendPiece, &out, width, height, channels, pixels, quality) != 0;
}

} // namespace qel::stb
