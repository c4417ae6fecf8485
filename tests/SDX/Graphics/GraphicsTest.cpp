#include "GLTestSupport.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Shader.hpp"
#include "SDX/Graphics/Texture.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace G = qel::Graphics;
using qel::Canvas;
using qel::Image;
using qel::ImageTexture;
using qel::PixelFormat;
using sondrake::test::HeadlessGL;

using sondrake::test::drawCalls;
using sondrake::test::DrawCountingLoader;

// A driver that reports OpenGL 4.2.
PFNGLGETINTEGERVPROC realGetIntegerv = nullptr;
void GLAPIENTRY OldGetIntegerv(GLenum name, GLint* value)
{
    if (name == GL_MAJOR_VERSION)
        *value = 4;
    else if (name == GL_MINOR_VERSION)
        *value = 2;
    else
        realGetIntegerv(name, value);
}
void* OldVersionLoader(const char* name)
{
    void* real = HeadlessGL::GetProcAddress(name);
    if (std::string(name) == "glGetIntegerv") {
        realGetIntegerv = reinterpret_cast<PFNGLGETINTEGERVPROC>(real);
        return reinterpret_cast<void*>(&OldGetIntegerv);
    }
    return real;
}
void* NullLoader(const char*)
{
    return nullptr;
}

std::string LogText()
{
    return qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
}

// The load state is per process: each failure runs in a fresh child. Exit
// codes say which check failed.
TEST(GraphicsLoadTest, FailuresLeaveTheStateThePartSays)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            try {
                G::Load(&NullLoader);
                std::exit(1);
            } catch (const qel::Error& e) {
                if (std::string(e.what()).find("Failed to load OpenGL.") == std::string::npos)
                    std::exit(2);
            }
            if (G::IsLoaded() || qel::Graphics::GetEngineState().loadState != G::LoadState::Failed)
                std::exit(3);
            // A later call is silent and leaves the engine unusable, even
            // with a loader that would work.
            try {
                G::Load(&DrawCountingLoader);
            } catch (...) {
                std::exit(4);
            }
            std::exit(G::IsLoaded() ? 5 : 0);
        },
        ::testing::ExitedWithCode(0), "");

    EXPECT_EXIT(
        {
            if (!HeadlessGL::Acquire())
                std::exit(0); // nothing to test without a context
            try {
                G::Load(&OldVersionLoader);
                std::exit(1);
            } catch (const qel::Error& e) {
                if (std::string(e.what()).find(
                        "OpenGL 4.3 is not supported. Please update your graphics drivers.") == std::string::npos)
                    std::exit(2);
            }
            if (qel::Graphics::GetEngineState().loadState != G::LoadState::NotLoaded)
                std::exit(3);
            // Not final: a capable driver loads on the next call.
            try {
                G::Load(&DrawCountingLoader);
            } catch (...) {
                std::exit(4);
            }
            std::exit(G::IsLoaded() ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

struct Rgba {
    int r, g, b, a;
};

class DrawTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 160;

    void SetUp() override
    {
        if (!HeadlessGL::Acquire())
            GTEST_SKIP() << "no headless OpenGL context: " << HeadlessGL::Reason();
        G::Load(&DrawCountingLoader);
        ASSERT_TRUE(G::IsLoaded());
        canvas_ = std::make_shared<Canvas>(qel::Vector<int, 2>{{kWidth, kHeight}}, 4, PixelFormat::U8);
        G::SetCanvas(canvas_);
        G::SetViewport(0, 0, kWidth, kHeight);
        G::SetOrthographic(qel::Vector<float, 2>{{float(kWidth), float(kHeight)}});
        G::Clear(0.0f, 0.0f, 0.0f, 1.0f);
        drawCalls = 0;
    }
    void TearDown() override
    {
        if (!HeadlessGL::Acquire() || !G::IsLoaded())
            return;
        G::Reset();
        G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
        canvas_.reset();
        G::Unload();
        EXPECT_EQ(qel::gl::Get().GetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Flushes by leaving the canvas, reads it, and makes it current again.
    Image Snapshot()
    {
        G::ResetCanvas();
        Image image = canvas_->GetImage();
        G::SetCanvas(canvas_);
        return image;
    }
    static Rgba At(const Image& image, int x, int y)
    {
        const std::uint8_t* p = image.GetData() + (static_cast<std::size_t>(y) * image.GetWidth() +
                                                   static_cast<std::size_t>(x)) * image.GetChannels();
        return {p[0], p[1], p[2], p[3]};
    }
    static void ExpectNear(const Rgba& got, const Rgba& want, const std::string& where, int slack = 3)
    {
        EXPECT_NEAR(got.r, want.r, slack) << where;
        EXPECT_NEAR(got.g, want.g, slack) << where;
        EXPECT_NEAR(got.b, want.b, slack) << where;
    }
    static std::shared_ptr<ImageTexture> Solid(unsigned w, unsigned h, std::array<std::uint8_t, 4> rgba)
    {
        Image image(w, h, 4, PixelFormat::U8);
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
            std::memcpy(image.GetData() + 4 * i, rgba.data(), 4);
        return std::make_shared<ImageTexture>(image, false);
    }

    std::shared_ptr<Canvas> canvas_;
};

TEST_F(DrawTest, TransformStackRefusesToPopItsLastMatrixAndScissorCountsFromTheTop)
{
    ASSERT_EQ(G::GetTransformDepth(), 1u);
    try {
        G::Pop(1);
        ADD_FAILURE() << "popped the last matrix";
    } catch (const qel::Error& e) {
        EXPECT_NE(std::string(e.what()).find("Attempted to pop more Transform objects than was pushed"),
                  std::string::npos);
    }
    EXPECT_THROW(G::Pop(-1), qel::Error);
    EXPECT_EQ(G::GetTransformDepth(), 1u);
    G::Push();
    G::Translate(qel::Vector<float, 2>{{3.0f, 4.0f}});
    G::Pop(1);
    EXPECT_EQ(G::GetTransformDepth(), 1u);
    EXPECT_EQ(G::GetTransform(), qel::Matrix4::Identity());

    G::SetViewport(0, 0, 800, 600);
    G::SetScissor({{10, 20}}, {{100, 50}});
    GLint box[4] = {};
    qel::gl::Get().GetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[0], 10);
    EXPECT_EQ(box[1], 530);
    EXPECT_EQ(box[2], 100);
    EXPECT_EQ(box[3], 50);
    EXPECT_TRUE(qel::gl::Get().IsEnabled(GL_SCISSOR_TEST));
    G::DisableScissor();
    EXPECT_FALSE(qel::gl::Get().IsEnabled(GL_SCISSOR_TEST));
}

TEST_F(DrawTest, BatchIsDrawnOncePerRunOfTextureAndPrimitive)
{
    const auto other = Solid(4, 4, {255, 0, 0, 255});
    const qel::Vector<float, 2> line[2] = {{{0.0f, 0.0f}}, {{5.0f, 5.0f}}};
    struct Case {
        const char* name;
        std::function<void()> draw;
        int callsBeforeFlush;
        int callsAfterFlush;
    };
    const Case cases[] = {
        {"512 rectangles fill the batch",
         [] {
             for (int i = 0; i < 512; ++i)
                 G::DrawRectangle(float(i % 200), 1.0f, 1.0f, 1.0f);
         },
         0, 1},
        {"the 513th rectangle flushes the first 512",
         [] {
             for (int i = 0; i < 513; ++i)
                 G::DrawRectangle(float(i % 200), 1.0f, 1.0f, 1.0f);
         },
         1, 2},
        {"rect, rect, texture, rect", [&] {
             G::DrawRectangle(1.0f, 1.0f, 2.0f, 2.0f);
             G::DrawRectangle(4.0f, 1.0f, 2.0f, 2.0f);
             G::DrawTexture(other, {{10.0f, 10.0f}}, 0.0f, {{1.0f, 1.0f}}, {{0.0f, 0.0f}});
             G::DrawRectangle(20.0f, 1.0f, 2.0f, 2.0f);
         },
         2, 3},
        {"rect, lines, rect switch the primitive", [&] {
             G::DrawRectangle(1.0f, 1.0f, 2.0f, 2.0f);
             G::DrawLines(line, 2);
             G::DrawRectangle(4.0f, 1.0f, 2.0f, 2.0f);
         },
         2, 3},
        {"colour changes do not flush", [] {
             G::DrawRectangle(1.0f, 1.0f, 2.0f, 2.0f);
             G::SetColor(1.0f, 0.0f, 0.0f, 1.0f);
             G::DrawRectangle(4.0f, 1.0f, 2.0f, 2.0f);
             G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
         },
         0, 1},
        {"same blend mode, same canvas, nothing pending", [this] {
             G::SetBlendMode(G::BlendMode::Alpha);
             G::SetCanvas(canvas_);
             G::Flush();
             G::DrawRectangle(1.0f, 1.0f, 2.0f, 2.0f);
             G::SetBlendMode(G::BlendMode::Alpha);
             G::SetCanvas(canvas_);
         },
         0, 1},
        {"a transform change flushes", [] {
             G::DrawRectangle(1.0f, 1.0f, 2.0f, 2.0f);
             G::Push();
             G::Translate(qel::Vector<float, 2>{{1.0f, 0.0f}});
             G::DrawRectangle(1.0f, 1.0f, 2.0f, 2.0f);
             G::Pop(1);
         },
         2, 2},
    };
    for (const auto& c : cases) {
        drawCalls = 0;
        c.draw();
        EXPECT_EQ(drawCalls, c.callsBeforeFlush) << c.name;
        G::Flush();
        EXPECT_EQ(drawCalls, c.callsAfterFlush) << c.name;
        EXPECT_EQ(G::GetPendingVertices(), 0u) << c.name;
    }
}

TEST_F(DrawTest, LongLineRunsDrawTheSameSegmentsInWholeChunks)
{
    // 4097 points: every segment off the canvas except three, two of them on
    // either side of the batch's 2048-point boundary. Chunks of an odd size
    // would join point 2047 to 2048 across rows 10 to 30.
    std::vector<qel::Vector<float, 2>> points(4097, qel::Vector<float, 2>{{-20.0f, -20.0f}});
    points[2046] = {{20.0f, 10.5f}};
    points[2047] = {{100.0f, 10.5f}};
    points[2048] = {{20.0f, 30.5f}};
    points[2049] = {{100.0f, 30.5f}};
    points[4094] = {{20.0f, 50.5f}};
    points[4095] = {{100.0f, 50.5f}};
    points[4096] = {{150.0f, 150.5f}};
    G::SetLineSmooth(false);
    G::DrawLines(points.data(), points.size());
    EXPECT_LE(G::GetPendingVertices(), G::kBatchVertices);
    const Image image = Snapshot();
    EXPECT_EQ(drawCalls, 2);
    for (int row : {10, 30, 50})
        ExpectNear(At(image, 60, row), {255, 255, 255, 255}, "segment on row " + std::to_string(row));
    ExpectNear(At(image, 100, 20), {0, 0, 0, 255}, "no segment across the chunk boundary");
    ExpectNear(At(image, 60, 20), {0, 0, 0, 255}, "no segment across the chunk boundary");
    G::SetLineSmooth(true);
}

TEST_F(DrawTest, AnOddLastPointIsDroppedNotPairedWithTheNextCall)
{
    // Three points then two, batched together: the third point has no
    // partner. Paired with the next call's first point it would draw a
    // stray segment down column 200, and the next call's own segment
    // (row 140) would go missing.
    const qel::Vector<float, 2> first[] = {{{20.0f, 20.5f}}, {{100.0f, 20.5f}}, {{200.5f, 40.0f}}};
    const qel::Vector<float, 2> second[] = {{{200.5f, 140.5f}}, {{20.0f, 140.5f}}};
    G::SetLineSmooth(false);
    G::DrawLines(first, 3);
    EXPECT_EQ(G::GetPendingVertices(), 2u);
    G::DrawLines(second, 2);
    EXPECT_EQ(G::GetPendingVertices(), 4u);
    const Image image = Snapshot();
    ExpectNear(At(image, 60, 20), {255, 255, 255, 255}, "the first call's segment");
    ExpectNear(At(image, 110, 140), {255, 255, 255, 255}, "the second call's segment");
    for (int row : {60, 90, 120})
        ExpectNear(At(image, 200, row), {0, 0, 0, 255}, "no stray segment on row " + std::to_string(row));
    G::SetLineSmooth(true);
}

TEST_F(DrawTest, TransformsActInCallOrderAndTexturesAreScaledAboutTheirOrigin)
{
    // Translate(5, 0) then Rotate(pi/2): (1, 0) goes to (0, 6); shifted by
    // (100, 130) into view, below the texture.
    G::Translate(qel::Vector<float, 2>{{5.0f, 0.0f}});
    G::Rotate(std::numbers::pi_v<float> / 2.0f);
    G::Translate(qel::Vector<float, 2>{{100.0f, 130.0f}});
    G::DrawRectangle(0.0f, -1.0f, 2.0f, 2.0f); // a 2 × 2 marker around (1, 0)
    G::ResetTransform();

    // A 100 × 50 texture at (10, 10), scale 2, origin (50, 25): (-90, -40)
    // to (110, 60), shifted by (100, 50) to (10, 10)-(210, 110).
    G::Translate(qel::Vector<float, 2>{{100.0f, 50.0f}});
    G::DrawTexture(Solid(100, 50, {255, 0, 0, 255}), {{10.0f, 10.0f}}, 0.0f, {{2.0f, 2.0f}}, {{50.0f, 25.0f}});
    G::ResetTransform();

    const Image image = Snapshot();
    ExpectNear(At(image, 100, 136), {255, 255, 255, 255}, "marker at (0, 6)");
    ExpectNear(At(image, 106, 130), {0, 0, 0, 255}, "translation applied after the rotation");
    ExpectNear(At(image, 105, 131), {0, 0, 0, 255}, "rotation applied before the translation");

    const struct {
        int x, y;
        bool inside;
    } probes[] = {{11, 11, true},  {208, 108, true}, {110, 60, true},  {8, 60, false},
                  {212, 60, false}, {100, 8, false},  {100, 112, false}};
    for (const auto& p : probes) {
        const Rgba want = p.inside ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 255};
        ExpectNear(At(image, p.x, p.y), want, "texture probe " + std::to_string(p.x) + "," + std::to_string(p.y));
    }
}

TEST_F(DrawTest, ClearWithElementsPendingLeavesThemOnTop)
{
    G::SetColor(1.0f, 0.0f, 0.0f, 1.0f);
    G::DrawRectangle(10.0f, 10.0f, 20.0f, 20.0f);
    G::Clear(std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{255}, std::uint8_t{255});
    EXPECT_EQ(drawCalls, 0);
    const Image image = Snapshot();
    ExpectNear(At(image, 15, 15), {255, 0, 0, 255}, "pending rectangle");
    ExpectNear(At(image, 50, 50), {0, 0, 255, 255}, "cleared target");
}

TEST_F(DrawTest, BlendModesCombineSourceAndTargetByTheirTable)
{
    G::Clear(std::uint8_t{128}, std::uint8_t{128}, std::uint8_t{128}, std::uint8_t{255});
    G::SetColor(1.0f, 0.25f, 0.0f, 0.5f); // bytes 255, 63, 0, 127
    const struct {
        G::BlendMode mode;
        Rgba want;
    } cases[] = {
        {G::BlendMode::Alpha, {191, 96, 64, 0}},      {G::BlendMode::None, {255, 63, 0, 0}},
        {G::BlendMode::Additive, {255, 159, 128, 0}}, {G::BlendMode::Subtractive, {1, 97, 128, 0}},
        {G::BlendMode::Multiply, {128, 32, 0, 0}},
    };
    float x = 10.0f;
    for (const auto& c : cases) {
        G::SetBlendMode(c.mode);
        G::DrawRectangle(x, 10.0f, 20.0f, 20.0f);
        x += 30.0f;
    }
    G::SetBlendMode(G::BlendMode::Alpha);
    const Image image = Snapshot();
    int px = 20;
    for (const auto& c : cases) {
        ExpectNear(At(image, px, 20), c.want, "blend mode " + std::to_string(static_cast<int>(c.mode)));
        px += 30;
    }
}

// The windows draw opaque backgrounds without blending; that is only sound
// if alpha blending of an opaque colour gives back exactly that colour,
// gradients included, whatever the target held before.
TEST_F(DrawTest, OpaqueColoursDrawTheSamePixelsWithAndWithoutBlending)
{
    const struct {
        const char* name;
        qel::Vector<float, 4> top, bottom;
    } cases[] = {
        {"steel blue to navy", {{70.0f / 255.0f, 130.0f / 255.0f, 180.0f / 255.0f, 1.0f}}, {{0.0f, 0.0f, 64.0f / 255.0f, 1.0f}}},
        {"grey ramp", {{0.5f, 0.5f, 0.5f, 1.0f}}, {{0.2f, 0.2f, 0.2f, 1.0f}}},
        {"full range", {{1.0f, 0.0f, 1.0f, 1.0f}}, {{0.0f, 1.0f, 0.003f, 1.0f}}},
    };
    const auto draw = [&](G::BlendMode mode, std::uint8_t under, qel::Vector<float, 4> top, qel::Vector<float, 4> bottom) {
        G::SetBlendMode(G::BlendMode::Alpha);
        G::Clear(under, static_cast<std::uint8_t>(255 - under), under, std::uint8_t{255});
        // A translucent pattern beneath, so that a read of the target shows.
        G::SetColor(0.9f, 0.1f, 0.4f, 0.5f);
        G::DrawRectangle(0.0f, 0.0f, float(kWidth) / 3.0f, float(kHeight));
        G::SetBlendMode(mode);
        G::DrawGradientRectangle({{0.0f, 0.0f}}, {{float(kWidth), float(kHeight)}}, top, bottom);
        G::SetBlendMode(G::BlendMode::Alpha);
        return Snapshot();
    };
    const auto same = [](const Rgba& a, const Rgba& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image blended = draw(G::BlendMode::Alpha, 10, c.top, c.bottom);
        const Image plain = draw(G::BlendMode::None, 200, c.top, c.bottom);
        ASSERT_EQ(blended.GetSize(), plain.GetSize());
        int differing = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                differing += same(At(blended, x, y), At(plain, x, y)) ? 0 : 1;
        EXPECT_EQ(differing, 0);
        // The gradient really ran from one end to the other.
        EXPECT_FALSE(same(At(plain, kWidth / 2, 0), At(plain, kWidth / 2, kHeight - 1)));
    }
}

TEST_F(DrawTest, MeshesArePlacedByTheTransformAndTintedByTheColour)
{
    // A white 10 × 10 quad of the 2-D format.
    const qel::Vertex2D vertices[4] = {{{{0.0f, 0.0f}}, 0xFFFFFFFFu, {}},
                                       {{{10.0f, 0.0f}}, 0xFFFFFFFFu, {}},
                                       {{{10.0f, 10.0f}}, 0xFFFFFFFFu, {}},
                                       {{{0.0f, 10.0f}}, 0xFFFFFFFFu, {}}};
    const std::uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    auto mesh = std::make_shared<qel::Mesh>(qel::VertexFormat::Standard2D(), 4, qel::Mesh::PrimitiveType::Triangles);
    mesh->UpdateVertices(0, vertices, sizeof vertices);
    mesh->SetIndices(indices, 6, true);

    // The identity placement pushes nothing.
    G::DrawMesh(mesh, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}}, {{0.0f, 0.0f}});
    EXPECT_EQ(drawCalls, 1);
    EXPECT_EQ(G::GetTransformDepth(), 1u);
    // Origin (5, 5) lands on (60, 60), scaled by 2 and given a quarter turn
    // (a square stays a square): (50, 50)-(70, 70), in the current colour.
    G::SetColor(0.0f, 1.0f, 0.0f, 1.0f);
    G::DrawMesh(mesh, {{60.0f, 60.0f}}, std::numbers::pi_v<float> / 2.0f, {{2.0f, 2.0f}}, {{5.0f, 5.0f}});
    EXPECT_EQ(G::GetTransformDepth(), 1u);
    // Origin (10, 0), scale (3, 1): (100, 100)-(130, 110); unrotated.
    G::SetColor(1.0f, 0.0f, 0.0f, 1.0f);
    G::DrawMesh(mesh, {{130.0f, 100.0f}}, 0.0f, {{3.0f, 1.0f}}, {{10.0f, 0.0f}});
    const Image image = Snapshot();
    const struct {
        int x, y;
        Rgba want;
    } probes[] = {
        {5, 5, {255, 255, 255, 255}},   {51, 51, {0, 255, 0, 255}},  {68, 68, {0, 255, 0, 255}},
        {48, 60, {0, 0, 0, 255}},       {72, 60, {0, 0, 0, 255}},    {101, 101, {255, 0, 0, 255}},
        {128, 108, {255, 0, 0, 255}},   {132, 105, {0, 0, 0, 255}},  {115, 112, {0, 0, 0, 255}},
    };
    for (const auto& p : probes)
        ExpectNear(At(image, p.x, p.y), p.want, "mesh probe " + std::to_string(p.x) + "," + std::to_string(p.y));
}

TEST_F(DrawTest, UnloadReleasesTheEngineWhileTheContextLives)
{
    std::weak_ptr<qel::Shader> shader = G::GetDefaultShader();
    std::weak_ptr<ImageTexture> white = G::GetWhiteTexture();
    ASSERT_FALSE(shader.expired());
    G::DrawRectangle(1.0f, 1.0f, 2.0f, 2.0f);
    canvas_.reset();
    G::Unload();
    EXPECT_FALSE(G::IsLoaded());
    EXPECT_TRUE(shader.expired());
    EXPECT_TRUE(white.expired());
    EXPECT_EQ(G::GetCanvas(), nullptr);
    // Nothing pending survives, and drawing while unloaded is harmless.
    EXPECT_EQ(G::GetPendingVertices(), 0u);
    G::DrawRectangle(1.0f, 1.0f, 2.0f, 2.0f);
    G::Flush();
    EXPECT_EQ(drawCalls, 0);
    // A later Load starts afresh.
    G::Load(&DrawCountingLoader);
    EXPECT_TRUE(G::IsLoaded());
    EXPECT_NE(G::GetDefaultShader(), nullptr);
}

TEST(GraphicsDebugTest, DriverMessagesReachTheLogByType)
{
    qel::OpenLog();
    const char error[] = "bad enum";
    const char note[] = "buffer placed in VRAM";
    G::DebugCallback(0, GL_DEBUG_TYPE_ERROR, 0, 0, 0, error, nullptr);
    G::DebugCallback(0, GL_DEBUG_TYPE_OTHER, 0, 0, 0, note, nullptr);
    qel::CloseLog();
    const std::string log = LogText();
    EXPECT_NE(log.find("Error: [OpenGL] bad enum\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] [OpenGL] buffer placed in VRAM\n"), std::string::npos) << log;
}

TEST(GraphicsColourTest, ColourBytesAreTruncatedAndWrapped)
{
    const struct {
        qel::Vector<float, 4> colour;
        std::array<std::uint8_t, 4> bytes;
    } cases[] = {
        {{{1.0f, 0.5f, 0.0f, 1.0f}}, {255, 127, 0, 255}},
        {{{0.999f, 0.25f, 0.1f, 0.0f}}, {254, 63, 25, 0}},
        {{{2.0f, -0.004f, 1.004f, 0.5f}}, {254, 255, 0, 127}}, // 510 & 255, -1 & 255, 256 & 255
    };
    for (const auto& c : cases) {
        const std::uint32_t packed = G::PackColor(c.colour);
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &packed, 4);
        EXPECT_EQ(bytes, c.bytes) << c.colour[0] << "," << c.colour[1] << "," << c.colour[2];
    }
}

} // namespace
