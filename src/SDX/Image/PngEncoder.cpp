#include "SDX/Image/PngEncoder.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <vector>

namespace qel::png {

namespace {

constexpr std::uint32_t kMaxSide = 0x7FFFFFFFu;
// The zlib stream is cut into IDAT chunks of this many bytes.
constexpr std::size_t kChunkBytes = std::size_t{1} << 16;
// zlib counts its input in 32-bit units.
constexpr std::size_t kMaxDeflateInput = std::size_t{1} << 30;
constexpr std::array<std::uint8_t, 8> kSignature = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};

enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4, FilterCount = 5 };

void PutBigEndian(char* at, std::uint32_t value) noexcept
{
    at[0] = static_cast<char>(value >> 24);
    at[1] = static_cast<char>(value >> 16);
    at[2] = static_cast<char>(value >> 8);
    at[3] = static_cast<char>(value);
}

// Opens a chunk at the end of out: its length (filled in by CloseChunk) and
// type. Returns where the chunk starts.
std::size_t OpenChunk(std::string& out, const char (&type)[5])
{
    const std::size_t at = out.size();
    out.append(4, '\0');
    out.append(type, 4);
    return at;
}

// Closes the chunk opened at at: everything after its type is its data.
void CloseChunk(std::string& out, std::size_t at)
{
    const std::size_t length = out.size() - at - 8;
    PutBigEndian(out.data() + at, static_cast<std::uint32_t>(length));
    const auto* typeAndData = reinterpret_cast<const Bytef*>(out.data() + at + 4);
    const uLong crc = crc32_z(crc32(0, nullptr, 0), typeAndData, length + 4);
    char bytes[4];
    PutBigEndian(bytes, static_cast<std::uint32_t>(crc));
    out.append(bytes, 4);
}

// The sum of the filtered bytes taken as signed magnitudes: the smaller, the
// better the row tends to compress.
std::uint64_t Cost(const std::uint8_t* __restrict bytes, std::size_t count) noexcept
{
    std::uint64_t total = 0;
    // 32-bit sums vectorise well; a block of 2^24 bytes cannot overflow one.
    for (std::size_t start = 0; start < count; start += std::size_t{1} << 24) {
        const std::size_t end = std::min(count, start + (std::size_t{1} << 24));
        std::uint32_t sum = 0;
        for (std::size_t i = start; i < end; ++i) {
            const auto value = static_cast<std::int8_t>(bytes[i]);
            sum += static_cast<std::uint32_t>(value < 0 ? -value : value);
        }
        total += sum;
    }
    return total;
}

// The five filtered forms of a row, each behind its filter type byte; the
// row above the first is zeros.
class RowFilters final {
public:
    RowFilters(std::size_t rowBytes, unsigned pixelBytes)
        : rowBytes_(rowBytes)
        , pixelBytes_(pixelBytes)
        , zeros_(rowBytes, 0)
        , rows_(FilterCount * (rowBytes + 1))
    {
        for (std::uint8_t type = 0; type < FilterCount; ++type)
            Slot(type)[0] = type;
    }

    // The best form of row (type byte first, rowBytes + 1 bytes), valid
    // until the next call. prior is null for the first row.
    const std::uint8_t* Choose(const std::uint8_t* row, const std::uint8_t* prior)
    {
        if (!prior)
            prior = zeros_.data();
        const std::size_t n = rowBytes_;
        const std::size_t b = std::min<std::size_t>(pixelBytes_, n);
        const std::uint8_t* __restrict r = row;
        const std::uint8_t* __restrict p = prior;
        std::uint8_t* __restrict sub = Slot(Sub) + 1;
        std::uint8_t* __restrict up = Slot(Up) + 1;
        std::uint8_t* __restrict average = Slot(Average) + 1;
        std::uint8_t* __restrict paeth = Slot(Paeth) + 1;

        // The first pixel has nothing to its left (taken as zero).
        for (std::size_t i = 0; i < b; ++i) {
            sub[i] = r[i];
            average[i] = static_cast<std::uint8_t>(r[i] - (p[i] >> 1));
            paeth[i] = static_cast<std::uint8_t>(r[i] - p[i]);
        }
        for (std::size_t i = b; i < n; ++i)
            sub[i] = static_cast<std::uint8_t>(r[i] - r[i - b]);
        for (std::size_t i = 0; i < n; ++i)
            up[i] = static_cast<std::uint8_t>(r[i] - p[i]);
        for (std::size_t i = b; i < n; ++i)
            average[i] = static_cast<std::uint8_t>(r[i] - ((r[i - b] + p[i]) >> 1));
        for (std::size_t i = b; i < n; ++i) {
            const auto left = static_cast<std::int16_t>(r[i - b]);
            const auto above = static_cast<std::int16_t>(p[i]);
            const auto corner = static_cast<std::int16_t>(p[i - b]);
            auto da = static_cast<std::int16_t>(above - corner);
            auto db = static_cast<std::int16_t>(left - corner);
            auto dc = static_cast<std::int16_t>(left + above - 2 * corner);
            da = da < 0 ? static_cast<std::int16_t>(-da) : da;
            db = db < 0 ? static_cast<std::int16_t>(-db) : db;
            dc = dc < 0 ? static_cast<std::int16_t>(-dc) : dc;
            const std::int16_t predictor = (da <= db && da <= dc) ? left : (db <= dc ? above : corner);
            paeth[i] = static_cast<std::uint8_t>(r[i] - predictor);
        }

        std::uint8_t best = None;
        std::uint64_t bestCost = Cost(r, n);
        for (std::uint8_t type = Sub; type < FilterCount; ++type) {
            const std::uint64_t cost = Cost(Slot(type) + 1, n);
            if (cost < bestCost) {
                bestCost = cost;
                best = type;
            }
        }
        if (best == None)
            std::memcpy(Slot(None) + 1, r, n);
        return Slot(best);
    }

private:
    std::uint8_t* Slot(std::uint8_t type) noexcept { return rows_.data() + type * (rowBytes_ + 1); }

    const std::size_t rowBytes_;
    const unsigned pixelBytes_;
    const std::vector<std::uint8_t> zeros_;
    std::vector<std::uint8_t> rows_;
};

// Deflates the filtered rows into IDAT chunks at the end of out.
class IdatWriter final {
public:
    explicit IdatWriter(std::string& out)
        : out_(out)
    {
    }
    ~IdatWriter()
    {
        if (started_)
            deflateEnd(&stream_);
    }
    IdatWriter(const IdatWriter&) = delete;
    IdatWriter& operator=(const IdatWriter&) = delete;

    bool Start()
    {
        // Run-length matches only: on filtered rows nearly as small as a
        // full search at level 1, and much faster on noisy pictures.
        started_ = deflateInit2(&stream_, 1, Z_DEFLATED, 15, 8, Z_RLE) == Z_OK;
        return started_;
    }

    // Feeds bytes; with last, ends the stream and closes the last chunk.
    bool Write(const std::uint8_t* bytes, std::size_t count, bool last)
    {
        do {
            const std::size_t piece = std::min(count, kMaxDeflateInput);
            count -= piece;
            const int flush = last && count == 0 ? Z_FINISH : Z_NO_FLUSH;
            stream_.next_in = const_cast<Bytef*>(bytes);
            stream_.avail_in = static_cast<uInt>(piece);
            bytes += piece;
            for (;;) {
                if (stream_.avail_out == 0)
                    NextChunk();
                const int result = deflate(&stream_, flush);
                if (result == Z_STREAM_ERROR)
                    return false;
                if (flush == Z_FINISH ? result == Z_STREAM_END : stream_.avail_in == 0)
                    break;
            }
        } while (count > 0);
        if (last)
            CloseOpenChunk();
        return true;
    }

private:
    void CloseOpenChunk()
    {
        if (!chunkOpen_)
            return;
        out_.resize(out_.size() - stream_.avail_out);
        CloseChunk(out_, chunk_);
        chunkOpen_ = false;
        stream_.avail_out = 0;
    }
    void NextChunk()
    {
        CloseOpenChunk();
        chunk_ = OpenChunk(out_, "IDAT");
        out_.resize(out_.size() + kChunkBytes);
        chunkOpen_ = true;
        stream_.next_out = reinterpret_cast<Bytef*>(out_.data() + out_.size() - kChunkBytes);
        stream_.avail_out = static_cast<uInt>(kChunkBytes);
    }

    std::string& out_;
    z_stream stream_{};
    bool started_ = false;
    bool chunkOpen_ = false;
    std::size_t chunk_ = 0;
};

std::uint8_t ColourType(unsigned channels) noexcept
{
    switch (channels) {
    case 1: return 0; // grey
    case 2: return 4; // grey and alpha
    case 3: return 2; // RGB
    default: return 6; // RGBA
    }
}

} // namespace

bool Encode(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, unsigned channels,
            std::string& out)
{
    if (!pixels || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || channels < 1
        || channels > 4)
        return false;
    const std::size_t rowBytes = std::size_t{width} * channels;
    const std::size_t start = out.size();
    bool written = false;
    try {
        // Room for the stored size of the pixels, so that no growth copies
        // the stream on the way. The room is not given back: pages never
        // written are never touched, and shrinking would copy the file.
        const std::size_t stored = std::min<std::size_t>((rowBytes + 1) * height, std::size_t{1} << 28);
        out.reserve(start + stored + stored / 256 + kChunkBytes + 1024);
        out.append(reinterpret_cast<const char*>(kSignature.data()), kSignature.size());

        const std::size_t header = OpenChunk(out, "IHDR");
        char fields[13] = {};
        PutBigEndian(fields, width);
        PutBigEndian(fields + 4, height);
        fields[8] = 8; // bits per sample
        fields[9] = static_cast<char>(ColourType(channels));
        // compression 0, filter method 0, no interlacing
        out.append(fields, sizeof fields);
        CloseChunk(out, header);

        RowFilters filters(rowBytes, channels);
        IdatWriter idat(out);
        written = idat.Start();
        const std::uint8_t* prior = nullptr;
        for (std::uint32_t y = 0; written && y < height; ++y) {
            const std::uint8_t* row = pixels + std::size_t{y} * rowBytes;
            written = idat.Write(filters.Choose(row, prior), rowBytes + 1, y + 1 == height);
            prior = row;
        }
        if (written)
            CloseChunk(out, OpenChunk(out, "IEND"));
    } catch (const std::exception&) {
        // Out of memory for the result or the filter rows.
        written = false;
    }
    if (!written) {
        out.resize(start);
        return false;
    }
    return true;
}

} // namespace qel::png
