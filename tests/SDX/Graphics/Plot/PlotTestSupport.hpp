#pragma once

#include "SDX/Graphics/GL.hpp"

#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"
#include "common/HeadlessGL.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>

namespace sondrake::test {

// A test with the engine loaded on the headless context (assets from the
// test's binary folder) drawing into an off-screen canvas under the pixel
// projection; skipped where there is no context.
class PlotGLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HeadlessGL::Acquire())
            GTEST_SKIP() << "no headless OpenGL context: " << HeadlessGL::Reason();
        qel::Graphics::Load(&HeadlessGL::GetProcAddress);
        ASSERT_TRUE(qel::Graphics::IsLoaded());
        UseCanvas(400, 300);
    }
    void TearDown() override
    {
        if (!HeadlessGL::Acquire() || !qel::Graphics::IsLoaded())
            return;
        qel::Graphics::Reset();
        qel::Graphics::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
        canvas_.reset();
        qel::Graphics::Unload();
        EXPECT_EQ(qel::gl::Get().GetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // A fresh canvas of that size, cleared to opaque black, as the target.
    void UseCanvas(int width, int height)
    {
        namespace G = qel::Graphics;
        canvas_ = std::make_shared<qel::Canvas>(qel::Vector<int, 2>{{width, height}}, 4, qel::PixelFormat::U8);
        G::SetCanvas(canvas_);
        G::SetViewport(0, 0, width, height);
        G::SetOrthographic(qel::Vector<float, 2>{{static_cast<float>(width), static_cast<float>(height)}});
        G::Clear(0.0f, 0.0f, 0.0f, 1.0f);
        G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    }

    // Everything drawn so far, read back; drawing continues afterwards.
    qel::Image Snapshot()
    {
        qel::Graphics::Flush();
        qel::Graphics::ResetCanvas();
        qel::Image image = canvas_->GetImage();
        qel::Graphics::SetCanvas(canvas_);
        return image;
    }

    static std::array<int, 4> At(const qel::Image& image, int x, int y)
    {
        const std::uint8_t* p = image.GetData() + (static_cast<std::size_t>(y) * image.GetWidth() +
                                                   static_cast<std::size_t>(x)) * image.GetChannels();
        return {p[0], p[1], p[2], p[3]};
    }

    std::shared_ptr<qel::Canvas> canvas_;
};

} // namespace sondrake::test
