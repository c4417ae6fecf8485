// Every positioner driver says its family, and what the node model and the
// scanner tab decide from it is what they decided when each of them told
// the driver classes apart by itself: the root node's default a scan node
// inherits, and the panel the scanner tab hosts.

#include "UIModel/Scanner/ScannerPageModel.hpp"

#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagician.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagicianE6.hpp"
#include "SDX/Device/Scanner/LiveTracking/LiveTracking.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelV1.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelV2.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"
#include "ScannerParametersName.hpp"
#include "fakes/IdleScanner.hpp"
#include "fakes/ScriptedDevices.hpp"
#include "fakes/TarnelV1Fake.hpp"

#include <gtest/gtest.h>
#include <qel/Context.hpp>

#include <memory>
#include <optional>
#include <string>

namespace {

using qel::PositionerFamily;
using qel::ScannerPanelKind;
using sondrake::test::ScannerParametersName;

// The drivers' streams bind to the library context when they are made.
struct ContextGuard {
    ContextGuard() { qel::InitializeContext(); }
    ~ContextGuard() { qel::ShutdownContext(); }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;
};

// Which root default a scan node under the root inherits for a positioner.
enum class RootDefault { None, AdapterBoard, AdapterBoardCells, DobotMagician };

TEST(PositionerFamily, EachDriverSaysItsFamilyAndTheDecisionsStayAsTheyWere)
{
    const ContextGuard context;
    sondrake::test::TarnelV1Fake fake;
    const qel::TarnelV1 v1(0, fake.Factory());
    const qel::TarnelV2 v2(std::make_unique<qel::QuadrelR>());
    const qel::DobotMagician magician("/dev/nonexistent-port", "/nonexistent-sys");
    const qel::DobotMagicianE6 e6(qel::E6NetworkSettings{.Address = "127.0.0.1", .DashboardPort = 1, .FeedbackPort = 1});
    const qel::NullScanner simulated(0);
    const qel::LiveTracking live("/dev/v4l/by-id/no-camera");
    // A positioner of no family of its own: the test fakes.
    const sondrake::test::ScriptedScanner scripted("scripted");

    struct Case {
        const char* what;
        const qel::Scanner* scanner;
        PositionerFamily family;
        RootDefault rootDefault;
        ScannerPanelKind panel;
        bool passPositioner;
    };
    const Case cases[] = {
        {"none", nullptr, PositionerFamily::None, RootDefault::None, ScannerPanelKind::Keep, false},
        {"TarnelV1", &v1, PositionerFamily::TarnelV1, RootDefault::AdapterBoardCells, ScannerPanelKind::Adapter, true},
        {"TarnelV2", &v2, PositionerFamily::TarnelV2, RootDefault::AdapterBoard, ScannerPanelKind::Adapter, true},
        {"Magician", &magician, PositionerFamily::DobotMagician, RootDefault::DobotMagician, ScannerPanelKind::Adapter,
         true},
        {"E6", &e6, PositionerFamily::DobotMagicianE6, RootDefault::None, ScannerPanelKind::Adapter, true},
        {"simulated", &simulated, PositionerFamily::NullScanner, RootDefault::None, ScannerPanelKind::Pattern, false},
        {"live tracking", &live, PositionerFamily::LiveTracking, RootDefault::None, ScannerPanelKind::Keep, false},
        {"scripted fake", &scripted, PositionerFamily::Other, RootDefault::None, ScannerPanelKind::Keep, false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PositionerFamily family = qel::ClassifyPositioner(c.scanner);
        EXPECT_EQ(family, c.family);

        // The node model asks the registry for the positioner under the key:
        // one that answers this family stands in for the driver.
        qel::Project project;
        const auto root = project.GetRootNode();
        auto& adapterDefault = root->GetScannerDefault(qel::RootNode::kAdapterBoardDefault);
        dynamic_cast<qel::TarnelV2Parameters&>(*adapterDefault.GetScannerParameters()).SetLevel(3);
        auto& armDefault = root->GetScannerDefault(qel::RootNode::kDobotMagicianDefault);
        dynamic_cast<qel::DobotMagicianParameters&>(*armDefault.GetScannerParameters()).GetGrid().At(3, 4) = 20;
        auto node = std::make_shared<qel::SpatialNode>(root);
        root->AddChild(node);
        std::string key = "{Test}{unregistered}";
        if (family != PositionerFamily::None) {
            const auto device =
                qel::RegisterDevice(std::make_shared<sondrake::test::IdleScanner>("family", family));
            ASSERT_NE(device, nullptr);
            key = qel::MakeDeviceKey(*device);
        }
        node->ScannerKey = key;

        const bool inherited = node->SetScanner(nullptr);
        const qel::ScannerParameters* parameters = node->GetScannerParameters();
        switch (c.rootDefault) {
        case RootDefault::None:
            EXPECT_FALSE(inherited);
            EXPECT_EQ(parameters, nullptr);
            break;
        case RootDefault::AdapterBoard: {
            ASSERT_TRUE(inherited);
            const auto* cells = dynamic_cast<const qel::TarnelV2Parameters*>(parameters);
            ASSERT_NE(cells, nullptr);
            EXPECT_EQ(cells->GetLevel(), 3);
            break;
        }
        case RootDefault::AdapterBoardCells:
            // The first generation takes the cell part of the adapter default.
            ASSERT_TRUE(inherited);
            EXPECT_EQ(ScannerParametersName(parameters), "TarnelV1");
            break;
        case RootDefault::DobotMagician: {
            ASSERT_TRUE(inherited);
            const auto* arm = dynamic_cast<const qel::DobotMagicianParameters*>(parameters);
            ASSERT_NE(arm, nullptr);
            EXPECT_EQ(arm->GetGrid().At(3, 4), 20);
            break;
        }
        }

        // The scanner tab's panel for the family.
        node->TakeScannerParameters(nullptr);
        const qel::ScannerWorkingCopy copy(*node, *node);
        const qel::ScannerPanelChoice plan = qel::PlanScannerPanel(copy, family, false);
        EXPECT_EQ(plan.panel, c.panel);
        EXPECT_EQ(plan.passPositioner, c.passPositioner);

        qel::UnregisterDevice(key);
    }
}

TEST(PositionerFamily, OnlyTheE6ReportsItsProbeUnasked)
{
    const ContextGuard context;
    const qel::NullScanner simulated(0);
    const qel::DobotMagician magician("/dev/nonexistent-port", "/nonexistent-sys");
    const sondrake::test::ScriptedScanner scripted("scripted");
    for (const qel::Scanner* scanner : std::initializer_list<const qel::Scanner*>{&simulated, &magician, &scripted})
        EXPECT_FALSE(scanner->GetReportedProbe().has_value()) << static_cast<int>(scanner->GetPositionerFamily());

    // An E6 that has not heard from its controller reports nothing received.
    const qel::DobotMagicianE6 e6(qel::E6NetworkSettings{.Address = "127.0.0.1", .DashboardPort = 1, .FeedbackPort = 1});
    const std::optional<qel::ProbeReport> report = e6.GetReportedProbe();
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->received);
    EXPECT_EQ(report->position, e6.GetProbePosition());
}

} // namespace
