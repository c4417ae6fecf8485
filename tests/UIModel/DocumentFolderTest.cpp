/*
 * Checks where DocumentFolder opens a file chooser. At first it opens in the folder returned by
 * the callback given at construction. After NoteChosen gets an absolute file, it opens in that
 * file's folder for as long as that folder exists. It goes back to the callback's folder once that
 * folder is removed, or after Forget. A relative path passed to NoteChosen is ignored and changes
 * nothing.
 */
#include "UIModel/DocumentFolder.hpp"

#include "common/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using sondrake::test::TempDir;

// Each step a chooser's answer (or none), then the folder the next chooser
// opens in.
TEST(DocumentFolder, OpensInTheDocumentsFolderThenWhereTheLastFileWasChosen)
{
    TempDir documents;
    TempDir elsewhere;
    std::filesystem::create_directories(elsewhere / "boards");
    std::filesystem::create_directories(elsewhere / "gone");
    struct Step {
        const char* name;
        std::string chosen; // empty: nothing chosen (cancelled)
        std::string removed; // a folder removed before the next chooser
        std::string next;
    };
    const std::vector<Step> steps = {
        {"before any choice", "", "", documents.Path()},
        {"a cancelled chooser changes nothing", "", "", documents.Path()},
        {"a project saved in boards", elsewhere / "boards/first.sdx", "", elsewhere / "boards"},
        {"a relative answer is no choice", "relative/x.sdx", "", elsewhere / "boards"},
        {"an export elsewhere", elsewhere / "gone/scan.csv", "", elsewhere / "gone"},
        {"the folder of the last choice removed", "", elsewhere / "gone", documents.Path()},
        {"a file chosen in the documents folder", documents / "b.sdx", "", documents.Path()},
    };
    int asked = 0;
    // The callback counts its calls. The test only requires that it is asked at least once, not
    // once per StartFolder.
    qel::DocumentFolder folder([&] {
        ++asked;
        return documents.Path();
    });
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.chosen.empty())
            folder.NoteChosen(step.chosen);
        if (!step.removed.empty())
            std::filesystem::remove_all(step.removed);
        // Removal happens between NoteChosen and StartFolder, so StartFolder's answer depends on
        // whether the folder exists when it is asked.
        EXPECT_EQ(folder.StartFolder(), step.next);
    }
    EXPECT_GT(asked, 0);

    folder.NoteChosen(elsewhere / "boards/second.sdx");
    folder.Forget();
    EXPECT_EQ(folder.StartFolder(), documents.Path()) << "a new start opens in the documents folder again";
}

} // namespace
