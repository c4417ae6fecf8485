#include "UIModel/SaveFileName.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char* kProject = "Sondrake Project (*.sdx)|*.sdx";
constexpr const char* kCsv = "CSV (*.csv)|*.csv|All files (*.*)|*.*";
constexpr const char* kJson = "JSON file (*.json)|*.json";
constexpr const char* kPicture = "JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|PNG (*.png)|*.png";

TEST(SaveFileName, ANameWithoutTheChosenTypesExtensionGetsIt)
{
    struct Case {
        const char* typed;
        const char* wildcard;
        int filter;
        const char* saved;
    };
    const std::vector<Case> cases = {
        // The project chooser's one type.
        {"/home/u/walk1", kProject, 0, "/home/u/walk1.sdx"},
        {"/home/u/walk1.sdx", kProject, 0, "/home/u/walk1.sdx"},
        {"/home/u/WALK1.SDX", kProject, 0, "/home/u/WALK1.SDX"},
        {"/home/u/walk1.Sdx", kProject, 0, "/home/u/walk1.Sdx"},
        // A dot that is no extension of the type, in the name or the folder.
        {"/home/u/scan 1.5 GHz", kProject, 0, "/home/u/scan 1.5 GHz.sdx"},
        {"/home/u/board.sdx.bak", kProject, 0, "/home/u/board.sdx.bak.sdx"},
        {"/home/u.v2/walk1", kProject, 0, "/home/u.v2/walk1.sdx"},
        {"/home/u/walk1.", kProject, 0, "/home/u/walk1.sdx"},
        {"/home/u/walk1sdx", kProject, 0, "/home/u/walk1sdx.sdx"},
        {"walk1", kProject, 0, "walk1.sdx"},
        // Non-ASCII names keep their bytes.
        {"/home/u/Prüfung", kProject, 0, "/home/u/Prüfung.sdx"},
        // No file name: nothing to add to.
        {"/home/u/", kProject, 0, "/home/u/"},
        {"", kProject, 0, ""},
        {"/home/u/..", kProject, 0, "/home/u/.."},
        // The CSV chooser: its first type adds, "All files" keeps the name.
        {"/tmp/Exported scan data #3", kCsv, 0, "/tmp/Exported scan data #3.csv"},
        {"/tmp/data.CSV", kCsv, 0, "/tmp/data.CSV"},
        {"/tmp/data.txt", kCsv, 1, "/tmp/data.txt"},
        {"/tmp/data", kCsv, 1, "/tmp/data"},
        {"/tmp/set", kJson, 0, "/tmp/set.json"},
        // A type of several extensions: any of them stays, else the first.
        {"/tmp/board", kPicture, 0, "/tmp/board.jpg"},
        {"/tmp/board.jpeg", kPicture, 0, "/tmp/board.jpeg"},
        {"/tmp/board.png", kPicture, 0, "/tmp/board.png.jpg"},
        {"/tmp/board", kPicture, 1, "/tmp/board.png"},
        // A wildcard that is only a pattern; a type that does not exist.
        {"/tmp/board", "*.sdx", 0, "/tmp/board.sdx"},
        {"/tmp/board", kProject, 1, "/tmp/board"},
        {"/tmp/board", kProject, -1, "/tmp/board"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " with type " + std::to_string(c.filter) + " of " + c.wildcard);
        EXPECT_EQ(qel::FinalSaveName(c.typed, c.wildcard, c.filter), c.saved);
    }
}

TEST(SaveFileName, OnlyPlainExtensionPatternsNameATypesExtensions)
{
    struct Case {
        const char* wildcard;
        int filter;
        std::vector<std::string> extensions;
    };
    const std::vector<Case> cases = {
        {kProject, 0, {"sdx"}},
        {kCsv, 0, {"csv"}},
        {kCsv, 1, {}},
        {kPicture, 0, {"jpg", "jpeg"}},
        {"Any|*", 0, {}},
        {"Odd|(*.*)", 0, {}},
        {"Numbered|data?.csv", 0, {}},
        {"Bare dot|*.", 0, {}},
        {"Spaced| *.csv ; *.tsv ", 0, {"csv", "tsv"}},
        {"Archive (*.tar.gz)|*.tar.gz", 0, {"tar.gz"}},
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wildcard);
        EXPECT_EQ(qel::SaveTypeExtensions(c.wildcard, c.filter), c.extensions);
    }
}

} // namespace
