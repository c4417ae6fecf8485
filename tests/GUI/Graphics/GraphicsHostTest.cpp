#include "GUI/Graphics/GraphicsHost.hpp"

#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/weakref.h>

namespace {

using namespace sondrake::test;

// The start-up frame holds the canvas every window off screen draws
// through: nobody may see it, close it, or use its canvas once it is gone.
TEST(SharedGLContextHost, TheStartUpFrameIsRealisedButNeverShownAndRefusesToClose)
{
    SONDRAKE_REQUIRE_WX();
    qel::SharedGLContextHost& host = WxTestEnvironment::Host();
    const wxWeakRef<wxFrame> frame(host.GetStartupFrame());
    ASSERT_TRUE(frame);
    EXPECT_NE(host.GetStartupCanvas().GetXWindow(), 0u) << "the context needs the canvas's X window";
    PumpEvents();
    EXPECT_FALSE(frame->IsShown());
    EXPECT_FALSE(IsShownByServer(XWindowOf(*frame)));
    EXPECT_TRUE(frame->HasExtraStyle(wxWS_EX_TRANSIENT)) << "never a dialog's parent";

    EXPECT_FALSE(frame->Close()) << "a close request is refused";
    PumpEvents();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(host.MakeCurrentOffScreen());
}

TEST(SharedGLContextHost, OnceTheToolkitDestroyedTheStartUpCanvasNothingIsMadeCurrentOnIt)
{
    SONDRAKE_REQUIRE_WX();
    {
        qel::SharedGLContextHost own;
        const wxWeakRef<wxFrame> frame(own.GetStartupFrame());
        // A hidden canvas of another frame draws through the start-up one.
        auto* other = new wxFrame(nullptr, wxID_ANY, "hidden");
        auto* canvas = new wxGLCanvas(other, wxID_ANY, own.GetGLAttributeList());
        EXPECT_TRUE(own.MakeCurrent(*canvas));

        // As at the toolkit's end, which destroys every top-level window.
        DestroyTopLevel(frame);
        ASSERT_FALSE(frame);
        EXPECT_FALSE(own.MakeCurrentOffScreen());
        EXPECT_FALSE(own.MakeCurrent(*canvas));
        DestroyTopLevel(other);
    } // and the host's end touches no destroyed canvas either
    EXPECT_TRUE(WxTestEnvironment::Host().MakeCurrentOffScreen());
}

} // namespace
