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
// The packaged decoder with guards against damaged JPEG streams, generated at
// configure time (GuardedStbImage.cmake).
#include "stb_image_guarded.h"

// Only the JPEG writer is used: PNG files are written by PngEncoder.
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

static_assert(STBI_MAX_DIMENSIONS == qel::stb::kMaxDimension);
#ifndef SONDRAKE_STB_IMAGE_GUARDED
#error "the codec must be built from the guarded copy of stb_image.h"
#endif

namespace qel::stb {

namespace {

// The packaged JPEG decoder builds each Huffman table from the 16 code counts
// of a DHT segment without checking that they sum to at most 256, the size of
// its tables: a crafted file writes past them. Every DHT segment the decoder
// reads starts at the bytes FF C4 (entropy-coded data stuffs every FF with a
// 00), so each such place is parsed as the decoder would, reading zeros past
// the end as it does, and a table of more than 256 codes refuses the file.
// Only JPEG input is scanned (it alone starts with FF): other formats may
// hold these bytes in their compressed data.
bool HuffmanTablesFit(const std::uint8_t* bytes, int length)
{
    if (length < 1 || bytes[0] != 0xFF)
        return true;
    const auto at = [&](long long i) -> int { return i < length ? bytes[i] : 0; };
    for (long long p = 0; p + 1 < length; ++p) {
        if (bytes[p] != 0xFF || bytes[p + 1] != 0xC4)
            continue;
        long long i = p + 2;
        long long remaining = ((at(i) << 8) | at(i + 1)) - 2;
        i += 2;
        while (remaining > 0 && i < length) {
            ++i; // table class and number
            int codes = 0;
            for (int k = 0; k < 16; ++k)
                codes += at(i++);
            if (codes > 256)
                return false;
            i += codes;
            remaining -= 17 + codes;
        }
    }
    return true;
}

} // namespace

Decoded Decode(const std::uint8_t* bytes, int length)
{
    Decoded d;
    if (!HuffmanTablesFit(bytes, length)) {
        d.failure = "bad DHT header (more than 256 Huffman codes)";
        return d;
    }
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
