// The overlay dialogs on the X display: the design dialog on a fixture
// project (imports through chosen files, deleting, a click in the strip,
// what the strip and the placement window show), the placement window's
// drag with the real pointer, and the camera snapshot dialog over the
// cameras' fake capture source. Every modal box is answered by the script.
#include "GUI/Overlay/CameraImportDialog.hpp"
#include "GUI/Overlay/OverlayDesignDialog.hpp"
#include "GUI/Overlay/ScannerOverlayDesignWindow.hpp"
#include "GUI/ScreenFit.hpp"
#include "GUI/Scanner/TarnelParametersPanel.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Overlay/GerberOverlay.hpp"
#include "App/Overlay/ImageOverlay.hpp"
#include "App/Project.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagicianE6.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Graphics/Plot/ScannerGrid.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Image/Image.hpp"
#include "common/DialogScript.hpp"
#include "common/GtkDiagnostics.hpp"
#include "common/TempDir.hpp"
#include "common/TimeScale.hpp"
#include "common/WxTestEnvironment.hpp"
#include "fakes/E6Fake.hpp"
#include "fakes/FakeCamera.hpp"

#include <gtest/gtest.h>
#include <qel/Context.hpp>
#include <opencv2/imgcodecs.hpp>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/stattext.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/msgdlg.h>
#include <wx/scrolbar.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;
using V2 = qel::Vector<float, 2>;

constexpr float kCell = 0.0075f;

// A board of 100 × 50 mm.
const std::string kBoard = "%MOMM*%%FSLAX26Y26*%"
                           "%ADD10P,50X4X0X20*%%ADD11P,50X4*%%ADD12C,4*%"
                           "D10*X25000000Y25000000D03*D11*X75000000Y25000000D03*D12*X90000000Y45000000D03*M02*";

qel::Image SolidImage(unsigned width, unsigned height, std::array<std::uint8_t, 3> rgb)
{
    qel::Image image(width, height, 3, qel::PixelFormat::U8);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            image.GetData()[i * 3 + c] = rgb[c];
    return image;
}

std::string WriteFile(const TempDir& folder, const std::string& name, const std::string& bytes)
{
    const std::string path = folder / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void Click(wxButton& button)
{
    wxCommandEvent event(wxEVT_BUTTON, button.GetId());
    event.SetEventObject(&button);
    button.GetEventHandler()->ProcessEvent(event);
}

// True when the menu command was passed on.
bool SendMenu(wxWindow& window, int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(&window);
    window.GetEventHandler()->ProcessEvent(event);
    return event.GetSkipped();
}

wxButton* FindButton(wxWindow& parent, const wxString& label)
{
    for (wxWindow* child : parent.GetChildren())
        if (auto* button = dynamic_cast<wxButton*>(child); button && button->GetLabel() == label)
            return button;
    return nullptr;
}

bool Shows(const wxGLCanvas& canvas, int x, int y, const Rgb& colour, int tolerance = 3)
{
    const auto pixel = ScreenPixel(canvas, x, y);
    if (!pixel)
        return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::abs((*pixel)[i] - colour[i]) > tolerance)
            return false;
    return true;
}

std::string Shown(const wxGLCanvas& canvas, int x, int y)
{
    return testing::PrintToString(ScreenPixel(canvas, x, y));
}


// The pointer as a person moves it: through the X server (XTest) where the
// simulator can, else as the wx events GTK would deliver to the window
// under it, so that the handlers see the same sequence either way.
class Pointer final {
public:
    void MoveTo(wxWindow& window, wxPoint client)
    {
        window_ = &window;
        at_ = client;
        if (simulated_ && simulator_.MouseMove(window.ClientToScreen(client))) {
            PumpEvents();
            return;
        }
        simulated_ = false;
        Send(wxEVT_MOTION);
    }
    void Down()
    {
        if (!(simulated_ && simulator_.MouseDown()))
            Send(wxEVT_LEFT_DOWN);
    }
    void Up()
    {
        if (!(simulated_ && simulator_.MouseUp()))
            Send(wxEVT_LEFT_UP);
    }

private:
    void Send(wxEventType type)
    {
        if (window_ == nullptr)
            return;
        wxMouseEvent event(type);
        event.m_x = at_.x;
        event.m_y = at_.y;
        event.m_leftDown = type == wxEVT_LEFT_DOWN;
        event.SetEventObject(window_);
        event.SetId(window_->GetId());
        window_->GetEventHandler()->ProcessEvent(event);
    }

    wxUIActionSimulator simulator_;
    bool simulated_ = true;
    wxWindow* window_ = nullptr;
    wxPoint at_;
};

// A project with a red photograph (40 × 30) and a Gerber board, a scan node
// that uses the board, and scanner settings of their own being edited.
class OverlayDesignDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        WxTestEnvironment::Host().MakeCurrentOffScreen();
        photo_ = std::make_shared<qel::ImageOverlay>(SolidImage(40, 30, {200, 10, 10}));
        gerber_ = std::make_shared<qel::GerberOverlay>(kBoard);
        for (const auto& overlay : {std::shared_ptr<qel::Overlay>(photo_), std::shared_ptr<qel::Overlay>(gerber_)}) {
            overlay->SetId(project_.TakeOverlayId());
            project_.GetOverlays().push_back(overlay);
        }
        node_ = std::make_shared<qel::SpatialNode>(project_.GetRootNode());
        project_.GetRootNode()->AddChild(node_);
        node_->BoardOverlay = gerber_;
        dialog_ = new qel::OverlayDesignDialog(nullptr, project_, properties_, nullptr, nullptr);
        dialog_->Move(40, 40);
        dialog_->Show();
        ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(dialog_->GetStrip()); }));
    }
    void TearDown() override
    {
        if (dialog_)
            DestroyTopLevel(dialog_);
    }

    qel::Project project_;
    qel::ScannerNodeProperties properties_;
    std::shared_ptr<qel::ImageOverlay> photo_;
    std::shared_ptr<qel::GerberOverlay> gerber_;
    std::shared_ptr<qel::SpatialNode> node_;
    qel::OverlayDesignDialog* dialog_ = nullptr;
};

TEST_F(OverlayDesignDialogTest, LayoutAndScrollRange)
{
    EXPECT_EQ(dialog_->GetTitle(), "Overlay");
    EXPECT_EQ(dialog_->GetStrip().GetName(), "GLCanvas");
    EXPECT_EQ(dialog_->GetPlacementWindow().GetName(), "GLCanvas");
    EXPECT_GE(dialog_->GetStrip().GetSize().x, 200);
    // The placement area at full size where the screen has room for it; on
    // a small or a scaled screen it gives way and the dialog fits the
    // screen's work area.
    const int display = wxDisplay::GetFromWindow(dialog_);
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    EXPECT_LE(dialog_->GetSize().x, area.width);
    EXPECT_LE(dialog_->GetSize().y, area.height);
    if (area.width >= 1280 && area.height >= 1024) {
        EXPECT_GE(dialog_->GetPlacementWindow().GetSize().x, 900);
        EXPECT_GE(dialog_->GetPlacementWindow().GetSize().y, 500);
    }
    EXPECT_FALSE(dialog_->GetTransparency().IsChecked());
    EXPECT_EQ(dialog_->GetScrollBar().GetRange(), 600);
    EXPECT_EQ(dialog_->GetScrollBar().GetPageSize(), dialog_->GetStrip().GetClientSize().y);
    for (const char* label : {"Import...", "Delete", "Apply", "OK", "Cancel"})
        EXPECT_NE(FindButton(*dialog_, label), nullptr) << label;
    EXPECT_EQ(FindButton(*dialog_, "OK")->GetId(), wxID_OK);
    EXPECT_EQ(FindButton(*dialog_, "Apply")->GetId(), wxID_APPLY);

    dialog_->GetTransparency().SetValue(true);
    wxCommandEvent toggled(wxEVT_CHECKBOX, dialog_->GetTransparency().GetId());
    toggled.SetEventObject(&dialog_->GetTransparency());
    toggled.SetInt(1);
    dialog_->GetTransparency().GetEventHandler()->ProcessEvent(toggled);
    EXPECT_EQ(dialog_->GetPlacementWindow().GetEditor().GetAlpha(), 0.5f);
}

// Dragging the scroll thumb moves the strip: the board's cell comes up
// where the photograph was.
TEST_F(OverlayDesignDialogTest, ScrollThumbMovesTheStrip)
{
    wxGLCanvas& strip = dialog_->GetStrip();
    const int middle = strip.GetClientSize().x / 2;
    ASSERT_TRUE(PumpUntil([&] { return Shows(strip, middle, 120, {200, 10, 10}); })) << Shown(strip, middle, 120);
    wxScrollBar& bar = dialog_->GetScrollBar();
    ASSERT_GE(bar.GetRange() - bar.GetThumbSize(), 100) << "the strip is too tall to scroll";
    bar.SetThumbPosition(100);
    wxScrollEvent track(wxEVT_SCROLL_THUMBTRACK, bar.GetId(), 100, wxVERTICAL);
    track.SetEventObject(&bar);
    bar.GetEventHandler()->ProcessEvent(track);
    EXPECT_EQ(bar.GetRange(), 600);
    EXPECT_EQ(bar.GetThumbPosition(), 100);
    // The photograph's cell now ends 46 pixels down; the board (2 : 1,
    // centred in its cell from y 50) shows at y 120.
    EXPECT_TRUE(PumpUntil([&] { return Shows(strip, middle, 20, {200, 10, 10}); })) << Shown(strip, middle, 20);
    EXPECT_TRUE(PumpUntil([&] {
        const auto pixel = ScreenPixel(strip, middle, 120);
        return pixel && (*pixel)[2] > (*pixel)[0];
    })) << Shown(strip, middle, 120);
    // A click there picks the board.
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    click.m_x = middle;
    click.m_y = 120;
    click.SetEventObject(&strip);
    strip.GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(properties_.BoardOverlay, gerber_);
}

// The two menus: their commands, labels and order (separators as empty
// labels).
TEST(OverlayMenus, IdsAndLabels)
{
    SONDRAKE_REQUIRE_WX();
    struct Item {
        int id;
        std::string label;
    };
    const auto items = [](const wxMenu& menu) {
        std::vector<Item> found;
        for (const wxMenuItem* item : menu.GetMenuItems())
            found.push_back({item->IsSeparator() ? -2 : item->GetId(), item->GetItemLabelText().utf8_string()});
        return found;
    };
    const auto expect = [](const std::vector<Item>& actual, const std::vector<Item>& expected) {
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(actual[i].id, expected[i].id) << i;
            if (expected[i].id != -2) {
                EXPECT_EQ(actual[i].label, expected[i].label) << i;
            }
        }
    };
    expect(items(*qel::OverlayDesignDialog::MakeImportMenu()),
           {{0, "New overlay from file"}, {1, "Take camera screenshot"}});
    expect(items(*qel::ScannerOverlayDesignWindow::MakeContextMenu()),
           {{100, "Rotate 90\u00b0"},
            {101, "Rotate 180\u00b0"},
            {102, "Rotate 270\u00b0"},
            {-2, ""},
            {103, "Mirror horizontally"},
            {104, "Mirror vertically"},
            {-2, ""},
            {105, "Clear overlay"}});
}

// Files come from the chooser as a person would pick them: pictures and
// Gerber files (".gbr" in any case) join the project, a Gerber board as the
// new choice; a broken picture or a rejected Gerber text is reported once and
// adds nothing.
TEST_F(OverlayDesignDialogTest, ImportsThroughTheFileChooser)
{
    const TempDir folder;
    const std::string png = SolidImage(16, 8, {0, 128, 0}).EncodePNG();
    struct Case {
        const char* name;
        std::string file;
        std::string bytes;
        bool added;
        bool gerber;
        // What the import says after adding the overlay, if anything.
        std::string notice = "";
    };
    const Case cases[] = {
        {"picture", "board.png", png, true, false},
        {"Gerber", "top.gbr", kBoard, true, true},
        {"broken picture", "broken.png", "\x89PNG broken", false, false},
        {"upper-case Gerber", "TOP.GBR", kBoard, true, true},
        {"text that is not Gerber", "notes.gbr", "Order 2 boards.\n", false, false},
        {"binary file named as Gerber", "photo.GBR", png, false, false},
        {"note that quotes a command", "readme.gbr", "Every layer starts with %MOIN*%.\nOrder 2 boards.\n", true,
         true, std::string(qel::OverlayStripModel::kNothingToDraw) + "\n"
                   + qel::OverlayStripModel::kEndsWithoutEndCode},
        {"board again", "top.gbr", kBoard, true, true},
    };
    for (const Case& c : cases) {
        properties_.BoardOverlay = photo_;
        SCOPED_TRACE(c.name);
        const std::size_t count = project_.GetOverlays().size();
        DialogScript dialogs;
        dialogs.ChoosePath("Add overlay...", WriteFile(folder, c.file, c.bytes));
        dialogs.Answer("There was an error loading the image.", wxID_OK);
        dialogs.Answer("There was an error loading the Gerber file.", wxID_OK);
        dialogs.Answer(qel::OverlayStripModel::kNothingToDraw, wxID_OK);
        EXPECT_FALSE(SendMenu(*dialog_, qel::OverlayDesignDialog::kImportFile));
        EXPECT_EQ(project_.GetOverlays().size(), count + (c.added ? 1 : 0));
        EXPECT_EQ(properties_.BoardOverlay, c.gerber ? project_.GetOverlays().back() : photo_);
        EXPECT_EQ(dialog_->GetScrollBar().GetRange(), static_cast<int>(project_.GetOverlays().size() + 2) * 150);
        const std::vector<std::string> messages = dialogs.Messages();
        ASSERT_EQ(messages.size(), c.added && c.notice.empty() ? 1u : 2u) << testing::PrintToString(messages);
        EXPECT_EQ(messages[0], "Add overlay...");
        if (!c.notice.empty()) {
            EXPECT_EQ(messages[1], c.notice);
            EXPECT_EQ(dialogs.Shown()[1].title, "Sondrake");
            EXPECT_NE(dialogs.Shown()[1].style & wxICON_INFORMATION, 0);
        }
        if (!c.added) {
            // A file named as Gerber is called a Gerber file, not an image.
            const bool gerberPath = c.file.ends_with(".gbr") || c.file.ends_with(".GBR");
            EXPECT_EQ(messages[1].rfind(gerberPath ? "There was an error loading the Gerber file.\nREASON: "
                                                   : "There was an error loading the image.\nREASON: ",
                                        0),
                      0u)
                << messages[1];
            EXPECT_EQ(dialogs.Shown()[1].title, "Sondrake");
        }
    }
    // The Gerber import placed the choice at the board's size.
    EXPECT_NEAR(properties_.Placement.size.x(), 0.1f, 1e-6f);
    EXPECT_NEAR(properties_.Placement.size.y(), 0.05f, 1e-6f);

    // A cancelled chooser imports nothing.
    DialogScript cancelled;
    cancelled.Answer("Add overlay...", wxID_CANCEL);
    const std::size_t count = project_.GetOverlays().size();
    SendMenu(*dialog_, qel::OverlayDesignDialog::kImportFile);
    EXPECT_EQ(project_.GetOverlays().size(), count);
    EXPECT_TRUE(SendMenu(*dialog_, 2)) << "other menu ids are passed on";
}

// A camera dialog that ends with OK but without a picture adds nothing.
TEST_F(OverlayDesignDialogTest, SnapshotImportNeedsAPicture)
{
    DialogScript dialogs;
    bool sawCameraDialog = false;
    dialogs.Script("Take camera snapshot...", [&](wxDialog& dialog) {
        sawCameraDialog = dynamic_cast<qel::CameraImportDialog*>(&dialog) != nullptr;
        return wxID_OK;
    });
    SendMenu(*dialog_, qel::OverlayDesignDialog::kImportSnapshot);
    EXPECT_TRUE(sawCameraDialog);
    EXPECT_EQ(project_.GetOverlays().size(), 2u);
    EXPECT_EQ(dialogs.Shown().size(), 1u);
}

// The camera stands over the overlay dialog it was opened from, as the X
// server is told, not over the main frame under it: there, the first click
// on the overlay dialog would bury it while the dialog ignores clicks.
TEST_F(OverlayDesignDialogTest, TheCameraStandsOverTheOverlayDialog)
{
    const MainFrameOnScreen main;
    ASSERT_TRUE(main.OnScreen());
    DialogScript dialogs;
    DialogScript::Owner camera;
    dialogs.InspectOwner("Take camera snapshot...", camera);
    EXPECT_EQ(ShowModalWhile(
                  dialogs, *dialog_, [&] { SendMenu(*dialog_, qel::OverlayDesignDialog::kImportSnapshot); },
                  [&] { return camera.seen; }),
              wxID_OK);
    ASSERT_TRUE(camera.seen) << ::testing::PrintToString(dialogs.Messages());
    EXPECT_EQ(camera.parent, dialog_);
    EXPECT_EQ(camera.transientFor, XWindowOf(*dialog_)) << "the main frame's X window is " << XWindowOf(main.Frame());
}

// A snapshot taken in the camera dialog joins the project as a picture
// overlay; the choice and placement stay.
TEST_F(OverlayDesignDialogTest, SnapshotImportAddsThePicture)
{
    FakeVideoDevices devices;
    devices.Add(0, "Bench Cam");
    const std::string frame = devices.File("frame.png");
    cv::imwrite(frame, cv::Mat(24, 32, CV_8UC3, cv::Scalar(30, 160, 90)));
    devices.feed->Push(frame);
    devices.feed->SetRepeatLast(true);
    properties_.BoardOverlay = photo_;
    const qel::OverlayPlacement placement = properties_.Placement;

    DialogScript dialogs;
    dialogs.Script("Take camera snapshot...", [&](wxDialog& dialog) {
        auto* camera = dynamic_cast<qel::CameraImportDialog*>(&dialog);
        if (camera == nullptr || !camera->GetModel().SelectCamera(0))
            return wxID_CANCEL;
        if (!PumpUntil([&] { return camera->GetModel().HasPicture(); }))
            return wxID_CANCEL;
        camera->GetModel().TakeSnapshot();
        return wxID_OK;
    });
    SendMenu(*dialog_, qel::OverlayDesignDialog::kImportSnapshot);
    ASSERT_EQ(project_.GetOverlays().size(), 3u);
    const auto* added = dynamic_cast<const qel::ImageOverlay*>(project_.GetOverlays().back().get());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->GetId(), 2);
    ASSERT_NE(added->GetImage(), nullptr);
    EXPECT_EQ(added->GetImage()->GetWidth(), 32u);
    const std::uint8_t* pixel = added->GetImage()->GetData();
    EXPECT_EQ((Rgb{pixel[0], pixel[1], pixel[2]}), (Rgb{90, 160, 30}));
    EXPECT_EQ(properties_.BoardOverlay, photo_);
    EXPECT_EQ(properties_.Placement, placement);
    EXPECT_EQ(dialog_->GetScrollBar().GetRange(), 750);
}

TEST_F(OverlayDesignDialogTest, DeleteAsksAndRemovesEveryReference)
{
    wxButton* remove = FindButton(*dialog_, "Delete");
    ASSERT_NE(remove, nullptr);
    {
        DialogScript dialogs;
        Click(*remove);
        ASSERT_EQ(dialogs.Shown().size(), 1u);
        EXPECT_EQ(dialogs.Shown()[0].message, "There is no overlay selected.");
        EXPECT_NE(dialogs.Shown()[0].style & wxICON_INFORMATION, 0);
    }
    properties_.BoardOverlay = gerber_;
    const std::string question =
        "Warning: Deleting an overlay will remove it from all nodes and scans. Are you sure you want to continue?";
    {
        DialogScript dialogs;
        dialogs.Answer(question, wxID_NO);
        Click(*remove);
        ASSERT_EQ(dialogs.Shown().size(), 1u);
        EXPECT_NE(dialogs.Shown()[0].style & wxYES_NO, 0);
        EXPECT_EQ(project_.GetOverlays().size(), 2u);
        EXPECT_EQ(properties_.BoardOverlay, gerber_);
        EXPECT_EQ(node_->BoardOverlay, gerber_);
    }
    {
        DialogScript dialogs;
        dialogs.Answer(question, wxID_YES);
        qel::OpenLog();
        Click(*remove);
        qel::CloseLog();
        EXPECT_EQ(project_.GetOverlays().size(), 1u);
        EXPECT_EQ(properties_.BoardOverlay, nullptr);
        EXPECT_EQ(node_->BoardOverlay, nullptr);
        const std::string log = qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
        EXPECT_NE(log.find("Removed 1 instances of overlay."), std::string::npos) << log;
    }
}

// The real pointer: a click in the strip picks the board, whose placement
// window then shows its handles; a drag of corner 3 resizes it.
TEST_F(OverlayDesignDialogTest, PointerPicksInTheStripAndDragsACorner)
{
    const PointerLock pointer;
    qel::ScannerOverlayDesignWindow& window = dialog_->GetPlacementWindow();
    wxGLCanvas& strip = dialog_->GetStrip();
    // The red photograph's thumbnail in the first cell.
    const int middle = strip.GetClientSize().x / 2;
    EXPECT_TRUE(PumpUntil([&] { return Shows(strip, middle, 73, {200, 10, 10}); }))
        << "the strip shows " << Shown(strip, middle, 73);

    Pointer mouse;
    mouse.MoveTo(strip, wxPoint(middle, 150 + 40));
    mouse.Down();
    mouse.Up();
    ASSERT_TRUE(PumpUntil([&] { return properties_.BoardOverlay == gerber_; })) << "the click picked nothing";
    EXPECT_EQ(properties_.Placement.position, (qel::Vector<float, 3>{{kCell, kCell, 0.0f}}));

    // The handles appear at the board's corners once the window repainted.
    qel::PlacementEditor& editor = window.GetEditor();
    ASSERT_TRUE(PumpUntil([&] {
        const auto r = editor.GetRectangle();
        return r.w > 10.0f && Shows(window, static_cast<int>(r.x + r.w), static_cast<int>(r.y + r.h), {65, 132, 209}, 0);
    })) << "no handle on corner 3";
    const auto r = editor.GetRectangle();
    EXPECT_TRUE(Shows(window, static_cast<int>(r.x), static_cast<int>(r.y), {65, 132, 209}, 0));
    // The strip tints the chosen cell.
    EXPECT_TRUE(PumpUntil([&] {
        const auto pixel = ScreenPixel(strip, 3, 150 + 10);
        return pixel && (*pixel)[2] > (*pixel)[0] + 40;
    })) << "the chosen cell is not tinted: " << Shown(strip, 3, 160);

    // Corner 3 two cells right and one down.
    const V2 cell = editor.GetGrid().GetCellSize();
    const wxPoint from(static_cast<int>(r.x + r.w), static_cast<int>(r.y + r.h));
    const wxPoint to(from.x + static_cast<int>(2 * cell.x() + 0.5f), from.y + static_cast<int>(cell.y() + 0.5f));
    mouse.MoveTo(window, from);
    mouse.Down();
    ASSERT_TRUE(PumpUntil([&] { return editor.GetDragMode() == qel::PlacementEditor::DragMode::Corner3; }))
        << "the press did not grab corner 3";
    mouse.MoveTo(window, wxPoint((from.x + to.x) / 2, (from.y + to.y) / 2));
    mouse.MoveTo(window, to);
    mouse.Up();
    ASSERT_TRUE(PumpUntil([&] { return editor.GetDragMode() == qel::PlacementEditor::DragMode::None; }));
    // Within a pixel of two cells wider and one taller.
    const float pixel = kCell / cell.x();
    EXPECT_NEAR(properties_.Placement.size.x(), 0.1f + 2 * kCell, 1.5f * pixel);
    EXPECT_NEAR(properties_.Placement.size.y(), 0.05f + kCell, 1.5f * pixel);
    EXPECT_NEAR(properties_.Placement.position.x(), kCell, 1e-5f);

    // The context menu's commands reach the window; others are passed on.
    EXPECT_FALSE(SendMenu(window, qel::PlacementEditor::kRotate90));
    EXPECT_NEAR(properties_.Placement.size.x(), 0.05f, 1e-6f) << "the turned board";
    EXPECT_TRUE(SendMenu(window, 7));
}

// With a Dobot Magician E6 as the scanner, the placement window marks the
// probe from the arm's newest status record: the centre of its cell, in
// the hue of its height.
TEST(ScannerOverlayDesignWindow, MarksTheE6Probe)
{
    SONDRAKE_REQUIRE_WX();
    qel::InitializeContext();
    {
        E6Fake controller;
        controller.SetManualFeedback(true);
        auto arm = std::make_shared<qel::DobotMagicianE6>(qel::E6NetworkSettings{
            .Address = "127.0.0.1", .DashboardPort = controller.DashboardPort(), .FeedbackPort = controller.FeedbackPort()});
        ASSERT_TRUE(arm->Open());
        // 10 cells along the arm's x (the bed's rows), 4 along its y, 20 mm up.
        ASSERT_TRUE(controller.SendFeedback(E6Fake::MakeRecord(1440, 5, {330.0 + 75.0, 30.0, 150.0 + 20.0, -180, 0, 0})));
        ASSERT_TRUE(PumpUntil([&] { return arm->GetRecordCount() > 0; }));

        qel::Project project;
        qel::ScannerNodeProperties properties;
        const qel::DobotMagicianE6Parameters parameters;
        auto* frame = new wxFrame(nullptr, wxID_ANY, "placement");
        frame->SetClientSize(900, 500);
        auto* window = new qel::ScannerOverlayDesignWindow(frame, project, properties, &parameters, arm);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(window, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        qel::ScannerGrid& grid = window->GetEditor().GetGrid();
        EXPECT_EQ(grid.GetCellCount(), (qel::Vector<int, 2>{{121, 54}}));
        ASSERT_TRUE(PumpUntil([&] {
            return window->IsShownOnScreen() && grid.GetSize().x() == static_cast<float>(window->GetClientSize().x);
        }));
        const V2 corner = grid.CellToScreen(qel::Vector<int, 2>{{4, 10}});
        const V2 cell = grid.GetCellSize();
        const int x = static_cast<int>(corner.x() + cell.x() / 2);
        const int y = static_cast<int>(corner.y() + cell.y() / 2);
        const qel::Vector<float, 4> hue = qel::HueColor(20.02f);
        Rgb expected{};
        for (std::size_t k = 0; k < 3; ++k)
            expected[k] = static_cast<int>(std::lround((0.5f * hue[k] + 0.5f) * 255.0f));
        EXPECT_TRUE(PumpUntil([&] {
            window->Refresh(false);
            window->Update();
            return Shows(*window, x, y, expected, 2);
        })) << "the cell centre shows " << Shown(*window, x, y) << ", not " << testing::PrintToString(expected);
        DestroyTopLevel(frame);
        arm->Close();
    }
    qel::ShutdownContext();
}

// The adapter panel's "Overlay Editor" opens the dialog, modally and with
// the panel as parent, on the panel's project and settings; what the
// dialog chose is in the settings afterwards.
TEST(OverlayEditorButton, OpensTheDialogOnThePanelsSettings)
{
    SONDRAKE_REQUIRE_WX();
    qel::Project project;
    WxTestEnvironment::Host().MakeCurrentOffScreen();
    const auto photo = std::make_shared<qel::ImageOverlay>(SolidImage(40, 30, {200, 10, 10}));
    photo->SetId(project.TakeOverlayId());
    project.GetOverlays().push_back(photo);
    qel::ScannerNodeProperties properties;
    properties.TakeScannerParameters(std::make_unique<qel::TarnelV2Parameters>());

    auto* frame = new wxFrame(nullptr, wxID_ANY, "adapter panel");
    frame->SetClientSize(980, 560);
    auto* panel = new qel::TarnelParametersPanel(frame, project, &properties, nullptr);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    wxButton* button = panel->GetOverlayEditorButton();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->IsEnabled());

    DialogScript dialogs;
    bool opened = false;
    dialogs.Script("Overlay", [&](wxDialog& dialog) {
        auto* design = dynamic_cast<qel::OverlayDesignDialog*>(&dialog);
        if (design == nullptr)
            return wxID_CANCEL;
        opened = true;
        EXPECT_EQ(design->GetParent(), panel);
        EXPECT_EQ(&design->GetModel().GetProject(), &project);
        EXPECT_EQ(&design->GetModel().GetProperties(), &properties);
        // The TarnelV2 bed: 42 × 29 cells.
        EXPECT_EQ(design->GetPlacementWindow().GetEditor().GetGrid().GetCellCount(), (qel::Vector<int, 2>{{42, 29}}));
        design->GetModel().Select(0);
        return wxID_OK;
    });
    Click(*button);
    EXPECT_TRUE(opened) << "the button opened no overlay dialog";
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(properties.BoardOverlay, photo);
    EXPECT_EQ(properties.Placement.size, (qel::Vector<float, 3>{{0.3f, 0.2025f, 0.0f}}));
    DestroyTopLevel(frame);
}

// The snapshot dialog with a camera whose capture reads picture files.
class CameraImportDialogTest : public ::testing::Test {
protected:
    void SetUp() override { SONDRAKE_REQUIRE_WX(); }

    std::string Frame(const std::string& name, int width, int height, Rgb rgb)
    {
        const std::string path = devices_.File(name);
        cv::imwrite(path, cv::Mat(height, width, CV_8UC3, cv::Scalar(rgb[2], rgb[1], rgb[0])));
        return path;
    }

    FakeVideoDevices devices_;
};

// Without any camera on the system no picture will come: the dialog says
// so at once, above the empty preview, and greys the list and "Take
// Snapshot"; with a camera the line is not there and the button is live.
TEST_F(CameraImportDialogTest, WithoutAnyCameraTheDialogSaysSoAndGreysTheSnapshot)
{
    for (const bool withCamera : {false, true}) {
        SCOPED_TRACE(withCamera ? "a camera" : "no camera");
        FakeVideoDevices devices;
        if (withCamera)
            devices.Add(0, "Bench Cam");
        auto* dialog = new qel::CameraImportDialog(nullptr);
        dialog->Show();
        ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(*dialog); }, 10s));
        EXPECT_EQ(dialog->GetNotice().IsShownOnScreen(), !withCamera);
        EXPECT_EQ(dialog->GetNotice().GetLabel().utf8_string(),
                  "No camera is connected. Connect a camera, then open this dialog again.");
        EXPECT_EQ(dialog->GetSnapshotButton().IsEnabled(), withCamera);
        EXPECT_EQ(dialog->GetCameraList().IsEnabled(), withCamera);
        if (!withCamera) {
            // The line stands whole inside the dialog, above the preview. The
            // dialog's own place follows the manager's move a little later
            // than its children's, so the two are compared once both agree.
            EXPECT_TRUE(PumpUntil([&] { return dialog->GetScreenRect().Contains(dialog->GetNotice().GetScreenRect()); }))
                << dialog->GetNotice().GetScreenRect().x << "," << dialog->GetNotice().GetScreenRect().y;
            const wxRect line = dialog->GetNotice().GetScreenRect();
            EXPECT_LE(line.GetBottom(), dialog->GetPreviewCanvas().GetScreenRect().GetTop());
            EXPECT_GE(line.width, dialog->GetNotice().GetBestSize().x);
        }
        DestroyTopLevel(dialog);
    }
}

// Without a chosen camera, or before its first frame, there is nothing to
// take: the user is told so, nothing is asked, and the dialog stays open.
TEST_F(CameraImportDialogTest, WithoutAPictureTheSnapshotSaysSoAndStaysOpen)
{
    for (const bool withCamera : {false, true}) {
        SCOPED_TRACE(withCamera ? "a camera without frames" : "no camera");
        FakeVideoDevices devices;
        if (withCamera)
            devices.Add(0, "Silent Cam");
        auto* dialog = new qel::CameraImportDialog(nullptr);
        dialog->Show();
        EXPECT_EQ(dialog->GetTitle(), "Take camera snapshot...");
        EXPECT_EQ(dialog->GetCameraList().GetCount(), withCamera ? 1u : 0u);
        // Full size where the screen has room for it (not on a small or a
        // scaled one: TheDialogFitsTheScreenWithItsButtonsWhole).
        if (const wxSize room = qel::RoomOnScreen(*dialog); room.x >= 800 && room.y >= 700) {
            EXPECT_GE(dialog->GetPreviewCanvas().GetSize().x, 640);
            EXPECT_GE(dialog->GetPreviewCanvas().GetSize().y, 480);
        }
        if (withCamera) {
            dialog->GetCameraList().SetSelection(0);
            wxCommandEvent chosen(wxEVT_COMBOBOX, dialog->GetCameraList().GetId());
            chosen.SetEventObject(&dialog->GetCameraList());
            dialog->GetCameraList().GetEventHandler()->ProcessEvent(chosen);
            ASSERT_NE(dialog->GetModel().GetCamera(), nullptr);
        }
        {
            DialogScript dialogs;
            Click(dialog->GetSnapshotButton());
            ASSERT_EQ(dialogs.Shown().size(), 1u);
            // A press that still reaches the greyed button says why.
            EXPECT_EQ(dialogs.Shown()[0].message,
                      withCamera ? "No camera picture is available yet."
                                 : "No camera is connected. Connect a camera, then open this dialog again.");
            EXPECT_NE(dialogs.Shown()[0].style & wxICON_INFORMATION, 0);
        }
        EXPECT_TRUE(dialog->IsShown());
        EXPECT_FALSE(dialog->GetModel().IsFrozen());
        EXPECT_EQ(dialog->GetSnapshot(), nullptr);
        // The preview stays the dialog's background.
        const wxColour background = dialog->GetBackgroundColour();
        EXPECT_TRUE(PumpUntil([&] {
            return Shows(dialog->GetPreviewCanvas(), 320, 240, {background.Red(), background.Green(), background.Blue()},
                         0);
        })) << Shown(dialog->GetPreviewCanvas(), 320, 240);
        DestroyTopLevel(dialog);
    }
}

// The dialog fits the screen's work area, also a netbook's 1024 x 600 and a
// desktop scaled to 200 % (where a 1280 x 1024 screen has 640 x 512 logical
// pixels): the window manager does not cut it, its buttons are drawn whole
// inside it, and GTK has nothing to complain about. The preview gives way,
// not below a useful size; where the screen has room it is 640 x 480.
TEST_F(CameraImportDialogTest, TheDialogFitsTheScreenWithItsButtonsWhole)
{
    const GtkDiagnostics diagnostics;
    ASSERT_TRUE(GtkDiagnostics::Installed());
    auto* dialog = new qel::CameraImportDialog(nullptr);
    dialog->Show();
    ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(*dialog); }, 10s));
    PumpEvents();
    const int index = wxDisplay::GetFromWindow(dialog);
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    const wxSize outer = dialog->GetSize();
    SCOPED_TRACE(::testing::Message() << "work area " << area.width << "x" << area.height << ", dialog " << outer.x
                                      << "x" << outer.y);
    EXPECT_LE(outer.x, area.width);
    EXPECT_LE(outer.y, area.height);
    const wxRect client(wxPoint(0, 0), dialog->GetClientSize());
    int buttons = 0;
    for (const wxWindow* child : dialog->GetChildren()) {
        const auto* button = dynamic_cast<const wxButton*>(child);
        if (button == nullptr)
            continue;
        ++buttons;
        SCOPED_TRACE(button->GetLabel().utf8_string());
        EXPECT_GE(button->GetSize().y, button->GetBestSize().y);
        EXPECT_TRUE(client.Contains(wxRect(button->GetPosition(), button->GetSize())));
    }
    EXPECT_EQ(buttons, 2);
    const wxSize preview = dialog->GetPreviewCanvas().GetSize();
    EXPECT_GE(preview.x, 160);
    EXPECT_GE(preview.y, 120);
    if (area.width >= 800 && area.height >= 700) {
        EXPECT_GE(preview.y, 480);
    }
    EXPECT_EQ(diagnostics.Messages(), std::vector<std::string>{});
    DestroyTopLevel(dialog);
}

// No keeps the dialog open and the preview running; Yes ends the modal
// dialog with OK and the newest frame.
TEST_F(CameraImportDialogTest, ConfirmedSnapshotEndsWithOkAndThePicture)
{
    devices_.Add(0, "Bench Cam");
    const Rgb green{20, 180, 60};
    devices_.feed->Push(Frame("green.png", 160, 90, green));
    devices_.feed->SetRepeatLast(true);

    qel::CameraImportDialog dialog(nullptr);
    ASSERT_EQ(dialog.GetCameraList().GetCount(), 1u);
    EXPECT_EQ(dialog.GetCameraList().GetString(0), "Bench Cam");
    ModalGuard guard(dialog);
    std::unique_ptr<DialogScript> dialogs;
    bool frozenWhileAsked = false;
    bool shownAfterNo = false;
    bool runningAfterNo = false;
    bool previewShowedFrame = false;
    bool answerYes = false;
    // Inside the dialog's own loop, a tick every 10 ms: choose the camera,
    // wait until the preview shows its frame (at most 5 s), then answer No
    // and Yes.
    int step = 0;
    const auto start = std::chrono::steady_clock::now();
    wxTimer ticks;
    ticks.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        qel::GraphicsWindow& preview = dialog.GetPreviewCanvas();
        if (step == 0) {
            dialog.GetCameraList().SetSelection(0);
            wxCommandEvent chosen(wxEVT_COMBOBOX, dialog.GetCameraList().GetId());
            chosen.SetEventObject(&dialog.GetCameraList());
            chosen.SetInt(0);
            dialog.GetCameraList().GetEventHandler()->ProcessEvent(chosen);
            step = 1;
            return;
        }
        if (step != 1)
            return;
        // Letterboxed 16 : 9: the frame in the middle.
        previewShowedFrame =
            Shows(preview, preview.GetClientSize().x / 2, preview.GetClientSize().y / 2, green, 2);
        if (!previewShowedFrame && std::chrono::steady_clock::now() - start < sondrake::test::Scaled(5s))
            return;
        step = 2;
        ticks.Stop();
        dialogs = std::make_unique<DialogScript>();
        dialogs->Script("Would you like to import this snapshot?", [&](wxDialog& box) {
            frozenWhileAsked = dialog.GetModel().IsFrozen();
            EXPECT_EQ(box.GetTitle(), "Confirm snapshot");
            return answerYes ? wxID_YES : wxID_NO;
        });
        Click(dialog.GetSnapshotButton());
        shownAfterNo = dialog.IsModal();
        runningAfterNo = !dialog.GetModel().IsFrozen();
        answerYes = true;
        Click(dialog.GetSnapshotButton());
    });
    ticks.Start(10);
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_TRUE(previewShowedFrame);
    EXPECT_TRUE(frozenWhileAsked);
    EXPECT_TRUE(shownAfterNo);
    EXPECT_TRUE(runningAfterNo);
    ASSERT_NE(dialogs, nullptr);
    EXPECT_EQ(dialogs->Shown().size(), 2u);
    const auto snapshot = dialog.GetSnapshot();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->GetWidth(), 160u);
    EXPECT_EQ(snapshot->GetHeight(), 90u);
    const std::uint8_t* pixel = snapshot->GetData();
    EXPECT_EQ((Rgb{pixel[0], pixel[1], pixel[2]}), green);
}

} // namespace
