/*
 * Builds qel::ArmControlBoxes in a panel column inside a frame that is never shown, either over a
 * scripted fake arm (held) or with no arm at all. The tests check the sizer layout, which controls
 * are enabled, and the arm calls and message boxes that clicks, arrow presses and timer ticks
 * produce. Describe turns each sizer item into a short string, so a whole layout compares as a
 * vector of strings, and SizerAt steps into nested sizers by index. Every Build must be followed
 * by Reset before the next Build, because Build overwrites the frame pointer; TearDown calls Reset
 * for the last one. DialogScript answers the message boxes and keeps what was shown, and script_
 * keeps the calls the fake arm received.
 */
#include "GUI/Scanner/ArmControlBoxes.hpp"

#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "UIModel/Scanner/ArmTestSupport.hpp"
#include "common/DialogScript.hpp"
#include "common/WxTestEnvironment.hpp"

#include <fakes/ScriptedArm.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Model = qel::IArmControl::Model;
using sondrake::test::ArmScript;
using sondrake::test::DialogScript;
using sondrake::test::RecordingHost;
using sondrake::test::ScriptedArm;
using Calls = std::vector<std::string>;

// Converts through UTF-8 so that labels holding non-ASCII arrow glyphs compare byte for byte with
// the std::string expectations.
std::string Utf8(const wxString& text)
{
    return text.ToStdString(wxConvUTF8);
}

// One line per sizer item: what it is, its proportion, its flags and
// border where set.
std::string Describe(const wxSizerItem& item)
{
    // The kind is settled in a fixed order: spacer, then a window by its concrete class, then a
    // static box sizer before any grid sizer, and "sizer" for anything else.
    std::string what;
    if (item.IsSpacer()) {
        what = fmt::format("spacer {}x{}", item.GetMinSize().x, item.GetMinSize().y);
    } else if (const wxWindow* window = item.GetWindow()) {
        // Each window class is tried by dynamic_cast; a window of none of these classes is
        // reported only as "window".
        if (const auto* check = dynamic_cast<const wxCheckBox*>(window))
            what = "check " + Utf8(check->GetLabel());
        else if (const auto* button = dynamic_cast<const wxButton*>(window))
            what = "button " + Utf8(button->GetLabel());
        else if (dynamic_cast<const wxStaticText*>(window) != nullptr)
            what = "text " + Utf8(window->GetLabel());
        else if (dynamic_cast<const wxSpinCtrlDouble*>(window) != nullptr)
            what = "step";
        else
            what = "window";
    } else if (const auto* box = dynamic_cast<const wxStaticBoxSizer*>(item.GetSizer())) {
        // A static box sizer is named by its box's label, for example "box Arm Controls".
        what = fmt::format("box {}", Utf8(box->GetStaticBox()->GetLabel()));
    } else if (const auto* grid = dynamic_cast<const wxGridSizer*>(item.GetSizer())) {
        // Rows and columns come first, then the vertical and horizontal gaps, for example "grid
        // 3x4 gap 2,2".
        what = fmt::format("grid {}x{} gap {},{}", grid->GetRows(), grid->GetCols(), grid->GetVGap(),
                           grid->GetHGap());
    } else {
        what = "sizer";
    }
    // Only wxEXPAND, wxLEFT and wxRIGHT are recorded. Top and bottom borders and alignment flags
    // are ignored, so two layouts that differ only there produce the same lines.
    std::string flags;
    if ((item.GetFlag() & wxEXPAND) != 0)
        flags += "E";
    if ((item.GetFlag() & wxLEFT) != 0)
        flags += "L";
    if ((item.GetFlag() & wxRIGHT) != 0)
        flags += "R";
    // For example, an expanding button with proportion 0 and no border gives "button Homing p0 E",
    // and a check box with wxEXPAND|wxLEFT|wxRIGHT and border 12 gives "check Use Sliding Rail p0
    // ELR b12".
    std::string line = fmt::format("{} p{}", what, item.GetProportion());
    if (!flags.empty())
        line += " " + flags;
    if (item.GetBorder() != 0)
        line += fmt::format(" b{}", item.GetBorder());
    return line;
}

std::vector<std::string> Describe(const wxSizer* sizer)
{
    std::vector<std::string> lines;
    // A null sizer gives an empty list, so a nested sizer that is absent fails the comparison with
    // a readable difference instead of crashing.
    if (sizer == nullptr)
        return lines;
    for (const wxSizerItem* item : sizer->GetChildren())
        lines.push_back(Describe(*item));
    return lines;
}

wxSizer* SizerAt(wxSizer* sizer, std::size_t index)
{
    // Returns null for a null sizer, an index past the end, or an item that holds a window or
    // spacer rather than a sizer, so calls can be chained without checks in between.
    return sizer != nullptr && index < sizer->GetItemCount() ? sizer->GetItem(index)->GetSizer() : nullptr;
}

wxString Glyph(int code)
{
    // Builds a one-character string from a Unicode code point.
    return wxString(wxUniChar(code));
}

// The boxes in a plain panel's column inside a frame of their own.
class ArmControlBoxesTest : public ::testing::Test {
protected:
    // TearDown only has to reset the last build; loops reset their own builds between iterations.
    void TearDown() override { Reset(); }
    void Reset()
    {
        // The boxes go first, while the windows they were built into still exist; the frame is
        // destroyed after them.
        boxes_.reset();
        if (frame_ != nullptr)
            sondrake::test::DestroyTopLevel(frame_);
        // Cleared so that a second Reset, such as TearDown after a reset inside the test, does
        // nothing.
        frame_ = nullptr;
    }

    // Builds the boxes; with held, over a scripted arm of the model.
    qel::ArmControlBoxes& Build(Model model, bool held)
    {
        // A fresh frame, panel and column are made on every call; panel_ and column_ are simply
        // overwritten.
        frame_ = new wxFrame(nullptr, wxID_ANY, "arm controls");
        panel_ = new wxPanel(frame_);
        column_ = new wxBoxSizer(wxVERTICAL);
        std::unique_ptr<qel::IArmControl> arm;
        // Without held, arm stays empty and the boxes are built with no arm, which is the busy
        // case.
        if (held)
            std::tie(arm, script_) = ScriptedArm::Make(model);
        // The boxes fill column_ themselves, and the tests read the result; only then does the
        // panel take the sizer and the frame lay it out.
        boxes_ = std::make_unique<qel::ArmControlBoxes>(panel_, column_, model, std::move(arm), &parameters_, host_);
        panel_->SetSizer(column_);
        frame_->Layout();
        return *boxes_;
    }

    static void Click(wxWindow* control)
    {
        // An ASSERT in a void helper returns only from the helper, so the calling test goes on
        // after a null control.
        ASSERT_NE(control, nullptr);
        // The event carries the control's id and object so that handlers bound on the control by
        // id or source receive it.
        wxCommandEvent click(wxEVT_BUTTON, control->GetId());
        click.SetEventObject(control);
        // ProcessEvent runs the handlers synchronously; an exception escaping a handler fails the
        // test here instead of aborting the run.
        EXPECT_NO_THROW(control->GetEventHandler()->ProcessEvent(click));
    }
    // Presses an arrow; true when the press was consumed.
    static bool Press(wxWindow* arrow)
    {
        wxMouseEvent press(wxEVT_LEFT_DOWN);
        press.SetEventObject(arrow);
        press.SetId(arrow->GetId());
        // wxWidgets returns true only when a handler took the event without calling Skip. True
        // means the arrow consumed the press; false means it was passed on to the button.
        return arrow->GetEventHandler()->ProcessEvent(press);
    }

    // Passed by pointer to the boxes. Tests set the rail option here before Build and read it back
    // after toggling the check box.
    qel::DobotMagicianParameters parameters_;
    // Counts the host notifications the boxes send, such as lost connections and rail changes.
    RecordingHost host_;
    // Set only by a held Build; after a busy Build it still points to the previous script.
    std::shared_ptr<ArmScript> script_;
    wxFrame* frame_ = nullptr;
    wxPanel* panel_ = nullptr;
    wxBoxSizer* column_ = nullptr;
    std::unique_ptr<qel::ArmControlBoxes> boxes_;
};

TEST_F(ArmControlBoxesTest, BoxesAreLaidOutForEachArm)
{
    SONDRAKE_REQUIRE_WX();
    // Twelve items of the 3 x 4 arrow grid in row-major order, with 1 x 1 spacers in the empty
    // cells. Two directions share a glyph, so some labels repeat.
    const std::vector<std::string> arrowGrid{
        "spacer 1x1 p0", "button " + Utf8(Glyph(0x1F879)) + " p1", "spacer 1x1 p0", "button " + Utf8(Glyph(0x1F879)) + " p1",
        "button " + Utf8(Glyph(0x1F878)) + " p1", "spacer 1x1 p0", "button " + Utf8(Glyph(0x1F87A)) + " p1",
        "button " + Utf8(Glyph(0x1F87B)) + " p1", "spacer 1x1 p0", "button " + Utf8(Glyph(0x1F87B)) + " p1",
        "spacer 1x1 p0", "spacer 1x1 p0",
    };
    // One case per model: the panel column's items and the items of the arm box, which is the
    // column's first item.
    struct Case {
        Model model;
        std::vector<std::string> column;
        std::vector<std::string> armBox;
    };
    // Only Model::Magician adds a rail box as the fourth column item. The other model has more arm
    // buttons, and its Step label and control follow the grid.
    const std::vector<Case> cases{
        {Model::Magician,
         {"box Arm Controls p0 E", "spacer 0x12 p0", "spacer 0x24 p0", "box Rail Controls p0 E", "spacer 0x12 p0",
          "spacer 0x24 p0"},
         {"button Homing p0 E", "button Clear Errors p0 E", "spacer 0x12 p0", "grid 3x4 gap 2,2 p0 E"}},
        {Model::MagicianE6,
         {"box Arm Controls p0 E", "spacer 0x12 p0", "spacer 0x24 p0"},
         {"button Zero Probe p0 E", "button Align Probe p0 E", "button Clear Errors p0 E", "button Pack Pose p0 E",
          "button Attach Probe p0 E", "spacer 0x12 p0", "grid 3x4 gap 2,2 p0 E", "text Step (mm) p0",
          "spacer 0x2 p0", "step p0"}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the model, because the two cases share one set of assertions.
        SCOPED_TRACE(c.model == Model::Magician ? "Magician" : "E6");
        qel::ArmControlBoxes& boxes = Build(c.model, true);
        EXPECT_EQ(Describe(column_), c.column);
        wxSizer* armBox = SizerAt(column_, 0);
        EXPECT_EQ(Describe(armBox), c.armBox);
        // The grid sits after the arm box's buttons and one spacer: after 2 buttons it is at index
        // 3, and after 5 buttons it is at index 6.
        const auto gridAt = static_cast<std::size_t>(c.model == Model::Magician ? 3 : 6);
        EXPECT_EQ(Describe(SizerAt(armBox, gridAt)), arrowGrid);

        // The arrows by direction code, each 24 x 24.
        const std::vector<int> glyphs{0x1F87B, 0x1F878, 0x1F879, 0x1F87A, 0x1F879, 0x1F87B};
        // Direction codes run from 0 to 5; each must have an arrow whose label is the glyph listed
        // for it.
        for (int direction = 0; direction < 6; ++direction) {
            SCOPED_TRACE(direction);
            const wxButton* arrow = boxes.GetArrow(direction);
            ASSERT_NE(arrow, nullptr);
            EXPECT_EQ(arrow->GetLabel(), Glyph(glyphs[static_cast<std::size_t>(direction)]));
            // The minimum and maximum are the same, so the arrow stays 24 x 24 even though its
            // grid item has proportion 1.
            EXPECT_EQ(arrow->GetMinSize(), wxSize(24, 24));
            EXPECT_EQ(arrow->GetMaxSize(), wxSize(24, 24));
        }
        // Up with 2 is in the first row's second cell, down with 0 below it.
        wxSizer* grid = SizerAt(armBox, gridAt);
        ASSERT_NE(grid, nullptr);
        // Items are counted row-major over 4 columns, so item 1 is row 0, column 1, and item 9 is
        // row 2, column 1. Each item checked here must carry the glyph listed for its direction.
        EXPECT_EQ(grid->GetItem(std::size_t{1})->GetWindow(), boxes.GetArrow(2));
        EXPECT_EQ(grid->GetItem(std::size_t{3})->GetWindow(), boxes.GetArrow(4));
        EXPECT_EQ(grid->GetItem(std::size_t{4})->GetWindow(), boxes.GetArrow(1));
        EXPECT_EQ(grid->GetItem(std::size_t{6})->GetWindow(), boxes.GetArrow(3));
        EXPECT_EQ(grid->GetItem(std::size_t{7})->GetWindow(), boxes.GetArrow(5));
        EXPECT_EQ(grid->GetItem(std::size_t{9})->GetWindow(), boxes.GetArrow(0));

        if (c.model == Model::Magician) {
            // The rail box comes after the arm box and its two spacers.
            wxSizer* railBox = SizerAt(column_, 3);
            EXPECT_EQ(Describe(railBox),
                      (std::vector<std::string>{"check Use Sliding Rail p0 ELR b12", "spacer 0x12 p0",
                                                "grid 1x4 gap 2,2 p0 E", "spacer 0x12 p0",
                                                "button Move To Column p0 E", "spacer 0x2 p0"}));
            // The rail's 1 x 4 grid holds two arrows, each followed by a spacer.
            EXPECT_EQ(Describe(SizerAt(railBox, 2)),
                      (std::vector<std::string>{"button " + Utf8(Glyph(0x1F878)) + " p1", "spacer 1x1 p0",
                                                "button " + Utf8(Glyph(0x1F87A)) + " p1", "spacer 1x1 p0"}));
            // The Step control exists only for the other model, and the rail box exists only for
            // Model::Magician.
            EXPECT_EQ(boxes.GetStepControl(), nullptr);
        } else {
            const wxSpinCtrlDouble* step = boxes.GetStepControl();
            ASSERT_NE(step, nullptr);
            EXPECT_DOUBLE_EQ(step->GetMin(), 0.0);
            EXPECT_DOUBLE_EQ(step->GetMax(), 50.0);
            // The step value starts at 7.5, within 0 to 50, and moves by 0.1.
            EXPECT_DOUBLE_EQ(step->GetValue(), 7.5);
            EXPECT_DOUBLE_EQ(step->GetIncrement(), 0.1);
            EXPECT_EQ(boxes.GetRailBox(), nullptr);
        }
        // Without this reset, the next Build would replace frame_ and leave this frame alive.
        Reset();
    }
}

TEST_F(ArmControlBoxesTest, WithoutTheArmTheCommandsAreDisabledAndTheRailOptionIsNot)
{
    SONDRAKE_REQUIRE_WX();
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "busy");
        // Set again before each Build, because the boxes read the option when they are built.
        parameters_.SetUseSlidingRail(true);
        qel::ArmControlBoxes& boxes = Build(Model::Magician, held);
        // With no arm, every arm command is disabled, but the rail check box stays enabled and
        // still shows the stored option.
        EXPECT_EQ(boxes.GetArmBox()->IsEnabled(), held);
        EXPECT_EQ(boxes.GetHomeButton()->IsEnabled(), held);
        EXPECT_EQ(boxes.GetClearErrorsButton()->IsEnabled(), held);
        for (int direction = 0; direction < 6; ++direction)
            EXPECT_EQ(boxes.GetArrow(direction)->IsEnabled(), held) << direction;
        EXPECT_EQ(boxes.GetRailArrow(true)->IsEnabled(), held);
        EXPECT_EQ(boxes.GetRailArrow(false)->IsEnabled(), held);
        EXPECT_EQ(boxes.GetMoveToColumnButton()->IsEnabled(), held);
        EXPECT_TRUE(boxes.GetUseSlidingRail()->IsEnabled());
        EXPECT_TRUE(boxes.GetUseSlidingRail()->GetValue());
        // The held arm learns the option as the check box appears.
        if (held) {
            // The comparison is exact, so building with the option on must send only this one
            // call.
            EXPECT_EQ(script_->calls, Calls{"SetRailEnabled(true)"});
        }
        Reset();
    }
    // The second model, built with no arm, must have all five buttons and its Step control
    // disabled; the label in the failure message names the culprit.
    qel::ArmControlBoxes& e6 = Build(Model::MagicianE6, false);
    for (wxWindow* control : {static_cast<wxWindow*>(e6.GetHomeButton()), static_cast<wxWindow*>(e6.GetAlignButton()),
                              static_cast<wxWindow*>(e6.GetClearErrorsButton()),
                              static_cast<wxWindow*>(e6.GetPackPoseButton()),
                              static_cast<wxWindow*>(e6.GetAttachButton()), static_cast<wxWindow*>(e6.GetStepControl())})
        EXPECT_FALSE(control->IsEnabled()) << Utf8(control->GetLabel());
}

TEST_F(ArmControlBoxesTest, ButtonsAskAndCommandTheArm)
{
    SONDRAKE_REQUIRE_WX();
    qel::ArmControlBoxes& boxes = Build(Model::MagicianE6, true);
    DialogScript dialogs;
    // The homing confirmation is answered with Cancel.
    dialogs.Answer("The Dobot is going to attempt to move to cell 0,0.", wxID_CANCEL);
    Click(boxes.GetHomeButton());
    EXPECT_TRUE(script_->calls.empty()); // Cancel sends nothing
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].title, "Sondrake");
    // Only these three style bits are compared, so any other flags the box carries do not matter.
    EXPECT_EQ(dialogs.Shown()[0].style & (wxOK | wxCANCEL | wxICON_EXCLAMATION),
              wxOK | wxCANCEL | wxICON_EXCLAMATION);

    // Not zeroed: the failure box instead of the command.
    dialogs.SetFallback(wxID_OK);
    // The fallback answers OK to the confirmation at index 1. The failure box comes after it, at
    // index 2.
    Click(boxes.GetAlignButton());
    ASSERT_EQ(dialogs.Shown().size(), 3u);
    EXPECT_EQ(dialogs.Shown()[2].message,
              "An error occured while aligning the tool: Dobot is not zeroed. Please zero the Dobot and try again.");
    EXPECT_TRUE(dialogs.Shown()[2].style & wxICON_ERROR);
    // The arm is only asked whether it is homed; no align command follows.
    EXPECT_EQ(script_->calls, Calls{"IsHomed"});

    // Zeroed, the arrows move by the Step control's value.
    script_->homed = true;
    boxes.GetStepControl()->SetValue(2.5);
    // The distance is read from the Step control at the moment of the press.
    EXPECT_FALSE(Press(boxes.GetArrow(4))); // passed on to the button
    // Arrow 4 is sent as the direction vector 0,0,1,0,0,0, with the step 2.5 after the semicolon.
    EXPECT_EQ(script_->calls.back(), "MoveRelative(0,0,1,0,0,0; 2.5)");
}

TEST_F(ArmControlBoxesTest, ArrowPressOnAnAlarmShowsItOnThePanelAndKeepsThePress)
{
    SONDRAKE_REQUIRE_WX();
    qel::ArmControlBoxes& boxes = Build(Model::Magician, true);
    // Cleared so that calls made while the boxes were built do not enter the exact comparisons
    // below.
    script_->calls.clear();
    // While this is set, the fake arm's ReadError reports an alarm.
    script_->error = "The scanning device encountered an error:\n- Error 7\n";
    DialogScript dialogs;
    dialogs.Answer("Hardware Error", wxID_OK);
    // The press is consumed, so the button never gets the mouse-down and no jog starts.
    EXPECT_TRUE(Press(boxes.GetArrow(3)));
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    // The box text is the title, a blank line, then the arm's error text unchanged.
    EXPECT_EQ(dialogs.Shown()[0].message, "Hardware Error\n\nThe scanning device encountered an error:\n- Error 7\n");
    EXPECT_EQ(dialogs.Shown()[0].style & (wxOK | wxCENTRE), wxOK | wxCENTRE);
    EXPECT_EQ(script_->calls, Calls{"ReadError"});

    // With the alarm gone, the press reads the error again, starts jogging in direction 3 and is
    // passed on.
    script_->error.reset();
    EXPECT_FALSE(Press(boxes.GetArrow(3)));
    wxMouseEvent release(wxEVT_LEFT_UP);
    release.SetEventObject(boxes.GetArrow(3));
    EXPECT_FALSE(boxes.GetArrow(3)->GetEventHandler()->ProcessEvent(release)); // always passed on
    // The first ReadError is from the refused press; the release stops the jog.
    EXPECT_EQ(script_->calls, (Calls{"ReadError", "ReadError", "StartJog(3)", "StopJog"}));
}

TEST_F(ArmControlBoxesTest, RailFailuresAreShownInsteadOfEndingTheProgram)
{
    SONDRAKE_REQUIRE_WX();
    parameters_.SetUseSlidingRail(true);
    qel::ArmControlBoxes& boxes = Build(Model::Magician, true);
    // Cleared so that the exact assertions below see only what these clicks cause.
    script_->calls.clear();
    script_->railEnabled = true;
    script_->homed = true;
    script_->position = {0.5f, 0.1f, 0.05f};
    DialogScript dialogs;
    dialogs.Answer("Move rail to cell", wxID_OK); // the offered column
    Click(boxes.GetMoveToColumnButton());
    // The expected text is built the same way the fake records it: the target's values joined by
    // commas.
    EXPECT_EQ(script_->calls.back(), fmt::format("MoveWithRail({})", fmt::join(qel::RailColumnTarget(66), ",")));

    dialogs.Clear();
    // The next MoveWithRail throws with this message, which the box must quote after its prefix.
    script_->Fail("MoveWithRail", "The robotic arm must be calibrated before use.");
    Click(boxes.GetRailArrow(true));
    // This failure must end up as the text "Unknown exception" rather than escaping the handler.
    script_->FailOddly("MoveWithRail");
    Click(boxes.GetMoveToColumnButton());
    // Index 1 is a box between the two failures, shown by the column move itself; only entries 0
    // and 2 are failure boxes.
    ASSERT_EQ(dialogs.Shown().size(), 3u);
    EXPECT_EQ(dialogs.Shown()[0].message, "Could not move the rail: The robotic arm must be calibrated before use.");
    EXPECT_EQ(dialogs.Shown()[2].message, "Could not move the rail: Unknown exception");
    for (const std::size_t i : {0u, 2u}) {
        EXPECT_EQ(dialogs.Shown()[i].title, "Sondrake");
        EXPECT_TRUE(dialogs.Shown()[i].style & wxICON_ERROR);
    }
}

TEST_F(ArmControlBoxesTest, AfterTheArmWasLostTheCommandsSayTheConnectionWasInterrupted)
{
    SONDRAKE_REQUIRE_WX();
    parameters_.SetUseSlidingRail(true);
    qel::ArmControlBoxes& boxes = Build(Model::Magician, true);
    // A failing position read on a timer tick must report the lost arm to the host once.
    script_->Fail("GetPosition", "Failed to read the reply");
    boxes.OnTimer();
    ASSERT_EQ(host_.drops, 1);

    DialogScript dialogs;
    // Every box is answered OK, so each click finishes.
    dialogs.SetFallback(wxID_OK);
    Click(boxes.GetHomeButton());
    Click(boxes.GetClearErrorsButton());
    Click(boxes.GetRailArrow(true));
    Click(boxes.GetRailArrow(false));
    Click(boxes.GetMoveToColumnButton());
    // Exactly five boxes: each command shows only the interruption message, with no confirmation
    // before it.
    ASSERT_EQ(dialogs.Shown().size(), 5u);
    for (const auto& shown : dialogs.Shown()) {
        EXPECT_EQ(shown.message, "Connection with Dobot was interrupted.");
        EXPECT_EQ(shown.title, "Connection Error");
        EXPECT_TRUE(shown.style & wxICON_EXCLAMATION);
    }

    // The option still switches the parameters and the grid.
    boxes.GetUseSlidingRail()->SetValue(false);
    // wxCheckBox::SetValue sends no event, so the toggle is delivered by hand, with 0 for
    // unchecked.
    wxCommandEvent toggle(wxEVT_CHECKBOX, boxes.GetUseSlidingRail()->GetId());
    toggle.SetEventObject(boxes.GetUseSlidingRail());
    toggle.SetInt(0);
    boxes.GetUseSlidingRail()->GetEventHandler()->ProcessEvent(toggle);
    // Even after the arm is lost, the toggle writes the option into the parameters and tells the
    // host once.
    EXPECT_FALSE(parameters_.GetUseSlidingRail());
    EXPECT_EQ(host_.railChanges, 1);
    // No further box is shown for the toggle.
    EXPECT_EQ(dialogs.Shown().size(), 5u);
}

} // namespace
