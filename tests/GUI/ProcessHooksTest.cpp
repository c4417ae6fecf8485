/*
 * Tests that a qel::ProcessHooks object installs its given graphics host and the overlay error
 * notices for exactly its lifetime. While it lives, FindGraphicsHost answers that host and
 * ShowOverlayError shows an error box. When it is destroyed, it clears the host only if that host
 * is still its own.
 */
#include "GUI/ProcessHooks.hpp"

#include "App/Overlay/Overlay.hpp"
#include "GUI/Graphics/GraphicsHost.hpp"
#include "GUI/Graphics/WxClipboardSink.hpp"
#include "SDX/System/Clipboard.hpp"
#include "common/DialogScript.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/glcanvas.h>

#include <memory>

namespace {

using namespace sondrake::test;

// A host that forwards to the test environment's, so that it can stand in
// as the installed one.
class ForwardingHost final : public qel::IGraphicsHost {
public:
    const int* GetGLAttributeList() const noexcept override { return qel::GetDefaultGLAttributeList(); }
    wxGLContext& GetSharedGLContext() noexcept override { return WxTestEnvironment::Host().GetSharedGLContext(); }
    bool MakeCurrent(wxGLCanvas& canvas) override { return WxTestEnvironment::Host().MakeCurrent(canvas); }
    bool MakeCurrentOffScreen() override { return WxTestEnvironment::Host().MakeCurrentOffScreen(); }
};

// Puts the environment's own host and clipboard sink back, whatever the
// test left.
class EnvironmentHooksRestorer final {
public:
    EnvironmentHooksRestorer() = default;
    EnvironmentHooksRestorer(const EnvironmentHooksRestorer&) = delete;
    EnvironmentHooksRestorer& operator=(const EnvironmentHooksRestorer&) = delete;
    ~EnvironmentHooksRestorer()
    {
        qel::SetGraphicsHost(&WxTestEnvironment::Host());
        qel::Clipboard::SetSink(std::make_shared<qel::WxClipboardSink>());
        qel::SetOverlayNotices(nullptr);
    }
};

TEST(ProcessHooks, InstalledWhileTheObjectLivesAndRemovedWithIt)
{
    SONDRAKE_REQUIRE_WX();
    // Declared first, so it is destroyed last: after the hooks and the ForwardingHost objects are
    // gone, it reinstalls the environment's host, so no pointer to a destroyed host stays
    // installed.
    const EnvironmentHooksRestorer restore;
    ForwardingHost host;
    DialogScript dialogs;
    // Only the first error is answered; the size check below proves the second one showed no box.
    dialogs.Answer("The layer could not be read", wxID_OK);
    {
        const qel::ProcessHooks hooks(host);
        EXPECT_EQ(qel::FindGraphicsHost(), &host);
        qel::ShowOverlayError("The layer could not be read.", "Overlay");
    }
    // The hooks leave no host behind, not even the environment's, which the restorer puts back.
    EXPECT_EQ(qel::FindGraphicsHost(), nullptr);
    // Without the notices an overlay's failure reaches nobody.
    qel::ShowOverlayError("The layer could not be read again.", "Overlay");

    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].message, "The layer could not be read.");
    EXPECT_EQ(dialogs.Shown()[0].title, "Overlay");
    EXPECT_TRUE(dialogs.Shown()[0].style & wxICON_ERROR);
}

TEST(ProcessHooks, AHostInstalledLaterStaysWhenTheHooksGo)
{
    SONDRAKE_REQUIRE_WX();
    const EnvironmentHooksRestorer restore;
    ForwardingHost first;
    ForwardingHost later;
    {
        const qel::ProcessHooks hooks(first);
        // Replaces the hooks' host while they live; their destructor must leave this one
        // installed.
        qel::SetGraphicsHost(&later);
    }
    EXPECT_EQ(qel::FindGraphicsHost(), &later);
}

} // namespace
