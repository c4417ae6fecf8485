#include "SDX/Graphics/Font.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Graphics/Texture.hpp"

#include <qel/UUID.hpp>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace qel {

namespace {

constexpr unsigned kFirstAtlasSide = 256;
constexpr std::string_view kFallbackName = "ARIAL";

FT_Library& Library()
{
    static FT_Library library = nullptr;
    return library;
}

UUID CacheNamespace()
{
    static const UUID ns = *UUID::from_uuid_str("973837e7-032e-41f5-8981-0b995a5c1356");
    return ns;
}

struct UUIDHash {
    std::size_t operator()(const UUID& id) const noexcept
    {
        std::size_t h = 0;
        std::memcpy(&h, id.bytes().data(), sizeof h);
        return h;
    }
};

std::unordered_map<UUID, std::weak_ptr<Font>, UUIDHash>& Cache()
{
    static std::unordered_map<UUID, std::weak_ptr<Font>, UUIDHash> cache;
    return cache;
}

} // namespace

Font::Font(const std::string& path, unsigned int size)
    : size_(static_cast<float>(size))
{
    if (!Library() && FT_Init_FreeType(&Library()) != 0) {
        Library() = nullptr;
        throw Error("could not initialise freetype library");
    }
    if (FT_New_Face(Library(), path.c_str(), 0, &face_) != 0) {
        face_ = nullptr;
        throw std::runtime_error("A font asset is missing.");
    }
    try {
        FT_Set_Pixel_Sizes(face_, 0, size);
        for (unsigned code = 0; code < 128; ++code)
            charToGlyph_[code] = FT_Get_Char_Index(face_, code);
        BuildAtlas();
    } catch (...) {
        FT_Done_Face(face_);
        throw;
    }
}

Font::~Font()
{
    if (face_)
        FT_Done_Face(face_);
}

void Font::BuildAtlas()
{
    std::vector<unsigned> indices;
    for (const auto& [code, glyph] : charToGlyph_)
        indices.push_back(glyph);
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());

    std::vector<std::uint8_t> rows;
    for (unsigned side = kFirstAtlasSide;; side *= 2) {
        atlas_ = std::make_shared<ImageTexture>(side, side, 1, PixelFormat::U8);
        atlas_->SetSwizzle(5, 5, 5, 0);
        atlas_->SetFilter(1, 1);
        atlas_->Fill({{0.0f, 0.0f, 0.0f, 0.0f}});
        glyphs_.clear();
        const auto s = static_cast<float>(side);
        unsigned x = 0;
        unsigned y = 0;
        unsigned shelf = 0;
        bool fits = true;
        for (unsigned index : indices) {
            if (FT_Load_Glyph(face_, index, FT_LOAD_RENDER) != 0)
                throw Error("FreeType error: failed to load glyph");
            const FT_GlyphSlot slot = face_->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            const unsigned w = bitmap.width;
            const unsigned h = bitmap.rows;
            if (x + w + 4 >= side) {
                y += shelf + 2;
                x = 0;
                shelf = 0;
            }
            Glyph glyph;
            glyph.uvMin = {{static_cast<float>(x + 2) / s, static_cast<float>(y + 2) / s}};
            glyph.uvMax = {{glyph.uvMin.x() + static_cast<float>(w + 1) / s,
                            glyph.uvMin.y() + static_cast<float>(h + 1) / s}};
            glyph.top = static_cast<float>(slot->bitmap_top);
            glyph.size = {{static_cast<float>(w + 1), static_cast<float>(h + 1)}};
            glyph.advance = static_cast<float>(slot->metrics.horiAdvance) / 64.0f;
            glyph.bearingX = static_cast<float>(slot->metrics.horiBearingX) / 64.0f;
            glyphs_[index] = glyph;
            if (w > 0 && h > 0) {
                if (x + w + 2 >= side || y + h + 2 >= side) {
                    fits = false;
                    break;
                }
                // FreeType rows may be padded (or run bottom-up with a
                // negative pitch): copy them tightly packed.
                rows.resize(std::size_t{w} * h);
                for (unsigned row = 0; row < h; ++row) {
                    const std::uint8_t* source =
                        bitmap.pitch >= 0 ? bitmap.buffer + std::size_t{row} * static_cast<unsigned>(bitmap.pitch)
                                          : bitmap.buffer + std::size_t{h - 1 - row} *
                                                                static_cast<unsigned>(-bitmap.pitch);
                    std::memcpy(rows.data() + std::size_t{row} * w, source, w);
                }
                atlas_->UpdateRegion(rows.data(), static_cast<int>(x + 2), static_cast<int>(y + 2),
                                     static_cast<int>(w), static_cast<int>(h), 1, PixelFormat::U8);
            }
            x += w + 2;
            shelf = std::max(shelf, h);
        }
        if (fits)
            return;
    }
}

unsigned Font::GlyphIndexOf(unsigned char byte) const
{
    const auto found = charToGlyph_.find(byte);
    return found == charToGlyph_.end() ? 0u : found->second;
}

const Font::Glyph& Font::GetGlyph(unsigned glyphIndex) const
{
    static const Glyph none;
    auto found = glyphs_.find(glyphIndex);
    if (found == glyphs_.end())
        found = glyphs_.find(0);
    return found == glyphs_.end() ? none : found->second;
}

Vector<float, 2> Font::MeasureText(std::string_view text) const
{
    if (text.empty())
        return {{0.0f, 0.0f}};
    float height = size_;
    float line = 0.0f;
    float widest = 0.0f;
    for (const char c : text) {
        if (c == '\n') {
            widest = std::max(widest, line);
            line = 0.0f;
            height += size_;
        } else {
            line += GetGlyph(GlyphIndexOf(static_cast<unsigned char>(c))).advance;
        }
    }
    return {{std::max(widest, line), height}};
}

std::shared_ptr<Font> Font::Get(std::string_view name, unsigned int size)
{
    const UUID key = UUID::v5(CacheNamespace(), fmt::format("{}/{}", name, size));
    auto& cache = Cache();
    if (const auto found = cache.find(key); found != cache.end()) {
        if (auto font = found->second.lock())
            return font;
    }
    const std::string candidates[] = {
        fmt::format("{}/{}.ttf", fs::GetFontsDirectory(), name),
        fmt::format("{}/{}.ttf", "assets/fonts", name),
    };
    for (const auto& path : candidates) {
        if (!fs::Exists(path))
            continue;
        try {
            auto font = std::make_shared<Font>(path, size);
            cache[key] = font;
            return font;
        } catch (const std::exception& e) {
            LogError(std::string_view(fmt::format("font could not be loaded \"{}\": {}", path, e.what())));
        }
    }
    if (name == kFallbackName)
        return nullptr;
    auto fallback = Get(kFallbackName, size);
    cache[key] = fallback;
    return fallback;
}

std::shared_ptr<Font> Font::GetDefault(unsigned int size)
{
    return Get(kFallbackName, size);
}

} // namespace qel
