#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Image/Image.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qel::Image;
using qel::PixelFormat;

std::string LogText()
{
    return qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
}

int CountOccurrences(const std::string& text, const std::string& what)
{
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Each test starts a fresh log file (the previous one is moved aside), so
// that log lines can be counted.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override { qel::OpenLog(); }
    void TearDown() override { qel::CloseLog(); }
};

Image Pattern(unsigned w, unsigned h, unsigned channels)
{
    Image image(w, h, channels, PixelFormat::U8);
    for (std::size_t i = 0; i < image.GetByteSize(); ++i)
        image.GetData()[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return image;
}

TEST_F(ImageTest, CopyDuplicatesAndMoveTakesTheBuffer)
{
    Image source(2, 2, 4, PixelFormat::F32);
    source.Fill(0.25f);
    reinterpret_cast<float*>(source.GetData())[5] = -3.5f;

    Image copy(source);
    ASSERT_EQ(copy.GetByteSize(), 64u);
    ASSERT_NE(copy.GetData(), source.GetData());
    EXPECT_EQ(std::memcmp(copy.GetData(), source.GetData(), 64), 0);
    EXPECT_EQ(copy.GetFormat(), PixelFormat::F32);
    EXPECT_EQ(copy.GetChannels(), 4u);

    const std::uint8_t* buffer = source.GetData();
    Image moved(std::move(source));
    EXPECT_EQ(moved.GetData(), buffer);
    EXPECT_EQ(source.GetData(), nullptr); // NOLINT(bugprone-use-after-move): the state is specified
    EXPECT_EQ(source.GetByteSize(), 0u);

    Image target = Pattern(3, 3, 1);
    target = std::move(moved);
    EXPECT_EQ(target.GetData(), buffer);
    EXPECT_EQ(target.GetSize(), (qel::Vector<int, 2>{{2, 2}}));
    auto& self = target;
    target = std::move(self);
    EXPECT_EQ(target.GetData(), buffer);
    target = copy; // copy assignment over a held buffer
    EXPECT_EQ(std::memcmp(target.GetData(), copy.GetData(), 64), 0);

    const Image small;
    EXPECT_EQ(small.GetWidth(), 1u);
    EXPECT_EQ(small.GetHeight(), 1u);
    EXPECT_EQ(small.GetChannels(), 1u);
    EXPECT_EQ(small.GetFormat(), PixelFormat::U8);
}

TEST_F(ImageTest, SizesThatDoNotFitRaiseInsteadOfAllocating)
{
    EXPECT_THROW(Image(0xFFFFFFFFu, 0xFFFFFFFFu, 4, PixelFormat::F32), qel::Error);
    EXPECT_THROW(Image(1, 1, 0, PixelFormat::U8), qel::Error);
    EXPECT_THROW(Image(1, 1, 5, PixelFormat::U8), qel::Error);
    EXPECT_THROW(Image(qel::Vector<int, 2>{{-1, 4}}, 1, PixelFormat::U8), qel::Error);
    // Sizes past 32 bits are computed in 64: 65536 × 65536 would wrap to 0.
    try {
        Image big(65536, 65536, 1, PixelFormat::U8);
        EXPECT_EQ(big.GetByteSize(), std::size_t{1} << 32);
    } catch (const std::bad_alloc&) {
        // No 4 GiB here; what matters is that no short buffer was handed out.
    }
}

TEST_F(ImageTest, FlipSwapsRowsAndLeavesTheMiddleRow)
{
    for (const unsigned channels : {1u, 3u}) {
        const Image original = Pattern(4, 3, channels);
        Image flipped(original);
        flipped.FlipVertically();
        const std::size_t row = original.GetRowSize();
        ASSERT_EQ(row, 4u * channels);
        EXPECT_EQ(std::memcmp(flipped.GetData(), original.GetData() + 2 * row, row), 0) << channels;
        EXPECT_EQ(std::memcmp(flipped.GetData() + row, original.GetData() + row, row), 0) << channels;
        EXPECT_EQ(std::memcmp(flipped.GetData() + 2 * row, original.GetData(), row), 0) << channels;
    }
    Image floats(1, 2, 1, PixelFormat::F32);
    reinterpret_cast<float*>(floats.GetData())[0] = 1.0f;
    reinterpret_cast<float*>(floats.GetData())[1] = 2.0f;
    floats.FlipVertically();
    EXPECT_EQ(reinterpret_cast<float*>(floats.GetData())[0], 2.0f);
    EXPECT_EQ(reinterpret_cast<float*>(floats.GetData())[1], 1.0f);
}

TEST_F(ImageTest, FillTruncatesToTheLowByte)
{
    struct Case {
        float value;
        std::uint8_t byte;
    };
    const Case cases[] = {{0.0f, 0}, {1.0f, 255}, {0.5f, 127}, {0.999f, 254}, {2.0f, 254}, {-1.0f, 1}};
    for (const auto& c : cases) {
        Image image(3, 2, 2, PixelFormat::U8);
        image.Fill(c.value);
        for (std::size_t i = 0; i < image.GetByteSize(); ++i)
            ASSERT_EQ(image.GetData()[i], c.byte) << c.value << " at " << i;
    }
    Image floats(2, 2, 3, PixelFormat::F32);
    floats.Fill(0.75f);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(reinterpret_cast<const float*>(floats.GetData())[i], 0.75f);
    Image nan(1, 1, 1, PixelFormat::U8);
    nan.Fill(std::numeric_limits<float>::quiet_NaN()); // defined, not undefined behaviour
}

TEST_F(ImageTest, NativeConversionPlacesChannelsAsBgra)
{
    struct Case {
        unsigned channels;
        std::array<std::uint8_t, 4> in;
        std::array<std::uint8_t, 4> bgra;
    };
    const Case cases[] = {
        {1, {200}, {0, 0, 200, 255}},
        {2, {10, 20}, {0, 20, 10, 255}},
        {3, {10, 20, 30}, {30, 20, 10, 255}},
        {4, {10, 20, 30, 40}, {30, 20, 10, 40}},
    };
    for (const auto& c : cases) {
        Image image(3, 2, c.channels, PixelFormat::U8);
        image.Fill(0.0f);
        // The last pixel carries the values, so a stride fault shows.
        std::memcpy(image.GetData() + 5 * c.channels, c.in.data(), c.channels);
        const Image native = image.ConvertToNative();
        ASSERT_EQ(native.GetChannels(), 4u);
        ASSERT_EQ(native.GetByteSize(), 24u);
        EXPECT_EQ(native.GetSize(), image.GetSize());
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ(native.GetData()[20 + k], c.bgra[k]) << c.channels << " channels, byte " << k;
        if (c.channels < 4) {
            EXPECT_EQ(native.GetData()[3], 255u) << c.channels;
        }
    }
    try {
        (void)Image(1, 1, 1, PixelFormat::F32).ConvertToNative();
        ADD_FAILURE() << "float image converted";
    } catch (const qel::Error& e) {
        EXPECT_NE(std::string(e.what()).find("float image conversion error, invalid data"), std::string::npos);
    }
}

TEST_F(ImageTest, PngAndJpegRoundTrip)
{
    // A tiny picture and a screen-sized one whose compressed stream spans
    // many deflate blocks.
    for (const qel::Vector<unsigned, 2> size : {qel::Vector<unsigned, 2>{{5, 3}}, qel::Vector<unsigned, 2>{{1200, 600}}}) {
        for (const unsigned channels : {1u, 2u, 3u, 4u}) {
            const Image original = Pattern(size.x(), size.y(), channels);
            const Image back = Image::Decode(original.EncodePNG());
            ASSERT_EQ(back.GetChannels(), channels);
            ASSERT_EQ(back.GetSize(), original.GetSize());
            EXPECT_EQ(std::memcmp(back.GetData(), original.GetData(), original.GetByteSize()), 0)
                << size.x() << " x " << size.y() << ", " << channels;
        }
    }
    Image flat(16, 8, 3, PixelFormat::U8);
    for (std::size_t p = 0; p < 16 * 8; ++p) {
        flat.GetData()[3 * p] = 200;
        flat.GetData()[3 * p + 1] = 100;
        flat.GetData()[3 * p + 2] = 50;
    }
    const std::string jpeg = flat.EncodeJPEG(100);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFFu);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8u);
    const Image decoded = Image::Decode(jpeg);
    ASSERT_EQ(decoded.GetChannels(), 3u);
    ASSERT_EQ(decoded.GetSize(), flat.GetSize());
    EXPECT_NEAR(decoded.GetData()[3 * 50], 200, 3);
    EXPECT_NEAR(decoded.GetData()[3 * 50 + 1], 100, 3);
    EXPECT_NEAR(decoded.GetData()[3 * 50 + 2], 50, 3);
    EXPECT_EQ(CountOccurrences(LogText(), "Failed to load image"), 0);
}

TEST_F(ImageTest, FloatImagesAreNotEncodedAsPixels)
{
    Image floats(2, 2, 3, PixelFormat::F32);
    floats.Fill(0.5f);
    for (const bool png : {true, false}) {
        try {
            (void)(png ? floats.EncodePNG() : floats.EncodeJPEG(90));
            ADD_FAILURE() << "float image encoded, png " << png;
        } catch (const qel::Error& e) {
            EXPECT_NE(std::string(e.what()).find("failed to encode image"), std::string::npos);
        }
    }
}

TEST_F(ImageTest, SixteenBitPngDecodesToEightBits)
{
    const std::string bytes = qel::fs::ReadFile(SONDRAKE_GRAPHICS_TEST_DATA "/rgb16_3x2.png");
    const Image image = Image::Decode(bytes);
    ASSERT_EQ(image.GetWidth(), 3u);
    ASSERT_EQ(image.GetHeight(), 2u);
    ASSERT_EQ(image.GetChannels(), 3u);
    ASSERT_EQ(image.GetFormat(), PixelFormat::U8);
    const std::uint8_t* p = image.GetData();
    // First pixel (FFFF, 0000, 8080), last pixel (1234, ABCD, 00FF): top row first.
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[1], 0x00);
    EXPECT_EQ(p[2], 0x80);
    EXPECT_EQ(p[15], 0x12);
    EXPECT_EQ(p[16], 0xAB);
    EXPECT_EQ(p[17], 0x00);
}

// A PNG signature and header chunk claiming the given size, then a tiny data
// chunk; the decoder does not check chunk CRCs, so they are left zero.
std::string PngHeaderClaiming(std::uint32_t width, std::uint32_t height)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    const auto be32 = [&png](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    be32(13);
    png += "IHDR";
    be32(width);
    be32(height);
    png += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
    be32(0);
    be32(2);
    png += "IDAT";
    png += std::string("\x78\x9c", 2);
    be32(0);
    be32(0);
    png += "IEND";
    be32(0);
    return png;
}

TEST_F(ImageTest, UntrustedInputFailsAsAnEmptyImageWithOneLogLine)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason; // part of the logged reason, or null for any
    };
    const Case cases[] = {
        {"garbage", std::string("this is not a picture at all, just some text."), nullptr},
        {"empty", std::string(), nullptr},
        {"truncated png", Pattern(4, 4, 3).EncodePNG().substr(0, 40), nullptr},
        // Refused at the header, before a 30 GB buffer is asked for.
        {"huge png header", PngHeaderClaiming(100000, 100000), "too large"},
        {"one past the largest texture", PngHeaderClaiming(16385, 1), "too large"},
    };
    for (const auto& c : cases) {
        qel::OpenLog(); // a fresh file per case
        const Image image = Image::Decode(c.bytes);
        EXPECT_EQ(image.GetWidth(), 0u) << c.name;
        EXPECT_EQ(image.GetHeight(), 0u) << c.name;
        EXPECT_EQ(image.GetChannels(), 0u) << c.name;
        EXPECT_EQ(image.GetData(), nullptr) << c.name;
        qel::CloseLog();
        const std::string log = LogText();
        EXPECT_EQ(CountOccurrences(log, "Error: Failed to load image: "), 1) << c.name << ": " << log;
        // "Log start" and the one failure line, nothing else.
        EXPECT_EQ(CountOccurrences(log, "\n"), 2) << c.name << ": " << log;
        if (c.reason) {
            EXPECT_NE(log.find(c.reason), std::string::npos) << c.name << ": " << log;
        }
    }
}

// A JPEG start and one Huffman table segment declaring 300 codes, more than
// the decoder's tables hold.
std::string JpegWithOversizedHuffmanTable()
{
    std::string jpeg("\xFF\xD8\xFF\xC4", 4);
    const int length = 2 + 17 + 300;
    jpeg.push_back(static_cast<char>(length >> 8));
    jpeg.push_back(static_cast<char>(length & 0xFF));
    jpeg.push_back('\x00'); // DC table 0
    for (int k = 0; k < 14; ++k)
        jpeg.push_back('\x00');
    jpeg.push_back(static_cast<char>(45));
    jpeg.push_back(static_cast<char>(255));
    jpeg.append(300, '\x01');
    jpeg += std::string("\xFF\xD9", 2);
    return jpeg;
}

TEST_F(ImageTest, HuffmanTablesLargerThanTheDecodersAreRefused)
{
    const Image image = Image::Decode(JpegWithOversizedHuffmanTable());
    EXPECT_EQ(image.GetData(), nullptr);
    qel::CloseLog();
    EXPECT_NE(LogText().find("Failed to load image: bad DHT header"), std::string::npos) << LogText();
    // Real JPEG files, whose tables fit, still decode.
    EXPECT_EQ(Image::Decode(Pattern(9, 7, 3).EncodeJPEG(80)).GetWidth(), 9u);
    EXPECT_EQ(Image::Decode(Pattern(9, 7, 1).EncodeJPEG(10)).GetHeight(), 7u);
}

// Small grey JPEG files whose entropy-coded data is damaged in ways that led
// the decoder into undefined behaviour. Each is the smallest stream that
// does it; the undefined-behaviour sanitizer build runs them (and the fuzz
// harness starts from them: tests/fuzz/corpus/image_decode/damaged_*.jpg).
std::string JpegSegment(std::uint8_t marker, const std::string& body)
{
    const auto length = static_cast<unsigned>(body.size() + 2);
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)} +
           body;
}

// progressive: SOF2 instead of SOF0. quantiser: the DC step, as a 16-bit
// table entry. dc, ac: the Huffman tables as 16 code counts plus symbols.
// scan: the scan header after the component's id and table selectors.
std::string GreyJpeg(bool progressive, unsigned width, unsigned height, unsigned quantiser, const std::string& dc,
                     const std::string& ac, const std::string& scan, const std::string& data, char tables = '\x00')
{
    std::string table(1, '\x10'); // 16-bit entries, table 0
    for (int i = 0; i < 64; ++i) {
        const unsigned step = i == 0 ? quantiser : 1;
        table += static_cast<char>(step >> 8);
        table += static_cast<char>(step & 0xFF);
    }
    const std::string frame{'\x08',
                            static_cast<char>(height >> 8), static_cast<char>(height & 0xFF),
                            static_cast<char>(width >> 8),  static_cast<char>(width & 0xFF),
                            '\x01', '\x01', '\x11', '\x00'};
    std::string jpeg("\xFF\xD8", 2);
    jpeg += JpegSegment(0xDB, table);
    jpeg += JpegSegment(progressive ? 0xC2 : 0xC0, frame);
    jpeg += JpegSegment(0xC4, std::string(1, '\x00') + dc);
    if (!ac.empty())
        jpeg += JpegSegment(0xC4, std::string(1, '\x10') + ac);
    jpeg += JpegSegment(0xDA, std::string("\x01\x01", 2) + tables + scan);
    return jpeg + data + std::string("\xFF\xD9", 2);
}

// 16 code counts with one code of length `length`, then its symbols.
std::string HuffmanCodes(int length, int count, const std::string& symbols)
{
    std::string counts(16, '\0');
    counts[static_cast<std::size_t>(length - 1)] = static_cast<char>(count);
    return counts + symbols;
}

TEST_F(ImageTest, DamagedJpegStreamsEndDefinedNeverUndefined)
{
    // DC: the single code "0" stands for a difference of 15 bits.
    const std::string dc = HuffmanCodes(1, 1, "\x0F");
    struct Case {
        const char* name;
        std::string bytes;
        bool decodes; // else refused as a corrupt file
    };
    const Case cases[] = {
        // One 8 x 8 block. AC codes "00" (7 more bits) and "01" (13 more).
        // The block's 32 bits take the DC difference and one slow AC value,
        // leaving 1 bit; the marker then cuts the refill short and the fast
        // AC path takes 9 bits. The count of bits went to -8, and the next
        // refill shifted by 32.
        {"a marker cuts the refill before the fast AC path",
         GreyJpeg(false, 8, 8, 1, dc, HuffmanCodes(2, 2, "\x07\x0D"), std::string("\x00\x3F\x00", 3),
                  std::string("\x40\x00\x60\x00", 4)),
         true},
        // Two blocks of the largest DC difference: 65534 times the DC step
        // 65535 is past int.
        {"a DC value times its 16-bit quantiser",
         GreyJpeg(false, 16, 8, 65535, dc, HuffmanCodes(1, 1, std::string(1, '\0')), std::string("\x00\x3F\x00", 3),
                  std::string("\x7F\xFF\x00\x3F\xFF\x00\xBF", 7)),
         false},
        // A first DC scan of nine blocks of the largest difference, scaled by
        // 2^13: 294903 x 8192 is past int.
        {"a progressive DC value scaled by its point transform",
         [] {
             std::string data;
             for (int block = 0; block < 9; ++block)
                 data += std::string("\x7F\xFF\x00", 3);
             return GreyJpeg(true, 24, 24, 1, HuffmanCodes(1, 1, "\x0F"), std::string(),
                             std::string("\x00\x00\x0D", 3), data);
         }(),
         false},
        // The scan takes its AC codes from table 1, which the file never
        // defines: the decoder read its own uninitialised memory there.
        {"a scan that names a Huffman table the file never defined",
         GreyJpeg(false, 8, 8, 1, HuffmanCodes(1, 1, std::string(1, '\0')), HuffmanCodes(1, 1, std::string(1, '\0')),
                  std::string("\x00\x3F\x00", 3), std::string("\x00\x00", 2), '\x01'),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::OpenLog();
        const Image image = Image::Decode(c.bytes);
        qel::CloseLog();
        if (c.decodes) {
            EXPECT_EQ(image.GetWidth(), 8u);
            EXPECT_EQ(image.GetHeight(), 8u);
            EXPECT_NE(image.GetData(), nullptr);
        } else {
            EXPECT_EQ(image.GetData(), nullptr);
            EXPECT_EQ(image.GetWidth(), 0u);
            EXPECT_NE(LogText().find("Failed to load image: bad delta"), std::string::npos) << LogText();
        }
    }
}

// Valid files are decoded exactly as before the guards: the pixels' FNV-1a
// hash as the unguarded decoder gave it. A progressive 4:2:0 file and a
// baseline 4:2:2 file with restart markers, written by libjpeg-turbo.
TEST_F(ImageTest, ValidJpegFilesKeepTheirPixels)
{
    struct Case {
        const char* file;
        unsigned width, height, channels;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"progressive_rgb_24x20.jpg", 24, 20, 3, 0xba1635a58c7b1e74u},
        {"restart_rgb_21x18.jpg", 21, 18, 3, 0x3abaa867b0dd181cu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Image image = Image::Decode(qel::fs::ReadFile(std::string(SONDRAKE_GRAPHICS_TEST_DATA "/") + c.file));
        ASSERT_EQ(image.GetWidth(), c.width);
        ASSERT_EQ(image.GetHeight(), c.height);
        ASSERT_EQ(image.GetChannels(), c.channels);
        std::uint64_t hash = 14695981039346656037u;
        for (std::size_t i = 0; i < image.GetByteSize(); ++i) {
            hash ^= image.GetData()[i];
            hash *= 1099511628211u;
        }
        EXPECT_EQ(hash, c.hash);
    }
}

TEST_F(ImageTest, DimensionLimitIsTheLargestTextureSide)
{
    Image largest(16384, 1, 1, PixelFormat::U8);
    largest.Fill(0.0f);
    EXPECT_EQ(Image::Decode(largest.EncodePNG()).GetWidth(), 16384u);
    Image over(16385, 1, 1, PixelFormat::U8);
    over.Fill(0.0f);
    const Image refused = Image::Decode(over.EncodePNG());
    EXPECT_EQ(refused.GetWidth(), 0u);
    EXPECT_EQ(refused.GetData(), nullptr);
}

TEST_F(ImageTest, InputsOfTwoGibibytesAreRefusedUnread)
{
    // Address space only: the pages are never touched when the size is refused.
    constexpr std::size_t size = std::size_t{1} << 31;
    void* region = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED)
        GTEST_SKIP() << "no 2 GiB of address space for the input";
    const Image image = Image::Decode(std::string_view(static_cast<const char*>(region), size));
    ::munmap(region, size);
    EXPECT_EQ(image.GetWidth(), 0u);
    EXPECT_EQ(image.GetData(), nullptr);
    qel::CloseLog();
    EXPECT_EQ(CountOccurrences(LogText(), "Failed to load image: "), 1);
}

} // namespace
