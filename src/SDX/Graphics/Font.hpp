#pragma once

#include "SDX/Base/Vector.hpp"

#include <map>
#include <memory>
#include <string>
#include <string_view>

struct FT_FaceRec_;

namespace qel {

class ImageTexture;

// One TrueType face at one pixel size with the glyphs of character codes 0
// to 127 rendered into a single-channel atlas (sampled as white with the
// coverage in alpha) and their placement metrics. Immutable once made; made
// and used on the GUI thread with the shared context current.
//
// Fonts are shared by name and size through Get, which holds them weakly:
// a font lives while a text, a view or the application holds it.
class Font final {
public:
    struct Glyph {
        Vector<float, 2> uvMin{};
        Vector<float, 2> uvMax{};
        float top = 0.0f;        // baseline up to the bitmap's top row
        Vector<float, 2> size{}; // bitmap size + one empty texel each way
        float advance = 0.0f;
        float bearingX = 0.0f;
    };

    // Throws qel::Error "could not initialise freetype library",
    // std::runtime_error "A font asset is missing." (not a font file) or
    // qel::Error "FreeType error: failed to load glyph".
    Font(const std::string& path, unsigned int size);
    ~Font();

    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The shared font of that name ("{fonts folder}/{name}.ttf", then
    // "assets/fonts/{name}.ttf"), else the shared "ARIAL" of that size;
    // empty when neither loads. Never throws for a missing or broken file:
    // each broken candidate is logged.
    static std::shared_ptr<Font> Get(std::string_view name, unsigned int size);
    static std::shared_ptr<Font> GetDefault(unsigned int size);

    float GetSize() const noexcept { return size_; }
    // Widest line and the height of all lines; bytes without a glyph of
    // their own (128 and above) measure as glyph 0.
    Vector<float, 2> MeasureText(std::string_view text) const;

    // Glyph index of a byte; 0 for bytes outside the map.
    unsigned GlyphIndexOf(unsigned char byte) const;
    // The record of a glyph index (glyph 0's for unknown indices).
    const Glyph& GetGlyph(unsigned glyphIndex) const;

    const std::shared_ptr<ImageTexture>& GetAtlas() const noexcept { return atlas_; }
    const std::map<unsigned, unsigned>& GetCharToGlyph() const noexcept { return charToGlyph_; }
    const std::map<unsigned, Glyph>& GetGlyphs() const noexcept { return glyphs_; }

private:
    void BuildAtlas();

    FT_FaceRec_* face_ = nullptr;
    std::shared_ptr<ImageTexture> atlas_;
    std::map<unsigned, unsigned> charToGlyph_;
    std::map<unsigned, Glyph> glyphs_;
    float size_ = 0.0f;
};

} // namespace qel
