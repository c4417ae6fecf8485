/*
 * Tests the dialog that lists the stored feature sets, along with its static helpers. Each row is
 * a property whose name is eight raw bytes, four fixed bytes followed by the row's index in
 * little-endian order, and RowIndexOfProperty reads the index back. Picking View, Export, Delete
 * or the empty Nothing from a row's choice acts on that set and then shows the row's summary
 * again. The fixture keeps sets in a VynMapStore over a temporary folder and stubs the new-set
 * options, while DialogScript answers each message box and chooser and records what was shown.
 */
#include "GUI/SCPI/FeatureSetListDialog.hpp"

#include "GUI/MainMenuBar.hpp"

#include "common/DialogScript.hpp"
#include "common/TempDir.hpp"
#include "common/WxTestEnvironment.hpp"

#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Vyn/VynFeature.hpp"
#include "SDX/Vyn/VynMapStore.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::FeatureSetListDialog;

TEST(FeatureSetListRowName, IsFSLNAndTheIndexLittleEndianAndSurvivesWx)
{
    struct Case {
        std::uint32_t index;
        std::array<unsigned char, 8> bytes;
    };
    // Worked example: 0xFF00AB80 follows the fixed bytes as 0x80, 0xAB, 0x00, 0xFF, lowest byte
    // first. The cases cover zero, one, a two-byte value and a value that uses the top byte.
    const std::vector<Case> cases = {
        {0, {0x46, 0x53, 0x4C, 0x4E, 0x00, 0x00, 0x00, 0x00}},
        {1, {0x46, 0x53, 0x4C, 0x4E, 0x01, 0x00, 0x00, 0x00}},
        {0x1234, {0x46, 0x53, 0x4C, 0x4E, 0x34, 0x12, 0x00, 0x00}},
        {0xFF00AB80u, {0x46, 0x53, 0x4C, 0x4E, 0x80, 0xAB, 0x00, 0xFF}},
    };
    for (const Case& c : cases) {
        // RowName returns a fixed array rather than a string, so zero bytes inside it are kept.
        // Each byte is compared as unsigned char because a signed char would make 0x80 negative.
        const std::array<char, 8> name = FeatureSetListDialog::RowName(c.index);
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(static_cast<unsigned char>(name[i]), c.bytes[i]) << c.index << " byte " << i;
        // Through wx and back: NULs and bytes above 0x7F stay as they were.
        const wxString property = FeatureSetListDialog::RowPropertyName(c.index);
        // The length stays 8, so no byte was cut off at a zero byte or turned into more than one
        // character on the way into wxString.
        EXPECT_EQ(property.length(), 8u);
        EXPECT_EQ(FeatureSetListDialog::RowIndexOfProperty(property), c.index);
    }
    // A header-style name is not a row name, so RowIndexOfProperty yields no index and the header
    // is never taken for a set.
    EXPECT_FALSE(FeatureSetListDialog::RowIndexOfProperty("SCPI Feature Sets (2)").has_value());
    // Seven bytes are one short of the eight a row name has, so RowIndex yields no index.
    EXPECT_FALSE(FeatureSetListDialog::RowIndex("FSLN123", 7).has_value());
}

TEST(FeatureSetListExport, IsTheSetsJsonAloneIndentedByOneTabPerLevel)
{
    qel::VynFeatureSet set;
    set.mode_names[qel::VynDeviceMode::SpectrumAnalyzer] = "SA";
    qel::VynFeature feature;
    feature.label = "Fréquence";
    feature.command = "FREQ:CENT {FrequencyCenter}";
    set.features.push_back(feature);
    const std::string text = FeatureSetListDialog::ExportText(set);
    nlohmann::ordered_json expected;
    to_json(expected, set);
    // Parsed back, the text equals to_json of the set as ordered_json, which also compares key
    // order. This shows the export holds the set's JSON and nothing around it.
    EXPECT_EQ(nlohmann::ordered_json::parse(text), expected);
    // rfind at position 0 is a starts-with check: the text opens with a brace, a newline and one
    // tab before the first key.
    EXPECT_EQ(text.rfind("{\n\t\"", 0), 0u) << text;
    EXPECT_NE(text.find("\n\t\t{\n\t\t\t\""), std::string::npos) << text; // a feature, two levels down
    // No run of four spaces anywhere: indentation uses tabs only.
    EXPECT_EQ(text.find("    "), std::string::npos);
    EXPECT_NE(text.find("Fréquence"), std::string::npos); // UTF-8, not escaped
    EXPECT_EQ(text.find("ACME"), std::string::npos);
}

class FeatureSetListDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        store_.SetDirectory(folder_.Path(), false);
        options_.store = &store_;
        // New-set stubs: no resources are listed and VISA counts as loaded, so pressing New
        // reaches the empty-list message unless a test replaces visaAvailability.
        options_.newSet.listResources = [] { return std::vector<std::string>{}; };
        options_.newSet.visaAvailability = [] { return qel::VisaAvailability::Loaded; };
    }
    // Stores one set under manufacturer and serial, with one mode name and features labelled F0,
    // F1 and so on. The single mode name is where the summary's "1 modes" comes from.
    void Add(const std::string& manufacturer, const std::string& serial, std::size_t features)
    {
        qel::VynFeatureSet set;
        set.mode_names[qel::VynDeviceMode::SpectrumAnalyzer] = "SA";
        set.features.resize(features);
        for (std::size_t i = 0; i < features; ++i)
            set.features[i].label = "F" + std::to_string(i);
        store_.Add(manufacturer, serial, "", set);
    }
    static std::vector<std::string> Labels(FeatureSetListDialog& dialog)
    {
        std::vector<std::string> labels;
        // wxPG_ITERATE_ALL includes categories, so the first entry is the header with its count
        // and an empty value, followed by one "label | value" entry per row.
        for (wxPropertyGridIterator it = dialog.GetGrid()->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
            labels.push_back((*it)->GetLabel().utf8_string() + " | " + (*it)->GetValueAsString().utf8_string());
        return labels;
    }
    static void Choose(FeatureSetListDialog& dialog, std::uint32_t row, int choice)
    {
        // ChangePropertyValue, unlike SetPropertyValue, sends wxEVT_PG_CHANGED, which is the event
        // a user's pick would raise. Pumping afterwards runs anything the handler posted.
        dialog.GetGrid()->ChangePropertyValue(FeatureSetListDialog::RowPropertyName(row), static_cast<long>(choice));
        PumpEvents();
    }

    TempDir folder_;
    qel::VynMapStore store_;
    FeatureSetListDialog::Options options_;
};

TEST_F(FeatureSetListDialogTest, RowsAreSortedAndLabelledSerialFirstWithTheirSummary)
{
    {
        FeatureSetListDialog dialog(nullptr, options_);
        EXPECT_EQ(dialog.GetTitle(), "SCPI Feature Sets");
        // An empty store gives the header alone, counted 0.
        EXPECT_EQ(Labels(dialog), std::vector<std::string>{"SCPI Feature Sets (0) | "});
    }
    Add("ACME", "SN0002", 1);
    Add("Zeta", "A1", 0);
    Add("ACME", "SN0001", 3);
    FeatureSetListDialog dialog(nullptr, options_);
    // Rows are sorted by manufacturer and then serial, not in the order they were added, while
    // each label puts the serial first. So "A1 - Zeta" comes last even though its serial sorts
    // first.
    EXPECT_EQ(Labels(dialog), (std::vector<std::string>{"SCPI Feature Sets (3) | ",
                                                        "SN0001 - ACME | 1 modes, 3 features",
                                                        "SN0002 - ACME | 1 modes, 1 features",
                                                        "A1 - Zeta | 1 modes, 0 features"}));
}

TEST_F(FeatureSetListDialogTest, DeleteAsksAndNoKeepsTheSetWhileYesRemovesIt)
{
    Add("ACME", "SN0001", 2);
    Add("ACME", "SN0002", 1);
    DialogScript dialogs;
    // The answer is captured by reference, so the same scripted box answers No first and Yes
    // later.
    int answer = wxID_NO;
    dialogs.Script("Are you sure you want to delete this feature set?", [&](wxDialog&) { return answer; });
    FeatureSetListDialog dialog(nullptr, options_);
    // After sorting, row 1 is SN0002.
    Choose(dialog, 1, FeatureSetListDialog::Delete);
    EXPECT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(store_.List().size(), 2u);
    // Entry 2 of Labels is row 1 (entry 0 is the header), still showing its summary after No.
    EXPECT_EQ(Labels(dialog)[2], "SN0002 - ACME | 1 modes, 1 features");

    answer = wxID_YES;
    Choose(dialog, 1, FeatureSetListDialog::Delete);
    // Yes removes SN0002 from the store and rebuilds the grid with the one set left.
    EXPECT_EQ(store_.FindEntry({"ACME", "SN0002"}), nullptr);
    EXPECT_NE(store_.FindEntry({"ACME", "SN0001"}), nullptr);
    EXPECT_EQ(Labels(dialog), (std::vector<std::string>{"SCPI Feature Sets (1) | ",
                                                        "SN0001 - ACME | 1 modes, 2 features"}));
    // The empty entry does nothing but put the summary back.
    Choose(dialog, 0, FeatureSetListDialog::Nothing);
    EXPECT_EQ(Labels(dialog)[1], "SN0001 - ACME | 1 modes, 2 features");
    // Still two boxes: picking Nothing asks no question.
    EXPECT_EQ(dialogs.Shown().size(), 2u);
}

TEST_F(FeatureSetListDialogTest, ADeleteTheStoreRefusesIsReportedAndTheSetStaysListed)
{
    Add("ACME", "SN0001", 2);
    // unlink refuses a folder, whoever runs the test.
    qel::fs::Delete(folder_ / "ACME-SN0001.json");
    // The set's file is replaced by a non-empty folder of the same name, so the store's delete of
    // that path fails.
    std::filesystem::create_directories(folder_ / "ACME-SN0001.json/inner");
    DialogScript dialogs;
    dialogs.Answer("Are you sure you want to delete this feature set?", wxID_YES);
    dialogs.Answer("The feature set could not be deleted: ", wxID_OK);
    FeatureSetListDialog dialog(nullptr, options_);
    Choose(dialog, 0, FeatureSetListDialog::Delete);
    ASSERT_EQ(dialogs.Shown().size(), 2u);
    const std::string& message = dialogs.Shown()[1].message;
    EXPECT_TRUE(message.starts_with("The feature set could not be deleted: ")) << message;
    // The store's own error text follows the prefix in the same box.
    EXPECT_NE(message.find("Failed to delete feature set file ACME-SN0001"), std::string::npos) << message;
    EXPECT_TRUE(dialogs.Shown()[1].style & wxICON_ERROR);
    EXPECT_NE(store_.FindEntry({"ACME", "SN0001"}), nullptr);
    // After the failed delete the entry is still in the store and its row still shows in the grid.
    EXPECT_EQ(Labels(dialog), (std::vector<std::string>{"SCPI Feature Sets (1) | ",
                                                        "SN0001 - ACME | 1 modes, 2 features"}));
}

TEST_F(FeatureSetListDialogTest, ViewShowsACopyAndExportWritesTheJsonAlone)
{
    Add("ACME", "SN0001", 2);
    // Exports the set as it currently stands in the store, so comparing the text before and after
    // View shows that viewing left the stored set unchanged.
    const auto stored = [&] { return FeatureSetListDialog::ExportText(store_.FindEntry({"ACME", "SN0001"})->feature_set); };
    const std::string before = stored();
    DialogScript dialogs;
    TempDir out;
    const std::string path = out / "set.json";
    dialogs.ChoosePath("Export SCPI Feature Set...", path);
    dialogs.Answer("File saved successfully.", wxID_OK);
    FeatureSetListDialog dialog(nullptr, options_);

    Choose(dialog, 0, FeatureSetListDialog::View);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    // View opens the read-only "Feature Set" dialog, and the script closes it.
    EXPECT_EQ(dialogs.Shown()[0].title, "Feature Set");
    EXPECT_EQ(stored(), before);

    Choose(dialog, 0, FeatureSetListDialog::Export);
    // Export finishes through later events, so the test pumps until the third box, the saved
    // message, has been shown.
    ASSERT_TRUE(PumpUntil([&] { return dialogs.Shown().size() >= 3; }));
    EXPECT_EQ(dialogs.Shown()[2].message, "File saved successfully.");
    // The written file matches ExportText of the stored set byte for byte.
    EXPECT_EQ(qel::fs::ReadFile(path), before);
    EXPECT_EQ(Labels(dialog)[1], "SN0001 - ACME | 1 modes, 2 features");
}

TEST_F(FeatureSetListDialogTest, AnExportNamedWithoutItsTypeIsWrittenAsAJsonFile)
{
    Add("ACME", "SN0001", 2);
    DialogScript dialogs;
    TempDir out;
    // The chosen path has no extension.
    dialogs.ChoosePath("Export SCPI Feature Set...", out / "set");
    dialogs.Answer("File saved successfully.", wxID_OK);
    FeatureSetListDialog dialog(nullptr, options_);

    Choose(dialog, 0, FeatureSetListDialog::Export);
    ASSERT_TRUE(PumpUntil([&] { return dialogs.Shown().size() >= 2; }));
    EXPECT_EQ(dialogs.Shown()[1].message, "File saved successfully.");
    // Nothing is written at the bare name; the file gets .json added instead.
    EXPECT_FALSE(std::filesystem::exists(out / "set"));
    EXPECT_EQ(qel::fs::ReadFile(out / "set.json"),
              FeatureSetListDialog::ExportText(store_.FindEntry({"ACME", "SN0001"})->feature_set));
}

// The way to a menu bar item as the user sees it: the menu's title, "->",
// the item's label, both without mnemonics; empty when no menu has the id.
std::string ShownMenuPath(const wxMenuBar& bar, int id)
{
    // Menus are searched in bar order, and the first one holding the id gives the path.
    for (std::size_t i = 0; i < bar.GetMenuCount(); ++i)
        if (const wxMenuItem* item = bar.GetMenu(i)->FindItem(id))
            return bar.GetMenuLabelText(i).utf8_string() + "->" + item->GetItemLabelText().utf8_string();
    return {};
}

// The box names the menu item by which an address is added, as the menu
// bar shows it.
TEST_F(FeatureSetListDialogTest, NewWithoutInstrumentsSaysSoInsteadOfOpening)
{
    // A real menu bar is built so the expected path follows its actual labels; the ASSERT pins
    // those labels.
    const qel::MainMenuBar bar(nullptr, nullptr, {});
    const std::string item = ShownMenuPath(bar, qel::MainMenuBar::kAddVisaAddress);
    ASSERT_EQ(item, "Instrument->Add VISA Device Address...");
    DialogScript dialogs;
    FeatureSetListDialog dialog(nullptr, options_);
    // New is pressed by sending its button event straight to the button.
    wxCommandEvent click(wxEVT_BUTTON, dialog.GetNewButton()->GetId());
    dialog.GetNewButton()->ProcessWindowEvent(click);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    const std::string& message = dialogs.Shown()[0].message;
    // rfind at position 0 checks that the message starts with this text.
    EXPECT_EQ(message.rfind("No devices were reported by your connection software", 0), 0u) << message;
    // The message ends with the menu path found above, so it names the same item the bar shows.
    EXPECT_TRUE(message.ends_with("add it to Sondrake manually using the menu option " + item)) << message;
    EXPECT_TRUE(dialogs.Shown()[0].style & wxICON_WARNING);
}

// Without a VISA library that works no list can hold a device, and the
// connection software is not what is missing: the box says what is, and
// what cannot be reached.
TEST_F(FeatureSetListDialogTest, NewWithoutAWorkingVisaLibrarySaysSo)
{
    const qel::MainMenuBar bar(nullptr, nullptr, {});
    const wxMenuItem* none = bar.FindItem(qel::MainMenuBar::kVendorNone);
    ASSERT_NE(none, nullptr);
    // The label is checked so that the Disabled case's expected path agrees with the bar.
    ASSERT_EQ(none->GetItemLabelText(), "Do not load VISA");
    struct Case {
        qel::VisaAvailability visa;
        std::string begins;
        std::string holds;
    };
    // One case for each availability other than Loaded, each with its opening sentence and a
    // phrase it must contain.
    const Case cases[] = {
        {qel::VisaAvailability::NotInstalled,
         "No VISA library is installed (looked for libvisa.so, libvisa.so.0, libiovisa.so), so Sondrake cannot "
         "reach any VISA instrument.",
         "then start Sondrake again."},
        {qel::VisaAvailability::Disabled, "VISA is not loaded, as chosen with the menu option ",
         "Instrument->Set VISA Vendor->Do not load VISA"},
        {qel::VisaAvailability::Unusable, "The VISA library found could not be used (the log says why)",
         "then start Sondrake again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.begins);
        // The availability is captured by value for each case, and each dialog is built after the
        // option is replaced.
        options_.newSet.visaAvailability = [visa = c.visa] { return visa; };
        DialogScript dialogs;
        FeatureSetListDialog dialog(nullptr, options_);
        wxCommandEvent click(wxEVT_BUTTON, dialog.GetNewButton()->GetId());
        dialog.GetNewButton()->ProcessWindowEvent(click);
        ASSERT_EQ(dialogs.Shown().size(), 1u);
        const std::string& message = dialogs.Shown()[0].message;
        EXPECT_TRUE(message.starts_with(c.begins)) << message;
        EXPECT_NE(message.find(c.holds), std::string::npos) << message;
        // No message blames connection software for reporting no devices.
        EXPECT_EQ(message.find("reported by your connection software"), std::string::npos) << message;
        // The arms, the scanners and the vendor libraries' analyzers still
        // connect without VISA: the text names what cannot be reached.
        EXPECT_NE(message.find("so Sondrake cannot reach any VISA instrument."), std::string::npos) << message;
        EXPECT_EQ(message.find("any device"), std::string::npos) << message;
        EXPECT_TRUE(dialogs.Shown()[0].style & wxICON_WARNING);
    }
}

} // namespace
