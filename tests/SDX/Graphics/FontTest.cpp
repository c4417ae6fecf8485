/*
 * Tests font caching, fallback, atlas packing and text measuring against a headless OpenGL
 * context. The fixture skips each test when no context can be had; otherwise it loads the GL
 * functions through `Loader` and opens the log, and it undoes both in tear-down. `LogText` lets a
 * test compare the log before and after a call. `WorkingFolder` moves the working folder to a
 * temporary one, so the relative "assets/fonts" lookup sees only the files a test creates there.
 */
#include "GLTestSupport.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "common/TempDir.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace G = qel::Graphics;
using qel::Font;
using sondrake::test::HeadlessGL;
using sondrake::test::TempDir;

// Returns "" when no log file exists yet, so a before/after comparison also holds when nothing has
// been logged.
std::string LogText()
{
    const std::string path = std::string(qel::fs::GetDataDirectory()) + "/log.txt";
    return qel::fs::Exists(path) ? qel::fs::ReadFile(path) : std::string();
}

// Adapts `HeadlessGL::GetProcAddress` to the function shape that `G::Load` takes.
void* Loader(const char* name)
{
    return HeadlessGL::GetProcAddress(name);
}

// Runs with the working folder elsewhere (where "assets/fonts" holds only
// what the test puts there) and restores it.
class WorkingFolder final {
public:
    // `previous_` is read in the initializer, before the folder changes, so the destructor can go
    // back to it.
    explicit WorkingFolder(const std::string& path)
        : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }
    // Copying is deleted because each copy would restore the folder again in its own destructor.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

class FontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HeadlessGL::Acquire())
            GTEST_SKIP() << "no headless OpenGL context: " << HeadlessGL::Reason();
        G::Load(&Loader);
        ASSERT_TRUE(G::IsLoaded());
        qel::OpenLog();
    }
    // Tear-down also runs after `SetUp` skipped, so `Unload` is called only when a context exists
    // and the functions were loaded.
    void TearDown() override
    {
        qel::CloseLog();
        if (HeadlessGL::Acquire() && G::IsLoaded())
            G::Unload();
    }
};

TEST_F(FontTest, SharedWhileHeldAndRebuiltAfterRelease)
{
    auto first = Font::Get("ARIALNB", 16);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Font::Get("ARIALNB", 16), first);
    EXPECT_NE(Font::Get("ARIALNB", 17), first);
    EXPECT_FLOAT_EQ(first->GetSize(), 16.0f);
    std::weak_ptr<Font> watch = first;
    first.reset();
    // The weak pointer expires once the test drops its only handle, so the cache keeps no owning
    // reference of its own.
    EXPECT_TRUE(watch.expired());
    auto rebuilt = Font::Get("ARIALNB", 16);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(Font::Get("ARIALNB", 16), rebuilt);

    // An unknown name is the fallback of the same size, cached under its own
    // name while the fallback lives.
    auto arial = Font::Get("ARIAL", 16);
    ASSERT_NE(arial, nullptr);
    EXPECT_NE(arial, rebuilt);
    EXPECT_EQ(Font::Get("NO SUCH FONT", 16), arial);
    EXPECT_EQ(Font::Get("NO SUCH FONT", 16), arial);
    // The default font of a size is the same object as "ARIAL" of that size, which is the fallback
    // the unknown name received.
    EXPECT_EQ(Font::GetDefault(16), arial);
}

TEST_F(FontTest, MissingAndBrokenFilesFallBackWithoutThrowing)
{
    TempDir folder;
    std::filesystem::create_directories(folder / "assets/fonts");
    std::ofstream(folder / "assets/fonts/BROKEN.ttf") << "not a font at all";
    const std::string before = LogText();
    {
        WorkingFolder cwd(folder.Path());
        // No "ARIAL" in either folder: empty, and nothing logged.
        EXPECT_EQ(Font::Get("ARIAL", 23), nullptr);
        EXPECT_EQ(Font::Get("ANYTHING", 23), nullptr);
        EXPECT_EQ(LogText(), before);
        // A file that is not a font is logged with its path and reason.
        EXPECT_EQ(Font::Get("BROKEN", 23), nullptr);
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("Error: font could not be loaded \"assets/fonts/BROKEN.ttf\": A font asset is missing.\n"),
              std::string::npos)
        << log;
    // Constructing a `Font` directly throws, unlike `Font::Get`, which logs the failure and
    // returns null.
    try {
        Font font(folder / "assets/fonts/BROKEN.ttf", 16);
        ADD_FAILURE() << "a text file made a font";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "A font asset is missing.");
    }
}

TEST_F(FontTest, AtlasGrowsUntilEveryGlyphFitsApart)
{
    const struct {
        unsigned size;
        int side;
    } cases[] = {{16, 256}, {64, 512}};
    for (const auto& c : cases) {
        // At size 16 the atlas stays at 256 pixels a side; at 64 it must grow to 512 for all 128
        // glyphs to fit.
        Font font("assets/fonts/ARIAL.ttf", c.size);
        ASSERT_NE(font.GetAtlas(), nullptr);
        const int side = font.GetAtlas()->GetWidth();
        EXPECT_EQ(side, c.side) << c.size;
        EXPECT_EQ(font.GetAtlas()->GetHeight(), side);
        EXPECT_EQ(font.GetCharToGlyph().size(), 128u);
        EXPECT_NE(font.GlyphIndexOf('A'), font.GlyphIndexOf('B'));
        // Every inked cell lies inside the atlas and no two overlap.
        struct Cell {
            float x0, y0, x1, y1;
        };
        std::vector<Cell> cells;
        for (const auto& [index, glyph] : font.GetGlyphs()) {
            // Glyphs at most one pixel wide or high, such as a space, carry no ink and are
            // skipped.
            if (glyph.size.x() <= 1.0f || glyph.size.y() <= 1.0f)
                continue;
            const Cell cell{glyph.uvMin.x() * side, glyph.uvMin.y() * side, glyph.uvMax.x() * side,
                            glyph.uvMax.y() * side};
            // The lower bound of 2 on each cell's start checks that cells keep a margin from the
            // atlas's top and left edges.
            EXPECT_GE(cell.x0, 2.0f);
            EXPECT_GE(cell.y0, 2.0f);
            EXPECT_LE(cell.x1, float(side));
            EXPECT_LE(cell.y1, float(side));
            EXPECT_NEAR(cell.x1 - cell.x0, glyph.size.x(), 1e-3f);
            cells.push_back(cell);
        }
        ASSERT_GE(cells.size(), 90u) << c.size;
        for (std::size_t i = 0; i < cells.size(); ++i)
            for (std::size_t j = i + 1; j < cells.size(); ++j) {
                // Two cells count as apart if, on some axis, they overlap by at most one pixel.
                // For example, x1 = 10 and x0 = 9.5 pass because 10 - 1 ≤ 9.5.
                const bool apart = cells[i].x1 - 1.0f <= cells[j].x0 || cells[j].x1 - 1.0f <= cells[i].x0 ||
                                   cells[i].y1 - 1.0f <= cells[j].y0 || cells[j].y1 - 1.0f <= cells[i].y0;
                EXPECT_TRUE(apart) << c.size << ": cells " << i << " and " << j << " overlap";
            }
    }
}

TEST_F(FontTest, MeasureTextTable)
{
    const auto font = Font::Get("ARIAL", 16);
    ASSERT_NE(font, nullptr);
    // The cast to unsigned char keeps bytes above 127 from becoming negative indices.
    const auto advance = [&](char c) { return font->GetGlyph(font->GlyphIndexOf(static_cast<unsigned char>(c))).advance; };
    const float a = advance('A');
    const float b = advance('B');
    // Glyph 0 is the one used for characters the font lacks. The two-byte "é" below measures as
    // two of them, so `MeasureText` counts bytes, not characters.
    const float missing = font->GetGlyph(0).advance;
    ASSERT_GT(a, 5.0f);
    ASSERT_GT(b, 5.0f);
    EXPECT_LT(advance('i'), advance('W'));
    const struct {
        std::string text;
        qel::Vector<float, 2> size;
    } cases[] = {
        {"", {{0.0f, 0.0f}}},
        {"A", {{a, 16.0f}}},
        {"AB\nA", {{a + b, 32.0f}}},
        {"A\nAB", {{a + b, 32.0f}}},
        {"A\n", {{a, 32.0f}}},
        {"\n\n", {{0.0f, 48.0f}}},
        {"\xC3\xA9", {{2.0f * missing, 16.0f}}},
    };
    for (const auto& c : cases) {
        const auto size = font->MeasureText(c.text);
        EXPECT_FLOAT_EQ(size.x(), c.size.x()) << c.text;
        EXPECT_FLOAT_EQ(size.y(), c.size.y()) << c.text;
    }
}

} // namespace
