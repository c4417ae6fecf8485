#pragma once

#include <cstdint>
#include <string>

// The PNG writer behind qel::Image::EncodePNG (report pictures, pictures the
// system clipboard hands to other programs): 8-bit samples, 1 to 4 channels
// (grey, grey and alpha, RGB, RGBA), no interlacing.
//
// Fast by design, for pictures of a screen or more on the way to a report:
// each row takes the filter with the smallest sum of absolute differences
// (the usual heuristic; the filter loops are written so that the compiler
// vectorises them), the rows are deflated one by one by zlib at its fastest
// run-length strategy, which suits filtered rows, and the IDAT chunks are
// written straight into the result with zlib's CRC. Nothing holds a second
// copy of the picture.
//
// Easy to break: the first row filters against a row of zeros, and the
// filters of a row look back one whole pixel (channels bytes). Decoders take
// any valid choice of filters; tests compare decoded pixels, never bytes.
namespace qel::png {

// The file of width × height pixels of channels interleaved bytes, rows from
// the top, appended to out; false (out unchanged) when a size is zero or
// beyond PNG's 2^31 − 1, channels lie outside 1..4 or zlib fails.
bool Encode(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, unsigned channels,
            std::string& out);

} // namespace qel::png
