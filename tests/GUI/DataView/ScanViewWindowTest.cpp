#include "GUI/DataView/ScanViewWindow.hpp"

#include "App/Node/ScanNode.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/frame.h>

#include <memory>
#include <string>

namespace {

using namespace sondrake::test;

class ScanViewWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        frame_ = new wxFrame(nullptr, wxID_ANY, "scan view window");
        window_ = new qel::ScanViewWindow(frame_);
        choice_ = new wxChoice(window_, wxID_ANY);
        for (const char* name : {"RF-B 3-2", "RF-R 50-1", "MFA-K 0.1-12", "Ümlaut-Sonde"})
            choice_->Append(wxString::FromUTF8(name));
        choice_->SetSelection(1);
        choice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ++choiceEvents_; });
    }
    void TearDown() override
    {
        if (frame_)
            DestroyTopLevel(frame_);
    }

    wxFrame* frame_ = nullptr;
    qel::ScanViewWindow* window_ = nullptr;
    wxChoice* choice_ = nullptr;
    int choiceEvents_ = 0;
};

TEST_F(ScanViewWindowTest, NodeIsEmptyUntilSetAndKeptAsGiven)
{
    EXPECT_EQ(window_->GetNode(), nullptr);
    auto node = std::make_shared<qel::SpatialNode>();
    window_->SetNode(node);
    EXPECT_EQ(window_->GetNode(), node);
    window_->SetNode(nullptr);
    EXPECT_EQ(window_->GetNode(), nullptr);
}

TEST_F(ScanViewWindowTest, SelectCompensationMatchesWithoutCaseAndLeavesAMissAlone)
{
    window_->SetCompensationChoice(choice_);
    struct Case {
        const char* name;
        int expected; // selection afterwards, starting from 1
    };
    const Case cases[] = {
        {"rf-b 3-2", 0},         // letter case differs
        {"MFA-K 0.1-12", 2},     // exact
        {"ümlaut-sonde", 3},     // case beyond ASCII
        {"RF-B 3", 1},           // a prefix is no match
        {"", 1},                 // the choice has no empty entry
        {"\xff\xfe", 1},         // not UTF-8
        {"RF-R 50-1 ", 1},       // trailing space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choice_->SetSelection(1);
        window_->SelectCompensation(c.name);
        EXPECT_EQ(choice_->GetSelection(), c.expected);
    }
    PumpEvents();
    EXPECT_EQ(choiceEvents_, 0) << "selecting sends no selection event";
}

TEST_F(ScanViewWindowTest, SelectCompensationWithoutAChoiceDoesNothing)
{
    ASSERT_EQ(window_->GetCompensationChoice(), nullptr);
    window_->SelectCompensation("RF-B 3-2");
    EXPECT_EQ(choice_->GetSelection(), 1);
}

} // namespace
