#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Graphics/Mesh.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class Font;

// Strings laid out as textured glyph quads over one font, kept in one mesh
// that is uploaded lazily on the next draw, so any amount of text in one
// font is one mesh and one texture. y grows downwards; the pen runs along
// each line's baseline. GUI thread only.
class Text final {
public:
    // A null font raises qel::Error: a text needs its glyphs.
    explicit Text(std::shared_ptr<Font> font);

    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // Lays text out from position, forgetting the previous glyph; returns
    // the end cursor relative to position (see Layout).
    Vector<float, 2> Add(std::string_view text, const Vector<float, 4>& colour, Vector<float, 2> position,
                         float rotation, Vector<float, 2> scale);
    // Continues from cursor (the result of an earlier call) after the kept
    // previous glyph. Returns the pen before the last glyph's advance,
    // relative to position, at the top of the current line.
    Vector<float, 2> Layout(std::string_view text, const Vector<float, 4>& colour, Vector<float, 2> position,
                            Vector<float, 2> cursor, float rotation, Vector<float, 2> scale);
    void Clear();
    // Above 0 sets the baseline distance; 0 or less restores the font size.
    void SetLineHeight(float height) noexcept;
    float GetLineHeight() const noexcept { return lineHeight_; }
    // Uploads the quads when they changed (or when forced).
    void UpdateMesh(bool force);
    // A null font raises qel::Error; the laid-out quads stay as they are.
    void SetFont(std::shared_ptr<Font> font);

    bool IsEmpty() const noexcept { return indices_.empty(); }
    const std::shared_ptr<Font>& GetFont() const noexcept { return font_; }
    const std::shared_ptr<Mesh>& GetMesh() const noexcept { return mesh_; }
    const std::vector<Vertex3D>& GetVertices() const noexcept { return vertices_; }
    const std::vector<std::uint32_t>& GetIndices() const noexcept { return indices_; }

private:
    std::shared_ptr<Font> font_;
    std::shared_ptr<Mesh> mesh_;
    float lineHeight_ = 0.0f;
    int previousGlyph_ = -1;
    std::vector<Vertex3D> vertices_;
    std::vector<std::uint32_t> indices_;
    bool dirty_ = false;
};

// A filled panel with a 2-pixel border outside its inner size and text
// starting 8 pixels inside: tooltips and information boxes. Owners set the
// position, call Draw, then DrawText. A font that cannot be found leaves the
// box without text: AddText and DrawText then do nothing.
class TextBox final {
public:
    TextBox() = default;

    TextBox(const TextBox&) = delete;
    TextBox& operator=(const TextBox&) = delete;

    // A negative line height takes the size; others are truncated. Drops
    // text added before; the cursor stays.
    void SetFont(std::string_view name, unsigned size, float lineHeight);
    void SetSize(Vector<float, 2> size);
    void SetBackgroundColor(Vector<float, 4> colour);
    void SetBorderColor(Vector<float, 4> colour);
    // Continues the current line at the cursor.
    void AddText(std::string_view text, const Vector<float, 4>& colour);
    void ClearText();
    void Draw();
    void DrawText();

    Vector<float, 2> position{};

    Vector<float, 2> GetSize() const noexcept { return size_; }
    Vector<float, 2> GetCursor() const noexcept { return cursor_; }
    unsigned GetLineHeight() const noexcept { return lineHeight_; }
    bool IsDirty() const noexcept { return dirty_; }
    const std::shared_ptr<Text>& GetText() const noexcept { return text_; }
    const std::shared_ptr<Font>& GetFont() const noexcept { return font_; }
    const std::shared_ptr<Mesh>& GetMesh() const noexcept { return mesh_; }

private:
    void Rebuild();

    Vector<float, 2> size_{{200.0f, 200.0f}};
    std::shared_ptr<Mesh> mesh_;
    std::shared_ptr<Text> text_;
    std::shared_ptr<Font> font_;
    std::string fontName_ = "ARIALNB";
    Vector<float, 4> backgroundColor_{{0.0f, 0.0f, 0.0f, 0.75f}};
    Vector<float, 4> borderColor_{{0.0f, 0.0f, 0.0f, 1.0f}};
    unsigned fontSize_ = 0;
    unsigned lineHeight_ = 0;
    bool dirty_ = true;
    Vector<float, 2> cursor_{};
};

} // namespace qel
