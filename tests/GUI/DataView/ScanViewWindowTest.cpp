/*
 * Tests for the scan view window, in two fixtures. The first builds a bare window under a frame
 * and checks that it keeps the node it is given, and that it matches a compensation name against a
 * choice attached to it. The second builds on DataViewTest and shows entries and comparisons. It
 * checks which views and options-panel controls each kind of data and options produces, that the
 * report picture source mirrors those views, and that the controls display the stored option
 * fields and write them back only when an event arrives. Case tables with SCOPED_TRACE report
 * which row failed.
 */
#include "GUI/DataView/ScanViewWindow.hpp"

#include "GUI/DataView/ComparisonView.hpp"
#include "GUI/DataView/SpatialView.hpp"
#include "GUI/DataView/SpectralView.hpp"
#include "GUI/DataView/ViewTestSupport.hpp"
#include "GUI/Report/ScanViewPictureSource.hpp"

#include "App/Node/ComparisonNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>

namespace {

using namespace sondrake::test;

class ScanViewWindowTest : public ::testing::Test {
protected:
    // Builds a frame, a window with no second argument and the application services, and a
    // compensation choice parented to the window but not yet handed to it. The choice starts on
    // entry 1 so that a miss can be told apart from a match on entry 0.
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        frame_ = new wxFrame(nullptr, wxID_ANY, "scan view window");
        window_ = new qel::ScanViewWindow(frame_, nullptr, qel::ApplicationServices::Get());
        choice_ = new wxChoice(window_, wxID_ANY);
        // The last name holds a non-ASCII letter, so that matching is tested beyond ASCII case
        // folding; FromUTF8 keeps it intact on every platform.
        for (const char* name : {"RF-B 3-2", "RF-R 50-1", "MFA-K 0.1-12", "Ümlaut-Sonde"})
            choice_->Append(wxString::FromUTF8(name));
        choice_->SetSelection(1);
        // Counts selection events, so that the tests can show that programmatic selection sends
        // none.
        choice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ++choiceEvents_; });
    }
    void TearDown() override
    {
        // Destroying the frame also destroys the window and the choice it parents.
        if (frame_)
            DestroyTopLevel(frame_);
    }

    wxFrame* frame_ = nullptr;
    qel::ScanViewWindow* window_ = nullptr;
    wxChoice* choice_ = nullptr;
    int choiceEvents_ = 0;
};

// The window stores the shared pointer itself, and setting null empties it again.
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
    // The choice must be attached before SelectCompensation acts on it; the next test covers the
    // detached case.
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
    // Each case resets the selection to 1 first, so that an expected 1 means the call left the
    // choice untouched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choice_->SetSelection(1);
        window_->SelectCompensation(c.name);
        EXPECT_EQ(choice_->GetSelection(), c.expected);
    }
    // Pumping lets any event that SelectCompensation might have queued arrive before the count is
    // checked.
    PumpEvents();
    EXPECT_EQ(choiceEvents_, 0) << "selecting sends no selection event";
}

TEST_F(ScanViewWindowTest, SelectCompensationWithoutAChoiceDoesNothing)
{
    // Nothing was attached in this test, so the call has no choice to act on and the selection set
    // in SetUp stays 1.
    ASSERT_EQ(window_->GetCompensationChoice(), nullptr);
    window_->SelectCompensation("RF-B 3-2");
    EXPECT_EQ(choice_->GetSelection(), 1);
}

} // namespace

// The window as the views' factory and its options panel.
namespace {

// Fixture that uses window, project and source from DataViewTest and adds helpers to build entries
// and read back the options panel.
class ScanViewWindowShowTest : public DataViewTest {
protected:
    // Bundles data and options into an entry. The two are independent, so a test can pair unknown
    // data with any kind of options.
    std::shared_ptr<qel::ScanDataEntry> Entry(std::shared_ptr<qel::IScanData> data,
                                              std::shared_ptr<qel::DataViewOptions> options)
    {
        auto entry = std::make_shared<qel::ScanDataEntry>();
        entry->data = std::move(data);
        entry->options = std::move(options);
        return entry;
    }

    // The labels of the panel's check boxes, top to bottom.
    std::vector<std::string> CheckBoxes() const
    {
        std::vector<std::string> labels;
        // With no options panel the result is empty. Only direct children are scanned, so a check
        // box nested inside a sub-panel would not be listed.
        if (wxPanel* optionsPanel = window->GetOptionsPanel())
            for (wxWindow* child : optionsPanel->GetChildren())
                if (auto* box = dynamic_cast<wxCheckBox*>(child))
                    labels.push_back(std::string(box->GetLabel().utf8_str()));
        return labels;
    }

    // Compares the labels of the direct children of parent exactly, so a partial label does not
    // count.
    bool HasText(wxWindow* parent, const char* text) const
    {
        for (wxWindow* child : parent->GetChildren())
            if (auto* label = dynamic_cast<wxStaticText*>(child); label && label->GetLabel() == text)
                return true;
        return false;
    }

    bool ShowsNoViewText() const { return HasText(window, qel::ScanViewWindow::kNoViewText); }

    // Calling SetValue or SetSelection on a control sends no event, so a test that changes a
    // control this way then calls this helper to run the window's handler synchronously, as a user
    // action would.
    static void Send(wxWindow* control, wxEventType type)
    {
        wxCommandEvent event(type, control->GetId());
        event.SetEventObject(control);
        control->GetEventHandler()->ProcessEvent(event);
    }
};

// The panel follows the options while the views follow the data. For example, unknown data with
// spectral options gets no view and shows the no-view text, yet still gets the spectral check
// boxes. The same data with comparison options gets a comparison view, the combined boxes and no
// compensation choice.
TEST_F(ScanViewWindowShowTest, EachKindOfDataGetsItsViewsAndItsPanelBlocks)
{
    const std::vector<std::string> spectralBoxes{"Logarithmic X Axis", "Heatmap Shading"};
    const std::vector<std::string> spatialBoxes{"3D View", "Scanner Grid", "Interpolation", "Overlay"};
    std::vector<std::string> combinedBoxes = spectralBoxes;
    // Combined data lists the spectral boxes before the spatial ones, matching the view order.
    combinedBoxes.insert(combinedBoxes.end(), spatialBoxes.begin(), spatialBoxes.end());

    struct Case {
        const char* name;
        std::shared_ptr<qel::ScanDataEntry> entry;
        std::vector<std::string> views; // dynamic types, in order
        bool noViewText;
        std::vector<std::string> boxes;
        bool compensation;
        bool cellSize;
    };
    const Case cases[] = {
        {"combined", Entry(std::make_shared<qel::CombinedScanData>(), std::make_shared<qel::CombinedDataViewOptions>()),
         {"spectral", "spatial"}, false, combinedBoxes, true, true},
        {"spectral", Entry(std::make_shared<qel::SpectralScanData>(), std::make_shared<qel::SpectralDataViewOptions>()),
         {"spectral"}, false, spectralBoxes, true, false},
        {"spatial", Entry(std::make_shared<qel::SpatialScanData>(), std::make_shared<qel::SpatialDataViewOptions>()),
         {"spatial"}, false, spatialBoxes, true, true},
        {"unknown", Entry(std::make_shared<qel::UnknownScanData>(), std::make_shared<qel::SpectralDataViewOptions>()),
         {}, true, spectralBoxes, true, false},
        {"unknown, comparison options",
         Entry(std::make_shared<qel::UnknownScanData>(), std::make_shared<qel::ComparisonDataViewOptions>()),
         {"comparison"}, false, combinedBoxes, false, true},
        {"empty entry", nullptr, {}, false, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same window is reused, so each case also checks that a rebuild leaves nothing behind
        // from the previous case.
        window->ShowScanData(c.entry);
        std::vector<std::string> views;
        for (qel::BaseDataView* view : window->GetViews()) {
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->GetScanViewWindow(), window);
            // Each view is named by its most specific class tested, so an unexpected subclass
            // shows up as "other".
            views.push_back(dynamic_cast<qel::SpectralView*>(view)     ? "spectral"
                            : dynamic_cast<qel::SpatialView*>(view)    ? "spatial"
                            : dynamic_cast<qel::ComparisonView*>(view) ? "comparison"
                                                                         : "other");
        }
        EXPECT_EQ(views, c.views);
        EXPECT_EQ(ShowsNoViewText(), c.noViewText);
        EXPECT_EQ(CheckBoxes(), c.boxes);
        EXPECT_EQ(window->GetCompensationChoice() != nullptr, c.compensation);
        // The result unit choice exists exactly when there is an entry with options; the
        // null-entry case expects no controls at all.
        EXPECT_EQ(window->GetControls().resultUnit != nullptr, c.entry && c.entry->options);
        EXPECT_EQ(window->GetControls().cellSize != nullptr, c.cellSize);
        // source is the node that DataViewTest gave the window, and showing new data never
        // replaces it.
        EXPECT_EQ(window->GetNode(), source) << "a rebuild keeps the node";
    }
}

// The report's picture source offers the window's views as they are, each
// answering for itself: its kind, and no picture beyond the ones it has.
TEST_F(ScanViewWindowShowTest, TheReportSeesEachViewAsTheKindItIs)
{
    using Kind = qel::IReportView::Kind;
    // A comparison needs a comparison node under the project root and an added comparison; the
    // last case shows it instead of an entry.
    auto comparisons = std::make_shared<qel::ComparisonNode>(project.GetRootNode());
    project.GetRootNode()->AddChild(comparisons);
    auto comparison = comparisons->GetComparison(comparisons->AddComparison());
    struct Case {
        const char* name;
        std::shared_ptr<qel::ScanDataEntry> entry; // none: the comparison
        std::vector<Kind> kinds;
        int pictures; // of each view
    };
    const Case cases[] = {
        {"combined", Entry(std::make_shared<qel::CombinedScanData>(), std::make_shared<qel::CombinedDataViewOptions>()),
         {Kind::Spectral, Kind::Spatial}, 1},
        {"spectral", Entry(std::make_shared<qel::SpectralScanData>(), std::make_shared<qel::SpectralDataViewOptions>()),
         {Kind::Spectral}, 1},
        {"spatial", Entry(std::make_shared<qel::SpatialScanData>(), std::make_shared<qel::SpatialDataViewOptions>()),
         {Kind::Spatial}, 1},
        {"unknown", Entry(std::make_shared<qel::UnknownScanData>(), std::make_shared<qel::SpectralDataViewOptions>()),
         {}, 0},
        {"comparison", nullptr, {Kind::Comparison}, 3},
    };
    // A single picture source serves every case, so it must read the window's current views on
    // each call rather than keep an earlier list.
    qel::ScanViewPictureSource pictureSource(*window);
    int checked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.entry) {
            window->ShowScanData(c.entry);
        } else {
            window->SetNode(comparisons);
            window->ShowComparison(comparison);
        }
        const std::vector<qel::IReportView*> views = pictureSource.GetViews();
        ASSERT_EQ(views.size(), window->GetViews().size());
        std::vector<Kind> kinds;
        for (std::size_t i = 0; i < views.size(); ++i) {
            // The source returns the window's own views, in the same order, each cast to the
            // report interface.
            EXPECT_EQ(views[i], static_cast<qel::IReportView*>(window->GetViews()[i]));
            kinds.push_back(views[i]->GetKind());
            // Past its last picture a view copies nothing, and says so.
            EXPECT_FALSE(views[i]->CopyImageToClipboard(c.pictures, 1200, 600));
            EXPECT_FALSE(views[i]->CopyImageToClipboard(-1, 1200, 600));
            ++checked;
        }
        EXPECT_EQ(kinds, c.kinds);
    }
    // Views checked: 2 combined, 1 spectral, 1 spatial, 0 unknown and 1 comparison make 5, which
    // proves the loop body actually ran.
    EXPECT_EQ(checked, 5);
}

TEST_F(ScanViewWindowShowTest, CombinedDataSplitsSpectralAboveSpatialWithTheSashAtThirtyPercent)
{
    window->ShowScanData(Entry(std::make_shared<qel::CombinedScanData>(), std::make_shared<qel::CombinedDataViewOptions>()));
    ASSERT_EQ(window->GetViews().size(), 2u);
    // The views' common parent is the splitter: spectral in the upper pane, spatial in the lower
    // one.
    auto* splitter = dynamic_cast<wxSplitterWindow*>(window->GetViews()[0]->GetParent());
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->GetSplitMode(), wxSPLIT_HORIZONTAL);
    EXPECT_EQ(splitter->GetWindow1(), window->GetViews()[0]);
    EXPECT_EQ(splitter->GetWindow2(), window->GetViews()[1]);
    const int height = splitter->GetSize().GetHeight();
    // The height must exceed 200 so that the 30 percent check has meaning. A height of 400, for
    // example, expects the sash at 120, give or take 1 for rounding.
    ASSERT_GT(height, 200);
    EXPECT_NEAR(splitter->GetSashPosition(), static_cast<int>(height * 0.3), 1);
}

TEST_F(ScanViewWindowShowTest, AComparisonGetsItsViewAndClearLeavesAnEmptyWindow)
{
    auto comparisons = std::make_shared<qel::ComparisonNode>(project.GetRootNode());
    project.GetRootNode()->AddChild(comparisons);
    window->SetNode(comparisons);
    auto comparison = comparisons->GetComparison(comparisons->AddComparison());
    window->ShowComparison(comparison);
    ASSERT_EQ(window->GetViews().size(), 1u);
    EXPECT_NE(dynamic_cast<qel::ComparisonView*>(window->GetViews()[0]), nullptr);
    // A comparison panel holds six check boxes, and the result unit choice is present even though
    // the compensation choice is not.
    EXPECT_EQ(CheckBoxes().size(), 6u);
    EXPECT_EQ(window->GetCompensationChoice(), nullptr) << "a comparison has no compensation choice";
    EXPECT_NE(window->GetControls().resultUnit, nullptr);

    // Clear removes the views and every child of the options panel but keeps the panel itself. It
    // shows no no-view text and keeps the node.
    window->Clear();
    EXPECT_TRUE(window->GetViews().empty());
    ASSERT_NE(window->GetOptionsPanel(), nullptr);
    EXPECT_TRUE(window->GetOptionsPanel()->GetChildren().empty());
    EXPECT_FALSE(ShowsNoViewText());
    EXPECT_EQ(window->GetNode(), comparisons);

    // A null comparison is treated like Clear: no views and no no-view text.
    window->ShowComparison(nullptr);
    EXPECT_TRUE(window->GetViews().empty());
    EXPECT_FALSE(ShowsNoViewText());
}

TEST_F(ScanViewWindowShowTest, ComparisonLogarithmicAxisFiresBothSpectralGroupsFirstGroupFirst)
{
    auto comparisons = std::make_shared<qel::ComparisonNode>(project.GetRootNode());
    project.GetRootNode()->AddChild(comparisons);
    window->SetNode(comparisons);
    auto comparison = comparisons->GetComparison(comparisons->AddComparison());
    auto options = comparison->GetViewOptions();
    std::vector<std::string> fired;
    // Connections are made before the comparison is shown, and scoped connections drop them when
    // the test ends.
    boost::signals2::scoped_connection first = options->SpectralChanged.connect([&] { fired.push_back("first"); });
    boost::signals2::scoped_connection second =
        options->SecondSpectral.SpectralChanged.connect([&] { fired.push_back("second"); });
    window->ShowComparison(comparison);
    wxCheckBox* box = window->GetControls().logarithmicX;
    ASSERT_NE(box, nullptr);
    box->SetValue(true);
    Send(box, wxEVT_CHECKBOX);
    // One check box drives both spectral groups of a comparison: the first group's field is set
    // and signalled before the second group's.
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(options->LogarithmicXAxis, 1);
    EXPECT_EQ(options->SecondSpectral.LogarithmicXAxis, 1);
}

TEST_F(ScanViewWindowShowTest, CellSizeOpacityAndHeightShowAndStoreTheirFields)
{
    auto options = std::make_shared<qel::SpatialDataViewOptions>();
    // With unit entry 0, the expected texts below are the stored 0.0075 times 1000, then times 100
    // for entry 1, then divided by 0.0254 for entry 2.
    options->GridCellSize = 0.0075f;
    options->OverlayOpacity = 0.555f;
    options->OverlayHeight = 0.999f;
    options->LengthUnit = 0;
    int signals = 0;
    boost::signals2::scoped_connection counter = options->SpatialChanged.connect([&] { ++signals; });
    window->ShowScanData(Entry(std::make_shared<qel::UnknownScanData>(), options));
    const qel::ScanViewWindow::OptionControls& controls = window->GetControls();
    ASSERT_NE(controls.cellSize, nullptr);
    ASSERT_NE(controls.cellSizeUnit, nullptr);
    // The cell size is shown for reading only; its field is not edited through this control.
    EXPECT_FALSE(controls.cellSize->IsEnabled());

    struct UnitCase {
        int entry;
        const char* shown;
    };
    for (const UnitCase& c : {UnitCase{0, "7.5"}, UnitCase{1, "0.75"}, UnitCase{2, "0.295276"}}) {
        SCOPED_TRACE(c.entry);
        controls.cellSizeUnit->SetSelection(c.entry);
        Send(controls.cellSizeUnit, wxEVT_CHOICE);
        EXPECT_EQ(controls.cellSize->GetValue(), c.shown);
        EXPECT_EQ(options->LengthUnit, c.entry);
    }
    // LengthUnit is stored on each change, yet the spatial signal stays silent because only the
    // display changes.
    EXPECT_EQ(signals, 0) << "the display unit fires no signal";

    ASSERT_NE(controls.overlayOpacity, nullptr);
    ASSERT_NE(controls.overlayHeight, nullptr);
    // The sliders show the stored fraction times 100, cut down to a whole number: 0.555 gives 55
    // and 0.999 gives 99, not 56 and 100.
    EXPECT_EQ(controls.overlayOpacity->GetValue(), 55);
    EXPECT_EQ(controls.overlayHeight->GetValue(), 99);
    // The slider already reads 55, but Send still makes the handler store 55 / 100 = 0.55 and fire
    // one spatial signal, so the handler writes on every event, changed or not.
    controls.overlayOpacity->SetValue(55);
    Send(controls.overlayOpacity, wxEVT_SLIDER);
    EXPECT_EQ(options->OverlayOpacity, 0.55f);
    EXPECT_EQ(signals, 1);

    // A stored unit beyond the list leaves the choice without a selection.
    options->LengthUnit = 7;
    // Showing again with unit 7 leaves the stored unit as it is; the choice has no selection and
    // the cell size reads "0".
    window->ShowScanData(Entry(std::make_shared<qel::UnknownScanData>(), options));
    EXPECT_EQ(window->GetControls().cellSizeUnit->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(window->GetControls().cellSize->GetValue(), "0");
    EXPECT_EQ(options->LengthUnit, 7);
}

TEST_F(ScanViewWindowShowTest, ResultUnitAndCompensationShowTheStoredFieldsAndWriteOnlyOnSelection)
{
    struct Case {
        std::uint8_t unit;
        const char* table;
        int unitSelection;
        const char* tableShown;
    };
    // Units 2 and 3 both show selection 0. A table name is matched without regard to case ("probe
    // a" selects "probe A"), and an empty or unknown name shows "(None)".
    const Case cases[] = {
        {0, "", 0, "(None)"},
        {1, "probe a", 1, "probe A"},
        {2, "Ramp", 0, "Ramp"},
        {3, "not loaded", 0, "(None)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        auto options = std::make_shared<qel::SpectralDataViewOptions>();
        options->ResultUnit = c.unit;
        options->CompensationTable = c.table;
        window->ShowScanData(Entry(std::make_shared<qel::UnknownScanData>(), options));
        wxChoice* unit = window->GetControls().resultUnit;
        wxChoice* tables = window->GetCompensationChoice();
        ASSERT_NE(unit, nullptr);
        ASSERT_NE(tables, nullptr);
        EXPECT_EQ(unit->GetSelection(), c.unitSelection);
        EXPECT_EQ(tables->GetStringSelection(), c.tableShown);
        // Showing only reads the fields: neither the unit nor the table name is changed to match
        // what the controls display.
        EXPECT_EQ(options->ResultUnit, c.unit) << "showing writes nothing";
        EXPECT_EQ(options->CompensationTable, c.table);
    }
    wxChoice* tables = window->GetCompensationChoice();
    // The compensation list is "(None)" followed by the available tables, here two.
    ASSERT_EQ(tables->GetCount(), 3u);
    EXPECT_EQ(tables->GetString(1), "Ramp");
    EXPECT_EQ(tables->GetString(2), "probe A");

    auto options = std::make_shared<qel::SpectralDataViewOptions>();
    options->CompensationTable = "Ramp";
    options->ResultUnit = 3;
    int signals = 0;
    // Counts general signals across three writes: two table selections and one unit selection.
    boost::signals2::scoped_connection counter = options->GeneralChanged.connect([&] { ++signals; });
    window->ShowScanData(Entry(std::make_shared<qel::UnknownScanData>(), options));
    tables = window->GetCompensationChoice();
    tables->SetSelection(0);
    Send(tables, wxEVT_CHOICE);
    // Selecting "(None)" stores an empty name, and any other entry stores its label as shown.
    EXPECT_EQ(options->CompensationTable, "");
    tables->SetSelection(2);
    Send(tables, wxEVT_CHOICE);
    EXPECT_EQ(options->CompensationTable, "probe A");
    window->GetControls().resultUnit->SetSelection(1);
    Send(window->GetControls().resultUnit, wxEVT_CHOICE);
    EXPECT_EQ(options->ResultUnit, 1);
    // Each of the three choice events fired the general signal once.
    EXPECT_EQ(signals, 3);
}

} // namespace
