/*
 * Lays out text as one textured quad per glyph in vertex and index arrays, uploads them to a
 * lazily created mesh, and builds the panel mesh of a text box. Text::Layout walks the bytes and
 * adds the previous glyph's advance before placing each new glyph, so the previous glyph carries
 * over between calls and a later call can continue the same line. Add forgets that glyph and Clear
 * empties the arrays. Changes only set a dirty flag, and UpdateMesh does the upload. TextBox owns
 * a Text, feeds it through AddText with a running cursor, and rebuilds its five-quad panel mesh on
 * Draw when its size or colours changed.
 */
#include "SDX/Graphics/Text.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Graphics.hpp"

#include <cmath>

namespace qel {

Text::Text(std::shared_ptr<Font> font)
{
    // SetFont runs first, so a null font throws before its size is read for the default line
    // height.
    SetFont(std::move(font));
    lineHeight_ = font_->GetSize();
}

void Text::SetFont(std::shared_ptr<Font> font)
{
    if (!font)
        throw Error("a text needs a font");
    font_ = std::move(font);
    // The atlas is swapped only into an existing mesh; otherwise UpdateMesh applies it when it
    // creates the mesh. A font without an atlas leaves the mesh's texture as it was.
    if (mesh_ && font_->GetAtlas())
        mesh_->SetTexture(font_->GetAtlas());
}

Vector<float, 2> Text::Add(std::string_view text, const Vector<float, 4>& colour, Vector<float, 2> position,
                           float rotation, Vector<float, 2> scale)
{
    // With no previous glyph, no advance is added, so the first glyph starts exactly at position.
    previousGlyph_ = -1;
    return Layout(text, colour, position, {{0.0f, 0.0f}}, rotation, scale);
}

Vector<float, 2> Text::Layout(std::string_view text, const Vector<float, 4>& colour, Vector<float, 2> position,
                              Vector<float, 2> cursor, float rotation, Vector<float, 2> scale)
{
    if (text.empty())
        return cursor;
    // With rotation 0 the pen starts one line height below position plus cursor, on the first
    // baseline: g 20, position (10,10) and cursor (0,0) give a pen at (10,30).
    const float g = lineHeight_;
    const float c = std::cos(rotation);
    const float s = std::sin(rotation);
    const std::uint32_t packed = Graphics::PackColor(colour);
    float x = position.x() + cursor.x() - g * s;
    float y = position.y() + cursor.y() + g * c;
    int line = 1;
    for (const char byte : text) {
        const unsigned index = font_->GlyphIndexOf(static_cast<unsigned char>(byte));
        // A newline restarts at position's left edge without cursor.x and steps line times g
        // across the baseline: with rotation 0 and g 20, the second baseline is at position.y +
        // cursor.y + 40.
        if (byte == '\n') {
            ++line;
            previousGlyph_ = -1;
            x = position.x() - static_cast<float>(line) * g * s;
            y = position.y() + cursor.y() + static_cast<float>(line) * g * c;
            continue;
        }
        // An advance is added only when another glyph follows, so after the loop the pen still
        // sits at the start of the last glyph. A later Layout call adds that glyph's advance
        // through the kept previousGlyph_.
        if (previousGlyph_ >= 0) {
            const float advance = font_->GetGlyph(static_cast<unsigned>(previousGlyph_)).advance;
            x += advance * c;
            y += advance * s;
        }
        const Font::Glyph& glyph = font_->GetGlyph(index);
        const float b = glyph.bearingX;
        const float t = glyph.top;
        const float w = glyph.size.x() * scale.x();
        const float h = glyph.size.y() * scale.y();
        // Bearing and top offset the quad's top-left from the pen, along and across the baseline;
        // with rotation 0 the corner is (x + bearingX, y - top). Only the width and height are
        // scaled.
        const Vector<float, 2> tl{{x + b * c + t * s, y + b * s - t * c}};
        const Vector<float, 2> along{{w * c, w * s}};
        const Vector<float, 2> down{{-h * s, h * c}};
        const auto k = static_cast<std::uint32_t>(vertices_.size());
        // The four corners run clockwise from the top-left, each paired with the matching corner
        // of the glyph's atlas rectangle.
        vertices_.push_back({{{tl.x(), tl.y(), 0.0f}}, packed, {{glyph.uvMin.x(), glyph.uvMin.y()}}});
        vertices_.push_back(
            {{{tl.x() + along.x(), tl.y() + along.y(), 0.0f}}, packed, {{glyph.uvMax.x(), glyph.uvMin.y()}}});
        vertices_.push_back({{{tl.x() + along.x() + down.x(), tl.y() + along.y() + down.y(), 0.0f}},
                             packed,
                             {{glyph.uvMax.x(), glyph.uvMax.y()}}});
        vertices_.push_back(
            {{{tl.x() + down.x(), tl.y() + down.y(), 0.0f}}, packed, {{glyph.uvMin.x(), glyph.uvMax.y()}}});
        // Two triangles share the k to k+2 diagonal; for the third glyph k is 8, giving 8 9 10 8
        // 10 11.
        for (const std::uint32_t i : {k, k + 1, k + 2, k, k + 2, k + 3})
            indices_.push_back(i);
        previousGlyph_ = static_cast<int>(index);
    }
    dirty_ = true;
    // Subtracting g undoes the first baseline step, giving the line top relative to position:
    // "ab\ncd" with g 20 from cursor (0,0) returns y 20.
    return {{x - position.x(), y - position.y() - g}};
}

void Text::Clear()
{
    vertices_.clear();
    indices_.clear();
    // The mesh keeps its uploaded data but draws none of it, and with nothing left to upload the
    // flag is cleared.
    if (mesh_)
        mesh_->SetDrawRange(0, 0);
    dirty_ = false;
    previousGlyph_ = -1;
}

void Text::SetLineHeight(float height) noexcept
{
    lineHeight_ = height > 0.0f ? height : font_->GetSize();
}

void Text::UpdateMesh(bool force)
{
    if (!dirty_ && !force)
        return;
    dirty_ = false;
    if (!mesh_) {
        // The mesh is created with no vertices; it is sized below.
        mesh_ = std::make_shared<Mesh>(VertexFormat::Standard3D(), 0, Mesh::PrimitiveType::Triangles);
        if (font_->GetAtlas())
            mesh_->SetTexture(font_->GetAtlas());
    }
    const auto count = static_cast<std::uint32_t>(vertices_.size());
    // Resize and the vertex upload are skipped when empty, but the index list is set in every case
    // and replaces the previous one.
    if (count > 0) {
        mesh_->Resize(count);
        mesh_->UpdateVertices(0, vertices_.data(), std::uint64_t{count} * sizeof(Vertex3D));
    }
    mesh_->SetIndices(indices_.data(), static_cast<std::uint32_t>(indices_.size()), true);
}

void TextBox::SetFont(std::string_view name, unsigned size, float lineHeight)
{
    fontName_ = name;
    fontSize_ = size;
    // A negative height takes the size; other values are truncated, so 18.7 gives 18 and 0.5 gives
    // 0, which falls back to the size below.
    lineHeight_ = lineHeight < 0.0f ? size : static_cast<unsigned>(lineHeight);
    font_ = Font::Get(name, size);
    // The old text is dropped before the lookup, so a font that cannot be found leaves the box
    // with no text.
    text_.reset();
    if (!font_)
        return;
    text_ = std::make_shared<Text>(font_);
    text_->SetLineHeight(static_cast<float>(lineHeight_ != 0 ? lineHeight_ : size));
}

void TextBox::SetSize(Vector<float, 2> size)
{
    // Equal values keep the current panel mesh; only a real change causes a Rebuild on the next
    // Draw.
    if (size == size_)
        return;
    size_ = size;
    dirty_ = true;
}

void TextBox::SetBackgroundColor(Vector<float, 4> colour)
{
    if (colour == backgroundColor_)
        return;
    backgroundColor_ = colour;
    dirty_ = true;
}

void TextBox::SetBorderColor(Vector<float, 4> colour)
{
    if (colour == borderColor_)
        return;
    borderColor_ = colour;
    dirty_ = true;
}

void TextBox::AddText(std::string_view text, const Vector<float, 4>& colour)
{
    if (!text_)
        return;
    // Text coordinates are relative to the box, and DrawText adds the box position and margin. The
    // returned cursor feeds the next call.
    cursor_ = text_->Layout(text, colour, {{0.0f, 0.0f}}, cursor_, 0.0f, {{1.0f, 1.0f}});
}

void TextBox::ClearText()
{
    if (text_)
        text_->Clear();
    cursor_ = {{0.0f, 0.0f}};
}

void TextBox::Rebuild()
{
    const float w = size_.x();
    const float h = size_.y();
    constexpr float kBorder = 2.0f;
    struct Quad {
        float x0, y0, x1, y1;
        std::uint32_t colour;
    };
    const std::uint32_t background = Graphics::PackColor(backgroundColor_);
    const std::uint32_t edge = Graphics::PackColor(borderColor_);
    // The background comes first, then top and bottom strips that span the corners, then left and
    // right strips of the inner height. With w 200 and h 100 the top strip runs from (-2,-2) to
    // (202,0). Five quads give 20 vertices and 30 indices.
    const Quad quads[5] = {
        {0.0f, 0.0f, w, h, background},
        {-kBorder, -kBorder, w + kBorder, 0.0f, edge},
        {-kBorder, h, w + kBorder, h + kBorder, edge},
        {-kBorder, 0.0f, 0.0f, h, edge},
        {w, 0.0f, w + kBorder, h, edge},
    };
    std::vector<Vertex2D> vertices;
    std::vector<std::uint32_t> indices;
    for (const Quad& q : quads) {
        const auto k = static_cast<std::uint32_t>(vertices.size());
        vertices.push_back({{{q.x0, q.y0}}, q.colour, {}});
        vertices.push_back({{{q.x1, q.y0}}, q.colour, {}});
        vertices.push_back({{{q.x1, q.y1}}, q.colour, {}});
        vertices.push_back({{{q.x0, q.y1}}, q.colour, {}});
        for (const std::uint32_t i : {k, k + 1, k + 2, k, k + 2, k + 3})
            indices.push_back(i);
    }
    auto mesh = std::make_shared<Mesh>(VertexFormat::Standard2D(), static_cast<std::uint32_t>(vertices.size()),
                                       Mesh::PrimitiveType::Triangles);
    mesh->UpdateVertices(0, vertices.data(), vertices.size() * sizeof(Vertex2D));
    mesh->SetIndices(indices.data(), static_cast<std::uint32_t>(indices.size()), true);
    // The member is replaced only once the new mesh is fully built.
    mesh_ = std::move(mesh);
    dirty_ = false;
}

void TextBox::Draw()
{
    // Without a loaded engine no mesh is built or drawn.
    if (!Graphics::IsLoaded())
        return;
    if (dirty_ || !mesh_)
        Rebuild();
    Graphics::DrawMesh(mesh_, position, 0.0f, {{1.0f, 1.0f}}, {{0.0f, 0.0f}});
}

void TextBox::DrawText()
{
    if (!text_)
        return;
    // The text starts 8 pixels inside the panel's top-left corner.
    Graphics::DrawText(text_, position + Vector<float, 2>{{8.0f, 8.0f}}, 0.0f, {{1.0f, 1.0f}});
}

} // namespace qel
