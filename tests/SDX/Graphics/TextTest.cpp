/*
 * Checks Text layout, TextBox composition and the Graphics string and box drawing on a 240-pixel
 * square canvas in a headless OpenGL context, both through the vertices produced and through the
 * pixels drawn. SetUp loads the engine with a loader that counts draw calls. It then makes a
 * canvas current with a matching viewport and orthographic projection, clears it to opaque black
 * and fetches 16-point ARIAL. TearDown resets state, releases the canvas while the engine is still
 * loaded, unloads and requires that no GL error is pending. Pixel checks take a Snapshot of the
 * canvas and index it with At, and layout checks compare glyph quad corners.
 */
#include "GLTestSupport.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Text.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "common/TempDir.hpp"

#include <filesystem>
#include <memory>
#include <numbers>
#include <string>

namespace {

namespace G = qel::Graphics;
using qel::Canvas;
using qel::Font;
using qel::Image;
using qel::Text;
using qel::TextBox;
using qel::Vector;
using sondrake::test::HeadlessGL;

using sondrake::test::drawCalls;
using sondrake::test::DrawCountingLoader;

const Vector<float, 4> kWhite{{1.0f, 1.0f, 1.0f, 1.0f}};
const Vector<float, 4> kYellow{{1.0f, 1.0f, 0.0f, 1.0f}};

class TextTest : public ::testing::Test {
protected:
    static constexpr int kSide = 240;

    void SetUp() override
    {
        // Skipped rather than failed where no context exists. TearDown checks the same condition
        // and then does nothing.
        if (!HeadlessGL::Acquire())
            GTEST_SKIP() << "no headless OpenGL context: " << HeadlessGL::Reason();
        G::Load(&DrawCountingLoader);
        ASSERT_TRUE(G::IsLoaded());
        canvas_ = std::make_shared<Canvas>(Vector<int, 2>{{kSide, kSide}}, 4, qel::PixelFormat::U8);
        G::SetCanvas(canvas_);
        G::SetViewport(0, 0, kSide, kSide);
        // The projection matches the canvas size, so one unit is one pixel. The pixel probes rely
        // on this.
        G::SetOrthographic(Vector<float, 2>{{float(kSide), float(kSide)}});
        G::Clear(0.0f, 0.0f, 0.0f, 1.0f);
        font_ = Font::Get("ARIAL", 16);
        ASSERT_NE(font_, nullptr);
        // Reset last, so anything SetUp drew is not counted by the tests.
        drawCalls = 0;
    }
    void TearDown() override
    {
        if (!HeadlessGL::Acquire() || !G::IsLoaded())
            return;
        G::Reset();
        G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
        // Released before Unload, because canvas objects are deleted only while the engine is
        // loaded.
        canvas_.reset();
        G::Unload();
        EXPECT_EQ(qel::gl::Get().GetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    Image Snapshot()
    {
        // The canvas is read while detached, then made current again so that later drawing still
        // lands on it.
        G::ResetCanvas();
        Image image = canvas_->GetImage();
        G::SetCanvas(canvas_);
        return image;
    }
    static std::array<int, 4> At(const Image& image, int x, int y)
    {
        // Pixel (x, y) starts at (y * width + x) * channels. Four bytes are read, so the image
        // needs at least four channels, as the 4-channel canvas has.
        const std::uint8_t* p = image.GetData() + (static_cast<std::size_t>(y) * image.GetWidth() +
                                                   static_cast<std::size_t>(x)) * image.GetChannels();
        return {p[0], p[1], p[2], p[3]};
    }
    // The cast keeps characters above 127 from becoming negative indices.
    const Font::Glyph& GlyphOf(char c) const { return font_->GetGlyph(font_->GlyphIndexOf(static_cast<unsigned char>(c))); }
    // Top-left corner of the n-th glyph quad.
    static Vector<float, 2> Corner(const Text& text, std::size_t glyph)
    {
        // Glyphs take four vertices each, so glyph n starts at vertex 4n. at() throws past the
        // end.
        const auto& v = text.GetVertices().at(4 * glyph).position;
        return {{v.x(), v.y()}};
    }

    std::shared_ptr<Canvas> canvas_;
    std::shared_ptr<Font> font_;
};

TEST_F(TextTest, GlyphsSitOnTheBaselineByTheFontsMetrics)
{
    Text text(font_);
    // With no line height set, the font's size of 16 is used.
    EXPECT_FLOAT_EQ(text.GetLineHeight(), 16.0f);
    text.Add("AB\nA", kWhite, {{10.0f, 20.0f}}, 0.0f, {{1.0f, 1.0f}});
    // 4 vertices and 6 indices per glyph. The newline adds none, so three glyphs give 12 and 18.
    ASSERT_EQ(text.GetVertices().size(), 12u);
    ASSERT_EQ(text.GetIndices().size(), 18u);
    const auto& a = GlyphOf('A');
    const auto& b = GlyphOf('B');
    // Expected top-left corners: x is 10 plus the glyph's bearing, and y is the baseline minus the
    // glyph's top. The baseline is 20 + 16 = 36 on the first line and 36 + 16 = 52 on the second.
    const struct {
        std::size_t glyph;
        float x, y;
        const Font::Glyph* metrics;
    } cases[] = {
        {0, 10.0f + a.bearingX, 36.0f - a.top, &a},                // baseline one line height down
        {1, 10.0f + a.advance + b.bearingX, 36.0f - b.top, &b},    // after A's advance
        {2, 10.0f + a.bearingX, 52.0f - a.top, &a},                // a new line starts at P.x
    };
    for (const auto& c : cases) {
        const auto corner = Corner(text, c.glyph);
        EXPECT_FLOAT_EQ(corner.x(), c.x) << c.glyph;
        EXPECT_FLOAT_EQ(corner.y(), c.y) << c.glyph;
        // Vertex 2 is the far corner: its offset from the top-left is the glyph's size, and its
        // texture coordinates are the glyph's uvMax.
        const auto& far = text.GetVertices()[4 * c.glyph + 2];
        EXPECT_FLOAT_EQ(far.position.x() - corner.x(), c.metrics->size.x());
        EXPECT_FLOAT_EQ(far.position.y() - corner.y(), c.metrics->size.y());
        EXPECT_EQ(far.texCoords, c.metrics->uvMax);
    }
    // The second glyph's indices form two triangles over vertices 4 to 7 that share the diagonal
    // 4–6.
    const std::uint32_t quad[6] = {4, 5, 6, 4, 6, 7};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(text.GetIndices()[6 + i], quad[i]);

    // Add forgets the previous glyph and an empty string changes nothing.
    const auto end = text.Add("B", kWhite, {{100.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}});
    EXPECT_FLOAT_EQ(Corner(text, 3).x(), 100.0f + b.bearingX);
    EXPECT_EQ(end, (Vector<float, 2>{{0.0f, 0.0f}}));
    // An empty string returns the fourth argument, here (7, 3), unchanged and adds no vertices.
    // The count stays 16 from the four glyphs so far.
    EXPECT_EQ(text.Layout("", kWhite, {{5.0f, 5.0f}}, {{7.0f, 3.0f}}, 0.0f, {{1.0f, 1.0f}}),
              (Vector<float, 2>{{7.0f, 3.0f}}));
    EXPECT_EQ(text.GetVertices().size(), 16u);

    // A quarter turn runs the line downwards: the pen starts one line height
    // to the left and advances along +y; bearings and tops turn with it.
    Text turned(font_);
    turned.Add("AB", kWhite, {{50.0f, 50.0f}}, std::numbers::pi_v<float> / 2.0f, {{1.0f, 1.0f}});
    ASSERT_EQ(turned.GetVertices().size(), 8u);
    EXPECT_NEAR(Corner(turned, 0).x(), 50.0f - 16.0f + a.top, 1e-3f);
    EXPECT_NEAR(Corner(turned, 0).y(), 50.0f + a.bearingX, 1e-3f);
    EXPECT_NEAR(Corner(turned, 1).x() - Corner(turned, 0).x(), b.top - a.top, 1e-3f);
    EXPECT_NEAR(Corner(turned, 1).y() - Corner(turned, 0).y(), a.advance + b.bearingX - a.bearingX, 1e-3f);

    // Line heights of 0 or less restore the font's size.
    for (const float height : {0.0f, -3.0f}) {
        // The height is set to 20 first, so the check shows a reset and not an untouched default.
        text.SetLineHeight(20.0f);
        text.SetLineHeight(height);
        EXPECT_FLOAT_EQ(text.GetLineHeight(), 16.0f) << height;
    }
    // A Text cannot be built without a font.
    EXPECT_THROW(Text(nullptr), qel::Error);
}

TEST_F(TextTest, TextBoxContinuesTheLineAcrossColours)
{
    TextBox box;
    // A line height of -1 leaves the height to the font.
    box.SetFont("ARIAL", 16, -1.0f);
    ASSERT_NE(box.GetText(), nullptr);
    box.AddText("Cell ", kWhite);
    box.AddText("12", kYellow);
    Text whole(font_);
    // The same string added in one call is the reference that the two coloured parts must match,
    // glyph for glyph.
    whole.Add("Cell 12", kWhite, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}});
    const auto& parts = *box.GetText();
    ASSERT_EQ(parts.GetVertices().size(), whole.GetVertices().size());
    for (std::size_t glyph = 0; glyph < 7; ++glyph) {
        EXPECT_FLOAT_EQ(Corner(parts, glyph).x(), Corner(whole, glyph).x()) << glyph;
        EXPECT_FLOAT_EQ(Corner(parts, glyph).y(), Corner(whole, glyph).y()) << glyph;
    }
    // "Cell 12" has 7 glyphs. Glyph 4 is the space that ends the white part, so a space gets a
    // quad too. Glyph 5 is the '1', the first yellow glyph.
    EXPECT_EQ(parts.GetVertices()[4 * 5].color, G::PackColor(kYellow));
    EXPECT_EQ(parts.GetVertices()[4 * 4].color, G::PackColor(kWhite));

    const struct {
        float lineHeight;
        float expected;
    } heights[] = {{-1.0f, 16.0f}, {15.7f, 15.0f}, {0.0f, 16.0f}, {24.0f, 24.0f}};
    for (const auto& h : heights) {
        box.SetFont("ARIAL", 16, h.lineHeight);
        ASSERT_NE(box.GetText(), nullptr);
        EXPECT_FLOAT_EQ(box.GetText()->GetLineHeight(), h.expected) << h.lineHeight;
        EXPECT_TRUE(box.GetText()->IsEmpty());
    }
}

TEST_F(TextTest, TextBoxCoversItsBorderOnScreen)
{
    TextBox box;
    box.position = {{20.0f, 20.0f}};
    box.SetBackgroundColor({{0.0f, 0.0f, 1.0f, 1.0f}});
    box.SetBorderColor({{1.0f, 0.0f, 0.0f, 1.0f}});
    box.Draw();
    // Draw builds the mesh and clears the dirty flag.
    EXPECT_FALSE(box.IsDirty());
    const auto mesh = box.GetMesh();
    box.SetSize({{200.0f, 200.0f}});
    box.SetBorderColor({{1.0f, 0.0f, 0.0f, 1.0f}});
    // Values equal to the current ones leave the box clean, so the second Draw must reuse the same
    // mesh object.
    EXPECT_FALSE(box.IsDirty());
    box.Draw();
    EXPECT_EQ(box.GetMesh(), mesh);
    const Image image = Snapshot();
    // The 200-pixel box fills 20..219 in blue. A 2-pixel red border covers 18..19 and 220..221,
    // and 17 and 222 keep the black clear colour.
    const struct {
        int x, y;
        std::array<int, 4> rgba;
    } probes[] = {
        {18, 18, {255, 0, 0, 255}},   {221, 221, {255, 0, 0, 255}}, {18, 120, {255, 0, 0, 255}},
        {221, 120, {255, 0, 0, 255}}, {120, 19, {255, 0, 0, 255}},  {20, 20, {0, 0, 255, 255}},
        {219, 219, {0, 0, 255, 255}}, {17, 120, {0, 0, 0, 255}},    {222, 120, {0, 0, 0, 255}},
        {120, 17, {0, 0, 0, 255}},    {120, 222, {0, 0, 0, 255}},
    };
    for (const auto& p : probes)
        EXPECT_EQ(At(image, p.x, p.y), p.rgba) << p.x << "," << p.y;
}

TEST_F(TextTest, StringsDrawWhiteCoverageInsideTheirMeasuredBox)
{
    auto big = Font::Get("ARIAL", 32);
    ASSERT_NE(big, nullptr);
    G::SetFont(big);
    G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    G::DrawString("HH", {{20.0f, 20.0f}}, 0.0f, {{1.0f, 1.0f}});
    // One string is one draw call.
    EXPECT_EQ(drawCalls, 1);
    const auto extent = big->MeasureText("HH");
    const Image image = Snapshot();
    int lit = 0;
    int outside = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const auto p = At(image, x, y);
            // Only pixels at least half red count as lit, so faint glyph edges are skipped.
            if (p[0] < 128)
                continue;
            ++lit;
            EXPECT_NEAR(p[1], p[0], 2) << "glyphs sample white";
            EXPECT_NEAR(p[2], p[0], 2) << "glyphs sample white";
            // A pixel counts as outside if it lies left of or above (20, 20) or more than one
            // pixel past the measured extent.
            if (x < 20 || x > 20 + int(extent.x()) + 1 || y < 20 || y > 20 + int(extent.y()) + 1)
                ++outside;
        }
    EXPECT_GT(lit, 100);
    EXPECT_EQ(outside, 0);

    // Without a font nothing is drawn, and a text box without one keeps no
    // text.
    G::SetFont(nullptr);
    drawCalls = 0;
    G::DrawString("HH", {{20.0f, 120.0f}}, 0.0f, {{1.0f, 1.0f}});
    EXPECT_EQ(drawCalls, 0);
    sondrake::test::TempDir empty;
    const auto previous = std::filesystem::current_path();
    TextBox box;
    // The working directory is an empty folder only during SetFont, so a lookup relative to it
    // finds nothing. It is restored straight after.
    std::filesystem::current_path(empty.Path());
    box.SetFont("NO SUCH FONT", 29, -1.0f);
    std::filesystem::current_path(previous);
    // A failed SetFont leaves no text, and AddText and DrawText then draw nothing.
    EXPECT_EQ(box.GetText(), nullptr);
    box.AddText("x", kWhite);
    box.DrawText();
    EXPECT_EQ(drawCalls, 0);
}

TEST_F(TextTest, DefaultFontIsSegoeUntilTheApplicationSetsOne)
{
    const auto fallback = G::GetDefaultFont();
    ASSERT_NE(fallback, nullptr);
    // Equality holds because Font::Get returns the same object for the same name and size.
    EXPECT_EQ(fallback, Font::Get("SEGOEUI", 16));
    G::SetDefaultFont(font_);
    EXPECT_EQ(G::GetDefaultFont(), font_);
    // Null clears the application's choice and restores the fallback.
    G::SetDefaultFont(nullptr);
    EXPECT_EQ(G::GetDefaultFont(), Font::Get("SEGOEUI", 16));
}

} // namespace
