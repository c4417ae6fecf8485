// Gerber artwork as CAD tools write it, through the reader into the overlay's
// picture on the headless OpenGL context: one small file per kind of command
// that once drew a wrong picture, with chosen points of the board checked.
#include "App/Overlay/GerberOverlay.hpp"
#include "App/Overlay/Overlay.hpp"

#include "SDX/App/Gerber/Gerber.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"
#include "common/HeadlessGL.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace sondrake::test;
namespace G = qel::Graphics;

class RecordedNotices final : public qel::IOverlayNotices {
public:
    void ShowError(std::string_view message, std::string_view) override { shown.emplace_back(message); }
    std::vector<std::string> shown;
};

std::string Fixture(const std::string& name)
{
    return qel::fs::ReadFile(std::string(SONDRAKE_GERBER_TEST_DATA) + "/" + name);
}

// A board's picture, read at points given in the file's millimetres.
class BoardPicture {
public:
    explicit BoardPicture(const std::string& text)
    {
        qel::GerberGeometry geometry;
        qel::ProcessGerber(geometry, text);
        for (const auto& p : geometry.strip) {
            minX_ = std::min(minX_, p.x());
            maxX_ = std::max(maxX_, p.x());
            minY_ = std::min(minY_, p.y());
            maxY_ = std::max(maxY_, p.y());
        }
        overlay_ = std::make_unique<qel::GerberOverlay>(text);
        if (!overlay_->GetTexture())
            return;
        // The picture drawn whole, in white, onto a canvas of its proportions.
        const qel::Vector<float, 2> size = overlay_->GetSize();
        const int width = 1024;
        const int height = std::max(1, static_cast<int>(static_cast<float>(width) * size.y() / size.x()));
        const auto canvas = std::make_shared<qel::Canvas>(qel::Vector<int, 2>{{width, height}}, 4, qel::PixelFormat::U8);
        G::SetCanvas(canvas);
        G::SetViewport(0, 0, width, height);
        G::SetOrthographic(qel::Vector<float, 2>{{float(width), float(height)}});
        G::ResetTransform();
        G::Clear(0.0f, 0.0f, 0.0f, 1.0f);
        G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
        overlay_->Draw({}, 0.0f, qel::Vector<float, 2>{{float(width), float(height)}});
        G::ResetCanvas();
        image_ = canvas->GetImage();
    }

    bool Drawn() const { return image_.GetData() != nullptr; }

    // True where the layer is dark at file point (x, y) mm.
    bool DarkAt(float x, float y) const
    {
        const float u = (x - minX_) / (maxX_ - minX_);
        const float v = (-y - minY_) / (maxY_ - minY_); // the picture's rows go down the file's Y
        const int px = std::clamp(static_cast<int>(u * static_cast<float>(image_.GetWidth())), 0,
                                  static_cast<int>(image_.GetWidth()) - 1);
        const int py = std::clamp(static_cast<int>(v * static_cast<float>(image_.GetHeight())), 0,
                                  static_cast<int>(image_.GetHeight()) - 1);
        const std::uint8_t* p = image_.GetData()
            + (static_cast<std::size_t>(py) * image_.GetWidth() + static_cast<std::size_t>(px)) * image_.GetChannels();
        // Dark is painted amber, clear and the background dark blue.
        return p[0] > 200 && p[2] < 100;
    }

private:
    float minX_ = std::numeric_limits<float>::infinity();
    float maxX_ = -std::numeric_limits<float>::infinity();
    float minY_ = std::numeric_limits<float>::infinity();
    float maxY_ = -std::numeric_limits<float>::infinity();
    std::unique_ptr<qel::GerberOverlay> overlay_;
    qel::Image image_;
};

class GerberArtwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HeadlessGL::Acquire())
            GTEST_SKIP() << "no headless OpenGL context: " << HeadlessGL::Reason();
        G::Load(&HeadlessGL::GetProcAddress);
        ASSERT_TRUE(G::IsLoaded());
        previous_ = qel::SetOverlayNotices(notices_);
    }
    void TearDown() override
    {
        qel::SetOverlayNotices(previous_);
        if (HeadlessGL::Acquire() && G::IsLoaded())
            G::Unload();
    }

    const std::shared_ptr<RecordedNotices> notices_ = std::make_shared<RecordedNotices>();
    std::shared_ptr<qel::IOverlayNotices> previous_;
};

struct Point {
    float x, y;
    bool dark;
    const char* what;
};

struct ArtworkCase {
    const char* file;
    std::vector<Point> points;
};

TEST_F(GerberArtwork, CommandsOfCommonCadOutputDrawTheirShapes)
{
    const ArtworkCase cases[] = {
        // G02 in the block of its coordinates: a half circle over the chord,
        // not a straight stroke along it.
        {"same_block_arc.gbr",
         {{5.0f, 5.0f, true, "the top of the arc"},
          {1.464f, 3.536f, true, "the arc at 135 degrees"},
          {5.0f, 0.0f, false, "the chord a straight stroke would draw"}}},
        // A multi-quadrant arc back to its start is a full circle.
        {"full_circle.gbr",
         {{-5.0f, 0.0f, true, "the far side"},
          {0.0f, 5.0f, true, "the top"},
          {0.0f, -5.0f, true, "the bottom"},
          {0.0f, 0.0f, false, "the centre"}}},
        // G74: a quarter arc about the origin, not a loop about (5, 10).
        {"single_quadrant_arc.gbr",
         {{3.536f, 3.536f, true, "the middle of the quarter arc"},
          {1.0f, 1.0f, false, "inside the quarter"},
          {4.8f, 4.8f, false, "beyond the arc"}}},
        // I or J left out is 0: quarter arcs about the origin.
        {"omitted_arc_offset.gbr",
         {{3.536f, 3.536f, true, "the arc without J"},
          {-3.536f, 3.536f, true, "the arc without I"},
          {0.0f, 0.0f, false, "the centre"}}},
        // Holes are see-through; a clear flash with a hole clears its ring.
        {"see_through_holes.gbr",
         {{0.0f, 0.0f, true, "the track through the hole"},
          {0.0f, 2.0f, false, "the hole beside the track"},
          {0.0f, 3.7f, true, "the ring"},
          {-10.0f, -0.4f, true, "the track"},
          {30.0f, 0.0f, true, "the pad under the clear flash's hole"},
          {30.0f, 3.7f, false, "the cleared ring"},
          {35.5f, 5.5f, true, "the pad's corner beyond the ring"}}},
        // Apertures the reader cannot draw are skipped; the rest is drawn.
        {"unusable_apertures.gbr", {{15.0f, 0.0f, true, "the round pad"}, {15.0f, 0.9f, true, "its edge"}}},
    };
    for (const ArtworkCase& c : cases) {
        SCOPED_TRACE(c.file);
        const BoardPicture picture(Fixture(c.file));
        ASSERT_TRUE(picture.Drawn());
        for (const Point& p : c.points)
            EXPECT_EQ(picture.DarkAt(p.x, p.y), p.dark) << p.what << " at " << p.x << ", " << p.y;
    }
    EXPECT_TRUE(notices_->shown.empty()) << notices_->shown.front();
}

// A layer of more points than one block of the reader's storage: every
// block reaches the picture at its place, and a clear run after them still
// erases.
TEST_F(GerberArtwork, LayerOfManyBlocksDrawsWhole)
{
    std::string text = "%MOMM*%%FSLAX36Y36*%%ADD10C,2*%%ADD11C,1*%D10*\n";
    constexpr int kSide = 50;
    for (int row = 0; row < kSide; ++row)
        for (int column = 0; column < kSide; ++column)
            text += "X" + std::to_string(4'000'000 * column) + "Y" + std::to_string(4'000'000 * row) + "D03*\n";
    // The last pad's centre cleared, then a dark dot in the first pad.
    text += "%LPC*%D11*X196000000Y196000000D03*%LPD*%X0Y0D03*M02*";
    qel::GerberGeometry geometry;
    qel::ProcessGerber(geometry, text);
    ASSERT_GT(geometry.strip.size(), qel::GerberPoints::kBlockPoints);
    ASSERT_EQ(geometry.runs.size(), 3u);

    const BoardPicture picture(text);
    ASSERT_TRUE(picture.Drawn());
    for (const int pad : {0, 1, kSide * kSide / 2, kSide * kSide - 2, kSide * kSide - 1}) {
        const float x = 4.0f * static_cast<float>(pad % kSide);
        const float y = 4.0f * static_cast<float>(pad / kSide);
        SCOPED_TRACE(pad);
        EXPECT_TRUE(picture.DarkAt(x + 0.7f, y)) << "the pad";
        EXPECT_FALSE(picture.DarkAt(x + 2.0f, y + 2.0f)) << "between pads";
        EXPECT_EQ(picture.DarkAt(x, y), pad != kSide * kSide - 1) << "the centre";
    }
}

TEST_F(GerberArtwork, TextThatIsNotGerberIsRefused)
{
    for (const char* text : {"<svg xmlns=\"http://www.w3.org/2000/svg\"><circle r=\"5\"/></svg>\n",
                             "M48\nMETRIC\nT1C0.800\n%\nG90\nT1\nX12.7Y-25.4\nM30\n"}) {
        notices_->shown.clear();
        const qel::GerberOverlay overlay(text);
        ASSERT_EQ(notices_->shown.size(), 1u) << text;
        EXPECT_EQ(notices_->shown[0].rfind("Gerber file failed to load: ", 0), 0u) << notices_->shown[0];
        EXPECT_TRUE(notices_->shown[0].ends_with("The file is not a Gerber file.")) << notices_->shown[0];
        EXPECT_EQ(overlay.GetTexture(), nullptr);
    }
}

} // namespace
