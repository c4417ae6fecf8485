// Gerber and image overlays on the headless OpenGL context: their bodies,
// their pictures and how they are drawn, the shared quads, and what a
// rejected Gerber text or an empty layer leaves.
#include "App/Overlay/GerberOverlay.hpp"
#include "App/Overlay/ImageOverlay.hpp"
#include "App/Overlay/Overlay.hpp"

#include "SDX/Base/ByteFixtures.hpp"
#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/GL.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"
#include "common/HeadlessGL.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace sondrake::test;
namespace G = qel::Graphics;
using V2 = qel::Vector<float, 2>;

// Message boxes as the tests see them.
class RecordedNotices final : public qel::IOverlayNotices {
public:
    void ShowError(std::string_view message, std::string_view caption) override
    {
        shown.emplace_back(message, caption);
    }
    std::vector<std::pair<std::string, std::string>> shown;
};

// A board of 100 × 50 mm: two diamonds of 50 mm side to side, the left one
// with a 20 mm hole, and a 4 mm pad near the top right corner, in the empty
// corner beside the right diamond (file Y up: the pad is near the top).
const std::string kBoard = "%MOMM*%%FSLAX26Y26*%"
                           "%ADD10P,50X4X0X20*%%ADD11P,50X4*%%ADD12C,4*%"
                           "D10*X25000000Y25000000D03*D11*X75000000Y25000000D03*D12*X90000000Y45000000D03*M02*";

struct Rgba {
    int r, g, b, a;
};

class OverlayDrawing : public ::testing::Test {
protected:
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 128;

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
        if (!HeadlessGL::Acquire() || !G::IsLoaded())
            return;
        G::Reset();
        G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
        EXPECT_EQ(qel::gl::Get().GetError(), static_cast<GLenum>(GL_NO_ERROR));
        G::Unload();
    }

    // Draws the overlay over black into a canvas of kWidth × kHeight pixels
    // (y down) at the given placement and reads the canvas back.
    static qel::Image Render(const qel::Overlay& overlay, V2 position, float rotation, V2 size,
                             qel::Vector<float, 4> colour = {{1.0f, 1.0f, 1.0f, 1.0f}})
    {
        const auto canvas = std::make_shared<qel::Canvas>(qel::Vector<int, 2>{{kWidth, kHeight}}, 4,
                                                          qel::PixelFormat::U8);
        G::SetCanvas(canvas);
        G::SetViewport(0, 0, kWidth, kHeight);
        G::SetOrthographic(V2{{float(kWidth), float(kHeight)}});
        G::ResetTransform();
        G::Clear(0.0f, 0.0f, 0.0f, 1.0f);
        G::SetColor(colour);
        overlay.Draw(position, rotation, size);
        G::ResetCanvas();
        return canvas->GetImage();
    }
    static Rgba At(const qel::Image& image, int x, int y)
    {
        const std::uint8_t* p = image.GetData()
            + (static_cast<std::size_t>(y) * image.GetWidth() + static_cast<std::size_t>(x)) * image.GetChannels();
        return {p[0], p[1], p[2], p[3]};
    }
    static void ExpectColour(Rgba actual, Rgba expected, const char* where)
    {
        EXPECT_NEAR(actual.r, expected.r, 3) << where;
        EXPECT_NEAR(actual.g, expected.g, 3) << where;
        EXPECT_NEAR(actual.b, expected.b, 3) << where;
        EXPECT_NEAR(actual.a, expected.a, 3) << where;
    }

    static std::unique_ptr<qel::Overlay> ReadBack(const std::string& tag, const std::string& body)
    {
        const std::string file = Envelope(tag, body);
        std::string_view in = file;
        auto overlay = qel::DeserializeOverlay(in, qel::SerializeInfo{nullptr, 15});
        EXPECT_TRUE(in.empty());
        return overlay;
    }

    const std::shared_ptr<RecordedNotices> notices_ = std::make_shared<RecordedNotices>();
    std::shared_ptr<qel::IOverlayNotices> previous_;
};

constexpr Rgba kDark{242, 191, 64, 255};
constexpr Rgba kBackground{0, 0, 128, 255};

TEST(GerberOverlayPicture, SizeOfThePicture)
{
    struct Case {
        float width, height;
        int pixelsX, pixelsY;
    };
    for (const Case c : {Case{100.0f, 50.0f, 2048, 1024}, Case{50.0f, 100.0f, 1024, 2048},
                         Case{100.0f, 0.1f, 2048, 3}, Case{0.0f, 10.0f, 1, 2048}, Case{0.0f, 0.0f, 1, 1},
                         Case{1e-6f, 1e-6f, 2048, 2048}}) {
        EXPECT_EQ(qel::GerberOverlay::PictureSize(c.width, c.height), (qel::Vector<int, 2>{{c.pixelsX, c.pixelsY}}))
            << c.width << " x " << c.height;
    }
}

TEST_F(OverlayDrawing, GerberBoardPictureSizeAndPixels)
{
    const qel::GerberOverlay overlay(kBoard);
    EXPECT_TRUE(notices_->shown.empty());
    EXPECT_NEAR(overlay.GetPhysicalSize().value().x(), 0.1f, 1e-6f);
    EXPECT_NEAR(overlay.GetPhysicalSize().value().y(), 0.05f, 1e-6f);
    EXPECT_EQ(overlay.GetSize(), (V2{{2048.0f, 1024.0f}}));
    ASSERT_NE(overlay.GetTexture(), nullptr);
    ASSERT_NE(overlay.GetQuad(), nullptr);
    EXPECT_EQ(overlay.GetQuad()->GetTexture(), overlay.GetTexture());

    // Drawn over the whole canvas in white.
    const qel::Image image = Render(overlay, {}, 0.0f, V2{{float(kWidth), float(kHeight)}});
    ExpectColour(At(image, 64, 64), kBackground, "the left pad's hole");
    ExpectColour(At(image, 64, 64 + 40), kDark, "the left pad around its hole");
    ExpectColour(At(image, 192, 64), kDark, "the right pad");
    ExpectColour(At(image, 3, 3), kBackground, "the board's corner");
    // The small pad is near the top: the picture keeps y downwards.
    ExpectColour(At(image, 230, 13), kDark, "the small pad");
    ExpectColour(At(image, 230, 115), kBackground, "where a flipped picture had the small pad");
}

// The overlay is drawn in the current colour: its alpha is the opacity with
// which a heat map's overlay lets the cells below show through.
TEST_F(OverlayDrawing, GerberPictureTakesTheCurrentOpacity)
{
    const qel::GerberOverlay overlay(kBoard);
    const qel::GerberOverlay placeholder("%FSLAX26Y26*%%ADD10C,1*%M02*");
    for (const float opacity : {1.0f, 0.5f, 0.25f}) {
        SCOPED_TRACE(opacity);
        // Over a black canvas, what shows is opacity × the picture.
        const qel::Image image
            = Render(overlay, {}, 0.0f, V2{{float(kWidth), float(kHeight)}}, {{1.0f, 1.0f, 1.0f, opacity}});
        const Rgba pad = At(image, 192, 64);
        EXPECT_NEAR(pad.r, kDark.r * opacity, 4);
        EXPECT_NEAR(pad.g, kDark.g * opacity, 4);
        EXPECT_NEAR(At(image, 3, 3).b, kBackground.b * opacity, 4);
        const Rgba red = At(Render(placeholder, {}, 0.0f, V2{{20.0f, 20.0f}}, {{1.0f, 1.0f, 1.0f, opacity}}), 10, 10);
        EXPECT_NEAR(red.r, 127 * opacity, 4);
    }
    // The caller's colour is left as it was.
    const qel::Vector<float, 4> colour{{0.2f, 0.3f, 0.4f, 0.5f}};
    Render(placeholder, {}, 0.0f, V2{{20.0f, 20.0f}}, colour);
    EXPECT_EQ(G::GetColor(), colour);
}

TEST_F(OverlayDrawing, DrawPlacesTurnsAndMirrorsTheUnitSquare)
{
    const qel::GerberOverlay overlay(kBoard);
    // Half the canvas on the right, mirrored left to right: the small pad
    // comes to the left edge of that half.
    const qel::Image mirrored = Render(overlay, V2{{256.0f, 0.0f}}, 0.0f, V2{{-128.0f, 64.0f}});
    ExpectColour(At(mirrored, 128 + 11, 6), kDark, "the mirrored small pad");
    ExpectColour(At(mirrored, 60, 100), (Rgba{0, 0, 0, 255}), "outside the footprint");
    // Half a turn about the centre: the small pad goes to the bottom left.
    const qel::Image turned = Render(overlay, {}, std::numbers::pi_v<float>, V2{{256.0f, 128.0f}});
    ExpectColour(At(turned, 256 - 230, 128 - 13), kDark, "the turned small pad");
}

TEST_F(OverlayDrawing, GerberBodyIsTheLengthAndTheTextAndReadsBackTheSame)
{
    const qel::GerberOverlay overlay(kBoard);
    const std::string body = overlay.Serialize();
    EXPECT_EQ(body, Le<std::uint64_t>(kBoard.size()) + kBoard);

    const auto read = ReadBack("GerbOv", body);
    const auto* gerber = dynamic_cast<const qel::GerberOverlay*>(read.get());
    ASSERT_NE(gerber, nullptr);
    EXPECT_EQ(gerber->GetSource(), kBoard);
    EXPECT_EQ(gerber->GetPhysicalSize(), overlay.GetPhysicalSize());
    EXPECT_EQ(gerber->GetSize(), overlay.GetSize());
    const qel::Image a = Render(overlay, {}, 0.0f, V2{{float(kWidth), float(kHeight)}});
    const qel::Image b = Render(*gerber, {}, 0.0f, V2{{float(kWidth), float(kHeight)}});
    ASSERT_EQ(a.GetByteSize(), b.GetByteSize());
    EXPECT_EQ(0, std::memcmp(a.GetData(), b.GetData(), a.GetByteSize()));

    // A length beyond the body reads nothing past it.
    const std::string cut = Le<std::uint64_t>(kBoard.size() + 1) + kBoard;
    const std::string file = Envelope("GerbOv", cut);
    std::string_view in = file;
    EXPECT_EQ(ErrorOf([&] { qel::DeserializeOverlay(in, qel::SerializeInfo{}); }), kDeserializationError);
}

// Rejected text still makes an overlay: a placeholder that keeps its text,
// says why, is saved and read back (and says it again).
TEST_F(OverlayDrawing, RejectedGerberTextIsAPlaceholder)
{
    const std::string text = "%FSLAX26Y26*%%ADD10C,1*%M02*";
    const qel::GerberOverlay overlay(text);
    ASSERT_EQ(notices_->shown.size(), 1u);
    EXPECT_EQ(notices_->shown[0].first.rfind("Gerber file failed to load: ", 0), 0u) << notices_->shown[0].first;
    EXPECT_NE(notices_->shown[0].first.find("a length value was defined but length unit is unknown"), std::string::npos);
    EXPECT_EQ(notices_->shown[0].second, "Sondrake");
    EXPECT_EQ(overlay.GetSize(), (V2{{32.0f, 32.0f}}));
    EXPECT_EQ(overlay.GetPhysicalSize(), (V2{}));
    EXPECT_EQ(overlay.GetQuad(), nullptr);

    const qel::Image image = Render(overlay, V2{{10.0f, 10.0f}}, 0.0f, V2{{20.0f, 20.0f}});
    ExpectColour(At(image, 20, 20), (Rgba{127, 0, 0, 255}), "the dark red footprint");
    ExpectColour(At(image, 40, 40), (Rgba{0, 0, 0, 255}), "outside it");

    const auto read = ReadBack("GerbOv", overlay.Serialize());
    ASSERT_NE(dynamic_cast<const qel::GerberOverlay*>(read.get()), nullptr);
    EXPECT_EQ(dynamic_cast<const qel::GerberOverlay&>(*read).GetSource(), text);
    EXPECT_EQ(notices_->shown.size(), 2u);
}

// A layer without any geometry must not make its project unreadable.
TEST_F(OverlayDrawing, LayerWithoutGeometryHasNoExtent)
{
    for (const std::string& text : {std::string("M02*"), std::string("%MOMM*%%FSLAX26Y26*%G04 nothing*M02*"),
                                   std::string("%MOMM*%%FSLAX26Y26*%%ADD10C,0*%D10*X0Y0D03*M02*")}) {
        SCOPED_TRACE(text);
        std::unique_ptr<qel::GerberOverlay> overlay;
        ASSERT_NO_THROW(overlay = std::make_unique<qel::GerberOverlay>(text));
        EXPECT_EQ(overlay->GetPhysicalSize(), (V2{}));
        EXPECT_EQ(overlay->GetSize(), (V2{{1.0f, 1.0f}}));
        std::unique_ptr<qel::Overlay> read;
        ASSERT_NO_THROW(read = ReadBack("GerbOv", overlay->Serialize()));
        EXPECT_EQ(read->GetSize(), (V2{{1.0f, 1.0f}}));
    }
    EXPECT_TRUE(notices_->shown.empty());
}

TEST_F(OverlayDrawing, GerberOverlaysShareOneQuadWhileAnyHoldsIt)
{
    std::weak_ptr<qel::Mesh> first;
    {
        const qel::GerberOverlay a(kBoard);
        const qel::GerberOverlay b("%MOMM*%%FSLAX26Y26*%%ADD10C,1*%D10*X0Y0D03*M02*");
        ASSERT_NE(a.GetQuad(), nullptr);
        EXPECT_EQ(a.GetQuad(), b.GetQuad());
        const auto clone = a.Clone();
        EXPECT_EQ(dynamic_cast<const qel::GerberOverlay&>(*clone).GetTexture(), a.GetTexture());
        first = a.GetQuad();
        // Each draws its own picture through the shared quad.
        Render(b, {}, 0.0f, V2{{10.0f, 10.0f}});
        const qel::Image image = Render(a, {}, 0.0f, V2{{float(kWidth), float(kHeight)}});
        ExpectColour(At(image, 64, 64), kBackground, "a's own picture");
    }
    EXPECT_TRUE(first.expired());
    const qel::GerberOverlay c(kBoard);
    EXPECT_NE(c.GetQuad(), nullptr);
    const auto& quad = *c.GetQuad();
    EXPECT_EQ(quad.GetVertexCapacity(), 4u);
    EXPECT_EQ(quad.GetIndexCapacity(), 6u);
    EXPECT_EQ(quad.GetDrawFirst(), 0u);
    EXPECT_EQ(quad.GetDrawCount(), 6u);
}

qel::Image TestPicture(unsigned channels)
{
    qel::Image image(64, 32, channels, qel::PixelFormat::U8);
    std::uint8_t* p = image.GetData();
    for (unsigned y = 0; y < 32; ++y)
        for (unsigned x = 0; x < 64; ++x)
            for (unsigned c = 0; c < channels; ++c)
                *p++ = static_cast<std::uint8_t>(c == 3 ? 0 : (x < 32 ? 200 : 60) + (y < 16 ? 40 : 0) - 20 * c);
    return image;
}

// The stored JPEG is made once and written back as it is: saving again,
// cloning or reading back never re-encodes the picture.
TEST_F(OverlayDrawing, ImageOverlayKeepsItsJpegBytes)
{
    const qel::ImageOverlay overlay(TestPicture(4));
    EXPECT_EQ(overlay.GetSize(), (V2{{64.0f, 32.0f}}));
    const std::string body = overlay.Serialize();
    ASSERT_GT(body.size(), 8u);
    const std::string jpeg = body.substr(4);
    EXPECT_EQ(body.substr(0, 4), Le<std::uint32_t>(static_cast<std::uint32_t>(jpeg.size())));
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(overlay.Serialize(), body);
    EXPECT_EQ(overlay.Clone()->Serialize(), body);

    // Read back: the JPEG's picture (no alpha), the same bytes when saved.
    const auto read = ReadBack("ImageOv", body);
    const auto* image = dynamic_cast<const qel::ImageOverlay*>(read.get());
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->GetImage(), nullptr);
    EXPECT_EQ(image->GetImage()->GetChannels(), 3u);
    EXPECT_EQ(image->GetSize(), (V2{{64.0f, 32.0f}}));
    EXPECT_EQ(image->Serialize(), body);
    const auto again = ReadBack("ImageOv", image->Serialize());
    EXPECT_EQ(again->Serialize(), body);

    // A JPEG from elsewhere (lower quality, written by another encoder)
    // stays byte for byte what it was.
    const std::string foreign = TestPicture(3).EncodeJPEG(40) + std::string("\0trailing", 9);
    std::string foreignBody;
    qel::SerializeString(foreignBody, foreign);
    EXPECT_EQ(ReadBack("ImageOv", foreignBody)->Serialize(), foreignBody);
}

TEST_F(OverlayDrawing, ImageOverlayIsDrawnOpaqueInTheCallersColour)
{
    const qel::ImageOverlay overlay(TestPicture(4)); // alpha 0 everywhere
    const qel::Image full = Render(overlay, {}, 0.0f, V2{{float(kWidth), float(kHeight)}});
    ExpectColour(At(full, 10, 10), (Rgba{240, 220, 200, 255}), "top left, opaque");
    ExpectColour(At(full, 250, 120), (Rgba{60, 40, 20, 255}), "bottom right");
    const qel::Image tinted
        = Render(overlay, {}, 0.0f, V2{{float(kWidth), float(kHeight)}}, {{0.5f, 1.0f, 1.0f, 1.0f}});
    ExpectColour(At(tinted, 10, 10), (Rgba{120, 220, 200, 255}), "tinted");
    ASSERT_NE(qel::ImageOverlay::GetSharedQuad(), nullptr);
    EXPECT_EQ(qel::ImageOverlay::GetSharedQuad()->GetTexture(), overlay.GetTexture());
}

// A grey ramp of 64 × 32 pixels, 4 × the column in every row; with two
// channels its alpha is 255 in the left half and 64 in the right.
qel::Image GreyRamp(unsigned channels)
{
    qel::Image image(64, 32, channels, qel::PixelFormat::U8);
    std::uint8_t* p = image.GetData();
    for (unsigned y = 0; y < 32; ++y)
        for (unsigned x = 0; x < 64; ++x) {
            *p++ = static_cast<std::uint8_t>(4 * x);
            if (channels == 2)
                *p++ = x < 32 ? 255 : 64;
        }
    return image;
}

// Grey pictures (one channel, or grey with alpha) draw grey, not in the red
// (and green) OpenGL samples them in, whether imported or read from a file
// that stores them as they are (a PNG body; our own files store JPEGs).
TEST_F(OverlayDrawing, GreyPicturesDrawGreyWithTheirAlpha)
{
    for (const unsigned channels : {1u, 2u}) {
        const qel::Image ramp = GreyRamp(channels);
        std::string body;
        qel::SerializeString(body, ramp.EncodePNG());
        const auto read = ReadBack("ImageOv", body);
        ASSERT_NE(dynamic_cast<const qel::ImageOverlay*>(read.get()), nullptr);
        ASSERT_EQ(dynamic_cast<const qel::ImageOverlay&>(*read).GetImage()->GetChannels(), channels);
        const qel::ImageOverlay imported(ramp);
        const qel::Overlay* const overlays[] = {&imported, read.get()};
        for (const qel::Overlay* overlay : overlays) {
            SCOPED_TRACE(testing::Message() << channels << " channel(s), "
                                            << (overlay == &imported ? "imported" : "read back"));
            // Four canvas pixels a picture column, over black.
            const qel::Image image = Render(*overlay, {}, 0.0f, V2{{float(kWidth), float(kHeight)}});
            for (const int column : {4, 20, 40, 60}) {
                const int grey = 4 * column;
                const int alpha = channels == 2 && column >= 32 ? 64 : 255;
                const int shown = grey * alpha / 255;
                for (const int row : {10, 100}) {
                    ExpectColour(At(image, 4 * column + 2, row), Rgba{shown, shown, shown, 255},
                                 fmt::format("column {} row {}", column, row).c_str());
                }
            }
        }
    }
}

TEST_F(OverlayDrawing, UndecodableImageBodyFailsTheRead)
{
    std::string body;
    qel::SerializeString(body, "\xFF\xD8 not really a picture");
    EXPECT_NE(ErrorOf([&] { ReadBack("ImageOv", body); }).find("Failed to load image"), std::string::npos);
}

// The registry's prototypes are made before main, where no OpenGL exists.
TEST(OverlayPrototypes, RegisteredWithoutTouchingOpenGL)
{
    const auto* gerber = dynamic_cast<const qel::GerberOverlay*>(qel::SerializableRegistry::Instance().Find("GerbOv"));
    const auto* image = dynamic_cast<const qel::ImageOverlay*>(qel::SerializableRegistry::Instance().Find("ImageOv"));
    ASSERT_NE(gerber, nullptr);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(dynamic_cast<const qel::UnknownOverlay*>(qel::SerializableRegistry::Instance().Find("UnknownOverlay")),
              nullptr);
    EXPECT_EQ(gerber->GetId(), -1);
    EXPECT_EQ(gerber->GetTexture(), nullptr);
    EXPECT_EQ(gerber->GetQuad(), nullptr);
    EXPECT_TRUE(gerber->GetSource().empty());
    EXPECT_EQ(image->GetId(), -1);
    EXPECT_EQ(image->GetImage(), nullptr);
    EXPECT_EQ(image->GetTexture(), nullptr);
}

} // namespace
