#pragma once

// What the overlay dialogs' model tests share: the headless OpenGL context
// with the engine loaded (overlays make textures), the overlay notices as a
// record, a Gerber board of known size, plain pictures, and a render target
// read back as pixels.

#include "App/Overlay/Overlay.hpp"
#include "SDX/Graphics/GL.hpp"
#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"
#include "common/HeadlessGL.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sondrake::test {

class RecordedNotices final : public qel::IOverlayNotices {
public:
    void ShowError(std::string_view message, std::string_view caption) override
    {
        shown.emplace_back(message, caption);
    }
    std::vector<std::pair<std::string, std::string>> shown;
};

// A board of 100 × 50 mm: two 50 mm diamonds side by side and a 4 mm pad.
inline const std::string kBoard100x50 = "%MOMM*%%FSLAX26Y26*%"
                                        "%ADD10P,50X4X0X20*%%ADD11P,50X4*%%ADD12C,4*%"
                                        "D10*X25000000Y25000000D03*D11*X75000000Y25000000D03*D12*X90000000Y45000000D03*M02*";

// width × height pixels of one RGB colour.
inline qel::Image SolidImage(unsigned width, unsigned height, std::array<std::uint8_t, 3> rgb)
{
    qel::Image image(width, height, 3, qel::PixelFormat::U8);
    std::uint8_t* data = image.GetData();
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            data[i * 3 + c] = rgb[c];
    return image;
}

using Rgb = std::array<int, 3>;

inline Rgb PixelAt(const qel::Image& image, int x, int y)
{
    const std::uint8_t* p = image.GetData()
        + (static_cast<std::size_t>(y) * image.GetWidth() + static_cast<std::size_t>(x)) * image.GetChannels();
    return {p[0], p[1], p[2]};
}

inline bool Near(const Rgb& a, const Rgb& b, int tolerance = 3)
{
    for (std::size_t i = 0; i < 3; ++i)
        if (a[i] - b[i] > tolerance || b[i] - a[i] > tolerance)
            return false;
    return true;
}

// Tests on the headless context with the engine loaded from the assets in
// the working folder and the overlay notices recorded.
class HeadlessOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HeadlessGL::Acquire())
            GTEST_SKIP() << "no headless OpenGL context: " << HeadlessGL::Reason();
        qel::Graphics::Load(&HeadlessGL::GetProcAddress);
        ASSERT_TRUE(qel::Graphics::IsLoaded());
        previous_ = qel::SetOverlayNotices(notices_);
    }
    void TearDown() override
    {
        qel::SetOverlayNotices(previous_);
        if (!HeadlessGL::Acquire() || !qel::Graphics::IsLoaded())
            return;
        qel::Graphics::Reset();
        EXPECT_EQ(qel::gl::Get().GetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Clears a canvas of width × height to the colour under a pixel
    // projection, lets draw fill it and reads it back (rows top-down).
    static qel::Image Render(int width, int height, std::array<float, 3> clear, const std::function<void()>& draw)
    {
        namespace G = qel::Graphics;
        const auto canvas =
            std::make_shared<qel::Canvas>(qel::Vector<int, 2>{{width, height}}, 4, qel::PixelFormat::U8);
        G::SetCanvas(canvas);
        G::SetViewport(0, 0, width, height);
        G::SetOrthographic(qel::Vector<float, 2>{{static_cast<float>(width), static_cast<float>(height)}});
        G::ResetTransform();
        G::Clear(clear[0], clear[1], clear[2], 1.0f);
        draw();
        G::Flush();
        G::ResetCanvas();
        return canvas->GetImage();
    }

    const std::shared_ptr<RecordedNotices> notices_ = std::make_shared<RecordedNotices>();
    std::shared_ptr<qel::IOverlayNotices> previous_;
};

} // namespace sondrake::test
