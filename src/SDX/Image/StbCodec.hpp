#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The narrow seam to stb_image and stb_image_write, compiled in our own unit
// (StbCodec.cpp) so that the decoder's limits are ours: the packaged library
// accepts pictures of any size, and its JPEG reader is a guarded copy of the
// packaged one (GuardedStbImage.cmake): a damaged stream is refused or read
// as zeros, never undefined behaviour. Nothing else includes the stb headers;
// never link the packaged libstb beside this unit.
namespace qel::stb {

// The largest picture side the decoder accepts, the largest texture side.
inline constexpr int kMaxDimension = 16384;

struct Decoded {
    std::uint8_t* pixels = nullptr; // malloc'ed; release with Free
    int width = 0;
    int height = 0;
    int channels = 0;
    std::string failure; // the decoder's reason when pixels is null
};

// 8-bit samples in the file's own channel count, top row first.
Decoded Decode(const std::uint8_t* bytes, int length);
void Free(void* pixels) noexcept;

// The file bytes appended to out; false when the writer reports failure.
bool EncodeJpeg(const std::uint8_t* pixels, int width, int height, int channels, int quality,
                std::string& out);

} // namespace qel::stb
