// The boxes a start-up shows (a command-line project that cannot be read,
// what is new after an update) stand over the main frame, as the window
// manager shows them: the program runs its application object's whole
// start-up in this process, as its main does, every box is let show, and
// once the X server shows it, its rectangle and the main frame's are read
// from the server (and whether the splash still stands over it) and the box
// is answered as a person would.
#include "AppTestSupport.hpp"

#include "GUI/MainFrame.hpp"
#include "SDX/App/Shell/SettingsFiles.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "common/TimeScale.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/splash.h>
#include <wx/timer.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::App;
using sondrake::test::IsShownByServer;
using sondrake::test::PumpUntil;
using sondrake::test::XWindowOf;

// Where the X server shows a window's client area, in root coordinates,
// asked on a connection of the test's own.
class ServerGeometry final {
public:
    ServerGeometry() : display_(::XOpenDisplay(nullptr)) {}
    ~ServerGeometry()
    {
        if (display_ != nullptr)
            ::XCloseDisplay(display_);
    }
    ServerGeometry(const ServerGeometry&) = delete;
    ServerGeometry& operator=(const ServerGeometry&) = delete;

    bool Usable() const noexcept { return display_ != nullptr; }
    std::optional<wxRect> Rect(unsigned long window) const
    {
        XWindowAttributes attributes;
        if (display_ == nullptr || window == 0 || !::XGetWindowAttributes(display_, window, &attributes))
            return std::nullopt;
        int x = 0;
        int y = 0;
        Window child = 0;
        if (!::XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child))
            return std::nullopt;
        return wxRect(x, y, attributes.width, attributes.height);
    }
    // The window manager's border around the window: left, right, top,
    // bottom (_NET_FRAME_EXTENTS); zeros when it gives none.
    std::array<long, 4> FrameExtents(unsigned long window) const
    {
        std::array<long, 4> extents{};
        if (display_ == nullptr || window == 0)
            return extents;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const Atom property = ::XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
        if (::XGetWindowProperty(display_, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                                 &data) == Success &&
            data != nullptr && format == 32 && count == 4) {
            const auto* values = reinterpret_cast<const long*>(data);
            std::copy(values, values + 4, extents.begin());
        }
        if (data != nullptr)
            ::XFree(data);
        return extents;
    }

private:
    Display* display_;
};

// One box as the user met it.
struct MetBox {
    std::string message;
    std::optional<wxRect> box;       // on the screen, once the server showed it
    std::array<long, 4> boxBorder{}; // the manager's border around it
    std::optional<wxRect> frame;     // the main frame at that moment
    bool splashOnScreen = false;     // the splash too, kept above every window
};

// Whether the X server shows a splash screen of the program (one hidden and
// waiting for its deletion stands unmapped).
bool SplashOnScreen()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<wxSplashScreen*>(window) != nullptr && window->GetHandle() != nullptr &&
            IsShownByServer(XWindowOf(*window)))
            return true;
    return false;
}

// Lets every modal dialog show and notes it; a timer then waits for the
// server to show it, notes where it and the main frame stand, and answers
// it with GTK's own response. A box the server never shows is answered
// after ten seconds, without a rectangle.
class BoxWatch final : public wxModalDialogHook {
public:
    explicit BoxWatch(const ServerGeometry& geometry) : geometry_(geometry)
    {
        respond_ = reinterpret_cast<void (*)(void*, int)>(::dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Look(); });
        Register();
        timer_.Start(10);
    }
    ~BoxWatch() override
    {
        timer_.Stop();
        Unregister();
    }
    BoxWatch(const BoxWatch&) = delete;
    BoxWatch& operator=(const BoxWatch&) = delete;

    bool Usable() const noexcept { return respond_ != nullptr; }
    const std::vector<MetBox>& Met() const noexcept { return met_; }
    bool Open() const noexcept { return showing_ != nullptr; }

protected:
    int Enter(wxDialog* dialog) override
    {
        // A native box's ShowModal reaches the hook twice for one box.
        if (dialog == nullptr || dialog == showing_)
            return wxID_NONE;
        MetBox met;
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog))
            met.message = box->GetMessage().utf8_string();
        met_.push_back(met);
        showing_ = dialog;
        answered_ = false;
        since_ = std::chrono::steady_clock::now();
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        if (dialog == showing_)
            showing_ = nullptr;
    }

private:
    void Look()
    {
        if (showing_ == nullptr || showing_->GetHandle() == nullptr || answered_)
            return;
        const qel::MainFrame* frame = App().GetMainFrame();
        const unsigned long box = XWindowOf(*showing_);
        const bool shown = box != 0 && IsShownByServer(box) && frame != nullptr && IsShownByServer(XWindowOf(*frame));
        if (!shown && std::chrono::steady_clock::now() - since_ < sondrake::test::Scaled(10s))
            return;
        if (shown) {
            met_.back().box = geometry_.Rect(box);
            met_.back().boxBorder = geometry_.FrameExtents(box);
            met_.back().frame = geometry_.Rect(XWindowOf(*frame));
            met_.back().splashOnScreen = SplashOnScreen();
        }
        answered_ = true;
        constexpr int kGtkResponseOk = -5;
        respond_(showing_->GetHandle(), kGtkResponseOk);
    }

    const ServerGeometry& geometry_;
    void (*respond_)(void*, int) = nullptr;
    wxTimer timer_;
    std::vector<MetBox> met_;
    wxDialog* showing_ = nullptr;
    bool answered_ = false; // the box now showing was answered
    std::chrono::steady_clock::time_point since_;
};

wxPoint Centre(const wxRect& rect)
{
    return {rect.x + rect.width / 2, rect.y + rect.height / 2};
}

int exitStatus = -1;

class StartupBoxes : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        if (!sondrake::test::HasWindowManager())
            GTEST_SKIP() << "where a box stands is the window manager's doing: run under scripts/desktop.sh";
        startUndo_.Save();
    }

    const sondrake::test::CurrentFolderGuard restore_;
    const sondrake::test::WorkingFolder working_;
    const sondrake::test::TempDir files_;
    qel::ApplicationServices services_;
    sondrake::test::ProgramStartUndo startUndo_;
};

TEST_F(StartupBoxes, EveryBoxOfAFirstStartStandsCentredOverTheMainFrame)
{
    const ServerGeometry geometry;
    ASSERT_TRUE(geometry.Usable());
    // A first start after an update, asked to open a project that is gone,
    // with a compensation file that is no table.
    std::filesystem::remove(std::string(qel::fs::GetDataDirectory()) + "/changelog");
    const std::string missing = files_ / "gone.sdx";
    qel::fs::WriteFile(working_ / "calibration/damaged.cor", "CORRECTION and nothing of a table");

    BoxWatch boxes(geometry);
    ASSERT_TRUE(boxes.Usable());
    exitStatus = -1;
    App().SetExitFunction([](int status) { exitStatus = status; });
    App().UseServices(services_);
    sondrake::test::SetLaunchArguments({SONDRAKE_PROGRAM, "--ad", working_.Path(), "--d", "--p", missing});
    ASSERT_TRUE(App().OnInit());
    ASSERT_NE(App().GetMainFrame(), nullptr);
    // The boxes may come after the start-up returned, from the event loop.
    EXPECT_TRUE(PumpUntil([&] { return boxes.Met().size() >= 3 && !boxes.Open(); }, 60s))
        << boxes.Met().size() << " boxes met";

    // The start-up waited for the frame itself, not for its time limit.
    const std::string log = qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
    ASSERT_NE(log.find("Loaded 0 calibration files"), std::string::npos) << "not this start's log:\n" << log;
    EXPECT_EQ(log.find("The main frame was not on the screen"), std::string::npos) << log;

    ASSERT_EQ(boxes.Met().size(), 3u);
    EXPECT_EQ(boxes.Met()[0].message, "The compensation file \"calibration/damaged.cor\" could not be loaded and "
                                      "was skipped:\nThe correction file was corrupted.");
    EXPECT_TRUE(boxes.Met()[1].message.starts_with(
        fmt::format("The project \"{}\" could not be opened.\nThe project file could not be read.", missing)))
        << boxes.Met()[1].message;
    EXPECT_EQ(boxes.Met()[2].message, qel::WhatsNewText());
    for (const MetBox& met : boxes.Met()) {
        SCOPED_TRACE(met.message);
        ASSERT_TRUE(met.box.has_value()) << "the server never showed the box with the main frame";
        ASSERT_TRUE(met.frame.has_value());
        // The splash, above every window until its time is up, would
        // cover the box while the frame under it ignores every click.
        EXPECT_FALSE(met.splashOnScreen) << "the box stood under the splash";
        const wxRect& box = *met.box;
        const wxRect& frame = *met.frame;
        EXPECT_TRUE(frame.Contains(box)) << "box " << box.x << "," << box.y << " " << box.width << "x" << box.height
                                         << " frame " << frame.x << "," << frame.y << " " << frame.width << "x"
                                         << frame.height;
        // Centred: the box is asked for at the place that centres it over
        // the frame, and the window manager puts its border's corner there,
        // the box itself inside that border.
        const wxRect asked(box.x - met.boxBorder[0], box.y - met.boxBorder[2], box.width, box.height);
        EXPECT_LE(std::abs(Centre(asked).x - Centre(frame).x), 3) << Centre(asked).x << " vs " << Centre(frame).x;
        EXPECT_LE(std::abs(Centre(asked).y - Centre(frame).y), 3) << Centre(asked).y << " vs " << Centre(frame).y;
    }
}

} // namespace
