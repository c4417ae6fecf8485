/*
 * Tests the scanner page's model. ChooseScannerPanel takes a ScannerWorkingCopy built from a node,
 * the positioner family found for its key and a read-only flag. It returns the panel to show and
 * whether to pass the positioner, keeping or replacing the copy's parameters along the way. A
 * family's parameters come from the node if they are already of its class, else from an ancestor
 * under the same key, else from the root's default entry, else fresh defaults. The node itself
 * never changes. Devices are registered through free functions, so the fixture's device under kKey
 * is removed in TearDown before later tests run.
 */
#include "UIModel/Scanner/ScannerPageModel.hpp"

#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Overlay/ImageOverlay.hpp"
#include "App/Project.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/LiveTracking/LiveTrackingParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"
#include "ScannerParametersName.hpp"
#include "fakes/IdleScanner.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using qel::PositionerFamily;
using sondrake::test::ScannerParametersName;
using qel::ScannerPanelKind;

// SetRootFamily asserts that MakeDeviceKey gives exactly this string for an IdleScanner named
// "ARM-7", so a change in the key format fails there before any choice is tested.
constexpr const char* kKey = "{Test}{ARM-7}";

// Only x varies between callers, so a test can tell where a copy's placement came from by
// position.x alone: 0.1 for the ancestor, 0.3 for the root entry, 0.7 for the node's own.
qel::OverlayPlacement Placement(float x)
{
    qel::OverlayPlacement placement;
    placement.position = {{x, 0.02f, 0.0f}};
    placement.size = {{0.1f, 0.05f, 0.0f}};
    placement.rotation = 0.5f;
    return placement;
}


// A project whose tree is root > module > node; the module may hold
// settings under the key. SetRootFamily registers a positioner of a family
// under the key (None: nothing) while the fixture lives.
class ScannerChoiceTest : public ::testing::Test {
protected:
    // Each node is constructed with its parent and also added to that parent's children, giving
    // the chain root > middle_ > node_ that inheritance walks.
    void SetUp() override
    {
        root_ = project_.GetRootNode();
        middle_ = std::make_shared<qel::SpatialNode>(root_);
        root_->AddChild(middle_);
        node_ = std::make_shared<qel::SpectralNode>(middle_);
        middle_->AddChild(node_);
    }
    // Without this, a device registered by SetRootFamily would still be found under kKey by the
    // next test.
    void TearDown() override { qel::UnregisterDevice(kKey); }

    // Unregistering first lets a loop switch family from case to case; None then leaves the key
    // unregistered. The ASSERTs return from this helper only, not from the calling test.
    void SetRootFamily(PositionerFamily family)
    {
        qel::UnregisterDevice(kKey);
        if (family == PositionerFamily::None)
            return;
        const auto device = qel::RegisterDevice(std::make_shared<sondrake::test::IdleScanner>("ARM-7", family));
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(qel::MakeDeviceKey(*device), kKey);
    }

    qel::Project project_;
    std::shared_ptr<qel::RootNode> root_;
    std::shared_ptr<qel::SpatialNode> middle_;
    std::shared_ptr<qel::SpectralNode> node_;
};

// Table of (family, stored class) pairs run through one node in turn.
TEST_F(ScannerChoiceTest, EachPositionerFamilyGetsParametersOfItsOwnAndItsPanel)
{
    // held is a factory so that each case, and the check of the node after it, gets its own fresh
    // object. after is the name of the copy's parameters once the choice is made.
    struct Case {
        const char* what;
        PositionerFamily positioner;
        std::function<std::unique_ptr<qel::ScannerParameters>()> held;
        std::string after;
        ScannerPanelKind panel;
        bool passPositioner;
    };
    const auto none = [] { return std::unique_ptr<qel::ScannerParameters>(); };
    const auto v2 = [] { return std::unique_ptr<qel::ScannerParameters>(new qel::TarnelV2Parameters); };
    const auto v1 = [] { return std::unique_ptr<qel::ScannerParameters>(new qel::TarnelV1Parameters); };
    const auto arm = [] { return std::unique_ptr<qel::ScannerParameters>(new qel::DobotMagicianParameters); };
    const auto e6 = [] { return std::unique_ptr<qel::ScannerParameters>(new qel::DobotMagicianE6Parameters); };
    const auto live = [] { return std::unique_ptr<qel::ScannerParameters>(new qel::LiveTrackingParameters); };
    // NullScanner keeps whatever is held and shows the pattern panel. The Tarnel and Dobot
    // families replace any other class with their own and pass the positioner. None, Other and
    // LiveTracking keep everything.
    const Case cases[] = {
        // The simulated scanner imitates what the parameters describe.
        {"null keeps none", PositionerFamily::NullScanner, none, "none", ScannerPanelKind::Pattern, false},
        {"null keeps arm", PositionerFamily::NullScanner, arm, "Magician", ScannerPanelKind::Pattern, false},
        {"v1 from none", PositionerFamily::TarnelV1, none, "TarnelV1", ScannerPanelKind::Adapter, true},
        {"v1 from v2", PositionerFamily::TarnelV1, v2, "TarnelV1", ScannerPanelKind::Adapter, true},
        {"v1 from arm", PositionerFamily::TarnelV1, arm, "TarnelV1", ScannerPanelKind::Adapter, true},
        {"v2 keeps v2", PositionerFamily::TarnelV2, v2, "TarnelV2", ScannerPanelKind::Adapter, true},
        {"v2 from v1", PositionerFamily::TarnelV2, v1, "TarnelV2", ScannerPanelKind::Adapter, true},
        {"v2 from live", PositionerFamily::TarnelV2, live, "TarnelV2", ScannerPanelKind::Adapter, true},
        {"arm from v2", PositionerFamily::DobotMagician, v2, "Magician", ScannerPanelKind::Adapter, true},
        {"arm from e6", PositionerFamily::DobotMagician, e6, "Magician", ScannerPanelKind::Adapter, true},
        {"e6 from arm", PositionerFamily::DobotMagicianE6, arm, "E6", ScannerPanelKind::Adapter, true},
        {"e6 keeps e6", PositionerFamily::DobotMagicianE6, e6, "E6", ScannerPanelKind::Adapter, true},
        // Nothing registered, or a class no panel knows: nothing changes.
        {"missing", PositionerFamily::None, v2, "TarnelV2", ScannerPanelKind::Keep, false},
        {"other", PositionerFamily::Other, live, "Live", ScannerPanelKind::Keep, false},
        {"live tracking", PositionerFamily::LiveTracking, v2, "TarnelV2", ScannerPanelKind::Keep, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        node_->ScannerKey = kKey;
        // The node takes ownership of a new object each round, so cases do not share parameters.
        node_->TakeScannerParameters(c.held());
        qel::ScannerWorkingCopy copy(*node_, *node_);
        // The pointer is recorded so Keep and Pattern cases can check identity, not just class.
        const auto* before = copy.GetScannerParameters();
        const auto choice = qel::ChooseScannerPanel(copy, c.positioner, false);
        EXPECT_EQ(choice.panel, c.panel);
        EXPECT_EQ(choice.passPositioner, c.passPositioner);
        EXPECT_EQ(ScannerParametersName(copy.GetScannerParameters()), c.after);
        EXPECT_EQ(copy.Kind, qel::ScannerKind::Device);
        // In these two panels, the very same object must survive the choice. Adapter cases may
        // build a new one even when the class is already right.
        if (c.panel == ScannerPanelKind::Keep || c.panel == ScannerPanelKind::Pattern) {
            EXPECT_EQ(copy.GetScannerParameters(), before) << "the same object stays";
        }
        // The node itself is only ever changed by the sheet's OK.
        EXPECT_EQ(ScannerParametersName(node_->GetScannerParameters()), ScannerParametersName(c.held().get()));
    }
    // "None" drops the panel whatever the class.
    node_->ScannerKey.clear();
    // With the key cleared, the copy has no positioner, and the panel is None even though a
    // TarnelV2 family is passed.
    qel::ScannerWorkingCopy copy(*node_, *node_);
    EXPECT_EQ(qel::ChooseScannerPanel(copy, PositionerFamily::TarnelV2, false).panel, ScannerPanelKind::None);
}

// A second-generation grid converted for a first-generation adapter: cells (3,4) and (41,28) and
// the interleave flag carry over. The level is not carried, which shows as a serialized body of
// exactly kMaskBytes.
TEST_F(ScannerChoiceTest, FirstGenerationAdapterKeepsTheCellsAndDropsTheLevel)
{
    qel::TarnelV2Parameters held;
    held.SetCellEnabled(3, 4, true);
    held.SetCellEnabled(41, 28, true);
    held.SetLevel(3);
    held.SetInterleaved(true);
    node_->ScannerKey = kKey;
    node_->SetScannerParameters(&held);
    qel::ScannerWorkingCopy copy(*node_, *node_);
    qel::ChooseScannerPanel(copy, PositionerFamily::TarnelV1, false);
    const auto* v1 = copy.GetScannerParameters();
    ASSERT_NE(v1, nullptr);
    // typeid checks the exact class; a dynamic_cast to TarnelV1Parameters would also accept a
    // derived class.
    EXPECT_EQ(typeid(*v1), typeid(qel::TarnelV1Parameters)) << "not a second-generation object";
    const auto& cells = dynamic_cast<const qel::TarnelV1Parameters&>(*v1);
    EXPECT_EQ(cells.CountEnabledCells(), 2);
    EXPECT_TRUE(cells.IsCellEnabled(3, 4));
    EXPECT_TRUE(cells.IsCellEnabled(41, 28));
    EXPECT_TRUE(cells.GetInterleaved());
    // Stored as the first generation's body: the mask and nothing after it.
    EXPECT_EQ(v1->Serialize().size(), qel::TarnelV1Parameters::kMaskBytes);
}

// The source is told apart by the number of selected cells: 1 from the ancestor, 2 from the root
// entry, 0 from fresh defaults. The overlay and placement travel with the source, except with
// fresh defaults, where the node's own stay.
TEST_F(ScannerChoiceTest, ArmInheritsFromNearestAncestorThenRootThenFreshDefaults)
{
    const auto overlayA = std::make_shared<qel::ImageOverlay>();
    const auto overlayRoot = std::make_shared<qel::ImageOverlay>();
    const auto overlayOwn = std::make_shared<qel::ImageOverlay>();

    qel::DobotMagicianParameters ancestorArm;
    ancestorArm.GetGrid().At(10, 5) = 42;
    qel::DobotMagicianParameters rootArm;
    rootArm.GetGrid().At(1, 1) = 7;
    rootArm.GetGrid().At(2, 1) = 7;
    // The root keeps one default entry per kind; this is the Magician one, filled once and shared
    // by all three cases.
    auto& rootEntry = root_->GetScannerDefault(qel::RootNode::kDobotMagicianDefault);
    rootEntry.SetScannerParameters(&rootArm);
    rootEntry.BoardOverlay = overlayRoot;
    rootEntry.Placement = Placement(0.3f);

    struct Case {
        const char* what;
        std::string ancestorKey;
        PositionerFamily rootFamily;
        int selected;
        std::shared_ptr<qel::Overlay> overlay;
        float placementX;
    };
    // Case 1: middle_ is under kKey, so it wins. Case 2: another key hides it, and a registered
    // Magician lets the root entry supply. Case 3: nothing is registered, so nothing is inherited.
    const Case cases[] = {
        {"nearest ancestor with the key", kKey, PositionerFamily::DobotMagician, 1, overlayA, 0.1f},
        {"root entry 1", "{Other}{1}", PositionerFamily::DobotMagician, 2, overlayRoot, 0.3f},
        {"fresh defaults, own overlay", "{Other}{1}", PositionerFamily::None, 0, overlayOwn, 0.7f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        middle_->ScannerKey = c.ancestorKey;
        middle_->SetScannerParameters(&ancestorArm);
        middle_->BoardOverlay = overlayA;
        middle_->Placement = Placement(0.1f);
        SetRootFamily(c.rootFamily);

        // The node's own grid is of another class, so it is replaced. The count of 0 in the fresh
        // case shows its cell (0,0) is not carried into the arm grid.
        qel::TarnelV2Parameters v2;
        v2.SetCellEnabled(0, 0, true);
        node_->ScannerKey = kKey;
        node_->SetScannerParameters(&v2);
        node_->BoardOverlay = overlayOwn;
        node_->Placement = Placement(0.7f);

        qel::ScannerWorkingCopy copy(*node_, *node_);
        const auto choice = qel::ChooseScannerPanel(copy, PositionerFamily::DobotMagician, false);
        EXPECT_EQ(choice.panel, ScannerPanelKind::Adapter);
        const auto* arm = dynamic_cast<const qel::DobotMagicianParameters*>(copy.GetScannerParameters());
        ASSERT_NE(arm, nullptr);
        // 83 by 29 in every case, whichever source supplied the grid.
        EXPECT_EQ(arm->GetGrid().GetWidth(), 83);
        EXPECT_EQ(arm->GetGrid().GetHeight(), 29);
        int selected = 0;
        for (const auto cell : arm->GetGrid().GetCells())
            selected += cell != qel::kCellOff;
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(copy.BoardOverlay, c.overlay);
        EXPECT_FLOAT_EQ(copy.Placement.position.x(), c.placementX);
        EXPECT_EQ(copy.ScannerKey, kKey);
        EXPECT_EQ(copy.Kind, qel::ScannerKind::Device);
    }
}

// Here the ancestor is under the same key but holds nothing or another class. The positioner's
// class must still come out, as fresh parameters.
TEST_F(ScannerChoiceTest, AnAncestorWithoutParametersOfTheClassGivesFreshOnes)
{
    // An ancestor under the same key that holds no parameters (or another
    // class) must not leave a connected arm with nothing to edit.
    struct Case {
        const char* what;
        PositionerFamily positioner;
        std::function<std::unique_ptr<qel::ScannerParameters>()> ancestor;
        std::string after;
    };
    const Case cases[] = {
        {"arm, ancestor none", PositionerFamily::DobotMagician, [] { return nullptr; }, "Magician"},
        {"e6, ancestor arm", PositionerFamily::DobotMagicianE6,
         [] { return std::unique_ptr<qel::ScannerParameters>(new qel::DobotMagicianParameters); }, "E6"},
        {"v2, ancestor live", PositionerFamily::TarnelV2,
         [] { return std::unique_ptr<qel::ScannerParameters>(new qel::LiveTrackingParameters); }, "TarnelV2"},
        {"v1, ancestor none", PositionerFamily::TarnelV1, [] { return nullptr; }, "TarnelV1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        middle_->ScannerKey = kKey;
        middle_->TakeScannerParameters(c.ancestor());
        node_->ScannerKey = kKey;
        // The node holds nothing of its own, so only the ancestor or the fallback can supply.
        node_->TakeScannerParameters(nullptr);
        qel::ScannerWorkingCopy copy(*node_, *node_);
        qel::ChooseScannerPanel(copy, c.positioner, false);
        EXPECT_EQ(ScannerParametersName(copy.GetScannerParameters()), c.after);
    }
}

// A live-tracking node's copy is turned into a Device copy with no key and no parameters, while
// its overlay and placement carry over. Setting a key on the copy then lets a TarnelV2 inherit
// from the root's adapter-board entry.
TEST_F(ScannerChoiceTest, LiveTrackingNodeStartsWithoutPositionerAndKeepsItsOverlay)
{
    const auto overlay = std::make_shared<qel::ImageOverlay>();
    node_->Kind = qel::ScannerKind::LiveTracking;
    node_->ScannerKey = "/dev/v4l/by-id/usb-cam";
    qel::LiveTrackingParameters live;
    node_->SetScannerParameters(&live);
    node_->BoardOverlay = overlay;
    node_->Placement = Placement(0.25f);

    qel::ScannerWorkingCopy copy(*node_, *node_);
    EXPECT_EQ(copy.Kind, qel::ScannerKind::Device);
    EXPECT_TRUE(copy.ScannerKey.empty());
    EXPECT_EQ(copy.GetScannerParameters(), nullptr);
    EXPECT_EQ(copy.BoardOverlay, overlay);
    EXPECT_EQ(copy.Placement, Placement(0.25f));
    // An empty key means no positioner, so the panel is None whatever family is passed.
    EXPECT_EQ(qel::ChooseScannerPanel(copy, PositionerFamily::TarnelV2, false).panel, ScannerPanelKind::None);
    // The node is untouched.
    EXPECT_EQ(node_->Kind, qel::ScannerKind::LiveTracking);
    EXPECT_EQ(ScannerParametersName(node_->GetScannerParameters()), "Live");

    // A positioner picked there inherits: here from the root's entry 0.
    SetRootFamily(PositionerFamily::TarnelV2);
    qel::TarnelV2Parameters rootCells;
    rootCells.SetCellEnabled(5, 5, true);
    root_->GetScannerDefault(qel::RootNode::kAdapterBoardDefault).SetScannerParameters(&rootCells);
    // Setting the copy's key stands for picking the registered positioner in the list; the family
    // passed must match what is registered under it.
    copy.ScannerKey = kKey;
    qel::ChooseScannerPanel(copy, PositionerFamily::TarnelV2, false);
    const auto* v2 = dynamic_cast<const qel::TarnelV2Parameters*>(copy.GetScannerParameters());
    ASSERT_NE(v2, nullptr);
    EXPECT_TRUE(v2->IsCellEnabled(5, 5));
    EXPECT_EQ(copy.Kind, qel::ScannerKind::Device);
}

// With the read-only flag, the stored class alone picks the panel: Null gives Pattern, Tarnel and
// Dobot classes give Adapter, Live or nothing gives Keep. The registered family is ignored, the
// positioner is never passed, and the parameters object is left as it was.
TEST_F(ScannerChoiceTest, ReadOnlyGoesByTheStoredClassAndChangesNothing)
{
    struct Case {
        const char* what;
        std::function<std::unique_ptr<qel::ScannerParameters>()> held;
        ScannerPanelKind panel;
    };
    const Case cases[] = {
        {"null", [] { return std::unique_ptr<qel::ScannerParameters>(new qel::NullScannerParameters); },
         ScannerPanelKind::Pattern},
        {"v1", [] { return std::unique_ptr<qel::ScannerParameters>(new qel::TarnelV1Parameters); },
         ScannerPanelKind::Adapter},
        {"v2", [] { return std::unique_ptr<qel::ScannerParameters>(new qel::TarnelV2Parameters); },
         ScannerPanelKind::Adapter},
        {"arm", [] { return std::unique_ptr<qel::ScannerParameters>(new qel::DobotMagicianParameters); },
         ScannerPanelKind::Adapter},
        {"e6", [] { return std::unique_ptr<qel::ScannerParameters>(new qel::DobotMagicianE6Parameters); },
         ScannerPanelKind::Adapter},
        {"live", [] { return std::unique_ptr<qel::ScannerParameters>(new qel::LiveTrackingParameters); },
         ScannerPanelKind::Keep},
        {"none", [] { return std::unique_ptr<qel::ScannerParameters>(); }, ScannerPanelKind::Keep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        node_->ScannerKey = kKey;
        node_->TakeScannerParameters(c.held());
        qel::ScannerWorkingCopy copy(*node_, *node_);
        const auto* before = copy.GetScannerParameters();
        // Whatever is registered now, a recorded scan's settings stay.
        for (const auto positioner : {PositionerFamily::DobotMagician, PositionerFamily::None}) {
            // Both a Magician and no positioner at all must give the same answer, proving the
            // family plays no part.
            const auto choice = qel::ChooseScannerPanel(copy, positioner, true);
            EXPECT_EQ(choice.panel, c.panel);
            EXPECT_FALSE(choice.passPositioner);
            EXPECT_EQ(copy.GetScannerParameters(), before);
        }
    }
}

// Each pattern button makes a fresh object of one class. PreselectedPattern maps that object back
// to a button, and PatternPanelFor picks the panel that edits it.
TEST(ScannerPatterns, ButtonsMakeFreshPatternsAndShowTheStoredOne)
{
    struct Case {
        qel::ScannerPattern pattern;
        std::string made;
        bool rail;
        qel::ScannerPattern shown; // the button the made parameters preselect
        qel::PatternPanelKind panel;
    };
    const Case cases[] = {
        {qel::ScannerPattern::None, "Null", false, qel::ScannerPattern::None, qel::PatternPanelKind::Empty},
        {qel::ScannerPattern::Quadrel, "TarnelV1", false, qel::ScannerPattern::Quadrel,
         qel::PatternPanelKind::Adapter},
        {qel::ScannerPattern::QuadrelR, "TarnelV2", false, qel::ScannerPattern::QuadrelR,
         qel::PatternPanelKind::Adapter},
        {qel::ScannerPattern::Pellix, "Magician", false, qel::ScannerPattern::Pellix, qel::PatternPanelKind::Adapter},
        // The rail flag is not stored: a railed grid shows as "Pellix".
        {qel::ScannerPattern::PellixWithRail, "Magician+rail", true, qel::ScannerPattern::Pellix,
         qel::PatternPanelKind::Adapter},
        {qel::ScannerPattern::PellixE6, "E6", false, qel::ScannerPattern::PellixE6, qel::PatternPanelKind::Adapter},
    };
    for (const auto& c : cases) {
        // The enum's numeric value indexes kPatternLabels, so the trace shows the button's label.
        SCOPED_TRACE(qel::kPatternLabels[static_cast<std::size_t>(c.pattern)]);
        const auto made = qel::MakePatternParameters(c.pattern);
        EXPECT_EQ(ScannerParametersName(made.get()), c.made);
        // The rail flag exists only on Magician parameters; other classes skip this check.
        if (const auto* arm = dynamic_cast<const qel::DobotMagicianParameters*>(made.get())) {
            EXPECT_EQ(arm->GetUseSlidingRail(), c.rail);
        }
        EXPECT_EQ(qel::PreselectedPattern(made.get()), c.shown);
        EXPECT_EQ(qel::PatternPanelFor(made.get()), c.panel);
    }
    const qel::LiveTrackingParameters live;
    EXPECT_EQ(qel::PreselectedPattern(&live), std::nullopt);
    EXPECT_EQ(qel::PreselectedPattern(nullptr), std::nullopt);
    EXPECT_EQ(qel::PatternPanelFor(&live), qel::PatternPanelKind::None);
    EXPECT_EQ(qel::PatternPanelFor(nullptr), qel::PatternPanelKind::None);

    // The root's defaults: adapter and Magician grids only.
    EXPECT_TRUE(qel::RootDefaultIsEditable(qel::MakePatternParameters(qel::ScannerPattern::QuadrelR).get()));
    // Only the second-generation adapter grid and the plain Magician grid are editable as root
    // defaults. The first generation, E6, unknown parameters and null are not.
    EXPECT_TRUE(qel::RootDefaultIsEditable(qel::MakePatternParameters(qel::ScannerPattern::Pellix).get()));
    EXPECT_FALSE(qel::RootDefaultIsEditable(qel::MakePatternParameters(qel::ScannerPattern::Quadrel).get()));
    EXPECT_FALSE(qel::RootDefaultIsEditable(qel::MakePatternParameters(qel::ScannerPattern::PellixE6).get()));
    const qel::UnknownScannerParameters unknown;
    EXPECT_FALSE(qel::RootDefaultIsEditable(&unknown));
    EXPECT_FALSE(qel::RootDefaultIsEditable(nullptr));
}

// Devices 7 and 3 are registered in that order, yet 3 must come first: the list follows key order,
// not registration order.
TEST(PositionerChoices, ListsRegisteredScannersInKeyOrderAfterNone)
{
    std::vector<std::string> keys;
    for (const int index : {7, 3}) {
        auto device = qel::RegisterDevice(std::make_shared<qel::NullScanner>(index));
        ASSERT_NE(device, nullptr);
        keys.push_back(qel::MakeDeviceKey(*device));
    }
    // The devices are removed right after listing, before any ASSERT can end the test and leave
    // them registered.
    const auto choices = qel::ListPositionerChoices();
    for (const auto& key : keys)
        qel::UnregisterDevice(key);

    // At least three, since other devices may be registered besides these two.
    ASSERT_GE(choices.size(), 3u);
    EXPECT_EQ(choices[0], (qel::DeviceChoice{"None", ""}));
    // IndexOfKey gives 0 both for "None" and for a key it does not find, so a nonzero result means
    // the device was listed. keys[1] belongs to index 3.
    const auto three = qel::IndexOfKey(choices, keys[1]);
    const auto seven = qel::IndexOfKey(choices, keys[0]);
    ASSERT_NE(three, 0u);
    ASSERT_NE(seven, 0u);
    EXPECT_LT(three, seven) << "registry key order";
    EXPECT_EQ(choices[three].text, "NullScanner (nullsc3)");
    EXPECT_EQ(choices[seven].text, "NullScanner (nullsc7)");
    EXPECT_EQ(qel::IndexOfKey(choices, "{nobody}{0}"), 0u);
    EXPECT_EQ(qel::IndexOfKey(choices, ""), 0u);
}

} // namespace
