/*
 * Tests the save and open path choosers, which run the real wx file dialog while DialogScript
 * types a path or answers each box and records the messages in order. ChooseSavePath adds the
 * first wildcard type's extension when the typed name lacks it and asks the replace question for
 * the final name itself; answering No sends the user back to the chooser. ShownFolder reads the
 * folder a GTK chooser is showing through symbols looked up at run time. UserFolders points HOME
 * and XDG_CONFIG_HOME at a temporary folder so that a user-dirs file can set the documents folder.
 */
#include "GUI/SaveFileChooser.hpp"

#include "UIModel/DocumentFolder.hpp"

#include "common/DialogScript.hpp"
#include "common/TempDir.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/filedlg.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    // Worked case: "not replaced" types walk1 while walk1.sdx exists and answers No then Yes, so
    // the chooser and the question each appear twice, ending in walk1.sdx.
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
        // Expected order: the chooser first, then each question, with another chooser before every
        // question after the first. For "not replaced" that is chooser, question, chooser,
        // question.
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
    // A cancel returns nullopt, and the chooser is the only box shown.
    EXPECT_EQ(qel::ChooseSavePath(nullptr, kMessage, "Sondrake Project (*.sdx)|*.sdx", "board"), std::nullopt);
    EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{kMessage});
}

// The folder a chooser on the screen shows, as GTK reports it (resolved);
// empty while it reports none.
std::string ShownFolder(wxDialog& chooser)
{
    using CurrentFolder = char* (*)(void* chooser);
    using Free = void (*)(void* memory);
    // Looked up with dlsym among symbols already loaded, and only once because the pointers are
    // static. If either symbol is null, or the dialog has no native handle yet, the result is
    // empty.
    static const auto currentFolder =
        reinterpret_cast<CurrentFolder>(::dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_current_folder"));
    static const auto free = reinterpret_cast<Free>(::dlsym(RTLD_DEFAULT, "g_free"));
    if (currentFolder == nullptr || free == nullptr || chooser.GetHandle() == nullptr)
        return {};
    char* folder = currentFolder(chooser.GetHandle());
    if (folder == nullptr)
        return {};
    std::string path(folder);
    // The folder is copied into a std::string before g_free releases GTK's copy.
    free(folder);
    // weakly_canonical resolves links, so the result compares equal to the canonical paths the
    // test builds.
    return std::filesystem::weakly_canonical(path).string();
}

// HOME and XDG_CONFIG_HOME set for the life of the object, then put back.
class UserFolders final {
public:
    UserFolders(const std::string& home, const std::string& config)
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // A variable that was unset is recorded as nullopt, so the destructor unsets it again
            // rather than setting it to empty.
            saved_.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    ~UserFolders()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    // Copying is deleted so that the saved values are put back only once.
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The choosers of the user's files on the screen: the first opens in the
// user's documents folder (never the working folder, the program's own),
// each later one, save or open, in the folder of the file last chosen.
TEST(SaveFileChooser, OpensInTheDocumentsFolderThenWhereTheLastFileWasChosen)
{
    SONDRAKE_REQUIRE_WX();
    TempDir home;
    TempDir elsewhere;
    std::filesystem::create_directories(home / "Dokumente");
    std::filesystem::create_directories(home / "config");
    // The user-dirs file under the config folder points the documents folder at Dokumente inside
    // the temporary home.
    std::ofstream(home / "config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    const UserFolders folders(home.Path(), home / "config");
    const std::string documents = std::filesystem::canonical(home / "Dokumente").string();
    const std::string chosenFolder = std::filesystem::canonical(elsewhere.Path()).string();
    // The working folder must differ from the documents folder, or the first two checks would
    // prove nothing.
    ASSERT_NE(std::filesystem::current_path().string(), documents);
    // Forget clears the remembered folder, both here and at the end, so no choice carries over
    // between tests.
    qel::DocumentChoosers().Forget();

    std::vector<std::string> shown;
    const auto look = [&shown](wxDialog& chooser) {
        std::string folder;
        // GTK fills it in as it shows the folder.
        PumpUntil([&] { return !(folder = ShownFolder(chooser)).empty(); });
        shown.push_back(folder);
    };
    {
        DialogScript dialogs;
        // Inspect records the folder shown and then cancels the chooser.
        dialogs.Inspect(kMessage, look, wxID_CANCEL);
        EXPECT_EQ(qel::ChooseSavePath(nullptr, kMessage, "Sondrake Project (*.sdx)|*.sdx", "board"), std::nullopt);
    }
    {
        DialogScript dialogs;
        dialogs.Inspect("Open it...", look, wxID_CANCEL);
        EXPECT_EQ(qel::ChooseOpenPath(nullptr, "Open it...", "Sondrake Project (*.sdx)|*.sdx"), std::nullopt);
    }
    {
        DialogScript dialogs;
        // A completed save in the other folder makes that folder the one remembered.
        dialogs.ChoosePath(kMessage, elsewhere / "board.sdx");
        EXPECT_EQ(qel::ChooseSavePath(nullptr, kMessage, "Sondrake Project (*.sdx)|*.sdx", "board"),
                  elsewhere / "board.sdx");
    }
    for (const char* message : {kMessage, "Open it..."}) {
        DialogScript dialogs;
        dialogs.Inspect(message, look, wxID_CANCEL);
        if (std::string_view(message) == kMessage)
            qel::ChooseSavePath(nullptr, message, "CSV (*.csv)|*.csv", "scan");
        else
            qel::ChooseOpenPath(nullptr, message, "Sondrake Project (*.sdx)|*.sdx");
    }
    qel::DocumentChoosers().Forget();
    // The two cancelled choosers opened in the documents folder, since a cancel remembers nothing.
    // The later CSV save and open both opened in the folder of board.sdx.
    EXPECT_EQ(shown, (std::vector<std::string>{documents, documents, chosenFolder, chosenFolder}));
}

TEST(SaveFileChooser, TheReplaceQuestionNamesTheFileAndItsFolder)
{
    // The question quotes the file's name and its folder separately.
    EXPECT_EQ(qel::ReplaceFileQuestion("/home/u/walk1.sdx"),
              "A file named \"walk1.sdx\" already exists in \"/home/u\". Do you want to replace it?");
}

} // namespace
