/*
 * Checks the PNG encoder by reading its output with a separate strict reader, which verifies the
 * signature, every chunk CRC, the chunk order, the zlib checksum and the row filters, and then
 * compares the unfiltered bytes with the source image and with the program's own decoder. The
 * picture generators make different filter types pay off, and the first test requires that all
 * five filter types show up somewhere across its cases. The second test checks that invalid
 * arguments return false without touching the output string, and that a valid call appends after
 * what is already there.
 */
#include "SDX/Image/Image.hpp"
#include "SDX/Image/PngEncoder.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using qel::Image;
using qel::PixelFormat;

// The caller must keep at + 3 inside bytes. Casting through uint8_t first stops bytes above 127
// from sign-extending into the high bits.
std::uint32_t BigEndian(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) << 24
         | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 16
         | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 8
         | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3]));
}

// Picks whichever of left a, above b and upper-left c lies nearest to a + b - c, with ties going
// to a, then b. Example: a 10, b 20, c 15 gives p 15 and distances 5, 5, 0, so c is returned.
int PaethPredictor(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// A PNG file read by the book, apart from the program's own decoder (which
// checks neither chunk CRCs nor the zlib checksum): every chunk and its CRC,
// IHDR first and IEND last, the IDAT data one zlib stream with a valid
// checksum, and the rows unfiltered as the format defines.
struct ReadPng {
    std::string failure; // empty when the file is well formed
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned colourType = 0;
    std::size_t idatChunks = 0;
    std::vector<std::uint8_t> pixels;
    // Filled per row, so the test can gather every filter type the encoder chose.
    std::set<int> filters; // the filter types the rows use
};

// channels comes from the caller rather than from the colour type, so bytes per pixel stay correct
// even if the encoder writes a wrong colour type; that mismatch is then caught by the colourType
// check.
ReadPng ReadByTheBook(const std::string& file, unsigned channels)
{
    ReadPng png;
    // Stores the reason and returns a copy of png, so each call site ends the whole read with
    // return fail(...).
    const auto fail = [&png](std::string why) {
        png.failure = std::move(why);
        return png;
    };
    if (file.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0)
        return fail("no signature");
    std::vector<std::string> types;
    std::string stream;
    std::size_t at = 8;
    while (at < file.size()) {
        // Each chunk needs at least 12 bytes: four of length, four of type and four of CRC.
        if (file.size() - at < 12)
            return fail("truncated chunk");
        const std::uint32_t length = BigEndian(file, at);
        // Subtracting from the size instead of adding to at keeps a huge length from overflowing
        // the check.
        if (length > file.size() - at - 12)
            return fail("chunk longer than the file");
        const std::string type = file.substr(at + 4, 4);
        const std::string data = file.substr(at + 8, length);
        // The CRC covers the type and data bytes but not the length field, hence the start at at +
        // 4.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(file.data() + at + 4), length + 4);
        if (crc != BigEndian(file, at + 8 + length))
            return fail("bad CRC in " + type);
        if (type == "IHDR") {
            if (length != 13)
                return fail("IHDR of " + std::to_string(length) + " bytes");
            png.width = BigEndian(data, 0);
            png.height = BigEndian(data, 4);
            // Bytes 8, 10, 11 and 12 are bit depth, compression, filter method and interlace; only
            // 8, 0, 0, 0 pass.
            if (data[8] != 8 || data[10] != 0 || data[11] != 0 || data[12] != 0)
                return fail("not 8-bit, deflated, adaptively filtered and progressive");
            png.colourType = static_cast<std::uint8_t>(data[9]);
        } else if (type == "IDAT") {
            // An IDAT that follows a different chunk after earlier IDATs fails, so all IDATs must
            // form one run.
            if (!types.empty() && types.back() != "IDAT" && png.idatChunks > 0)
                return fail("IDAT chunks not consecutive");
            stream += data;
            ++png.idatChunks;
        }
        types.push_back(type);
        at += 12 + length;
    }
    if (types.empty() || types.front() != "IHDR" || types.back() != "IEND" || png.idatChunks == 0)
        return fail("chunks out of order");

    const std::size_t rowBytes = std::size_t{png.width} * channels;
    // One byte larger than the rows need, so a stream with one extra byte still decompresses and
    // is caught by the size check below, while a longer stream makes uncompress fail.
    std::vector<std::uint8_t> filtered((rowBytes + 1) * png.height + 1);
    uLongf size = filtered.size();
    // uncompress checks the stream's Adler-32; one spare byte shows data
    // beyond the rows.
    if (uncompress(filtered.data(), &size, reinterpret_cast<const Bytef*>(stream.data()), stream.size()) != Z_OK)
        return fail("the IDAT data is no valid zlib stream");
    if (size != (rowBytes + 1) * png.height)
        return fail("the stream holds " + std::to_string(size) + " bytes");

    png.pixels.assign(rowBytes * png.height, 0);
    const std::vector<std::uint8_t> zeros(rowBytes, 0);
    for (std::size_t y = 0; y < png.height; ++y) {
        const std::uint8_t* in = filtered.data() + y * (rowBytes + 1);
        const int filter = in[0];
        ++in;
        png.filters.insert(filter);
        std::uint8_t* row = png.pixels.data() + y * rowBytes;
        // The first row is predicted from a row of zeros.
        const std::uint8_t* prior = y == 0 ? zeros.data() : row - rowBytes;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // At a row's first pixel there is nothing to the left, so a and c are zero there.
            const int a = i >= channels ? row[i - channels] : 0;
            const int b = prior[i];
            const int c = i >= channels ? prior[i - channels] : 0;
            int predictor = 0;
            switch (filter) {
            case 0: predictor = 0; break;
            case 1: predictor = a; break;
            case 2: predictor = b; break;
            // a + b is never negative, so the integer division floors as the format requires.
            case 3: predictor = (a + b) / 2; break;
            case 4: predictor = PaethPredictor(a, b, c); break;
            default: return fail("filter type " + std::to_string(filter));
            }
            // The uint8_t cast wraps the sum modulo 256, undoing the encoder's subtraction.
            row[i] = static_cast<std::uint8_t>(in[i] + predictor);
        }
    }
    return png;
}

// Pictures whose rows favour different filters: noise, ramps across and
// down, a plane (predicted exactly by Paeth) and small alternating values
// (best left unfiltered).
enum class Kind { Noise, RampAcross, RampDown, Plane, Alternating, Waves };

// Every byte advances the linear congruential state, even for kinds that ignore it, so noise
// depends on the size and channel seed. Noise uses the state's top eight bits.
Image MakePicture(Kind kind, unsigned width, unsigned height, unsigned channels)
{
    Image image(width, height, channels, PixelFormat::U8);
    std::uint32_t state = 12345u + width * 31u + channels;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            for (unsigned k = 0; k < channels; ++k) {
                state = state * 1664525u + 1013904223u;
                unsigned value = 0;
                switch (kind) {
                case Kind::Noise: value = state >> 24; break;
                case Kind::RampAcross: value = x * 3 + k * 50; break;
                case Kind::RampDown: value = y * 5 + k * 40 + ((x / 4) % 2) * 90; break;
                case Kind::Plane: value = x * 2 + y * 3 + k * 20; break;
                case Kind::Alternating: value = (x + y + k) % 2; break;
                case Kind::Waves: value = ((x * x + y * 7) / 3 + k * 60) ^ (y % 5 == 0 ? 0x55 : 0); break;
                }
                // Values above 255 wrap when cast to a byte.
                image.GetData()[(std::size_t{y} * width + x) * channels + k] = static_cast<std::uint8_t>(value);
            }
    return image;
}

TEST(PngEncoder, FilesAreWellFormedAndCarryTheExactPixels)
{
    struct Case {
        Kind kind;
        unsigned width;
        unsigned height;
    };
    // Single pixels, one column (nothing left of any byte), one row (the
    // row above is zeros), odd sizes, and a screen of noise whose stream
    // spans many IDAT chunks.
    const Case cases[] = {
        {Kind::Noise, 1, 1},         {Kind::RampDown, 1, 9},   {Kind::RampAcross, 9, 1},
        {Kind::Noise, 37, 23},       {Kind::RampAcross, 40, 12}, {Kind::RampDown, 33, 17},
        {Kind::Plane, 31, 19},       {Kind::Alternating, 64, 8}, {Kind::Waves, 57, 41},
        {Kind::Noise, 1200, 600},
    };
    // Colour types for 1 to 4 channels: grey, grey with alpha, RGB, RGBA.
    constexpr std::array<unsigned, 4> kColourTypes = {0, 4, 2, 6};
    std::set<int> filtersSeen;
    int checked = 0;
    for (const Case& c : cases) {
        for (unsigned channels = 1; channels <= 4; ++channels) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << ", " << c.width << " x "
                                            << c.height << ", " << channels << " channels");
            const Image picture = MakePicture(c.kind, c.width, c.height, channels);
            const std::string file = picture.EncodePNG();
            const ReadPng read = ReadByTheBook(file, channels);
            ASSERT_EQ(read.failure, "");
            EXPECT_EQ(read.width, c.width);
            EXPECT_EQ(read.height, c.height);
            EXPECT_EQ(read.colourType, kColourTypes[channels - 1]);
            ASSERT_EQ(read.pixels.size(), picture.GetByteSize());
            EXPECT_EQ(std::memcmp(read.pixels.data(), picture.GetData(), picture.GetByteSize()), 0);
            // Noise barely compresses, so a 1200 x 600 image gives a stream large enough that the
            // encoder must split it into several IDAT chunks.
            if (c.width == 1200) {
                EXPECT_GT(read.idatChunks, 4u) << "a large stream is cut into chunks";
            }

            // The program's own decoder agrees.
            const Image decoded = Image::Decode(file);
            ASSERT_EQ(decoded.GetByteSize(), picture.GetByteSize());
            EXPECT_EQ(std::memcmp(decoded.GetData(), picture.GetData(), picture.GetByteSize()), 0);
            filtersSeen.insert(read.filters.begin(), read.filters.end());
            ++checked;
        }
    }
    // Ten cases times four channel counts.
    EXPECT_EQ(checked, 40);
    // Every filter was chosen somewhere, so each one's arithmetic was checked.
    EXPECT_EQ(filtersSeen, (std::set<int>{0, 1, 2, 3, 4}));
}

TEST(PngEncoder, RefusesWhatAPngCannotHoldAndLeavesTheOutputAlone)
{
    const std::uint8_t pixels[16] = {};
    struct Case {
        const char* what;
        const std::uint8_t* pixels;
        std::uint32_t width;
        std::uint32_t height;
        unsigned channels;
    };
    // 0x80000000 is 2^31, one more than the largest width or height a PNG header permits.
    const Case cases[] = {
        {"no pixels", nullptr, 1, 1, 3},     {"no width", pixels, 0, 1, 3},
        {"no height", pixels, 1, 0, 3},      {"no channels", pixels, 1, 1, 0},
        {"five channels", pixels, 1, 1, 5},  {"wider than PNG allows", pixels, 0x80000000u, 1, 1},
        {"taller than PNG allows", pixels, 1, 0x80000000u, 1},
    };
    for (const Case& c : cases) {
        // Seeded with content, so the check below shows that a refused call leaves the string as
        // it was.
        std::string out = "kept";
        EXPECT_FALSE(qel::png::Encode(c.pixels, c.width, c.height, c.channels, out)) << c.what;
        EXPECT_EQ(out, "kept") << c.what;
    }
    // Appends after what is there.
    std::string out = "kept";
    ASSERT_TRUE(qel::png::Encode(pixels, 2, 2, 3, out));
    EXPECT_EQ(out.compare(0, 4, "kept"), 0);
    // Dropping the four bytes of "kept" leaves exactly the encoded file.
    EXPECT_EQ(ReadByTheBook(out.substr(4), 3).failure, "");
}

} // namespace
