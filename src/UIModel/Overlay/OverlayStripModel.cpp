/*
 * Works on the project's overlay list and on the edited settings' BoardOverlay and Placement, both
 * held by reference, so every change lands in them at once. The strip is a column of kCellHeight
 * cells scrolled by a thumb offset: IndexAt maps a view y to a list index, and Click passes that
 * index to Select, which chooses the overlay and may reset its placement. ImportFile and AddImage
 * build an overlay and hand it to Append, which gives it an id, adds it to the project and marks
 * the project modified. Draw paints the cell panels, then the thumbnails and the selection tint.
 */
#include "UIModel/Overlay/OverlayStripModel.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "App/Overlay/GerberOverlay.hpp"
#include "App/Overlay/ImageOverlay.hpp"
#include "App/Project.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Filesystem/File.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Image/Image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <vector>

namespace qel {

namespace {

// Floor division: a point above the strip is above the first cell.
int FloorDivide(int a, int b) noexcept
{
    const int q = a / b;
    // C++ division truncates toward zero, so the quotient is lowered by one when the signs differ
    // and there is a remainder. For example, -1 / 150 gives q = 0 and remainder -1, so the result
    // is -1, not 0.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

OverlayStripModel::OverlayStripModel(Project& project, ScannerNodeProperties& properties)
    : project_(project), properties_(properties)
{
}

// ".gbr" in any case: files of other systems come as "TOP.GBR".
bool OverlayStripModel::IsGerberPath(std::string_view path) noexcept
{
    // A path shorter than four characters cannot end in ".gbr".
    if (path.size() < 4)
        return false;
    const std::string_view extension = path.substr(path.size() - 4);
    constexpr std::string_view kGerber = ".gbr";
    for (std::size_t i = 0; i < kGerber.size(); ++i) {
        const char c = extension[i];
        // Only ASCII capitals are folded before the comparison. For example, "TOP.GBR" ends in
        // ".GBR", which folds to ".gbr" and matches.
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kGerber[i])
            return false;
    }
    return true;
}

int OverlayStripModel::GetScrollRange() const noexcept
{
    // The range allows two cells beyond the overlays. For example, 3 overlays give 5 × 150 = 750.
    return static_cast<int>(project_.GetOverlays().size() + 2) * kCellHeight;
}

std::optional<std::size_t> OverlayStripModel::IndexAt(int y, int thumb) const noexcept
{
    // y is a view coordinate, so the thumb offset turns it into a strip position. For example, y =
    // 40 with thumb = 300 gives 340 / 150 = 2, the third overlay.
    const int index = FloorDivide(y + thumb, kCellHeight);
    if (index < 0 || static_cast<std::size_t>(index) >= project_.GetOverlays().size())
        return std::nullopt;
    return static_cast<std::size_t>(index);
}

void OverlayStripModel::Click(int y, int thumb)
{
    Select(IndexAt(y, thumb));
}

void OverlayStripModel::Select(std::optional<std::size_t> index)
{
    // A miss and an index past the end both clear the choice and leave the placement as it is.
    if (!index || *index >= project_.GetOverlays().size()) {
        properties_.BoardOverlay.reset();
        return;
    }
    const std::shared_ptr<Overlay>& overlay = project_.GetOverlays()[*index];
    OverlayPlacement& placement = properties_.Placement;
    // An overlay with a physical size is placed at that size on every selection; its rotation is
    // kept.
    if (const std::optional<Vector<float, 2>> size = overlay->GetPhysicalSize()) {
        const Vector<float, 2> physical = *size;
        placement.position = kFirstPosition;
        placement.size = {{physical.x(), physical.y(), 0.0f}};
    } else if (!properties_.BoardOverlay) {
        placement.position = kFirstPosition;
        placement.rotation = 0.0f;
        placement.size = kPhotographSize;
    }
    properties_.BoardOverlay = overlay;
}

void OverlayStripModel::Append(std::shared_ptr<Overlay> overlay)
{
    overlay->SetId(project_.TakeOverlayId());
    project_.GetOverlays().push_back(std::move(overlay));
    // Nothing undoes an import: the project must be saved to keep it.
    project_.SetModified();
}

std::expected<std::optional<std::string>, std::string> OverlayStripModel::ImportFile(const std::string& path)
{
    std::optional<std::string> notice;
    try {
        // Any exception from the open, the read, the parsing or Append is caught below and becomes
        // the error result.
        fs::File file(path, fs::FileMode::Read);
        const std::string bytes = file.Read();
        file.Close();
        if (IsGerberPath(path)) {
            // Rejected text adds nothing: the failure is the import's.
            auto overlay = GerberOverlay::FromAcceptedText(bytes);
            // The size and the notice are read here, and BoardOverlay receives a copy, because
            // Append moves the pointer away.
            const Vector<float, 2> physical = *overlay->GetPhysicalSize();
            // Kept (the text was read), but an empty picture must not pass
            // for a board without a word.
            notice = GerberNotice(overlay->GetReadReport(), overlay->DrawsNothing());
            properties_.BoardOverlay = overlay;
            Append(std::move(overlay));
            // The placement is written after the overlay has been added; the rotation keeps its
            // value.
            properties_.Placement.position = kFirstPosition;
            properties_.Placement.size = {{physical.x(), physical.y(), 0.0f}};
        } else {
            const Image image = Image::Decode(bytes);
            // The decoder logs its reason and answers a picture without
            // pixels; a texture of that would fail with a less telling text.
            if (image.GetData() == nullptr)
                throw Error("Failed to load image: the file holds no picture that can be read.");
            Append(std::make_shared<ImageOverlay>(image));
        }
    } catch (const std::exception& error) {
        // The error wording follows the path's extension, the same test that chose the reader.
        return std::unexpected(IsGerberPath(path) ? GerberErrorText(error.what()) : ErrorText(error.what()));
    }
    // Only a Gerber import can set notice; a picture import answers nullopt.
    return notice;
}

std::optional<std::string> OverlayStripModel::GerberNotice(const GerberReadReport& report, bool drawsNothing)
{
    std::vector<std::string> said;
    // A layer that ends before its last text (M00* or M02* above strokes)
    // is told what it holds up to its end code only.
    const bool cut = report.textAfterEnd;
    // A layer cut at its end code puts that statement first, and every later sentence starts with
    // "Before its end code, the layer".
    if (cut)
        said.push_back(fmt::format("The layer ends at its end code ({}) on line {}: the text after it is not read.",
                                   report.endCode, report.endLine));
    const std::string_view layer = cut ? "Before its end code, the layer" : "The layer";
    if (drawsNothing) {
        // What the layer holds, in the words of its maker's tool.
        std::vector<std::string> held;
        if (report.regions > 0)
            held.emplace_back("regions");
        if (report.macroPads > 0)
            held.emplace_back("macro pads");
        if (report.repeatedOperations > 0)
            held.emplace_back("the contents of a step and repeat of several copies");
        if (report.nonRoundStrokes > 0)
            held.emplace_back("strokes of rectangular or other non-round apertures");
        if (report.rectangularHoleOperations > 0)
            held.emplace_back("apertures with rectangular holes");
        if (report.blockApertureOperations > 0)
            held.emplace_back("aperture blocks (%AB)");
        if (report.otherSkipped > 0)
            held.emplace_back("operations with apertures that are not defined or cannot be drawn");
        if (report.lostPointOperations > 0)
            held.push_back(report.lostPointBlocks > 1
                               ? fmt::format("operations at positions lost to unreadable blocks (the first on line "
                                             "{})",
                                             report.lostPointLine)
                               : fmt::format("operations at a position lost to the unreadable block on line {}",
                                             report.lostPointLine));
        if (!held.empty()) {
            // The phrases are joined with commas, and " and " before the last one. For example,
            // three phrases give "regions, macro pads and aperture blocks (%AB)".
            std::string list(held.front());
            for (std::size_t k = 1; k < held.size(); ++k)
                list += fmt::format("{}{}", k + 1 == held.size() ? " and " : ", ", held[k]);
            said.push_back(fmt::format("{} holds only {}, which the overlay does not draw.", layer, list));
        } else if (report.includes > 0) {
            // The layer is in the file it includes.
            said.push_back(fmt::format("{} only includes the file \"{}\", which the overlay does not read: "
                                       "the overlay added for it is empty.",
                                       layer, report.includedFile));
        } else if (report.operations > 0) {
            // Every operation was read and none draws dark: moves, and
            // shapes of clear polarity, which erase and draw nothing on
            // their own.
            said.push_back(fmt::format("{} holds only moves and clear (erasing) shapes: the overlay added for it is "
                                       "empty.",
                                       layer));
        } else if (cut) {
            said.push_back(fmt::format("{} holds nothing to draw: the overlay added for it is empty.", layer));
        } else {
            said.push_back(kNothingToDraw);
        }
    }
    // For an empty picture, the include was already named above when nothing else was held, so
    // this sentence is only for a layer that draws.
    if (!drawsNothing && report.includes > 0)
        said.push_back(fmt::format("The layer includes the file \"{}\", which the overlay does not read: the "
                                   "picture lacks what it holds.",
                                   report.includedFile));
    if (!report.ended)
        said.push_back(kEndsWithoutEndCode);
    if (said.empty())
        return std::nullopt;
    // The sentences are joined one per line. With nothing said the result is nullopt.
    std::string notice = said.front();
    for (std::size_t k = 1; k < said.size(); ++k)
        notice += "\n" + said[k];
    return notice;
}

std::expected<void, std::string> OverlayStripModel::AddImage(const Image& image)
{
    try {
        // Building the overlay may throw; the message is then turned into the image error text.
        Append(std::make_shared<ImageOverlay>(image));
    } catch (const std::exception& error) {
        return std::unexpected(ErrorText(error.what()));
    }
    return {};
}

bool OverlayStripModel::HasSelection() const noexcept
{
    return properties_.BoardOverlay != nullptr;
}

bool OverlayStripModel::DeleteSelected()
{
    // A local copy keeps the overlay alive through the removal, which may clear other references
    // to it.
    const std::shared_ptr<Overlay> overlay = properties_.BoardOverlay;
    if (!overlay)
        return false;
    // The project is marked modified only when it actually held the overlay, but the choice is
    // cleared in either case.
    if (project_.RemoveOverlay(overlay))
        project_.SetModified();
    properties_.BoardOverlay.reset();
    return true;
}

std::string OverlayStripModel::ErrorText(std::string_view reason)
{
    return fmt::format("There was an error loading the image.\nREASON: {}", reason);
}

std::string OverlayStripModel::GerberErrorText(std::string_view reason)
{
    return fmt::format("There was an error loading the Gerber file.\nREASON: {}", reason);
}

std::optional<OverlayStripModel::Thumbnail> OverlayStripModel::FitThumbnail(Vector<float, 2> overlaySize,
                                                                            float width) noexcept
{
    const float w = overlaySize.x();
    const float h = overlaySize.y();
    if (!(w > 0.0f) || !(h > 0.0f))
        return std::nullopt;
    // The smaller of the height fit and the width fit wins. For example, a 400 × 200 picture in a
    // width of 200 gives min(146/200, 200/400) = 0.5, so the thumbnail is 200 × 100 at (0, 23.5).
    const float s = std::min(kPanelHeight / h, width / w);
    return Thumbnail{{{(width - s * w) / 2.0f, (147.0f - s * h) / 2.0f}}, {{s * w, s * h}}};
}

void OverlayStripModel::Draw(Vector<float, 2> size, int thumb, Vector<float, 4> background) const
{
    namespace G = Graphics;
    const auto& overlays = project_.GetOverlays();
    const float width = size.x();
    const auto cellTop = [&](std::size_t i) {
        // The top of cell i in view coordinates is i × 150 − thumb. For example, cell 2 with thumb
        // 200 starts at 100.
        return static_cast<float>(static_cast<long long>(i) * kCellHeight - thumb);
    };
    const auto visible = [&](std::size_t i) {
        const float top = cellTop(i);
        // A cell counts as visible when any part of it overlaps the view from 0 up to size.y.
        return top + static_cast<float>(kCellHeight) > 0.0f && top < size.y();
    };

    // The panels are drawn 10% darker than the background, all of them before any thumbnail.
    G::SetColor(background.x() * 0.9f, background.y() * 0.9f, background.z() * 0.9f, 1.0f);
    for (std::size_t i = 0; i < overlays.size(); ++i)
        if (visible(i))
            G::DrawRectangle(0.0f, cellTop(i), width, kPanelHeight);

    G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    for (std::size_t i = 0; i < overlays.size(); ++i) {
        // Null entries keep their panel but draw no thumbnail.
        if (!visible(i) || !overlays[i])
            continue;
        const float top = cellTop(i);
        if (const auto fitted = FitThumbnail(overlays[i]->GetSize(), width))
            overlays[i]->Draw({{fitted->position.x(), fitted->position.y() + top}}, 0.0f, fitted->size);
        if (overlays[i] == properties_.BoardOverlay) {
            // The tint is drawn over the thumbnail of the chosen overlay only.
            G::SetColor(kSelectionColor);
            G::DrawRectangle(0.0f, top, width, kPanelHeight);
        }
        // A Gerber picture sets its own colour; the next one starts white.
        G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    }
}

} // namespace qel
