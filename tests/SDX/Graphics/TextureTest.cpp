/*
 * Tests ImageTexture, Canvas and the GL entry-point table against a headless OpenGL context. The
 * cases cover uploads of every channel count and pixel format, constructor failures, region
 * updates, Fill and the parameter setters, canvas read-back orientation and release tied to the
 * engine's load state. Texture contents and parameters are read back through raw GL calls fetched
 * by Proc. Object lifetimes are checked through CallCounts, which counts calls by entry-point
 * name. ReadBack leaves texture unit 1 active with the texture bound and the pack alignment set to
 * 1.
 */
#include "GLTestSupport.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Graphics/Texture.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <functional>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

namespace {

using qel::Canvas;
using qel::Image;
using qel::ImageTexture;
using qel::PixelFormat;
using sondrake::test::CallCounts;
using sondrake::test::GLTest;

class TextureTest : public GLTest {
protected:
    // Level 0 of the texture as the given channels and type, read by OpenGL.
    template <typename T>
    std::vector<T> ReadBack(const ImageTexture& texture, int channels)
    {
        // Indexed by channels - 1, so channels must be 1 to 4.
        static constexpr GLenum formats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
        const auto getTexImage = Proc<PFNGLGETTEXIMAGEPROC>("glGetTexImage");
        const auto& gl = qel::gl::Get();
        // Sized to width * height * channels samples, matching the tight packing set below.
        std::vector<T> out(static_cast<std::size_t>(texture.GetWidth() * texture.GetHeight() * channels));
        gl.ActiveTexture(GL_TEXTURE1);
        gl.BindTexture(GL_TEXTURE_2D, texture.GetHandle());
        // With alignment 1, rows of odd byte width come back unpadded. A row length of 0 makes
        // each row exactly the texture's width.
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
        getTexImage(GL_TEXTURE_2D, 0, formats[channels - 1],
                    std::is_same_v<T, float> ? GL_FLOAT : GL_UNSIGNED_BYTE, out.data());
        return out;
    }
};

TEST_F(TextureTest, ImagesOfEveryChannelCountAndFormatReadBack)
{
    for (const PixelFormat format : {PixelFormat::U8, PixelFormat::F32})
        for (unsigned channels = 1; channels <= 4; ++channels) {
            // 3 × 2 with odd row sizes, so that a padded upload shows.
            Image image(3, 2, channels, format);
            const std::size_t samples = 6 * channels;
            for (std::size_t i = 0; i < samples; ++i) {
                if (format == PixelFormat::U8)
                    image.GetData()[i] = static_cast<std::uint8_t>(10 + 7 * i);
                else
                    reinterpret_cast<float*>(image.GetData())[i] = 0.5f + static_cast<float>(i);
            }
            const ImageTexture texture(image, false);
            ASSERT_NE(texture.GetHandle(), 0u);
            EXPECT_EQ(texture.GetSize(), (qel::Vector<int, 2>{{3, 2}}));
            const std::string what = fmt::format("{} channels, format {}", channels, static_cast<int>(format));
            if (format == PixelFormat::U8) {
                const auto back = ReadBack<std::uint8_t>(texture, static_cast<int>(channels));
                // First, middle and last sample are compared; padding between rows would shift the
                // later ones.
                for (const std::size_t i : {std::size_t{0}, samples / 2, samples - 1})
                    EXPECT_EQ(back[i], image.GetData()[i]) << what << " sample " << i;
            } else {
                const auto back = ReadBack<float>(texture, static_cast<int>(channels));
                for (const std::size_t i : {std::size_t{0}, samples / 2, samples - 1})
                    EXPECT_EQ(back[i], reinterpret_cast<const float*>(image.GetData())[i]) << what << " sample " << i;
            }
        }
}

TEST_F(TextureTest, BadFormatsRaiseTheirTextsAndLeaveNoName)
{
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* text;
    };
    // A null text only requires that an Error is thrown; its message is not checked.
    const Case cases[] = {
        {"empty texture of 0 channels", [] { ImageTexture(2, 2, 0, PixelFormat::U8); }, "unspecified error"},
        {"empty texture of 5 channels", [] { ImageTexture(2, 2, 5, PixelFormat::F32); }, "unspecified error"},
        {"empty texture of a bad format", [] { ImageTexture(2, 2, 1, static_cast<PixelFormat>(7)); },
         "unspecified error"},
        {"canvas of 0 channels", [] { Canvas({{4, 4}}, 0, PixelFormat::U8); }, nullptr},
        {"image of a failed decode", [] { ImageTexture(Image::Decode("not a picture"), false); }, "empty image"},
        {"canvas of no height", [] { Canvas({{4, 0}}, 3, PixelFormat::U8); }, "cannot be made"},
        {"empty texture of no size", [] { ImageTexture(0, 4, 1, PixelFormat::U8); }, "no size"},
    };
    for (const auto& c : cases) {
        // Cleared per case, so each case compares only its own generate and delete calls.
        CallCounts::Get().clear();
        try {
            c.make();
            ADD_FAILURE() << c.name << " made";
        } catch (const qel::Error& e) {
            if (c.text) {
                EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.name << ": " << e.what();
            }
        }
        // Every texture name generated before the failure must be deleted again.
        EXPECT_EQ(CallCounts::Of("glDeleteTextures"), CallCounts::Of("glGenTextures")) << c.name;
    }
}

TEST_F(TextureTest, UpdateRegionReadsTightlyPackedRows)
{
    ImageTexture texture(4, 3, 3, PixelFormat::U8);
    texture.Fill({{0, 0, 0, 0}});
    // Exactly 18 bytes: with the default 4-byte alignment the second row
    // would start 2 bytes late and read past the end.
    std::vector<std::uint8_t> region(18);
    for (std::size_t i = 0; i < region.size(); ++i)
        region[i] = static_cast<std::uint8_t>(100 + i);
    // Writes a 3 × 2 region at (1, 1) of the 4 × 3 texture from 3-channel bytes.
    texture.UpdateRegion(region.data(), 1, 1, 3, 2, 3, PixelFormat::U8);
    const auto back = ReadBack<std::uint8_t>(texture, 3);
    const auto at = [&back](int x, int y, int c) { return back[static_cast<std::size_t>((y * 4 + x) * 3 + c)]; };
    EXPECT_EQ(at(1, 1, 0), 100);
    // Pixel (3, 1) is region pixel 2 of row 0, so channel 2 is byte 2 * 3 + 2 = 8, value 108.
    EXPECT_EQ(at(3, 1, 2), 108);
    EXPECT_EQ(at(1, 2, 0), 109); // the second row starts right after the first
    // Channel 2 of pixel (3, 2) is byte 9 + 8 = 17, value 117.
    EXPECT_EQ(at(3, 2, 2), 117);
    EXPECT_EQ(at(0, 1, 0), 0);   // outside the region untouched
    EXPECT_EQ(at(0, 0, 0), 0);

    // Null data and 5 channels are both refused.
    EXPECT_THROW(texture.UpdateRegion(nullptr, 0, 0, 1, 1, 3, PixelFormat::U8), qel::Error);
    EXPECT_THROW(texture.UpdateRegion(region.data(), 0, 0, 1, 1, 5, PixelFormat::U8), qel::Error);
}

TEST_F(TextureTest, FillWrapFilterAndSwizzleReachTheTexture)
{
    ImageTexture bytes(2, 2, 4, PixelFormat::U8);
    bytes.Fill({{1.0f, 0.0f, 0.5f, 1.0f}});
    const auto b = ReadBack<std::uint8_t>(bytes, 4);
    // Pixel 3 starts at byte 12. 1.0 becomes 255, and 0.5 becomes 127, not 128.
    EXPECT_EQ(b[12], 255);
    EXPECT_EQ(b[13], 0);
    EXPECT_EQ(b[14], 127);
    EXPECT_EQ(b[15], 255);
    ImageTexture floats(2, 1, 2, PixelFormat::F32);
    floats.Fill({{0.25f, -2.0f, 0.0f, 0.0f}});
    const auto f = ReadBack<float>(floats, 2);
    // In 2-channel floats, pixel 1 starts at index 2. Negative values are kept unclamped.
    EXPECT_EQ(f[2], 0.25f);
    EXPECT_EQ(f[3], -2.0f);

    const auto getParameter = Proc<PFNGLGETTEXPARAMETERIVPROC>("glGetTexParameteriv");
    const auto parameter = [&](const ImageTexture& t, GLenum name) {
        qel::gl::Get().BindTexture(GL_TEXTURE_2D, t.GetHandle());
        std::array<GLint, 4> value{};
        getParameter(GL_TEXTURE_2D, name, value.data());
        return value;
    };
    struct WrapCase {
        int mode;
        GLint wrap;
    };
    // Modes 0 and 2 both give GL_REPEAT; mode 1 clamps to edge.
    for (const WrapCase c : {WrapCase{0, GL_REPEAT}, WrapCase{1, GL_CLAMP_TO_EDGE}, WrapCase{2, GL_REPEAT}}) {
        bytes.SetWrap(c.mode);
        EXPECT_EQ(parameter(bytes, GL_TEXTURE_WRAP_S)[0], c.wrap) << c.mode;
        EXPECT_EQ(parameter(bytes, GL_TEXTURE_WRAP_T)[0], c.wrap) << c.mode;
    }
    // 0 selects nearest for minification; 1 selects linear for magnification.
    bytes.SetFilter(0, 1);
    EXPECT_EQ(parameter(bytes, GL_TEXTURE_MIN_FILTER)[0], GL_NEAREST);
    EXPECT_EQ(parameter(bytes, GL_TEXTURE_MAG_FILTER)[0], GL_LINEAR);
    // Codes 0 and 5 become GL_RED and GL_ONE. Code 6 is out of range and throws.
    bytes.SetSwizzle(0, 0, 0, 5);
    const auto swizzle = parameter(bytes, GL_TEXTURE_SWIZZLE_RGBA);
    EXPECT_EQ(swizzle, (std::array<GLint, 4>{GL_RED, GL_RED, GL_RED, GL_ONE}));
    EXPECT_THROW(bytes.SetSwizzle(0, 0, 0, 6), qel::Error);
}

TEST_F(TextureTest, CanvasReadsBackTopRowFirst)
{
    for (const unsigned channels : {3u, 4u}) {
        const Canvas canvas({{8, 6}}, channels, PixelFormat::U8);
        const auto& gl = qel::gl::Get();
        const auto scissor = Proc<PFNGLSCISSORPROC>("glScissor");
        const auto enable = Proc<PFNGLENABLEPROC>("glEnable");
        const auto disable = Proc<PFNGLDISABLEPROC>("glDisable");
        const auto clearColor = Proc<PFNGLCLEARCOLORPROC>("glClearColor");
        const auto clear = Proc<PFNGLCLEARPROC>("glClear");
        gl.BindFramebuffer(GL_FRAMEBUFFER, canvas.GetFramebuffer());
        enable(GL_SCISSOR_TEST);
        // OpenGL's y grows upwards: the upper half is y 3..5.
        scissor(0, 3, 8, 3);
        clearColor(1, 0, 0, 1);
        clear(GL_COLOR_BUFFER_BIT);
        // The lower half, y 0..2, is cleared blue.
        scissor(0, 0, 8, 3);
        clearColor(0, 0, 1, 1);
        clear(GL_COLOR_BUFFER_BIT);
        disable(GL_SCISSOR_TEST);
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);

        // GetImage returns the top row first, so image rows 0..2 hold the red upper half and rows
        // 3..5 the blue lower half.
        const Image image = canvas.GetImage();
        ASSERT_EQ(image.GetSize(), (qel::Vector<int, 2>{{8, 6}}));
        ASSERT_EQ(image.GetChannels(), channels);
        const auto pixel = [&](int x, int y) {
            return image.GetData() + static_cast<std::size_t>((y * 8 + x) * static_cast<int>(channels));
        };
        // These points are corners of each band: (0, 0) and (7, 2) are in the red upper half, (0,
        // 3) and (7, 5) in the blue one.
        for (const auto& [x, y, red] : {std::tuple{0, 0, true}, {7, 2, true}, {0, 3, false}, {7, 5, false}}) {
            EXPECT_EQ(pixel(x, y)[0], red ? 255 : 0) << channels << " channels at " << x << "," << y;
            EXPECT_EQ(pixel(x, y)[2], red ? 0 : 255) << channels << " channels at " << x << "," << y;
        }
    }
}

TEST_F(TextureTest, NothingIsReleasedBeforeTheEngineIsLoaded)
{
    qel::Graphics::GetEngineState().loadState = qel::Graphics::LoadState::NotLoaded;
    {
        ImageTexture texture(2, 2, 4, PixelFormat::U8);
        const Canvas canvas({{4, 4}}, 4, PixelFormat::U8);
    }
    // While not loaded, no destructor releases anything.
    EXPECT_EQ(CallCounts::Of("glDeleteTextures"), 0);
    EXPECT_EQ(CallCounts::Of("glDeleteFramebuffers"), 0);
    EXPECT_EQ(CallCounts::Of("glDeleteRenderbuffers"), 0);
    // Loaded, the same objects are released.
    qel::Graphics::GetEngineState().loadState = qel::Graphics::LoadState::Loaded;
    {
        ImageTexture texture(2, 2, 4, PixelFormat::U8);
        const Canvas canvas({{4, 4}}, 4, PixelFormat::U8);
    }
    // Two texture deletions for one ImageTexture and one Canvas, so the canvas holds a texture as
    // well as its framebuffer and renderbuffer.
    EXPECT_EQ(CallCounts::Of("glDeleteTextures"), 2);
    EXPECT_EQ(CallCounts::Of("glDeleteFramebuffers"), 1);
    EXPECT_EQ(CallCounts::Of("glDeleteRenderbuffers"), 1);
}

TEST_F(TextureTest, EntryPointsLoadOnlyWithAContextAndEveryName)
{
    // Through libepoxy, with the headless context current.
    EXPECT_TRUE(qel::gl::LoadEntryPoints(nullptr));
    // One name missing.
    EXPECT_FALSE(qel::gl::LoadEntryPoints([](const char* name) -> void* {
        // Returns null only for glTexStorage2D, so loading must fail on that single missing name.
        return std::string(name) == "glTexStorage2D" ? nullptr : sondrake::test::HeadlessGL::GetProcAddress(name);
    }));
    // A thread without a current context.
    bool withLoader = true, withEpoxy = true;
    // A new thread has no current context, so both the given loader and libepoxy must fail there.
    std::thread([&] {
        withLoader = qel::gl::LoadEntryPoints(&sondrake::test::HeadlessGL::GetProcAddress);
        withEpoxy = qel::gl::LoadEntryPoints(nullptr);
    }).join();
    EXPECT_FALSE(withLoader);
    EXPECT_FALSE(withEpoxy);
    // The failures left the working table in place.
    ImageTexture texture(1, 1, 1, PixelFormat::U8);
    EXPECT_NE(texture.GetHandle(), 0u);
}

TEST(EngineStateTest, EmptyBeforeTheFirstLoad)
{
    // This test uses no fixture. Before any Load, the engine reports not loaded and hands out no
    // shader, white texture or canvas.
    EXPECT_FALSE(qel::Graphics::IsLoaded());
    EXPECT_EQ(qel::Graphics::GetShader(), nullptr);
    EXPECT_EQ(qel::Graphics::GetWhiteTexture(), nullptr);
    EXPECT_EQ(qel::Graphics::GetCanvas(), nullptr);
    // Failed also counts as not loaded. The state is put back so later tests start clean.
    qel::Graphics::GetEngineState().loadState = qel::Graphics::LoadState::Failed;
    EXPECT_FALSE(qel::Graphics::IsLoaded());
    qel::Graphics::GetEngineState().loadState = qel::Graphics::LoadState::NotLoaded;
}

} // namespace
