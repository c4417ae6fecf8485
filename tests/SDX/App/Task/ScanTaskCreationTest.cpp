/*
 * Tests how MakeScanTask turns a scan node into a task and files its run on the node, and how
 * SetUpSpatialOptions fills a heat map's view options. A successful call files one entry holding
 * fresh scan data and view options, hands both to the task, and fills the scanner and analyzer
 * identity from the registered devices. A failing call throws qel::Error with the user's message
 * and leaves no entry and no used id behind. Each test registers its own RegisteredDevices and
 * project. The live-tracking cases swap the process-wide camera lookup and put the previous one
 * back afterwards.
 */
#include "App/Node/ScanTaskCreation.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "fakes/IdleScanner.hpp"
#include "fakes/ScriptedDevices.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/System/UserName.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace sondrake::test;

// Parents the node to the project's root and adds it as a child. With null devices the keys keep
// the node's defaults, so the caller must set them itself.
template <typename NodeType>
std::shared_ptr<NodeType> AddNode(qel::Project& project, const RegisteredDevices* devices)
{
    auto node = std::make_shared<NodeType>(project.GetRootNode());
    project.GetRootNode()->AddChild(node);
    if (devices) {
        node->ScannerKey = devices->scannerKey;
        node->AnalyzerKey = devices->analyzerKey;
    }
    return node;
}

// Reads the size under the node's shared entries lock, so the count cannot race with the filing of
// a run.
std::size_t EntryCount(const qel::TaskNode& node)
{
    std::shared_lock lock(node.GetEntriesMutex());
    return node.GetEntriesMap().size();
}

TEST(ScanTaskCreationTest, EachNodeKindMakesItsOwnDataOptionsAndScanMode)
{
    RegisteredDevices devices("kinds");
    qel::Project project;
    auto spatial = AddNode<qel::SpatialNode>(project, &devices);
    auto spectral = AddNode<qel::SpectralNode>(project, &devices);
    auto combined = AddNode<qel::CombinedNode>(project, &devices);
    // A fresh spectral node starts out marking one peak.
    EXPECT_EQ(spectral->PeaksToMark, 1u);

    // spatialMode is the scan mode the scanner must be in once the task takes it. Combined nodes
    // expect spatial mode, like spatial ones.
    struct Case {
        qel::ScanNode* node;
        bool spatialMode;
    };
    for (const Case& c : {Case{spatial.get(), true}, Case{spectral.get(), false}, Case{combined.get(), true}}) {
        SCOPED_TRACE(c.node->GetTypeTag());
        std::uint64_t id = 0;
        // The id of the filed run is written through the pointer. The GetEntry lookup below
        // depends on it.
        auto task = qel::MakeScanTask(*c.node, &id);
        ASSERT_TRUE(task);
        const auto entry = c.node->GetEntry(id);
        ASSERT_TRUE(entry);
        ASSERT_TRUE(entry->data);
        ASSERT_EQ(task->GetScanData().size(), 1u);
        EXPECT_EQ(task->GetScanData()[0], entry->data);
        // The task holds the options only weakly, so they are locked before comparing them with
        // the entry's shared pointer.
        EXPECT_EQ(task->GetDataViewOptions().lock(), entry->options);
        // The data is already marked Scanning when the task is made, before any resources are
        // taken.
        EXPECT_EQ(entry->data->GetState(), qel::ScanDataState::Scanning);

        if (c.node == spatial.get()) {
            EXPECT_TRUE(std::dynamic_pointer_cast<qel::SpatialScanData>(entry->data));
            EXPECT_TRUE(std::dynamic_pointer_cast<qel::SpatialDataViewOptions>(entry->options));
        } else if (c.node == spectral.get()) {
            EXPECT_TRUE(std::dynamic_pointer_cast<qel::SpectralScanData>(entry->data));
            const auto options = std::dynamic_pointer_cast<qel::SpectralDataViewOptions>(entry->options);
            ASSERT_TRUE(options);
            EXPECT_EQ(options->ResultUnit, 0);
            EXPECT_EQ(options->ReservedByte, 2);
        } else {
            EXPECT_TRUE(std::dynamic_pointer_cast<qel::CombinedScanData>(entry->data));
            EXPECT_TRUE(std::dynamic_pointer_cast<qel::CombinedDataViewOptions>(entry->options));
        }

        // The scanner learns the scan mode when the task takes it.
        devices.scanner->SetSpatialMode(!c.spatialMode);
        // The mode was set to the opposite value just before, so this check passes only if
        // LockResources itself switches the scanner.
        ASSERT_TRUE(task->LockResources());
        EXPECT_EQ(devices.scanner->IsSpatialMode(), c.spatialMode);
        // Releasing here lets the next case lock the same scanner again.
        task->ReleaseResources();

        const auto& identity = entry->data->GetIdentity();
        EXPECT_EQ(qel::FixedFieldText(identity.Scanner.Manufacturer), "Test");
        EXPECT_EQ(qel::FixedFieldText(identity.Scanner.Serial), "kinds-sc");
        EXPECT_EQ(qel::FixedFieldText(identity.Analyzer.Name), "Scripted analyzer");
        // The stored user name is cut to 16 characters. A shorter name is kept whole.
        EXPECT_EQ(entry->data->GetUserName(), qel::GetUserDisplayName().substr(0, 16));
    }
}

TEST(ScanTaskCreationTest, MissingDevicesAreReportedScannerFirstAndNothingIsFiled)
{
    RegisteredDevices devices("missing");
    qel::Project project;
    struct Case {
        std::string scanner;
        std::string analyzer;
        std::string message;
    };
    const std::string noScanner =
        "The selected scanner is not connected to the system. Check your connections and try again.";
    const std::string noAnalyzer =
        "The selected analyzer is not connected to the system. Check your connections and try again.";
    const std::string noneChosen(qel::kNoScannerChosen);
    // The scanner is checked first. An empty scanner key gives the "none chosen" message even with
    // a valid analyzer, and an unknown scanner wins over an empty analyzer.
    const std::vector<Case> cases = {
        {"", "", noneChosen},
        {"", devices.analyzerKey, noneChosen},
        {"{Test}{gone}", devices.analyzerKey, noScanner},
        {"{Test}{gone}", "", noScanner},
        {devices.scannerKey, "", std::string(qel::kNoAnalyzerChosen)},
        {devices.scannerKey, devices.scannerKey, noAnalyzer}, // a scanner is no analyzer
    };
    // Failing runs must not use up an entry id, so the next id is read once and compared at the
    // end.
    const auto nextId = project.PeekScanDataEntryId();
    for (const Case& c : cases) {
        // Each case gets a new node, so its entry count starts at zero.
        auto node = AddNode<qel::SpatialNode>(project, nullptr);
        node->ScannerKey = c.scanner;
        node->AnalyzerKey = c.analyzer;
        try {
            qel::MakeScanTask(*node, nullptr);
            ADD_FAILURE() << "made a task without " << c.message;
        } catch (const qel::Error& e) {
            EXPECT_EQ(WithoutLine(e.what()), c.message);
        }
        EXPECT_EQ(EntryCount(*node), 0u);
    }
    EXPECT_EQ(project.PeekScanDataEntryId(), nextId);
}

TEST(ScanTaskCreationTest, ARangeTheNodeCannotScanFailsTheRunWithItsMessageAndFilesNothing)
{
    RegisteredDevices devices("range");
    qel::Project project;
    struct Case {
        const char* kind;
        double start, stop;
        const char* error; // null: the task is made
    };
    // Spectral and combined nodes need the start strictly below the stop. A spatial node accepts
    // equal values and refuses only a start above the stop, with differently worded messages.
    const Case cases[] = {
        {"spectral", 120e6, 110e6, "The start frequency (120 MHz) must be below the stop frequency (110 MHz)."},
        {"spectral", 110e6, 110e6, "The start frequency (110 MHz) must be below the stop frequency (110 MHz)."},
        {"combined", 110e6, 110e6, "The start frequency (110 MHz) must be below the stop frequency (110 MHz)."},
        {"spatial", 120e6, 110e6, "The start frequency (120 MHz) must not be above the stop frequency (110 MHz)."},
        // A heat map at one frequency, as a spatial node's fresh settings are.
        {"spatial", 110e6, 110e6, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.start << " to " << c.stop);
        std::shared_ptr<qel::ScanNode> node;
        if (std::string(c.kind) == "spectral")
            node = AddNode<qel::SpectralNode>(project, &devices);
        else if (std::string(c.kind) == "combined")
            node = AddNode<qel::CombinedNode>(project, &devices);
        else
            node = AddNode<qel::SpatialNode>(project, &devices);
        qel::AnalyzerParameters parameters;
        parameters.SetStartFrequency(qel::Frequency(c.start));
        parameters.SetStopFrequency(qel::Frequency(c.stop));
        // The node gets the start and stop frequencies of this case.
        node->SetAnalyzerParameters(&parameters);
        if (c.error == nullptr) {
            EXPECT_TRUE(qel::MakeScanTask(*node, nullptr));
            // The accepted spatial case files exactly one run.
            EXPECT_EQ(EntryCount(*node), 1u);
            continue;
        }
        const auto nextId = project.PeekScanDataEntryId();
        try {
            qel::MakeScanTask(*node, nullptr);
            ADD_FAILURE() << "made a task for a range it cannot scan";
        } catch (const qel::Error& e) {
            EXPECT_EQ(WithoutLine(e.what()), c.error);
        }
        EXPECT_EQ(EntryCount(*node), 0u);
        EXPECT_EQ(project.PeekScanDataEntryId(), nextId);
    }
    // Making tasks, the accepted one included, sends nothing to the analyzer.
    EXPECT_TRUE(devices.analyzer->Calls().empty());
}

// The lookup is a plain function pointer and cannot capture, so the scanner it returns is kept in
// this global.
std::shared_ptr<qel::Scanner> cameraScanner;
std::shared_ptr<qel::Scanner> AnyCamera(const std::string&)
{
    return cameraScanner;
}

TEST(ScanTaskCreationTest, HeatMapOptionsFollowTheParametersAndTheScannerKind)
{
    RegisteredDevices devices("grid");
    qel::Project project;
    auto node = AddNode<qel::SpatialNode>(project, &devices);
    auto overlay = std::make_shared<qel::UnknownOverlay>();
    node->BoardOverlay = overlay;
    // The overlay and the rotation must be copied into the options unchanged.
    node->Placement.rotation = 2.0f;

    qel::DobotMagicianParameters rail;
    rail.SetUseSlidingRail(true);
    rail.SetLevel(3);
    rail.GetGrid().At(2, 3) = 5;
    qel::DobotMagicianParameters arm;
    qel::DobotMagicianE6Parameters e6;
    qel::TarnelV2Parameters v2;
    v2.SetLevel(2);
    v2.SetCellEnabled(1, 1, true);
    qel::TarnelV1Parameters v1;

    struct Case {
        const char* name;
        const qel::ScannerParameters* parameters;
        std::int32_t gridType;
        float cellSize;
    };
    // Rail parameters at level 3 expect grid type 4 and a quarter of the 0.0075 cell. Tarnel V2 at
    // level 2 expects type 1 and half the cell. With no parameters the options get type 1 and the
    // full 0.0075.
    const std::vector<Case> cases = {
        {"rail", &rail, 4, 0.0075f / 4.0f}, {"arm", &arm, 2, 0.0075f},  {"e6", &e6, 5, 0.0075f},
        {"v2", &v2, 1, 0.0075f / 2.0f},     {"v1", &v1, 1, 0.0075f},    {"none", nullptr, 1, 0.0075f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node->SetScannerParameters(c.parameters);
        qel::SpatialDataViewOptions options;
        // Set to non-zero values so the checks below show that SetUpSpatialOptions resets both to
        // 0.
        options.View3D = 1;
        options.LengthUnit = 2;
        qel::SetUpSpatialOptions(options, *node);
        EXPECT_EQ(options.ScannerGridType, c.gridType);
        EXPECT_FLOAT_EQ(options.GridCellSize, c.cellSize);
        EXPECT_EQ(options.View3D, 0);
        EXPECT_EQ(options.LengthUnit, 0);
        EXPECT_TRUE(options.ScannerGrid);
        EXPECT_EQ(options.BoardOverlay, overlay);
        EXPECT_FLOAT_EQ(options.Placement.rotation, 2.0f);
        qel::Vector<float, 3> min{}, max{};
        // ScanAreaValid must match whatever the parameters' own GetScanArea reports. No parameters
        // means no area.
        const bool hasArea = c.parameters && c.parameters->GetScanArea(min, max);
        EXPECT_EQ(options.ScanAreaValid, hasArea);
        if (hasArea) {
            EXPECT_EQ(options.ScanArea.Min, min);
            EXPECT_EQ(options.ScanArea.Max, max);
        }
    }

    // Live tracking: grid type 3 and the camera, never the overlay.
    cameraScanner = devices.scanner;
    // The previous lookup is kept so it can be put back at the end of the test.
    const auto previous = qel::SetLiveTrackingLookup(&AnyCamera);
    node->SetScannerParameters(&rail);
    node->Kind = qel::ScannerKind::LiveTracking;
    // For live tracking the key is a camera name, not a registered device key. AnyCamera resolves
    // it to the registered scanner.
    node->ScannerKey = "usb-camera-1";
    std::uint64_t id = 0;
    auto task = qel::MakeScanTask(*node, &id);
    ASSERT_TRUE(task);
    const auto entry = node->GetEntry(id);
    ASSERT_TRUE(entry);
    const auto options = std::dynamic_pointer_cast<qel::SpatialDataViewOptions>(entry->options);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->ScannerGridType, 3);
    EXPECT_EQ(options->CameraName, "usb-camera-1");
    EXPECT_EQ(options->BoardOverlay, nullptr);
    // The task reports the node's scanner kind.
    EXPECT_EQ(task->GetScannerKind(), qel::ScannerKind::LiveTracking);
    qel::SetLiveTrackingLookup(previous);
    cameraScanner.reset();
}

TEST(ScanTaskCreationTest, IdentityFieldsAreCutWithoutTerminator)
{
    RegisteredDevices devices("identity");
    // A maker's name longer than the stored field.
    auto scanner = std::make_shared<sondrake::test::IdleScanner>(
        sondrake::test::ScannerIdentity{"Long", "Manufacturer with forty characters ......", "L1"});
    ASSERT_TRUE(qel::RegisterDevice(scanner));
    qel::Project project;
    auto node = AddNode<qel::CombinedNode>(project, &devices);
    // Only the scanner key is switched; the analyzer stays the one registered for this test.
    node->ScannerKey = qel::MakeDeviceKey(*scanner);
    std::uint64_t id = 0;
    auto task = qel::MakeScanTask(*node, &id);
    const auto entry = node->GetEntry(id);
    ASSERT_TRUE(entry && entry->data);
    const auto& field = entry->data->GetIdentity().Scanner.Manufacturer;
    // The expected text is the first 32 characters, so the field is filled to its last byte with
    // no terminator.
    EXPECT_EQ(std::string(field.data(), field.size()), "Manufacturer with forty characte");
    // Unregistering keeps this scanner out of later tests.
    qel::UnregisterDevice(node->ScannerKey);
}

TEST(ScanTaskCreationTest, RunsFileUnderConsecutiveIdsAndAFailedTaskFilesNothing)
{
    RegisteredDevices devices("ids");
    qel::Project project;
    auto node = AddNode<qel::SpectralNode>(project, &devices);
    // Ids run on from the project's next id: the first run takes it, and the second takes first +
    // 1.
    const auto first = project.PeekScanDataEntryId();
    // A null id pointer only skips reporting the id; the run is filed all the same.
    auto a = qel::MakeScanTask(*node, nullptr); // no id wanted: still filed
    std::uint64_t second = 0;
    auto b = qel::MakeScanTask(*node, &second);
    EXPECT_EQ(second, first + 1);
    EXPECT_TRUE(node->GetEntry(first));
    EXPECT_EQ(EntryCount(*node), 2u);

    // The scanner lookup finds a camera for an empty key, but a scan
    // without a camera is refused with the user's message: nothing may stay
    // behind.
    cameraScanner = devices.scanner;
    const auto previous = qel::SetLiveTrackingLookup(&AnyCamera);
    node->Kind = qel::ScannerKind::LiveTracking;
    // The empty key reaches the lookup, which still returns a camera. The refusal must therefore
    // come from the empty key, not from a failed lookup.
    node->ScannerKey.clear();
    // The log is opened around the call so that anything it reports ends up in log.txt. It is
    // closed again before the file is read.
    qel::ApplicationServices::StartLog();
    try {
        qel::MakeScanTask(*node, nullptr);
        ADD_FAILURE() << "made a task without a scanner name";
    } catch (const qel::Error& e) {
        EXPECT_EQ(WithoutLine(e.what()), qel::kNoScannerChosen);
    }
    qel::CloseLog();
    // The refused run leaves the two earlier entries and adds none.
    EXPECT_EQ(EntryCount(*node), 2u);
    // The user's settings lack a camera: that is no failed assertion.
    const std::string log = qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos) << log;
    qel::SetLiveTrackingLookup(previous);
    cameraScanner.reset();
}

} // namespace
