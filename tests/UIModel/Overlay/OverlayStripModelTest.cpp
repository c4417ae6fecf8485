// The overlay dialog's model: which overlay a click in the strip picks and
// what that does to the placement, the imports from files and pictures,
// deleting, and what the strip paints.
#include "UIModel/Overlay/OverlayStripModel.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Overlay/GerberOverlay.hpp"
#include "App/Overlay/ImageOverlay.hpp"
#include "App/Project.hpp"
#include "OverlayModelSupport.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "common/TempDir.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace sondrake::test;
using V3 = qel::Vector<float, 3>;

constexpr V3 kFirst{{0.0075f, 0.0075f, 0.0f}};
constexpr V3 kPhoto{{0.3f, 0.2025f, 0.0f}};

std::string WriteFile(const TempDir& folder, const std::string& name, const std::string& bytes)
{
    const std::string path = folder / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A placement no rule of the strip produces, to see what a click keeps.
qel::OverlayPlacement OddPlacement()
{
    qel::OverlayPlacement placement;
    placement.position = {{0.1f, 0.2f, 0.0f}};
    placement.size = {{-0.05f, 0.07f, 0.0f}};
    placement.rotation = 4.0f;
    return placement;
}

TEST(OverlayStripModel, WithoutOverlaysTheRangeIsTwoCellsAndEveryClickClears)
{
    qel::Project project;
    qel::ScannerNodeProperties properties;
    properties.BoardOverlay = std::make_shared<qel::UnknownOverlay>();
    properties.Placement = OddPlacement();
    qel::OverlayStripModel model(project, properties);
    EXPECT_EQ(model.GetScrollRange(), 300);
    for (const int y : {0, 75, 149, 150, 299, 1000}) {
        properties.BoardOverlay = std::make_shared<qel::UnknownOverlay>();
        model.Click(y, 0);
        EXPECT_EQ(properties.BoardOverlay, nullptr) << y;
        EXPECT_EQ(properties.Placement, OddPlacement()) << "the placement stays";
    }
}

TEST(OverlayStripModel, IndexFromPointerAndThumb)
{
    qel::Project project;
    for (int i = 0; i < 3; ++i)
        project.GetOverlays().push_back(std::make_shared<qel::UnknownOverlay>());
    qel::ScannerNodeProperties properties;
    const qel::OverlayStripModel model(project, properties);
    EXPECT_EQ(model.GetScrollRange(), 750);
    struct Case {
        int y;
        int thumb;
        std::optional<std::size_t> index;
    };
    const Case cases[] = {
        {0, 0, 0},      {149, 0, 0},  {150, 0, 1},    {320, 0, 2},         {449, 0, 2},
        {450, 0, {}},   {460, 0, {}}, {20, 300, 2},   {170, 300, {}},      {0, 149, 0},
        {-1, 0, {}},    {-150, 0, {}}, {-151, 300, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.IndexAt(c.y, c.thumb), c.index) << "y " << c.y << ", thumb " << c.thumb;
}

class OverlayStripModelGL : public HeadlessOverlayTest {
protected:
    void SetUp() override
    {
        HeadlessOverlayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        gerber_ = std::make_shared<qel::GerberOverlay>(kBoard100x50);
        photo_ = std::make_shared<qel::ImageOverlay>(SolidImage(40, 30, {200, 10, 10}));
        other_ = std::make_shared<qel::ImageOverlay>(SolidImage(30, 40, {10, 10, 200}));
        for (const auto& overlay : {std::shared_ptr<qel::Overlay>(photo_), std::shared_ptr<qel::Overlay>(gerber_),
                                    std::shared_ptr<qel::Overlay>(other_)}) {
            overlay->SetId(project_.TakeOverlayId());
            project_.GetOverlays().push_back(overlay);
        }
    }

    qel::Project project_;
    qel::ScannerNodeProperties properties_;
    qel::OverlayStripModel model_{project_, properties_};
    std::shared_ptr<qel::GerberOverlay> gerber_;
    std::shared_ptr<qel::ImageOverlay> photo_;
    std::shared_ptr<qel::ImageOverlay> other_;
};

// Overlays 0 (photograph), 1 (Gerber, 100 × 50 mm), 2 (photograph).
TEST_F(OverlayStripModelGL, ClickChoosesAndPlaces)
{
    qel::OverlayPlacement turnedPhoto = OddPlacement();
    qel::OverlayPlacement gerberAtOrigin = OddPlacement();
    gerberAtOrigin.position = kFirst;
    gerberAtOrigin.size = {{0.1f, 0.05f, 0.0f}};
    qel::OverlayPlacement firstPhoto;
    firstPhoto.position = kFirst;
    firstPhoto.size = kPhoto;
    struct Case {
        const char* name;
        std::optional<std::size_t> before; // the settings' overlay before the click
        int y;
        std::optional<std::size_t> after;
        qel::OverlayPlacement placement;
    };
    const Case cases[] = {
        {"first photograph", {}, 10, 0, firstPhoto},
        {"photograph over a chosen one keeps the placement", 0, 310, 2, turnedPhoto},
        {"photograph clicked again keeps the placement", 2, 310, 2, turnedPhoto},
        {"Gerber resets position and size, keeps the turn", {}, 160, 1, gerberAtOrigin},
        {"Gerber resets also when already chosen", 1, 160, 1, gerberAtOrigin},
        {"below the last cell clears", 1, 460, {}, turnedPhoto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        properties_.BoardOverlay = c.before ? project_.GetOverlays()[*c.before] : nullptr;
        properties_.Placement = OddPlacement();
        model_.Click(c.y, 0);
        EXPECT_EQ(properties_.BoardOverlay, c.after ? project_.GetOverlays()[*c.after] : nullptr);
        EXPECT_EQ(properties_.Placement, c.placement);
    }
}

// A note that quotes two codes close together, then goes on for far more
// than 64 KiB.
std::string NoteQuotingTwoCodes()
{
    std::string note = "Pads use D10* and D11* on this board.\n";
    while (note.size() < 100 * 1024)
        note += "The board is 1.6 mm FR-4 with an ENIG finish.\n";
    return note;
}

TEST_F(OverlayStripModelGL, FileImports)
{
    const TempDir folder;
    const std::string png = SolidImage(16, 8, {0, 128, 0}).EncodePNG();
    struct Case {
        const char* name;
        std::string file; // written unless empty
        std::string bytes;
        bool added;
        bool gerber;
        bool placementToBoard;
        std::string error; // part of the message
    };
    const Case cases[] = {
        {"picture", "board.png", png, true, false, false, ""},
        {"picture with a Gerber-looking name", "board.gbr.png", png, true, false, false, ""},
        {"Gerber", "top.gbr", kBoard100x50, true, true, true, ""},
        // The extension in any case is Gerber.
        {"upper-case Gerber", "TOP.GBR", kBoard100x50, true, true, true, ""},
        {"mixed-case Gerber", "Top.Gbr", kBoard100x50, true, true, true, ""},
        // Gerber text the reader rejects, or a binary file named as Gerber,
        // adds nothing.
        {"rejected Gerber text", "bad.gbr", "%FSLAX26Y26*%%ADD10C,1*%M02*", false, false, false,
         "%MO (MM or IN) is missing"},
        // The reader's message names the file line of the command.
        {"rejected Gerber text, its line named", "line.gbr", "%FSLAX26Y26*%\n\n%ADD10C,1*%\nM02*", false, false, false,
         "line 3: a length value was defined but length unit is unknown"},
        {"coordinate before the format", "early.gbr", "%MOMM*%\n%ADD10C,1*%\nD10*\nX0Y0D03*\nM02*", false, false,
         false, "line 4: a coordinate before the coordinate format: %FS is missing"},
        {"coordinate format that cannot be read", "format.gbr", "%FSLIX24Y24*%\n%MOIN*%\nM02*", false, false, false,
         "line 1: unsupported coordinate format %FSLIX24Y24*%"},
        {"text that is not Gerber", "notes.gbr", "Order 2 boards, 1.6 mm.\n", false, false, false,
         "The file is not a Gerber file."},
        {"binary file named as Gerber", "photo.GBR", png, false, false, false, "The file is not a Gerber file."},
        {"a note quoting two codes close together", "note.gbr",
         NoteQuotingTwoCodes(), false, false, false,
         "The file is not a Gerber file."},
        {"broken picture", "broken.jpg", "\xff\xd8 not a picture", false, false, false, "Failed to load image"},
        {"missing file", "", "", false, false, false, "missing.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.file.empty() ? folder / "missing.png" : WriteFile(folder, c.file, c.bytes);
        const std::size_t count = project_.GetOverlays().size();
        const std::int32_t nextId = project_.PeekOverlayId();
        properties_.BoardOverlay = photo_;
        properties_.Placement = OddPlacement();
        project_.SetModified(false);

        const auto imported = model_.ImportFile(path);
        EXPECT_EQ(imported.has_value(), c.added);
        if (!c.added) {
            EXPECT_EQ(properties_.BoardOverlay, photo_) << "a failed import changes nothing";
            ASSERT_FALSE(imported.has_value());
            // A Gerber file is called one, not an image.
            const bool gerberPath = qel::OverlayStripModel::IsGerberPath(path);
            EXPECT_EQ(imported.error().rfind(gerberPath ? "There was an error loading the Gerber file.\nREASON: "
                                                        : "There was an error loading the image.\nREASON: ",
                                             0),
                      0u)
                << imported.error();
            EXPECT_NE(imported.error().find(c.error), std::string::npos) << imported.error();
            // One message: what failed, then the reader's reason with at
            // most one throw-site number, no assertion for the file's fault.
            const std::string& error = imported.error();
            std::size_t numbers = 0;
            for (std::size_t at = error.find('('); at != std::string::npos; at = error.find('(', at + 1)) {
                std::size_t digits = at + 1;
                while (digits < error.size() && std::isdigit(static_cast<unsigned char>(error[digits])))
                    ++digits;
                if (digits > at + 1 && error.compare(digits, 2, ") ") == 0)
                    ++numbers;
            }
            EXPECT_LE(numbers, 1u) << error;
            EXPECT_EQ(error.find("failed to load"), std::string::npos) << error;
            EXPECT_EQ(error.find("Assertion"), std::string::npos) << error;
            EXPECT_EQ(project_.GetOverlays().size(), count);
            EXPECT_EQ(project_.PeekOverlayId(), nextId) << "no id is used up";
            EXPECT_EQ(properties_.Placement, OddPlacement());
            EXPECT_FALSE(project_.IsModified());
            continue;
        }
        ASSERT_EQ(project_.GetOverlays().size(), count + 1);
        const auto& added = project_.GetOverlays().back();
        EXPECT_EQ(added->GetId(), nextId);
        EXPECT_TRUE(project_.IsModified());
        EXPECT_EQ(dynamic_cast<const qel::GerberOverlay*>(added.get()) != nullptr, c.gerber);
        // A Gerber board becomes the choice, placed at its own size; a
        // picture leaves the choice as it was.
        EXPECT_EQ(properties_.BoardOverlay, c.gerber ? added : photo_);
        if (!c.gerber) {
            const auto* image = dynamic_cast<const qel::ImageOverlay*>(added.get());
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->GetSize(), (qel::Vector<float, 2>{{16.0f, 8.0f}}));
        }
        qel::OverlayPlacement expected = OddPlacement();
        if (c.placementToBoard) {
            expected.position = kFirst;
            expected.size = {{0.1f, 0.05f, 0.0f}};
        }
        EXPECT_EQ(properties_.Placement, expected);
    }
    EXPECT_TRUE(notices_->shown.empty());
}

TEST(OverlayStripModel, GerberExtensionInAnyCaseAndTheFilterListsBoth)
{
    const struct {
        const char* path;
        bool gerber;
    } cases[] = {{"top.gbr", true},     {"TOP.GBR", true},        {"/boards/Top.GbR", true}, {".gbr", true},
                 {"gbr", false},        {"top.gbr.png", false},   {"top.gbrx", false},       {"topgbr", false},
                 {"top.GBR ", false},   {"/boards.gbr/top.png", false}};
    for (const auto& c : cases)
        EXPECT_EQ(qel::OverlayStripModel::IsGerberPath(c.path), c.gerber) << c.path;
    const std::string wildcard = qel::OverlayStripModel::kImportWildcard;
    EXPECT_NE(wildcard.find("|*.gbr;*.GBR"), std::string::npos) << wildcard;
}

// Rejected Gerber text is reported once, as the import's failure: no
// placeholder joins the project and no second message box is shown.
TEST_F(OverlayStripModelGL, RejectedGerberTextAddsNoOverlay)
{
    const TempDir folder;
    const std::string path = WriteFile(folder, "bad.gbr", "%FSLAX26Y26*%%ADD10C,1*%M02*");
    properties_.BoardOverlay = gerber_;
    properties_.Placement = OddPlacement();
    const auto imported = model_.ImportFile(path);
    ASSERT_FALSE(imported.has_value());
    EXPECT_NE(imported.error().find("a length value was defined but length unit is unknown"), std::string::npos)
        << imported.error();
    EXPECT_TRUE(notices_->shown.empty());
    EXPECT_EQ(project_.GetOverlays().size(), 3u);
    EXPECT_EQ(properties_.BoardOverlay, gerber_);
    EXPECT_EQ(properties_.Placement, OddPlacement());
}

// Gerber text that is read but draws nothing is kept, and the import says
// what it holds rather than showing an empty picture without a word: "holds
// nothing" only for a text without any operation, what is not drawn for a
// layer of regions, macro pads or clear shapes, or of strokes at a position
// lost to an unreadable block. A text without its end code is said to be
// possibly cut short; one that ends at its end code with text after it,
// that the text is not read (naming the code as written and its line), and
// what it holds before. A whole board says nothing.
TEST_F(OverlayStripModelGL, GerberTextThatDrawsNothingIsSaidToBeEmpty)
{
    const TempDir folder;
    const std::string mm = "%FSLAX26Y26*%%MOMM*%";
    const std::string endCode = std::string("\n") + qel::OverlayStripModel::kEndsWithoutEndCode;
    // Three strokes, the end code on line 4 after the first.
    const auto stoppedAfterFirstStroke = [&](const std::string& code) {
        return mm + "%ADD10C,1*%D10*\nX0Y0D02*\nX10000000Y0D01*\n" + code
             + "\nX10000000Y10000000D01*\nX0Y10000000D01*\nM02*\n";
    };
    const auto endsAt = [](const std::string& code, int line) {
        return "The layer ends at its end code (" + code + ") on line " + std::to_string(line)
             + ": the text after it is not read.";
    };
    const std::string boardHeader = kBoard100x50.substr(0, mm.size());
    const std::string boardBody = kBoard100x50.substr(mm.size());
    const struct {
        const char* name;
        std::string bytes;
        bool empty;
        std::string notice; // none when empty
    } cases[] = {
        {"note quoting a command", "Every layer starts with %MOIN*% and the format 2.4.\nOrder 5 pieces.\n", true,
         qel::OverlayStripModel::kNothingToDraw + endCode},
        {"attributes alone", mm + "%TF.FileFunction,Copper,L1,Top*%%ADD10C,1*%M02*", true,
         qel::OverlayStripModel::kNothingToDraw},
        {"regions only", mm + "G36*X0Y0D02*X1000000Y0D01*X0Y1000000D01*G37*M02*", true,
         "The layer holds only regions, which the overlay does not draw."},
        {"regions and macro pads",
         mm + "%AMBOX*21,1,1,1,0,0,0*%%ADD12BOX*%D12*X0Y0D03*G36*X0Y0D02*X1000000Y0D01*X0Y1000000D01*G37*M02*", true,
         "The layer holds only regions and macro pads, which the overlay does not draw."},
        {"a panel of six boards", mm + "%ADD10C,1*%D10*%SRX3Y2I10J10*%X0Y0D03*X1000000Y0D03*%SR*%M02*", true,
         "The layer holds only the contents of a step and repeat of several copies, which the overlay does not "
         "draw."},
        {"clear shapes only", mm + "%LPC*%%ADD10C,1*%D10*X0Y0D03*M02*", true,
         "The layer holds only moves and clear (erasing) shapes: the overlay added for it is empty."},
        {"board", kBoard100x50, false, ""},
        // Older end codes end the layer; a title quoting the end code is read
        // past.
        {"board ending in M2*", kBoard100x50.substr(0, kBoard100x50.rfind("M02*")) + "M2*", false, ""},
        {"board ending in M00*", kBoard100x50.substr(0, kBoard100x50.rfind("M02*")) + "M00*", false, ""},
        {"board below a title quoting the end code", "Every layer ends with M02* as usual.\n" + kBoard100x50, false,
         ""},
        // Apertures of kinds the overlay does not draw, by their kind.
        {"rectangular holes only", mm + "%ADD11C,1X0.3X0.2*%D11*X0Y0D03*M02*", true,
         "The layer holds only apertures with rectangular holes, which the overlay does not draw."},
        {"aperture blocks only", mm + "%ABD12*%%ADD10C,1*%D10*X0Y0D03*%AB*%D12*X1000000Y0D03*M02*", true,
         "The layer holds only aperture blocks (%AB), which the overlay does not draw."},
        // A file it includes is named.
        {"an include alone", mm + "%IFinclude-file-1.gbx*%M02*", true,
         "The layer only includes the file \"include-file-1.gbx\", which the overlay does not read: the overlay "
         "added for it is empty."},
        {"board with an include", mm + "%IFpads.gbx*%" + kBoard100x50.substr(mm.size()), false,
         "The layer includes the file \"pads.gbx\", which the overlay does not read: the picture lacks what it "
         "holds."},
        {"board cut short", std::string(kBoard100x50).substr(0, std::string(kBoard100x50).rfind("M02*")), false,
         qel::OverlayStripModel::kEndsWithoutEndCode},
        // An end code above the rest of the strokes ends the layer there, in
        // each of its forms; the strokes after it are not read.
        {"M00* after the first of three strokes", stoppedAfterFirstStroke("M00*"), false, endsAt("M00*", 4)},
        {"M2* after the first of three strokes", stoppedAfterFirstStroke("M2*"), false, endsAt("M2*", 4)},
        {"M0* after the first of three strokes", stoppedAfterFirstStroke("M0*"), false, endsAt("M0*", 4)},
        {"board below M00*", boardHeader + "\nM00*\n" + boardBody, true,
         endsAt("M00*", 2) + "\nBefore its end code, the layer holds nothing to draw: the overlay added for it is empty."},
        {"strokes after M00* below a move", mm + "%ADD10C,1*%D10*\nX0Y0D02*\nM0*\nX1000000Y0D01*\nM02*\n", true,
         endsAt("M0*", 3)
             + "\nBefore its end code, the layer holds only moves and clear (erasing) shapes: the overlay added for "
               "it is empty."},
        {"regions above M00*", mm + "G36*X0Y0D02*X1000000Y0D01*X0Y1000000D01*G37*\nM00*\n" + boardBody, true,
         endsAt("M00*", 2) + "\nBefore its end code, the layer holds only regions, which the overlay does not draw."},
        {"board with another layer after it", kBoard100x50 + "\n" + kBoard100x50, false, endsAt("M02*", 1)},
        // Line breaks, white space, padding and comments after the end code
        // are no text.
        {"board ending in M00*, line breaks, white space and NULs",
         kBoard100x50.substr(0, kBoard100x50.rfind("M02*")) + "M00*\r\n \t\n" + std::string(4, '\0'), false, ""},
        {"board ending in M02* and a comment", kBoard100x50 + "  G04 End of file*\n", false, ""},
        // Nor are further end codes, an end-of-file mark or a lone '%': a
        // layer as older CAM tools and editors end it reads whole.
        {"board ending in M00* then M02*", kBoard100x50.substr(0, kBoard100x50.rfind("M02*")) + "M00*\nM02*\n", false,
         ""},
        {"board ending in M02* twice", kBoard100x50 + "\nM02*\n", false, ""},
        {"board ending in M02* and an end-of-file mark", kBoard100x50 + "\r\n\x1A", false, ""},
        {"board ending in M02*, a form feed and a lone %", kBoard100x50 + "\f\n%\n", false, ""},
        // Strokes after a coordinate that cannot be read (X1.5): the point
        // they start from is lost.
        {"strokes after one unreadable block",
         mm + "%ADD10C,1*%D10*\nX1.5Y0D02*\nX10000000D01*\nY10000000D01*\nX0D01*\nM02*\n", true,
         "The layer holds only operations at a position lost to the unreadable block on line 2, which the overlay "
         "does not draw."},
        {"strokes after two unreadable blocks",
         mm + "%ADD10C,1*%D10*\nX1.5Y0D02*\nX10000000D01*\nX0Y0D02*\nX2.5Y0D02*\nY10000000D01*\nM02*\n", true,
         "The layer holds only operations at positions lost to unreadable blocks (the first on line 2), which the "
         "overlay does not draw."},
        {"a region and strokes after an unreadable block",
         mm + "%ADD10C,1*%D10*\nG36*X0Y0D02*X1000000Y0D01*X0Y1000000D01*G37*\nX1.5Y0D02*\nX10000000D01*\nM02*\n",
         true,
         "The layer holds only regions and operations at a position lost to the unreadable block on line 3, which "
         "the overlay does not draw."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t count = project_.GetOverlays().size();
        const auto imported = model_.ImportFile(WriteFile(folder, "layer.gbr", c.bytes));
        ASSERT_TRUE(imported.has_value()) << imported.error();
        ASSERT_EQ(imported->has_value(), !c.notice.empty());
        if (!c.notice.empty()) {
            EXPECT_EQ(**imported, c.notice);
        }
        ASSERT_EQ(project_.GetOverlays().size(), count + 1);
        const auto* added = dynamic_cast<const qel::GerberOverlay*>(project_.GetOverlays().back().get());
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->DrawsNothing(), c.empty);
        EXPECT_EQ(properties_.BoardOverlay, project_.GetOverlays().back());
    }
    EXPECT_TRUE(notices_->shown.empty());

    // The log says no more than the notice: nothing to draw before the end
    // code, named as written.
    qel::OpenLog();
    const auto stopped = model_.ImportFile(WriteFile(folder, "stopped.gbr", boardHeader + "\nM00*\n" + boardBody));
    qel::CloseLog();
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    const std::string log = qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
    EXPECT_NE(log.find("gerber: the file holds nothing to draw before its end code M00* on line 2\n"),
              std::string::npos)
        << log;
}

TEST_F(OverlayStripModelGL, PicturesAreAddedWithoutChangingTheChoice)
{
    properties_.BoardOverlay = gerber_;
    properties_.Placement = OddPlacement();
    ASSERT_TRUE(model_.AddImage(SolidImage(3, 2, {1, 2, 3})).has_value());
    ASSERT_EQ(project_.GetOverlays().size(), 4u);
    EXPECT_EQ(project_.GetOverlays().back()->GetId(), 3);
    EXPECT_EQ(properties_.BoardOverlay, gerber_);
    EXPECT_EQ(properties_.Placement, OddPlacement());

    // A picture that cannot become a texture is reported, not thrown.
    qel::Image gone = SolidImage(3, 2, {1, 2, 3});
    const qel::Image taken = std::move(gone);
    const auto failed = model_.AddImage(gone);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().rfind("There was an error loading the image.\nREASON: ", 0), 0u) << failed.error();
    EXPECT_EQ(project_.GetOverlays().size(), 4u);
}

TEST_F(OverlayStripModelGL, DeleteRemovesEveryReference)
{
    auto node = std::make_shared<qel::SpatialNode>(project_.GetRootNode());
    project_.GetRootNode()->AddChild(node);
    node->BoardOverlay = gerber_;
    project_.GetRootNode()->GetScannerDefault(0).BoardOverlay = gerber_;
    properties_.BoardOverlay = gerber_;
    project_.SetModified(false);

    ASSERT_TRUE(model_.DeleteSelected());
    EXPECT_EQ(properties_.BoardOverlay, nullptr);
    EXPECT_EQ(node->BoardOverlay, nullptr);
    EXPECT_EQ(project_.GetRootNode()->GetScannerDefault(0).BoardOverlay, nullptr);
    ASSERT_EQ(project_.GetOverlays().size(), 2u);
    EXPECT_EQ(project_.GetOverlays()[0], photo_);
    EXPECT_EQ(project_.GetOverlays()[1], other_);
    EXPECT_TRUE(project_.IsModified());
    EXPECT_EQ(model_.GetScrollRange(), 600);

    EXPECT_FALSE(model_.HasSelection());
    EXPECT_FALSE(model_.DeleteSelected());
    EXPECT_EQ(project_.GetOverlays().size(), 2u);
}

TEST(OverlayStripThumbnail, FitsTheCellAndCentres)
{
    struct Case {
        qel::Vector<float, 2> picture;
        float width;
        std::optional<qel::OverlayStripModel::Thumbnail> thumbnail;
    };
    using T = qel::OverlayStripModel::Thumbnail;
    const Case cases[] = {
        // Wide: the strip's width limits; centred in the 147-pixel band.
        {{{2048.0f, 1024.0f}}, 200.0f, T{{{0.0f, 23.5f}}, {{200.0f, 100.0f}}}},
        // Tall: the 146-pixel panel limits; centred across.
        {{{100.0f, 400.0f}}, 200.0f, T{{{81.75f, 0.5f}}, {{36.5f, 146.0f}}}},
        // Small pictures are enlarged.
        {{{32.0f, 32.0f}}, 200.0f, T{{{27.0f, 0.5f}}, {{146.0f, 146.0f}}}},
        // A picture without a size has no thumbnail.
        {{{0.0f, 0.0f}}, 200.0f, std::nullopt},
        {{{10.0f, 0.0f}}, 200.0f, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.picture.v));
        const auto fitted = qel::OverlayStripModel::FitThumbnail(c.picture, c.width);
        ASSERT_EQ(fitted.has_value(), c.thumbnail.has_value());
        if (!fitted)
            continue;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(fitted->position[i], c.thumbnail->position[i], 1e-3f);
            EXPECT_NEAR(fitted->size[i], c.thumbnail->size[i], 1e-3f);
        }
    }
}

// Cells in the background's shade, thumbnails over them, the choice tinted
// blue; scrolling moves them all.
TEST_F(OverlayStripModelGL, DrawShowsCellsThumbnailsAndTheChoice)
{
    properties_.BoardOverlay = other_;
    const std::array<float, 3> background{0.8f, 0.8f, 0.8f};
    const qel::Vector<float, 4> backgroundColour{{0.8f, 0.8f, 0.8f, 1.0f}};
    const auto paint = [&](int thumb) {
        return Render(200, 300, background, [&] { model_.Draw({{200.0f, 300.0f}}, thumb, backgroundColour); });
    };
    const qel::Image top = paint(0);
    // Cell 0: the red photograph (40 × 30 → 194.7 × 146 wide: fills across).
    EXPECT_TRUE(Near(PixelAt(top, 100, 73), {200, 10, 10}, 4)) << testing::PrintToString(PixelAt(top, 100, 73));
    // The gap between cells is the cleared background, the cell's margin the
    // shade of it.
    EXPECT_TRUE(Near(PixelAt(top, 100, 148), {204, 204, 204}, 2)) << testing::PrintToString(PixelAt(top, 100, 148));
    // Cell 1: the Gerber board (2 : 1) leaves a shaded band above it.
    EXPECT_TRUE(Near(PixelAt(top, 100, 160), {183, 183, 183}, 2)) << testing::PrintToString(PixelAt(top, 100, 160));
    EXPECT_FALSE(Near(PixelAt(top, 100, 223), {183, 183, 183}, 10)) << "no Gerber thumbnail";

    // Scrolled by two cells: the chosen blue photograph (30 × 40) under the
    // translucent blue, its shaded sides tinted too.
    const qel::Image scrolled = paint(300);
    const Rgb picture = PixelAt(scrolled, 100, 73);
    EXPECT_TRUE(Near(picture, {Rgb{10, 10, 200}[0] / 2 + 12, 10 / 2 + 12, 200 / 2 + 89}, 4))
        << testing::PrintToString(picture);
    const Rgb side = PixelAt(scrolled, 5, 73);
    EXPECT_TRUE(Near(side, {183 / 2 + 12, 183 / 2 + 12, 183 / 2 + 89}, 4)) << testing::PrintToString(side);
    EXPECT_TRUE(Near(PixelAt(scrolled, 100, 200), {204, 204, 204}, 2)) << "nothing below the last cell";
}

} // namespace
