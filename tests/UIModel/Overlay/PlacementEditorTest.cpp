// The overlay placement window's model: the grid per scanner, the grab
// tests, the drags and their write-back into the placement, the context
// menu's commands, the probe marker and what a paint shows.
#include "UIModel/Overlay/PlacementEditor.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "App/Overlay/GerberOverlay.hpp"
#include "App/Overlay/ImageOverlay.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "OverlayModelSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace sondrake::test;
using Mode = qel::PlacementEditor::DragMode;
using Cursor = qel::PlacementEditor::Cursor;
using V2 = qel::Vector<float, 2>;
using V3 = qel::Vector<float, 3>;

constexpr V2 kView{{900.0f, 500.0f}};
constexpr float kCell = 0.0075f;

void ExpectPlacement(const qel::OverlayPlacement& actual, V3 position, V3 size, const std::string& what)
{
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(actual.position[i], position[i], 2e-5f) << what << ": position " << i;
        EXPECT_NEAR(actual.size[i], size[i], 2e-5f) << what << ": size " << i;
    }
}

// An overlay that needs no OpenGL: as far as placing goes, any picture that
// is not Gerber artwork.
std::shared_ptr<qel::Overlay> Picture()
{
    return std::make_shared<qel::UnknownOverlay>();
}

// A picture of 10 × 5 cells one cell in from the origin, on the 42 × 29 bed
// in a 900 × 500 view.
struct PlacedPicture {
    PlacedPicture()
    {
        properties.BoardOverlay = Picture();
        properties.Placement.position = {{kCell, kCell, 0.0f}};
        properties.Placement.size = {{10 * kCell, 5 * kCell, 0.0f}};
        editor.SetViewSize(kView);
        editor.UpdateRectangle();
    }
    qel::ScannerNodeProperties properties;
    qel::PlacementEditor editor{properties, nullptr};
};

TEST(PlacementEditor, GridFollowsTheScannerParameters)
{
    qel::DobotMagicianParameters withoutRail;
    withoutRail.SetUseSlidingRail(false);
    qel::DobotMagicianParameters withRail;
    withRail.SetUseSlidingRail(true);
    const qel::DobotMagicianE6Parameters e6;
    struct Case {
        const char* name;
        const qel::ScannerParameters* parameters;
        qel::Vector<int, 2> cells;
    };
    for (const Case& c : {Case{"none", nullptr, {{42, 29}}}, Case{"Magician", &withoutRail, {{91, 45}}},
                          Case{"Magician on the rail", &withRail, {{121, 41}}}, Case{"E6", &e6, {{121, 54}}}}) {
        SCOPED_TRACE(c.name);
        qel::ScannerNodeProperties properties;
        qel::PlacementEditor editor(properties, c.parameters);
        EXPECT_EQ(editor.GetGrid().GetCellCount(), c.cells);

        // A placement one cell in from the origin starts where the grid
        // draws cell (1, 1), whatever the layout.
        properties.BoardOverlay = Picture();
        properties.Placement.position = {{kCell, kCell, 0.0f}};
        properties.Placement.size = {{4 * kCell, 3 * kCell, 0.0f}};
        editor.SetViewSize(kView);
        editor.UpdateRectangle();
        const V2 cell = editor.GetGrid().CellToScreen(qel::Vector<int, 2>{{1, 1}});
        const V2 far = editor.GetGrid().CellToScreen(qel::Vector<int, 2>{{5, 4}});
        const auto& r = editor.GetRectangle();
        EXPECT_NEAR(r.x, cell.x(), 0.01f);
        EXPECT_NEAR(r.y, cell.y(), 0.01f);
        EXPECT_NEAR(r.x + r.w, far.x(), 0.01f);
        EXPECT_NEAR(r.y + r.h, far.y(), 0.01f);
    }
}

TEST(PlacementEditor, RectangleFollowsThePlacementOnlyWithAnOverlay)
{
    PlacedPicture placed;
    const auto before = placed.editor.GetRectangle();
    ASSERT_GT(before.w, 50.0f);
    placed.properties.BoardOverlay.reset();
    placed.properties.Placement.position = {{20 * kCell, 10 * kCell, 0.0f}};
    placed.editor.UpdateRectangle();
    EXPECT_EQ(placed.editor.GetRectangle(), before) << "without an overlay the last rectangle stays";
}

// Corner 1 is tested first and with 8 pixels, the others with 6; the
// inside includes the left and top edges only, whichever way the rectangle
// is mirrored.
TEST(PlacementEditor, GrabTestsAndCursors)
{
    PlacedPicture placed;
    const auto r = placed.editor.GetRectangle();
    ASSERT_GT(r.w, 100.0f);
    ASSERT_GT(r.h, 30.0f);
    struct Case {
        const char* name;
        V2 offset; // from corner 1
        Mode mode;
        Cursor cursor;
    };
    const float w = r.w;
    const float h = r.h;
    const Case cases[] = {
        {"on corner 1", {{0.0f, 0.0f}}, Mode::Corner1, Cursor::SizeNWSE},
        {"8 px from corner 1", {{-8.0f, 0.0f}}, Mode::Corner1, Cursor::SizeNWSE},
        {"just over 8 px from corner 1", {{-8.1f, 0.0f}}, Mode::None, Cursor::Arrow},
        {"6 px from corner 2", {{w, 6.0f}}, Mode::Corner2, Cursor::SizeNESW},
        {"just over 6 px from corner 2", {{w + 6.1f, 0.0f}}, Mode::None, Cursor::Arrow},
        {"7 px off corner 3, inside", {{w - 7.0f, h - 0.5f}}, Mode::Move, Cursor::Sizing},
        {"on corner 3", {{w + 3.0f, h + 3.0f}}, Mode::Corner3, Cursor::SizeNWSE},
        {"on corner 4", {{-4.0f, h + 4.0f}}, Mode::Corner4, Cursor::SizeNESW},
        {"left edge", {{0.0f, h / 2}}, Mode::Move, Cursor::Sizing},
        {"top edge", {{w / 2, 0.0f}}, Mode::Move, Cursor::Sizing},
        {"right edge", {{w, h / 2}}, Mode::None, Cursor::Arrow},
        {"bottom edge", {{w / 2, h}}, Mode::None, Cursor::Arrow},
        {"just inside the right edge", {{w - 0.01f, h / 2}}, Mode::Move, Cursor::Sizing},
        {"outside", {{w + 40.0f, h / 2}}, Mode::None, Cursor::Arrow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const V2 p{{r.x + c.offset.x(), r.y + c.offset.y()}};
        EXPECT_EQ(placed.editor.HitTest(p), c.mode);
        EXPECT_EQ(placed.editor.CursorAt(p), c.cursor);
    }

    // Mirrored both ways: the inside is still the half-open rectangle.
    placed.properties.Placement.position = {{11 * kCell, 6 * kCell, 0.0f}};
    placed.properties.Placement.size = {{-10 * kCell, -5 * kCell, 0.0f}};
    placed.editor.UpdateRectangle();
    const auto m = placed.editor.GetRectangle();
    ASSERT_LT(m.w, 0.0f);
    // Corner 3 is now the top left.
    const float top = m.y + m.h;
    const float left = m.x + m.w;
    EXPECT_EQ(placed.editor.HitTest({{left + 20.0f, top + 10.0f}}), Mode::Move);
    EXPECT_EQ(placed.editor.HitTest({{left + 20.0f, top}}), Mode::Move) << "top edge";
    EXPECT_EQ(placed.editor.HitTest({{left, top + 20.0f}}), Mode::Move) << "left edge";
    EXPECT_EQ(placed.editor.HitTest({{left + 20.0f, m.y}}), Mode::None) << "bottom edge";
    EXPECT_EQ(placed.editor.HitTest({{m.x, top + 20.0f}}), Mode::None) << "right edge";
    EXPECT_EQ(placed.editor.HitTest({{m.x, m.y}}), Mode::Corner1) << "corner 1 is now bottom right";
}

// A corner 1 within 8 px wins even where another corner is within 6 px.
TEST(PlacementEditor, CornerOneWinsOnATinyRectangle)
{
    qel::ScannerNodeProperties properties;
    properties.BoardOverlay = Picture();
    qel::PlacementEditor editor(properties, nullptr);
    editor.SetViewSize(kView);
    const V2 cellSize = editor.GetGrid().GetCellSize();
    ASSERT_GT(cellSize.x(), 10.0f);
    // 7 pixels wide and flat: corner 2 lies within corner 1's 8 pixels.
    const float width = 7.0f / cellSize.x() * kCell;
    properties.Placement.position = {{kCell, kCell, 0.0f}};
    properties.Placement.size = {{width, 0.0f, 0.0f}};
    editor.UpdateRectangle();
    const auto r = editor.GetRectangle();
    ASSERT_NEAR(r.w, 7.0f, 0.01f);
    // On corner 2: 0 px from it, 7 px from corner 1.
    EXPECT_EQ(editor.HitTest({{r.x + r.w, r.y}}), Mode::Corner1);
    // 2 px past corner 2: 9 px from corner 1, 2 px from corner 2.
    EXPECT_EQ(editor.HitTest({{r.x + r.w + 2.0f, r.y}}), Mode::Corner2);
}

// Drags by whole cells change the placement by whole cells: the rectangle
// goes back through the grid's conversions into metres.
TEST(PlacementEditor, DragsWriteThePlacementBack)
{
    struct Case {
        const char* name;
        int grabCorner; // 0: the middle
        V2 byCells;
        V2 positionCells; // change of the position, in cells
        V2 sizeCells;     // change of the size
    };
    const Case cases[] = {
        {"move", 0, {{2, 1}}, {{2, 1}}, {{0, 0}}},
        {"corner 1", 1, {{-1, -1}}, {{-1, -1}}, {{1, 1}}},
        {"corner 2", 2, {{1, -1}}, {{0, -1}}, {{1, 1}}},
        {"corner 3", 3, {{1, 2}}, {{0, 0}}, {{1, 2}}},
        {"corner 4", 4, {{-1, 1}}, {{-1, 0}}, {{1, 1}}},
        // Corner 1 dragged 3 and 2 cells past corner 3: negative sizes.
        {"corner 1 past corner 3", 1, {{13, 7}}, {{13, 7}}, {{-13, -7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacedPicture placed;
        qel::PlacementEditor& editor = placed.editor;
        const V2 cell = editor.GetGrid().GetCellSize();
        const auto r = editor.GetRectangle();
        const V2 grab = c.grabCorner == 0 ? V2{{r.x + r.w / 2, r.y + r.h / 2}} : r.Corner(c.grabCorner);
        editor.Press(grab);
        ASSERT_EQ(static_cast<int>(editor.GetDragMode()), c.grabCorner);
        // Halfway first: every motion writes back, the last one counts.
        ASSERT_TRUE(editor.Move({{grab.x() + c.byCells.x() * cell.x() / 2, grab.y() + c.byCells.y() * cell.y() / 2}}));
        const V2 to{{grab.x() + c.byCells.x() * cell.x(), grab.y() + c.byCells.y() * cell.y()}};
        EXPECT_TRUE(editor.Release(to));
        EXPECT_EQ(editor.GetDragMode(), Mode::None);
        ExpectPlacement(placed.properties.Placement,
                        {{(1 + c.positionCells.x()) * kCell, (1 + c.positionCells.y()) * kCell, 0.0f}},
                        {{(10 + c.sizeCells.x()) * kCell, (5 + c.sizeCells.y()) * kCell, 0.0f}}, c.name);
        // The next paint's rectangle is the dragged one.
        const auto dragged = editor.GetRectangle();
        editor.UpdateRectangle();
        EXPECT_NEAR(editor.GetRectangle().x, dragged.x, 0.01f);
        EXPECT_NEAR(editor.GetRectangle().w, dragged.w, 0.01f);
        EXPECT_NEAR(editor.GetRectangle().h, dragged.h, 0.01f);
        // After the release the pointer moves nothing.
        const qel::OverlayPlacement released = placed.properties.Placement;
        EXPECT_FALSE(editor.Move({{to.x() + 30.0f, to.y() + 30.0f}}));
        EXPECT_EQ(placed.properties.Placement, released);
    }
}

TEST(PlacementEditor, APressOutsideDragsNothingAndTheRotationSurvivesADrag)
{
    PlacedPicture placed;
    placed.properties.Placement.rotation = 1.25f;
    const qel::OverlayPlacement before = placed.properties.Placement;
    const auto r = placed.editor.GetRectangle();
    placed.editor.Press({{r.x + r.w + 50.0f, r.y + r.h + 50.0f}});
    EXPECT_FALSE(placed.editor.Move({{10.0f, 10.0f}}));
    EXPECT_FALSE(placed.editor.Release({{10.0f, 10.0f}}));
    EXPECT_EQ(placed.properties.Placement, before);

    placed.editor.Press({{r.x + 10.0f, r.y + 10.0f}});
    placed.editor.Release({{r.x + 40.0f, r.y + 10.0f}});
    EXPECT_NE(placed.properties.Placement.position.x(), before.position.x());
    EXPECT_EQ(placed.properties.Placement.rotation, 1.25f);
}

TEST(PlacementEditor, MirrorTwiceRestoresAndKeepsTheFootprint)
{
    for (const int command : {qel::PlacementEditor::kMirrorHorizontally, qel::PlacementEditor::kMirrorVertically}) {
        SCOPED_TRACE(command);
        PlacedPicture placed;
        const qel::OverlayPlacement before = placed.properties.Placement;
        const auto footprint = placed.editor.GetRectangle();
        ASSERT_TRUE(placed.editor.RunCommand(command));
        const qel::OverlayPlacement& once = placed.properties.Placement;
        const std::size_t axis = command == qel::PlacementEditor::kMirrorHorizontally ? 0 : 1;
        EXPECT_FLOAT_EQ(once.size[axis], -before.size[axis]);
        EXPECT_FLOAT_EQ(once.size[1 - axis], before.size[1 - axis]);
        // The footprint stays where it was, only flipped.
        placed.editor.UpdateRectangle();
        const auto flipped = placed.editor.GetRectangle();
        EXPECT_NEAR(std::min(flipped.x, flipped.x + flipped.w), footprint.x, 0.01f);
        EXPECT_NEAR(std::min(flipped.y, flipped.y + flipped.h), footprint.y, 0.01f);
        ASSERT_TRUE(placed.editor.RunCommand(command));
        ExpectPlacement(placed.properties.Placement, before.position, before.size, "mirrored twice");
    }
}

TEST(PlacementEditor, UnknownCommandsArePassedOnAndClearKeepsTheRectangle)
{
    PlacedPicture placed;
    const qel::OverlayPlacement before = placed.properties.Placement;
    for (const int id : {0, 1, 99, 106})
        EXPECT_FALSE(placed.editor.RunCommand(id)) << id;
    EXPECT_EQ(placed.properties.Placement, before);
    ASSERT_NE(placed.properties.BoardOverlay, nullptr);

    ASSERT_TRUE(placed.editor.RunCommand(qel::PlacementEditor::kClearOverlay));
    EXPECT_EQ(placed.properties.BoardOverlay, nullptr);
    EXPECT_EQ(placed.properties.Placement, before);
    // The last rectangle still takes a drag into the placement.
    const auto r = placed.editor.GetRectangle();
    const V2 cell = placed.editor.GetGrid().GetCellSize();
    placed.editor.Press({{r.x + 20.0f, r.y + 20.0f}});
    ASSERT_EQ(placed.editor.GetDragMode(), Mode::Move);
    placed.editor.Release({{r.x + 20.0f + cell.x(), r.y + 20.0f}});
    EXPECT_NEAR(placed.properties.Placement.position.x(), 2 * kCell, 2e-5f);
}

class PlacementEditorGL : public HeadlessOverlayTest {};

// Quarter turns of Gerber artwork swap its physical size into the
// footprint; a photograph keeps its footprint and is stretched to it.
TEST_F(PlacementEditorGL, RotationsFitGerberArtworkOnly)
{
    const auto gerber = std::make_shared<qel::GerberOverlay>(kBoard100x50);
    ASSERT_NEAR(gerber->GetPhysicalSize().value().x(), 0.1f, 1e-6f);
    const V3 flat{{0.1f, 0.05f, 0.0f}};
    const V3 turned{{0.05f, 0.1f, 0.0f}};
    struct Case {
        const char* name;
        std::vector<int> commands;
        V3 gerberSize;
    };
    using E = qel::PlacementEditor;
    const Case cases[] = {
        {"90", {E::kRotate90}, turned},
        {"90 twice", {E::kRotate90, E::kRotate90}, flat},
        {"270", {E::kRotate270}, turned},
        {"180", {E::kRotate180}, flat},
        {"90 four times", {E::kRotate90, E::kRotate90, E::kRotate90, E::kRotate90}, flat},
        {"270 then 180", {E::kRotate270, E::kRotate180}, turned},
    };
    const auto photograph = std::make_shared<qel::ImageOverlay>(SolidImage(4, 3, {10, 20, 30}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool isGerber : {true, false}) {
            qel::ScannerNodeProperties properties;
            properties.BoardOverlay = isGerber ? std::shared_ptr<qel::Overlay>(gerber) : photograph;
            properties.Placement.position = {{0.02f, 0.03f, 0.0f}};
            // Mirrored and stretched: a turn gives Gerber its own size back.
            properties.Placement.size = {{-0.2f, 0.01f, 0.0f}};
            qel::PlacementEditor editor(properties, nullptr);
            float rotation = 0.0f;
            for (const int command : c.commands) {
                ASSERT_TRUE(editor.RunCommand(command));
                rotation += command == E::kRotate90 ? 1.5707964f : command == E::kRotate180 ? 3.1415927f : -1.5707964f;
            }
            EXPECT_FLOAT_EQ(properties.Placement.rotation, rotation) << "not normalised";
            ExpectPlacement(properties.Placement, {{0.02f, 0.03f, 0.0f}},
                            isGerber ? c.gerberSize : V3{{-0.2f, 0.01f, 0.0f}}, isGerber ? "Gerber" : "photograph");
        }
    }
}

TEST_F(PlacementEditorGL, ProbeMarkerSitsOnTheCellCentreInTheHeightsColour)
{
    qel::ScannerNodeProperties properties;
    const qel::DobotMagicianE6Parameters e6;
    qel::PlacementEditor editor(properties, &e6);
    editor.SetViewSize(kView);
    struct Case {
        float heightMetres;
        qel::Vector<float, 3> rgb;
    };
    // The ramp: blue at 0 mm, cyan a sixth of 50 mm up, green a third;
    // lightened halfway to white.
    for (const Case& c : {Case{0.0f, {{0.5f, 0.5f, 1.0f}}}, Case{0.05f / 6 - 0.00002f, {{0.5f, 1.0f, 1.0f}}},
                          Case{0.05f / 3 - 0.00002f, {{0.5f, 1.0f, 0.5f}}}}) {
        SCOPED_TRACE(c.heightMetres);
        const auto marker = editor.MakeProbeMarker({{4 * kCell, 2 * kCell, c.heightMetres}});
        const V2 corner = editor.GetGrid().CellToScreen(qel::Vector<int, 2>{{4, 2}});
        const V2 cell = editor.GetGrid().GetCellSize();
        EXPECT_NEAR(marker.centre.x(), corner.x() + cell.x() / 2, 0.05f);
        EXPECT_NEAR(marker.centre.y(), corner.y() + cell.y() / 2, 0.05f);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(marker.color[i], c.rgb[i], 0.01f) << i;
        EXPECT_EQ(marker.color.w(), 1.0f);
        // Both plus signs are centred on the same point, the black one a
        // pixel wider all round.
        for (std::size_t bar = 0; bar < 2; ++bar) {
            const auto& outer = marker.outline[bar];
            const auto& inner = marker.inner[bar];
            EXPECT_FLOAT_EQ(outer.x() + outer.z() / 2, inner.x() + inner.z() / 2);
            EXPECT_FLOAT_EQ(outer.y() + outer.w() / 2, inner.y() + inner.w() / 2);
            EXPECT_FLOAT_EQ(outer.z() - inner.z(), 2.0f);
            EXPECT_FLOAT_EQ(outer.w() - inner.w(), 2.0f);
        }
    }
}

// A paint: handles on the corners, the picture at full colour inside the
// cell area, darkened outside it, faded with the transparency on.
TEST_F(PlacementEditorGL, PaintShowsPictureHandlesAndProbe)
{
    const std::array<std::uint8_t, 3> green{0, 200, 0};
    qel::ScannerNodeProperties properties;
    properties.BoardOverlay = std::make_shared<qel::ImageOverlay>(SolidImage(8, 8, green));
    // From two cells left of the bed's origin into the cells.
    properties.Placement.position = {{-2 * kCell, 2 * kCell, 0.0f}};
    properties.Placement.size = {{12 * kCell, 8 * kCell, 0.0f}};
    qel::PlacementEditor editor(properties, nullptr);
    editor.SetViewSize(kView);
    editor.UpdateRectangle();
    const auto r = editor.GetRectangle();
    const V2 area = editor.GetGrid().GetCellAreaPosition();
    ASSERT_LT(r.x + 3.0f, area.x()) << "the picture must start in the margin";
    const V2 cell = editor.GetGrid().GetCellSize();
    // Inside: the middle of a cell well inside the picture.
    const V2 inside = editor.GetGrid().CellToScreen(qel::Vector<int, 2>{{5, 5}});
    const int ix = static_cast<int>(inside.x() + cell.x() / 2);
    const int iy = static_cast<int>(inside.y() + cell.y() / 2);
    const int ox = static_cast<int>((r.x + area.x()) / 2);

    const auto paint = [&](float alpha, std::optional<V3> probe) {
        editor.SetAlpha(alpha);
        return Render(900, 500, {0.0f, 0.0f, 0.0f}, [&] { editor.Draw(probe); });
    };
    const qel::Image opaque = paint(1.0f, std::nullopt);
    EXPECT_TRUE(Near(PixelAt(opaque, ix, iy), {0, 200, 0}, 6)) << testing::PrintToString(PixelAt(opaque, ix, iy));
    EXPECT_TRUE(Near(PixelAt(opaque, ox, iy), {0, 66, 0}, 6)) << testing::PrintToString(PixelAt(opaque, ox, iy));
    for (int corner = 1; corner <= 4; ++corner) {
        const V2 c = r.Corner(corner);
        EXPECT_EQ(PixelAt(opaque, static_cast<int>(c.x()), static_cast<int>(c.y())), (Rgb{65, 132, 209}))
            << "corner " << corner;
    }

    const qel::Image faded = paint(0.5f, std::nullopt);
    EXPECT_FALSE(Near(PixelAt(faded, ix, iy), {0, 200, 0}, 20)) << "the transparency shows nothing";
    EXPECT_GT(PixelAt(faded, ix, iy)[1], 60) << "the picture is gone";
    EXPECT_EQ(PixelAt(faded, ox, iy), (Rgb{0, 0, 0})) << "outside the cells a faded picture is not drawn";

    // Without an overlay: no handles; with a probe: its cross on the cell.
    properties.BoardOverlay.reset();
    const auto marker = editor.MakeProbeMarker({{20 * kCell, 20 * kCell, 0.0f}});
    const qel::Image bare = paint(1.0f, V3{{20 * kCell, 20 * kCell, 0.0f}});
    const V2 c1 = r.Corner(1);
    EXPECT_NE(PixelAt(bare, static_cast<int>(c1.x()), static_cast<int>(c1.y())), (Rgb{65, 132, 209}));
    EXPECT_TRUE(Near(PixelAt(bare, static_cast<int>(marker.centre.x()), static_cast<int>(marker.centre.y())),
                     {127, 127, 255}, 3))
        << testing::PrintToString(PixelAt(bare, static_cast<int>(marker.centre.x()), static_cast<int>(marker.centre.y())));
    // The tip of the horizontal bar, where only the black outline reaches.
    const int tipX = static_cast<int>(std::ceil(marker.centre.x() + 7.5f));
    const int tipY = static_cast<int>(std::floor(marker.centre.y()));
    EXPECT_EQ(PixelAt(bare, tipX, tipY), (Rgb{0, 0, 0})) << "the black outline";
    EXPECT_TRUE(Near(PixelAt(bare, tipX - 2, tipY), {127, 127, 255}, 3)) << "the coloured bar";
}

} // namespace
