// The node sheet's Analyzer page over real driver objects: the Signal Hound
// and Tektronix drivers over their fake vendor libraries, the SCPI driver
// over the fake VISA library and its simulated analyzer, and the simulated
// analyzers, each registered as the device loader registers it.

#include "GUI/NodeProperties/NodePropertiesDialog.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"

#include "App/Node/ScanNode.hpp"
#include "GUI/Analyzer/AnalyzerParametersPanels.hpp"
#include "GUI/Analyzer/VynVariantPanel.hpp"
#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBB.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundSA.hpp"
#include "SDX/Device/Analyzer/Tektronix/TektronixRSA.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Simulated/NullAnalyzer.hpp"
#include "SDX/Visa/Visa.hpp"
#include "SDX/Vyn/SCPI/ScpiFeatureSets.hpp"
#include "common/DialogScript.hpp"
#include "common/GtkDiagnostics.hpp"
#include "common/TempDir.hpp"
#include "common/WxTestEnvironment.hpp"
#include "fakes/signalhound/FakeSignalHound.hpp"
#include "fakes/tektronix/FakeRsa.hpp"
#include "fakes/visa/FakeVisaControl.hpp"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::AnalyzerException;
using qel::Frequency;
using qel::ParametersPanelKind;

// Exercises the Analyzer page of the node properties dialog against each driver kind that Kind
// lists. The fixture's Register builds and registers one device of a kind, and its key goes to
// keys_. A test then keys a spatial or spectral node to that device, opens NodePropertiesDialog
// over it, and reads which panel the page hosts and which parameters it edits. PanelKindOf,
// ClassOf and RowLabels reduce that state to plain values for comparison. PressOK and DialogScript
// drive validation and its message boxes. Every case ends with Forget and with removing the
// instrument's set from VynMapStore, because both the registry and the store outlive a single
// case.
enum class Kind { BB60, SA, RSA, SCPINoSet, SCPIWithSet, Simulated, SimulatedSCPI };

// Feeds SCOPED_TRACE, so a failing case in a loop names its kind; "?" is only reached for a value
// outside the enum.
const char* NameOf(Kind kind)
{
    switch (kind) {
    case Kind::BB60:
        return "BB60";
    case Kind::SA:
        return "SA";
    case Kind::RSA:
        return "RSA";
    case Kind::SCPINoSet:
        return "SCPI without a feature set";
    case Kind::SCPIWithSet:
        return "SCPI with a feature set";
    case Kind::Simulated:
        return "simulated";
    case Kind::SimulatedSCPI:
        return "simulated SCPI stand-in";
    }
    return "?";
}

// The simulated instrument's set and two settings of the user's: a
// bandwidth with an automatic mode and an attenuation that may not be unset.
qel::VynFeatureSet InstrumentSet()
{
    // The first four rows of kInstrumentRows come from this base set; RBW and Attenuation are
    // appended after them in this order.
    auto set = SimulatedAnalyzerSet();
    auto rbw = MakeFeature(qel::VynFeatureType::Setup, "RBW", "BAND {Setup_RBW}");
    rbw.variable_name = "Setup_RBW";
    rbw.values = {Frequency(1e3), Frequency(1e4), Frequency(1e5)};
    // With no kept value, the grid starts RBW at values[1], that is Frequency(1e4).
    rbw.default_index = 1;
    // A command_auto gives RBW an automatic mode. The grid tests expect RBW's spin button shown,
    // and a kept VynFeatureAuto presented as Automatic.
    rbw.command_auto = "BAND:AUTO {Setup_RBW_Auto}";
    set.features.push_back(rbw);
    auto attenuation = MakeFeature(qel::VynFeatureType::Setup, "Attenuation", "ATT {Setup_Attenuation}");
    attenuation.variable_name = "Setup_Attenuation";
    attenuation.values = {std::int64_t{0}, std::int64_t{10}, std::int64_t{20}};
    // With neither an automatic mode nor unset allowed, Attenuation's spin button stays hidden.
    // The write-back test then expects the integer 0 for it.
    attenuation.unset_behavior = qel::VynUnsetBehavior::Disallow;
    set.features.push_back(attenuation);
    return set;
}

// The grid's rows for the simulated instrument with InstrumentSet.
const std::vector<std::string> kInstrumentRows = {"Frequency Start", "Frequency Stop", "Sweep points",
                                                  "Format", "RBW", "Attenuation"};

// Keeps the grid's display order, so comparing whole vectors also checks the row order.
std::vector<std::string> RowLabels(const qel::AutoSCPIAnalyzerParametersPanel& grid)
{
    std::vector<std::string> labels;
    for (const auto& row : grid.Rows())
        labels.push_back(row.key);
    return labels;
}

// The casts run in order and the first match wins. A null panel and a panel of any other type both
// answer None.
ParametersPanelKind PanelKindOf(const wxWindow* panel)
{
    if (panel == nullptr)
        return ParametersPanelKind::None;
    if (dynamic_cast<const qel::GeneralAnalyzerParametersPanel*>(panel))
        return ParametersPanelKind::General;
    if (dynamic_cast<const qel::AutoSCPIAnalyzerParametersPanel*>(panel))
        return ParametersPanelKind::Settings;
    if (dynamic_cast<const qel::AutoSCPIAnalyzerBlankPanel*>(panel))
        return ParametersPanelKind::Blank;
    return ParametersPanelKind::None;
}

// The class of the parameters, by name: "none", "BB60", "SA", "RSA",
// "simulated", "SCPI" or "other".
std::string ClassOf(const qel::AnalyzerParameters* parameters)
{
    // The first matching cast decides. A class not listed here reads "other", so a case expecting
    // a named class fails on it.
    if (parameters == nullptr)
        return "none";
    if (dynamic_cast<const qel::SignalHoundBBParameters*>(parameters))
        return "BB60";
    if (dynamic_cast<const qel::SignalHoundSAParameters*>(parameters))
        return "SA";
    if (dynamic_cast<const qel::TektronixRSAParameters*>(parameters))
        return "RSA";
    if (dynamic_cast<const qel::NullAnalyzerParameters*>(parameters))
        return "simulated";
    if (dynamic_cast<const qel::AutoSCPIAnalyzerParameters*>(parameters))
        return "SCPI";
    return "other";
}

// Settings of the simulated instrument as a node keeps them.
std::unique_ptr<qel::AutoSCPIAnalyzerParameters> InstrumentSettings()
{
    // The manufacturer and serial match the pair under which InstrumentSet is added to
    // VynMapStore, so the grid finds the set for these settings.
    auto parameters = std::make_unique<qel::AutoSCPIAnalyzerParameters>();
    parameters->manufacturer = "ACME";
    parameters->serial = "SN0001";
    // Each entry pairs a value with a unit index. With index 2, the 1e6 Hz start shows as "1" in
    // "MHz" in the write-back test; -1 is used for the unitless entries.
    parameters->settings["Frequency Start"] = {Frequency(1e6), 2};
    parameters->settings["Format"] = {qel::VynString("ASCII"), -1};
    // A kept automatic RBW with unit index 1; the write-back test expects both to survive OK
    // unchanged.
    parameters->settings["RBW"] = {qel::VynFeatureAuto{}, 1};
    parameters->settings["Stale"] = {std::int64_t{5}, -1}; // a feature the set no longer has
    return parameters;
}

// Fresh fakes, a private store directory and a lazily made project frame for each test. keys_
// records every registration, so Forget can undo them.
class AnalyzerPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the feature-set store at the test's temporary folder before any set is added or
        // looked up.
        qel::VynMapStore::Get().SetDirectory(folder_.Path(), false);
        // The fakes are emplaced for each test and destroyed with the fixture. Register adds units
        // to them before constructing the matching driver.
        bb_.emplace();
        sa_.emplace();
        rsa_.emplace();
        // VISA must initialize before the fake control is made. Reset returns the fake to its
        // starting state, so one test's traffic cannot reach the next.
        ASSERT_TRUE(qel::Visa::Init());
        visa_.emplace();
        visa_->Reset();
    }
    void TearDown() override
    {
        // Devices are unregistered first, then the project frame goes. The stored set is removed,
        // and VISA shuts down last, after every SCPI device has been dropped from the registry.
        Forget();
        if (frame_)
            DestroyTopLevel(frame_);
        qel::VynMapStore::Get().Remove("ACME", "SN0001");
        qel::Visa::Shutdown();
    }

    // Registers a device of the kind as the loader would (open, identify,
    // close); answers it, or null when it did not register.
    std::shared_ptr<qel::Analyzer> Register(Kind kind)
    {
        // Stays null only if a kind falls outside the switch; RegisterDevice then decides whether
        // the device counts.
        std::shared_ptr<qel::Analyzer> device;
        switch (kind) {
        case Kind::BB60:
            // The unit number given to the fake is the one the driver opens, so the two lines must
            // agree.
            bb_->AddUnit(1200, 2);
            device = std::make_shared<qel::SignalHoundBB>(1200, sysRoot_.Path());
            break;
        case Kind::SA:
            sa_->AddUnit(16001, 1);
            device = std::make_shared<qel::SignalHoundSA>(16001);
            break;
        case Kind::RSA:
            rsa_->AddDevice(3, "B010203", "RSA306B", "RSA306B");
            device = std::make_shared<qel::TektronixRSA>(3);
            break;
        case Kind::SCPINoSet:
        // Both SCPI kinds open the same fake resource. Only the store's contents differ: the set
        // is added for one kind and removed for the other.
        case Kind::SCPIWithSet: {
            if (kind == Kind::SCPIWithSet)
                qel::VynMapStore::Get().Add("ACME", "SN0001", "", InstrumentSet());
            else
                qel::VynMapStore::Get().Remove("ACME", "SN0001");
            auto scpi = std::make_shared<qel::AutoSCPIAnalyzer>(
                fake_visa::kAnalyzerResource, std::make_unique<qel::VisaConnection>(fake_visa::kAnalyzerResource));
            // A bounded query timeout keeps a fake that does not answer from stalling the test for
            // long.
            scpi->Timing().query_timeout = std::chrono::seconds(2);
            device = scpi;
            break;
        }
        case Kind::Simulated:
            device = std::make_shared<qel::NullAnalyzer>(2);
            break;
        case Kind::SimulatedSCPI:
            device = std::make_shared<qel::NullAnalyzer>(1);
            break;
        }
        // A failed registration adds no key, so keys_ holds only what Forget must unregister.
        if (!qel::RegisterDevice(device))
            return nullptr;
        // Tests read keys_.back() as the key of the device just registered.
        keys_.push_back(qel::MakeDeviceKey(*device));
        return device;
    }

    // Clearing keys_ makes a second call harmless; TearDown relies on that after tests that
    // already called Forget.
    void Forget()
    {
        for (const auto& key : keys_)
            qel::UnregisterDevice(key);
        keys_.clear();
    }

    // Made once per test on first use. The same tree serves as the dialog's parent and as its tree
    // argument; TearDown destroys the frame.
    wxTreeCtrl* Tree()
    {
        if (!frame_) {
            frame_ = new wxFrame(nullptr, wxID_ANY, "project", wxDefaultPosition, wxSize(400, 300));
            tree_ = new wxTreeCtrl(frame_, wxID_ANY);
            frame_->Show();
        }
        return tree_;
    }

    // Sends the OK button's command event straight to the dialog. Validation and write-back then
    // run without the sheet being shown or clicked.
    void PressOK(qel::NodePropertiesDialog& dialog)
    {
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        ok.SetEventObject(&dialog);
        dialog.ProcessWindowEvent(ok);
    }

    // The store directory set in SetUp; stored sets land here.
    TempDir folder_;
    TempDir sysRoot_; // no internal-analyzer hub: a BB60 keeps its type's name
    std::optional<FakeBB> bb_;
    std::optional<FakeSA> sa_;
    std::optional<FakeRsa> rsa_;
    // Made only after VISA initializes, which is why this member is optional.
    std::optional<FakeVisaControl> visa_;
    // Keys in registration order; back() is the newest.
    std::vector<std::string> keys_;
    // Owned by the toolkit and destroyed through DestroyTopLevel in TearDown, never deleted here.
    wxFrame* frame_ = nullptr;
    wxTreeCtrl* tree_ = nullptr;
};

// Compares the program's classifier and the simulated-analyzers' classifier for every Kind,
// including the parameter factory that only an SCPI device with a set gets.
TEST_F(AnalyzerPage, TheProgramsClassifierKnowsEveryDriverItLoads)
{
    using qel::AnalyzerFamily;
    using E = AnalyzerException;
    // One row per kind: the expected family and exception, whether a feature set is known, what
    // the simulated-only classifier says, and whether a parameter factory is supplied.
    struct Case {
        Kind kind;
        AnalyzerFamily family;
        E exception;
        bool hasFeatureSet;
        AnalyzerFamily simulatedOnly; // what the simulated analyzers' classifier says
        bool createsParameters;
    };
    const Case cases[] = {
        {Kind::BB60, AnalyzerFamily::SignalHoundBB, E::None, false, AnalyzerFamily::Other, false},
        {Kind::SA, AnalyzerFamily::SignalHoundSA, E::None, false, AnalyzerFamily::Other, false},
        {Kind::RSA, AnalyzerFamily::TektronixRSA, E::None, false, AnalyzerFamily::Other, false},
        {Kind::SCPINoSet, AnalyzerFamily::SCPI, E::SCPIInstrument, false, AnalyzerFamily::Other, false},
        {Kind::SCPIWithSet, AnalyzerFamily::SCPI, E::SCPIInstrument, true, AnalyzerFamily::Other, true},
        {Kind::Simulated, AnalyzerFamily::NullAnalyzer, E::None, false, AnalyzerFamily::NullAnalyzer, false},
        {Kind::SimulatedSCPI, AnalyzerFamily::NullAnalyzer, E::SCPIStandIn, false, AnalyzerFamily::NullAnalyzer,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(NameOf(c.kind));
        const auto device = Register(c.kind);
        ASSERT_NE(device, nullptr);
        qel::AnalyzerDeviceTraits traits;
        {
            // The shared lock covers only the lookup and the classification of the found device.
            // The traits are copied out and checked after the lock is released.
            const auto lock = qel::LockDevicesShared();
            const auto found = qel::FindAnalyzer(keys_.back());
            ASSERT_EQ(found, device);
            EXPECT_EQ(found->GetAnalyzerFamily(), c.family);
            traits = qel::ClassifyProgramAnalyzer(*found);
            const qel::AnalyzerDeviceTraits simulated = qel::ClassifySimulatedAnalyzer(*found);
            EXPECT_EQ(simulated.family, c.simulatedOnly);
            // The simulated classifier flags E::SCPIStandIn for SimulatedSCPI alone; every other
            // kind gets E::None from it.
            EXPECT_EQ(simulated.exception, c.kind == Kind::SimulatedSCPI ? E::SCPIStandIn : E::None);
        }
        EXPECT_EQ(traits.family, c.family);
        EXPECT_EQ(traits.exception, c.exception);
        EXPECT_EQ(traits.hasFeatureSet, c.hasFeatureSet);
        const bool scpi = c.kind == Kind::SCPINoSet || c.kind == Kind::SCPIWithSet;
        // Only the SCPI kinds carry an address, the fake's analyzer resource; every other kind has
        // an empty one.
        EXPECT_EQ(traits.address, scpi ? fake_visa::kAnalyzerResource : "");
        // createParameters is set only for SCPIWithSet, the one kind whose instrument has a stored
        // set.
        ASSERT_EQ(static_cast<bool>(traits.createParameters), c.createsParameters);
        if (c.createsParameters) {
            // Usable once the device is gone from the registry, and a new
            // object each time.
            Forget();
            auto first = traits.createParameters();
            auto second = traits.createParameters();
            const auto* fresh = dynamic_cast<const qel::AutoSCPIAnalyzerParameters*>(first.get());
            ASSERT_NE(fresh, nullptr);
            ASSERT_NE(second, nullptr);
            // Two calls must give two distinct objects, not one shared instance.
            EXPECT_NE(first.get(), second.get());
            EXPECT_EQ(fresh->manufacturer, "ACME");
            EXPECT_EQ(fresh->serial, "SN0001");
            // A freshly created object already holds the set's settings, such as Format.
            EXPECT_TRUE(fresh->settings.contains("Format"));
        }
        Forget();
    }
}

TEST_F(AnalyzerPage, EachAnalyzerKindGetsThePanelItsChoiceSays)
{
    SONDRAKE_REQUIRE_WX();
    // Each factory builds a new object per case, so no case sees parameters another case changed.
    const auto bbParameters = [] { return std::make_unique<qel::SignalHoundBBParameters>(); };
    const auto rsaParameters = [] {
        auto rsa = std::make_unique<qel::TektronixRSAParameters>();
        // Values a default RSA object would not have, so a case can tell kept parameters from
        // fresh ones.
        rsa->AutomaticAttenuation = true;
        rsa->ReferenceLevel = -12.0f;
        return rsa;
    };
    const auto scpiParameters = [] { return InstrumentSettings(); };
    using Given = std::function<std::unique_ptr<qel::AnalyzerParameters>()>;

    struct Case {
        const char* what;
        Kind kind;
        bool spatial;
        Given given;
        ParametersPanelKind panel;
        std::string parameters; // their class (ClassOf)
        std::vector<std::string> rows; // of the settings grid
        const char* format;            // what the SCPI grid's "Format" row shows
    };
    const std::vector<std::string> bbRows = {"Frequency Start", "Frequency Stop", "RBW", "VBW", "Reference Level"};
    const std::vector<std::string> rsaRows = {"Frequency Start", "Frequency Stop", "RBW",          "VBW",
                                              "Reference Level", "RF Attenuation",  "RF Preamp"};
    // Reading guide: another driver's parameters are replaced (SA, SCPI with a set). A matching
    // class is kept (RSA, SCPI with a set). SCPI without a set gets the blank panel and no
    // parameters. SimulatedSCPI keeps SCPI parameters but drops any other class, leaving no panel.
    const Case cases[] = {
        {"BB60, fresh on a spatial node", Kind::BB60, true, nullptr, ParametersPanelKind::Settings,
         "BB60", bbRows, nullptr},
        {"SA replaces BB60 parameters", Kind::SA, false, bbParameters, ParametersPanelKind::General,
         "SA", {}, nullptr},
        {"RSA keeps its own", Kind::RSA, false, rsaParameters, ParametersPanelKind::Settings,
         "RSA", rsaRows, nullptr},
        {"SCPI without a set", Kind::SCPINoSet, false, scpiParameters, ParametersPanelKind::Blank,
         "none", {}, nullptr},
        {"SCPI with a set, nothing given", Kind::SCPIWithSet, false, nullptr, ParametersPanelKind::Settings,
         "SCPI", kInstrumentRows, "REAL,32"},
        {"SCPI with a set replaces BB60 parameters", Kind::SCPIWithSet, true, bbParameters,
         ParametersPanelKind::Settings, "SCPI", kInstrumentRows, "REAL,32"},
        {"SCPI with a set keeps its own", Kind::SCPIWithSet, false, scpiParameters, ParametersPanelKind::Settings,
         "SCPI", kInstrumentRows, "ASCII"},
        {"simulated", Kind::Simulated, true, rsaParameters, ParametersPanelKind::General,
         "simulated", {}, nullptr},
        {"stand-in keeps SCPI parameters", Kind::SimulatedSCPI, false, scpiParameters,
         ParametersPanelKind::Settings, "SCPI", kInstrumentRows, "ASCII"},
        {"stand-in drops others", Kind::SimulatedSCPI, false, bbParameters, ParametersPanelKind::None,
         "none", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The stand-in's grid finds the instrument's set like an SCPI one.
        if (c.kind == Kind::SimulatedSCPI)
            qel::VynMapStore::Get().Add("ACME", "SN0001", "", InstrumentSet());
        const auto device = Register(c.kind);
        ASSERT_NE(device, nullptr);
        std::shared_ptr<qel::ScanNode> node;
        if (c.spatial)
            node = std::make_shared<qel::SpatialNode>();
        else
            node = std::make_shared<qel::SpectralNode>();
        node->AnalyzerKey = keys_.back();
        if (c.given) {
            const auto given = c.given();
            node->SetAnalyzerParameters(given.get());
        }

        {
            // The dialog is scoped so it is destroyed before Forget and before the set is removed.
            qel::NodePropertiesDialog dialog(Tree(), qel::ApplicationServices::Get(), Tree(), wxTreeItemId(),
                                             node.get(), false);
            auto* page = dialog.AnalyzerPage();
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->Key(), keys_.back());
            EXPECT_EQ(PanelKindOf(page->HostedPanel()), c.panel);
            EXPECT_EQ(ClassOf(page->WorkingParameters()), c.parameters);
            if (const auto* grid = dynamic_cast<qel::AutoSCPIAnalyzerParametersPanel*>(page->HostedPanel())) {
                EXPECT_EQ(RowLabels(*grid), c.rows);
                // Kept settings show what the node holds; fresh ones the
                // set's defaults.
                if (c.format) {
                    // Row 3 is Format in kInstrumentRows. A kept value shows "ASCII" from
                    // InstrumentSettings; fresh settings show the set's default "REAL,32".
                    ASSERT_GE(grid->Rows().size(), 4u);
                    ASSERT_NE(grid->Rows()[3].editor->TextField(), nullptr);
                    EXPECT_EQ(grid->Rows()[3].editor->TextField()->GetValue(), c.format);
                }
            }
            // The blank panel shows the device's VISA address in place of a grid.
            if (const auto* blank = dynamic_cast<qel::AutoSCPIAnalyzerBlankPanel*>(page->HostedPanel())) {
                EXPECT_EQ(blank->Address(), fake_visa::kAnalyzerResource);
            }

            switch (c.kind) {
            case Kind::BB60: {
                // Fresh parameters of a spatial node: one frequency, shown in
                // both range rows.
                ASSERT_NE(page->WorkingParameters(), nullptr);
                // A spatial node with no given parameters starts at one frequency: 10e6 Hz for
                // both start and stop, shown as "10" in MHz in both range rows.
                EXPECT_EQ(page->WorkingParameters()->GetStartFrequency().Hertz(), 10e6);
                EXPECT_EQ(page->WorkingParameters()->GetStopFrequency().Hertz(), 10e6);
                const auto& rows = dynamic_cast<qel::AutoSCPIAnalyzerParametersPanel&>(*page->HostedPanel()).Rows();
                for (std::size_t i : {0u, 1u}) {
                    ASSERT_NE(rows[i].editor->TextField(), nullptr);
                    EXPECT_EQ(rows[i].editor->TextField()->GetValue(), "10");
                    EXPECT_EQ(rows[i].editor->UnitChoice()->GetStringSelection(), "MHz");
                }
                break;
            }
            case Kind::RSA: {
                const auto* kept = dynamic_cast<const qel::TektronixRSAParameters*>(page->WorkingParameters());
                ASSERT_NE(kept, nullptr);
                EXPECT_EQ(kept->ReferenceLevel, -12.0f);
                const auto& rows = dynamic_cast<qel::AutoSCPIAnalyzerParametersPanel&>(*page->HostedPanel()).Rows();
                // Row 5 of rsaRows is "RF Attenuation". It presents Automatic because the kept
                // parameters set AutomaticAttenuation.
                EXPECT_EQ(rows[5].editor->Presentation(), qel::VariantPanelSetType::Automatic);
                break;
            }
            case Kind::SCPIWithSet: {
                const auto* scpi = dynamic_cast<const qel::AutoSCPIAnalyzerParameters*>(page->WorkingParameters());
                ASSERT_NE(scpi, nullptr);
                EXPECT_EQ(scpi->manufacturer, "ACME");
                EXPECT_EQ(scpi->serial, "SN0001");
                break;
            }
            default:
                break;
            }
        }
        // Undoes both the registration and the stored set, so the next case starts from what its
        // own kind sets up.
        Forget();
        qel::VynMapStore::Get().Remove("ACME", "SN0001");
    }

    // A read-only sheet (a scan's recorded settings) shows the grid of the
    // SCPI settings it was given though the instrument is gone.
    qel::VynMapStore::Get().Add("ACME", "SN0001", "", InstrumentSet());
    // A read-only sheet, with true as the last argument, and a key written by hand from the
    // manufacturer and serial. No device is registered, and the grid is still built from the
    // stored set and the given settings.
    auto recorded = std::make_shared<qel::SpectralNode>();
    recorded->AnalyzerKey = "{ACME}{SN0001}";
    recorded->SetAnalyzerParameters(InstrumentSettings().get());
    qel::NodePropertiesDialog dialog(Tree(), qel::ApplicationServices::Get(), Tree(), wxTreeItemId(), recorded.get(),
                                     true);
    ASSERT_NE(dialog.AnalyzerPage(), nullptr);
    const auto* grid = dynamic_cast<qel::AutoSCPIAnalyzerParametersPanel*>(dialog.AnalyzerPage()->HostedPanel());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(RowLabels(*grid), kInstrumentRows);
}

// A bad row blocks OK and leaves the node untouched. Once corrected, OK writes every row back and
// drops the settings that no row shows.
TEST_F(AnalyzerPage, ScpiRowsAreWrittenBackOnOkAndAnUnreadableOneKeepsTheSheetOpen)
{
    SONDRAKE_REQUIRE_WX();
    ASSERT_NE(Register(Kind::SCPIWithSet), nullptr);
    auto node = std::make_shared<qel::SpectralNode>();
    node->SetName("Kept");
    node->AnalyzerKey = keys_.back();
    // Starts from InstrumentSettings: a kept start, Format and RBW, plus a "Stale" entry with no
    // row.
    node->SetAnalyzerParameters(InstrumentSettings().get());

    qel::NodePropertiesDialog dialog(Tree(), qel::ApplicationServices::Get(), Tree(), wxTreeItemId(), node.get(),
                                     false);
    ASSERT_NE(dialog.AnalyzerPage(), nullptr);
    auto* grid = dynamic_cast<qel::AutoSCPIAnalyzerParametersPanel*>(dialog.AnalyzerPage()->HostedPanel());
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(RowLabels(*grid), kInstrumentRows);
    const auto& rows = grid->Rows();
    auto* start = rows[0].editor->TextField();
    auto* stop = rows[1].editor->TextField();
    auto* points = rows[2].editor->TextField();
    auto* format = rows[3].editor->TextField();
    ASSERT_TRUE(start && stop && points && format);
    // As stored (in the unit chosen then), or the range's default.
    EXPECT_EQ(start->GetValue(), "1");
    EXPECT_EQ(rows[0].editor->UnitChoice()->GetStringSelection(), "MHz");
    // The stop was never stored, so the grid shows the set's default, 110 MHz.
    EXPECT_EQ(stop->GetValue(), "110");
    EXPECT_EQ(rows[4].editor->Presentation(), qel::VariantPanelSetType::Automatic);
    // The bandwidth has an automatic mode; the attenuation neither that nor unset.
    ASSERT_TRUE(rows[4].editor->SpinButton() && rows[5].editor->SpinButton());
    EXPECT_TRUE(rows[4].editor->SpinButton()->IsShown());
    EXPECT_FALSE(rows[5].editor->SpinButton()->IsShown());

    // A trailing letter makes the start unreadable, which triggers the one message below.
    start->ChangeValue("2.5x");
    format->ChangeValue("REAL,64");
    points->ChangeValue("777"); // only the set's values: the editor never changes it
    // Edits on another page too, to show that a refused OK writes nothing anywhere.
    dialog.DescriptionPage()->NameField()->ChangeValue("Changed");

    {
        DialogScript script;
        // The script answers the expected message box, so the modal box does not block the test;
        // Messages records what was shown.
        script.Answer("Invalid value in \"Frequency Start\".", wxID_OK);
        PressOK(dialog);
        ASSERT_EQ(script.Messages().size(), 1u);
        EXPECT_EQ(script.Messages()[0], "Invalid value in \"Frequency Start\".");
    }
    // After the refusal the sheet stays open, and the node keeps its old name, its Format and even
    // its stale entry: nothing is written in part.
    EXPECT_NE(dialog.GetReturnCode(), wxID_OK);
    EXPECT_EQ(node->GetName(), "Kept");
    const auto* untouched = dynamic_cast<const qel::AutoSCPIAnalyzerParameters*>(node->GetAnalyzerParameters());
    ASSERT_NE(untouched, nullptr);
    EXPECT_EQ(untouched->settings.at("Format").value, qel::VynValue(qel::VynString("ASCII")));
    EXPECT_TRUE(untouched->settings.contains("Stale"));

    // With only the start corrected, the same OK succeeds and writes every page.
    start->ChangeValue("2.5");
    {
        DialogScript script;
        PressOK(dialog);
        EXPECT_TRUE(script.Messages().empty());
    }
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    EXPECT_EQ(node->GetName(), "Changed");
    const auto* written = dynamic_cast<const qel::AutoSCPIAnalyzerParameters*>(node->GetAnalyzerParameters());
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->manufacturer, "ACME");
    EXPECT_EQ(written->serial, "SN0001");
    struct Expected {
        const char* key;
        qel::VynValue value;
        std::int32_t unit;
    };
    // Traced from the rows: 2.5 in MHz gives 2.5e6 Hz with index 2. The stop keeps the 110e6
    // default with -1. Sweep points stays at the set's 401 despite the typed 777. Format takes the
    // edit, RBW stays automatic with unit 1, and Attenuation writes 0.
    const Expected expected[] = {
        {"Frequency Start", Frequency(2.5e6), 2},
        {"Frequency Stop", Frequency(110e6), -1}, // not edited: the default as it was given
        {"Sweep points", std::int64_t{401}, -1},
        {"Format", qel::VynString("REAL,64"), -1},
        {"RBW", qel::VynFeatureAuto{}, 1},
        {"Attenuation", std::int64_t{0}, -1},
    };
    ASSERT_EQ(written->settings.size(), std::size(expected)); // "Stale" has no row: dropped
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        ASSERT_TRUE(written->settings.contains(e.key));
        EXPECT_EQ(written->settings.at(e.key).value, e.value);
        EXPECT_EQ(written->settings.at(e.key).unit_index, e.unit);
    }
}

// For every panel and grid that shows a range, OK refuses a start that is not below the stop (not
// above, on a spatial node). The sheet stays open with the text as typed, and a corrected stop
// then writes through.
TEST_F(AnalyzerPage, ARangeThatCannotBeScannedIsRefusedAtOkWhereverItIsTyped)
{
    SONDRAKE_REQUIRE_WX();
    struct Case {
        const char* what;
        Kind kind;
        bool spatial;
        const char* start; // typed into the range's start and stop; null: left as opened
        const char* stop;
        const char* error; // null: OK closes the sheet
    };
    // The messages quote the typed text in MHz. A spectral range needs start strictly below stop,
    // so equal bounds fail too. The spatial case words it "must not be above", so equal bounds
    // pass there.
    const Case cases[] = {
        {"SA, general panel", Kind::SA, false, "120", "110",
         "The start frequency (120 MHz) must be below the stop frequency (110 MHz)."},
        {"simulated, general panel with a span", Kind::Simulated, true, "110", " 110 ",
         "The start frequency (110 MHz) must be below the stop frequency (110 MHz)."},
        // The fields keep single precision: what is compared is named.
        {"SA, general panel, a start kept as the stop", Kind::SA, false, "109.999999", "110",
         "The start frequency (109.999999 MHz, kept as 110 MHz) must be below the stop frequency (110 MHz)."},
        {"BB60 grid", Kind::BB60, false, "120", "110",
         "The start frequency (120 MHz) must be below the stop frequency (110 MHz)."},
        {"RSA grid", Kind::RSA, false, "2400.5", "2400",
         "The start frequency (2400.5 MHz) must be below the stop frequency (2400 MHz)."},
        {"SCPI grid", Kind::SCPIWithSet, false, "120", "110",
         "The start frequency (120 MHz) must be below the stop frequency (110 MHz)."},
        {"BB60 grid, spatial node", Kind::BB60, true, "120", "110",
         "The start frequency (120 MHz) must not be above the stop frequency (110 MHz)."},
        // A spatial node's fresh settings measure at one frequency.
        {"BB60 grid, spatial node, as opened", Kind::BB60, true, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(Register(c.kind), nullptr);
        std::shared_ptr<qel::ScanNode> node;
        if (c.spatial)
            node = std::make_shared<qel::SpatialNode>();
        else
            node = std::make_shared<qel::SpectralNode>();
        node->AnalyzerKey = keys_.back();
        if (c.kind == Kind::SCPIWithSet)
            node->SetAnalyzerParameters(InstrumentSettings().get());
        if (c.kind == Kind::Simulated) {
            // A range, so that the span box opens ticked.
            qel::NullAnalyzerParameters range;
            node->SetAnalyzerParameters(&range);
        }

        qel::NodePropertiesDialog dialog(Tree(), qel::ApplicationServices::Get(), Tree(), wxTreeItemId(),
                                         node.get(), false);
        auto* page = dialog.AnalyzerPage();
        ASSERT_NE(page, nullptr);
        wxTextCtrl* start = nullptr;
        wxTextCtrl* stop = nullptr;
        if (auto* general = dynamic_cast<qel::GeneralAnalyzerParametersPanel*>(page->HostedPanel())) {
            // Start and stop are only meaningful as min/max fields, which needs the center view
            // off.
            ASSERT_FALSE(general->CenterShown());
            start = general->MinField();
            stop = general->MaxField();
        } else {
            auto* grid = dynamic_cast<qel::AutoSCPIAnalyzerParametersPanel*>(page->HostedPanel());
            ASSERT_NE(grid, nullptr);
            ASSERT_GE(grid->Rows().size(), 2u);
            ASSERT_EQ(grid->Rows()[0].key, "Frequency Start");
            // Both rows must be in MHz for the typed numbers and the quoted messages to agree.
            ASSERT_EQ(grid->Rows()[0].editor->UnitChoice()->GetStringSelection(), "MHz");
            ASSERT_EQ(grid->Rows()[1].editor->UnitChoice()->GetStringSelection(), "MHz");
            start = grid->Rows()[0].editor->TextField();
            stop = grid->Rows()[1].editor->TextField();
        }
        ASSERT_TRUE(start && stop);
        if (c.start) {
            start->SetValue(c.start);
            stop->SetValue(c.stop);
        }
        // The node's range before OK, or zero with no parameters, to prove a refused OK changed
        // nothing.
        const auto* before = node->GetAnalyzerParameters();
        const double startBefore = before ? before->GetStartFrequency().Hertz() : 0.0;
        const double stopBefore = before ? before->GetStopFrequency().Hertz() : 0.0;

        {
            DialogScript script;
            // Answers any box whose text starts the same way; Messages still records the full text
            // for comparison.
            script.Answer("The start frequency", wxID_OK);
            PressOK(dialog);
            // The valid case has nothing to mend. It checks that equal start and stop were
            // written, then moves to the next case, undoing its registration first.
            if (c.error == nullptr) {
                EXPECT_TRUE(script.Messages().empty());
                EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
                const auto* written = node->GetAnalyzerParameters();
                ASSERT_NE(written, nullptr);
                EXPECT_EQ(written->GetStartFrequency(), written->GetStopFrequency());
                Forget();
                continue;
            }
            ASSERT_EQ(script.Messages().size(), 1u);
            EXPECT_EQ(script.Messages()[0], c.error);
            ASSERT_EQ(script.Shown().size(), 1u);
            // The refusal is shown with an exclamation icon.
            EXPECT_NE(script.Shown()[0].style & wxICON_EXCLAMATION, 0);
        }
        // The sheet stays open with the range as typed; the node is as it was.
        EXPECT_NE(dialog.GetReturnCode(), wxID_OK);
        // The fields keep exactly what was typed, spaces included, as in " 110 ".
        EXPECT_EQ(start->GetValue(), c.start);
        EXPECT_EQ(stop->GetValue(), c.stop);
        const auto* kept = node->GetAnalyzerParameters();
        EXPECT_EQ(kept ? kept->GetStartFrequency().Hertz() : 0.0, startBefore);
        EXPECT_EQ(kept ? kept->GetStopFrequency().Hertz() : 0.0, stopBefore);

        // Mended, OK writes the range.
        stop->SetValue("2500");
        {
            DialogScript script;
            PressOK(dialog);
            EXPECT_TRUE(script.Messages().empty());
        }
        EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
        const auto* written = node->GetAnalyzerParameters();
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(written->GetStopFrequency().Hertz(), 2500e6);
        Forget();
    }
}

// Every control of a shown settings grid at least as high as the toolkit
// draws it: a spin button held to the height of a line of text was squeezed
// below GTK's minimum (a warning per measurement, and its field gone).
// Checks one row's controls; answers how many it looked at.
int ExpectRoomForControls(const qel::VynVariantPanel& editor, const std::string& row)
{
    // Looks only at the controls shown in one row's editor. Each must be at least its best height,
    // have some width and lie inside the editor's client height. GetBottom is y + height - 1,
    // hence the - 1.
    int checked = 0;
    const wxSize area = editor.GetClientSize();
    for (const wxWindow* control : editor.GetChildren()) {
        if (!control->IsShown())
            continue;
        SCOPED_TRACE(row + ", " + wxString(control->GetClassInfo()->GetClassName()).utf8_string());
        const wxRect rect = control->GetRect();
        EXPECT_GE(rect.height, control->GetBestSize().y);
        EXPECT_GT(rect.width, 0);
        EXPECT_GE(rect.y, 0);
        EXPECT_LE(rect.GetBottom(), area.y - 1);
        ++checked;
    }
    return checked;
}

// Shows the sheet on the Analyzer page for an SCPI grid and an RSA grid. Every row must be tall
// enough for its controls and the toolkit must log no warnings, including after a row switches
// from Unset to a value.
TEST_F(AnalyzerPage, AShownSettingsGridGivesEveryRowTheHeightItsControlsNeed)
{
    SONDRAKE_REQUIRE_WX();
    // The test relies on GtkDiagnostics being installed, so that toolkit warnings reach the
    // collector below.
    ASSERT_TRUE(GtkDiagnostics::Installed());
    Tree();
    // The project frame is placed first: what its own first show raises is
    // not the sheet's.
    ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(*frame_); }, std::chrono::seconds(10)));
    // A predicate that never holds just pumps events for 200 ms, letting late layout and warnings
    // settle.
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));

    for (const Kind kind : {Kind::SCPIWithSet, Kind::RSA}) {
        SCOPED_TRACE(NameOf(kind));
        ASSERT_NE(Register(kind), nullptr);
        auto node = std::make_shared<qel::SpectralNode>();
        node->AnalyzerKey = keys_.back();
        if (kind == Kind::SCPIWithSet) {
            // Sweep points opens "Unset", with its spin button beside it.
            auto settings = InstrumentSettings();
            // Overrides the kept settings so Sweep points opens as Unset, with a spin button
            // beside its label.
            settings->settings["Sweep points"] = {qel::VynFeatureUnset{}, -1};
            node->SetAnalyzerParameters(settings.get());
        }
        // Collects from here on, so only warnings raised while the sheet lives count. They are
        // checked after the dialog is destroyed.
        GtkDiagnostics diagnostics;
        {
            qel::NodePropertiesDialog dialog(Tree(), qel::ApplicationServices::Get(), Tree(), wxTreeItemId(),
                                             node.get(), false);
            dialog.SelectPage("Analyzer");
            dialog.Show();
            ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(dialog); }, std::chrono::seconds(10)));
            PumpUntil([] { return false; }, std::chrono::milliseconds(200));
            auto* grid = dynamic_cast<qel::AutoSCPIAnalyzerParametersPanel*>(dialog.AnalyzerPage()->HostedPanel());
            ASSERT_NE(grid, nullptr);

            int controls = 0;
            int spinButtons = 0;
            for (const auto& row : grid->Rows()) {
                controls += ExpectRoomForControls(*row.editor, row.key);
                // The row is as high as its editor needs.
                EXPECT_GE(row.editor->GetSize().y, row.editor->GetBestSize().y) << row.key;
                if (row.editor->SpinButton() && row.editor->SpinButton()->IsShown())
                    ++spinButtons;
            }
            // Every row has at least one shown control.
            EXPECT_GE(controls, static_cast<int>(grid->Rows().size()));
            // At least two rows show spin buttons.
            EXPECT_GE(spinButtons, 2);

            if (kind == Kind::SCPIWithSet) {
                // Stepped from "Unset" to its value, Sweep points shows its field.
                const auto& points = grid->Rows()[2];
                ASSERT_EQ(points.key, "Sweep points");
                ASSERT_EQ(points.editor->Presentation(), qel::VariantPanelSetType::Unset);
                ASSERT_TRUE(points.editor->StateLabel()->IsShown());
                EXPECT_EQ(points.editor->StateLabel()->GetLabel(), "Unset");
                wxSpinButton* spin = points.editor->SpinButton();
                // A spin-down event sent to the button moves the row from Unset to a value; the
                // pump lets the editor lay out again.
                wxSpinEvent down(wxEVT_SPIN_DOWN, spin->GetId());
                down.SetEventObject(spin);
                spin->ProcessWindowEvent(down);
                PumpUntil([] { return false; }, std::chrono::milliseconds(200));
                ASSERT_EQ(points.editor->Presentation(), qel::VariantPanelSetType::Value);
                wxTextCtrl* field = points.editor->TextField();
                ASSERT_NE(field, nullptr);
                EXPECT_TRUE(field->IsShownOnScreen());
                // The value reached is the set's 401, in a field that is now on screen.
                EXPECT_EQ(field->GetValue(), "401");
                // The row now shows at least two controls, and all of them must still have room.
                EXPECT_GE(ExpectRoomForControls(*points.editor, points.key), 2);
            }
            dialog.Hide();
        }
        EXPECT_EQ(diagnostics.Messages(), std::vector<std::string>{});
        Forget();
    }
}

// A blank SCPI page turns into a grid once the instrument's set is in the store and the page is
// rebuilt, and OK then writes fresh settings.
TEST_F(AnalyzerPage, ASetStoredByDiscoveryBringsUpTheGridOnTheNextRebuild)
{
    SONDRAKE_REQUIRE_WX();
    ASSERT_NE(Register(Kind::SCPINoSet), nullptr);
    auto node = std::make_shared<qel::SpectralNode>();
    node->AnalyzerKey = keys_.back();
    qel::NodePropertiesDialog dialog(Tree(), qel::ApplicationServices::Get(), Tree(), wxTreeItemId(), node.get(),
                                     false);
    auto* page = dialog.AnalyzerPage();
    ASSERT_NE(page, nullptr);
    // No set is stored, so the page hosts the blank panel and has no parameters.
    ASSERT_NE(dynamic_cast<qel::AutoSCPIAnalyzerBlankPanel*>(page->HostedPanel()), nullptr);
    EXPECT_EQ(page->WorkingParameters(), nullptr);

    // What a finished discovery leaves: the instrument's set in the store;
    // the blank panel then asks the page to rebuild.
    qel::VynMapStore::Get().Add("ACME", "SN0001", "", InstrumentSet());
    // The rebuild finds the stored set and replaces the blank panel with a grid over fresh
    // parameters for the instrument's serial.
    page->RebuildParametersPanel();
    const auto* grid = dynamic_cast<qel::AutoSCPIAnalyzerParametersPanel*>(page->HostedPanel());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(RowLabels(*grid), kInstrumentRows);
    const auto* fresh = dynamic_cast<const qel::AutoSCPIAnalyzerParameters*>(page->WorkingParameters());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->serial, "SN0001");

    PressOK(dialog);
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    const auto* written = dynamic_cast<const qel::AutoSCPIAnalyzerParameters*>(node->GetAnalyzerParameters());
    ASSERT_NE(written, nullptr);
    // Nothing was edited, so OK writes the set's default Format, "REAL,32".
    EXPECT_EQ(written->settings.at("Format").value, qel::VynValue(qel::VynString("REAL,32")));
}

} // namespace
