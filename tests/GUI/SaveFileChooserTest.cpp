#include "GUI/SaveFileChooser.hpp"

#include "common/DialogScript.hpp"
#include "common/TempDir.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/filedlg.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;

constexpr const char* kMessage = "Save it...";

// The real chooser on the display, answered with a typed name: the name
// saved, and the replace question asked for it (and only by us: the
// chooser's own would see the typed name, and both would ask twice).
TEST(SaveFileChooser, SavesUnderTheTypesExtensionAndAsksToReplaceThatName)
{
    SONDRAKE_REQUIRE_WX();
    struct Case {
        const char* name;
        const char* wildcard;
        const char* typed;
        std::vector<const char*> existing;
        std::vector<int> replaceAnswers; // to the questions, in order
        const char* saved;
    };
    const char* project = "Sondrake Project (*.sdx)|*.sdx";
    const char* csv = "CSV (*.csv)|*.csv|All files (*.*)|*.*";
    const std::vector<Case> cases = {
        {"typed without the extension", project, "walk1", {}, {}, "walk1.sdx"},
        {"typed with it", project, "walk1.sdx", {}, {}, "walk1.sdx"},
        {"a file of the typed name alone is no conflict", project, "walk1", {"walk1"}, {}, "walk1.sdx"},
        {"the final name exists: replaced", project, "walk1", {"walk1.sdx"}, {wxID_YES}, "walk1.sdx"},
        {"typed in full and existing: asked once", project, "walk1.sdx", {"walk1.sdx"}, {wxID_YES}, "walk1.sdx"},
        {"not replaced: the chooser again", project, "walk1", {"walk1.sdx"}, {wxID_NO, wxID_YES}, "walk1.sdx"},
        {"the export chooser's first type", csv, "Exported scan data #3", {}, {}, "Exported scan data #3.csv"},
        {"a JSON export", "JSON file (*.json)|*.json", "set", {"set"}, {}, "set.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        for (const char* name : c.existing)
            std::ofstream(folder / name) << "kept";
        DialogScript dialogs;
        std::size_t asked = 0;
        dialogs.Script("already exists", [&](wxDialog&) {
            // Past the case's answers: Yes, so that a wrong loop ends.
            return asked < c.replaceAnswers.size() ? c.replaceAnswers[asked++] : wxID_YES;
        });
        dialogs.ChoosePath(kMessage, folder / c.typed);

        EXPECT_EQ(qel::ChooseSavePath(nullptr, kMessage, c.wildcard, ""), folder / c.saved);
        std::vector<std::string> expected = {kMessage};
        for (std::size_t i = 0; i < c.replaceAnswers.size(); ++i) {
            if (i > 0)
                expected.push_back(kMessage);
            expected.push_back(qel::ReplaceFileQuestion(folder / c.saved));
        }
        EXPECT_EQ(dialogs.Messages(), expected);
        for (const char* name : c.existing)
            EXPECT_EQ(std::filesystem::file_size(folder / name), 4u) << "choosing wrote nothing";
    }
}

TEST(SaveFileChooser, CancelAnswersNothing)
{
    SONDRAKE_REQUIRE_WX();
    DialogScript dialogs;
    dialogs.Answer(kMessage, wxID_CANCEL);
    EXPECT_EQ(qel::ChooseSavePath(nullptr, kMessage, "Sondrake Project (*.sdx)|*.sdx", "board"), std::nullopt);
    EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{kMessage});
}

TEST(SaveFileChooser, TheReplaceQuestionNamesTheFileAndItsFolder)
{
    EXPECT_EQ(qel::ReplaceFileQuestion("/home/u/walk1.sdx"),
              "A file named \"walk1.sdx\" already exists in \"/home/u\". Do you want to replace it?");
}

} // namespace
