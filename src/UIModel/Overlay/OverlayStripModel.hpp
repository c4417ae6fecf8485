#pragma once

#include "SDX/Base/Vector.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

class Image;
class Overlay;
struct GerberReadReport;
class Project;
class ScannerNodeProperties;

// What the overlay dialog does with the project's overlays, without a
// window: the strip of thumbnails (one 150-pixel cell per overlay, in the
// project's order), the choice of the edited scanner settings' overlay by a
// click in it, the imports of image and Gerber files and of camera
// snapshots, and the deletion of an overlay from the project.
//
// Every change takes effect at once, in the project and in the caller's
// settings: nothing waits for the dialog's OK. Project and settings must
// outlive the model. GUI thread only; making overlays and drawing need the
// shared context current.
class OverlayStripModel final {
public:
    static constexpr int kCellHeight = 150;
    static constexpr float kPanelHeight = 146.0f;
    // One 7.5 mm cell in from the bed's origin, where a first overlay goes.
    static constexpr Vector<float, 3> kFirstPosition{{0.0075f, 0.0075f, 0.0f}};
    // A photograph's first size, 300 mm × 202.5 mm.
    static constexpr Vector<float, 3> kPhotographSize{{0.3f, 0.2025f, 0.0f}};
    // The file dialog's choices. GTK's patterns are case-sensitive, so the
    // Gerber choice names both cases.
    static constexpr const char* kImportWildcard
        = "Image (*.png;*.jpeg;*.jpg)|*.png;*.jpeg;*.jpg|Gerber (*.gbr)|*.gbr;*.GBR";
    // Whether ImportFile reads the path as Gerber: ".gbr" in any case.
    static bool IsGerberPath(std::string_view path) noexcept;
    // The selection's tint over its cell.
    static constexpr Vector<float, 4> kSelectionColor{{0.1f, 0.1f, 0.7f, 0.5f}};

    // A thumbnail fitted into its cell: position relative to the cell's top
    // and size, in pixels.
    struct Thumbnail {
        Vector<float, 2> position;
        Vector<float, 2> size;
    };

    OverlayStripModel(Project& project, ScannerNodeProperties& properties);
    OverlayStripModel(const OverlayStripModel&) = delete;
    OverlayStripModel& operator=(const OverlayStripModel&) = delete;

    Project& GetProject() noexcept { return project_; }
    ScannerNodeProperties& GetProperties() noexcept { return properties_; }

    // The scroll range: (number of overlays + 2) × 150 pixels.
    int GetScrollRange() const noexcept;
    // The overlay under strip y with the scroll thumb at thumb; none below
    // the last cell or above the first.
    std::optional<std::size_t> IndexAt(int y, int thumb) const noexcept;

    // A left click in the strip. On an overlay it becomes the settings'
    // overlay: a Gerber overlay is placed at kFirstPosition at its physical
    // size (at every click, also when already chosen); a first overlay of
    // another kind at kFirstPosition, unturned, kPhotographSize; otherwise
    // the placement stays. Elsewhere the settings lose their overlay and the
    // placement stays.
    void Click(int y, int thumb);
    void Select(std::optional<std::size_t> index);

    // Imports a file as a new overlay at the end of the project's list: a
    // path ending in ".gbr" (in any case) as Gerber text, which becomes the
    // settings' overlay, placed at kFirstPosition at the board's physical
    // size; any other as a picture, which changes neither choice nor
    // placement. Any failure (the file does not open or read, the Gerber
    // reader rejects the text, the picture does not decode, the overlay
    // cannot be made) adds nothing and answers the text to show (ErrorText;
    // GerberErrorText for a Gerber path). An import that succeeds answers a
    // notice to show, if any (GerberNotice; the overlay is added all the
    // same).
    std::expected<std::optional<std::string>, std::string> ImportFile(const std::string& path);
    static constexpr const char* kNothingToDraw
        = "The Gerber file holds nothing to draw: the overlay added for it is empty.";
    static constexpr const char* kEndsWithoutEndCode
        = "The Gerber file ends without its end code (M02*): it may be cut short.";
    // What an import of Gerber text says: that the layer ends at an end code
    // with text after it, which is not read ("The layer ends at its end code
    // (M00*) on line 9: the text after it is not read."); for an empty
    // picture (drawsNothing), what the layer holds (before that end code)
    // that the overlay does not draw ("The layer holds only regions and
    // macro pads, which the overlay does not draw.", also operations at a
    // position lost to an unreadable block, by its line), the file it
    // includes instead, or kNothingToDraw when it holds no operation; that a
    // file it includes is not read; and kEndsWithoutEndCode for a text
    // without its end code. Nothing for a whole layer that draws.
    static std::optional<std::string> GerberNotice(const GerberReadReport& report, bool drawsNothing);
    // Adds an image overlay of the picture; placement and choice stay. The
    // same failures as ImportFile.
    std::expected<void, std::string> AddImage(const Image& image);

    bool HasSelection() const noexcept;
    // Removes the chosen overlay from the project (every reference to it in
    // the node tree is cleared) and from the settings; false without one.
    bool DeleteSelected();

    // "There was an error loading the image.\nREASON: {}".
    static std::string ErrorText(std::string_view reason);
    // "There was an error loading the Gerber file.\nREASON: {}": a Gerber
    // file is not called an image.
    static std::string GerberErrorText(std::string_view reason);
    // The picture of pixel size overlaySize fitted into a cell of the
    // strip's width and centred; none for a picture without a size.
    static std::optional<Thumbnail> FitThumbnail(Vector<float, 2> overlaySize, float width) noexcept;

    // Draws the strip of size (pixel projection, cleared by the caller in
    // the background colour) scrolled by thumb: the cells, the thumbnails
    // and the selection's tint. Cells out of view are skipped.
    void Draw(Vector<float, 2> size, int thumb, Vector<float, 4> background) const;

private:
    void Append(std::shared_ptr<Overlay> overlay);

    Project& project_;
    ScannerNodeProperties& properties_;
};

} // namespace qel
