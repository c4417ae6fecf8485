#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Graphics/Plot/Entity.hpp"

#include <boost/signals2/signal.hpp>

#include <memory>
#include <string>
#include <vector>

namespace qel {

class Mesh;
class Text;
class VertexFormat;

// The colour bar beside the heat map: the six-stop ramp between a shown lower
// and upper value, with a draggable handle at each end labelled with its
// value. The owner gives it the data range of its current result; the user
// narrows the shown range by dragging the handles, and the owner reads it
// back (GetRange) whenever RangeChanged fires.
//
// Until the user first grabs a handle the shown range follows the data range;
// from then on only SetDataRange clamps it and the handles move it.
//
// Easy to break: a bar of no height (an element 88 pixels high or less at
// scale 1) or an empty data range has no value per pixel. The handles then
// stay where they are, so that no NaN reaches the shown range, which the
// heat-map view saves with the project as its colour range.
//
// Meshes and labels are rebuilt lazily in Draw. GUI thread only.
class VerticalScaler final : public IEntity {
public:
    // Handle heights and the distance of the bar from the inner frame, at a
    // DPI scale of 1 (each is multiplied by the scale, see SetDPIScale).
    static constexpr float kHandleHeight = 40.0f;
    static constexpr int kLabelFontSize = 16;
    // The narrowest the element may be laid out: a frame and handle border
    // on each side around a label such as "-111.0" in the label font (45
    // pixels), with room to spare. A narrower bar cut off the minus sign.
    static constexpr float kMinimumWidth = 64.0f;
    // The same at a DPI scale.
    static float MinimumWidth(float scale) noexcept;

    enum Handle : int { None = 0, Lower = 1, Upper = 2 };

    struct Rect {
        float x = 0.0f;
        float y = 0.0f;
        float w = 0.0f;
        float h = 0.0f;

        bool Contains(Vector<float, 2> p) const noexcept { return x <= p.x() && p.x() < x + w && y <= p.y() && p.y() < y + h; }
    };

    // One handle label as laid out: its text and top-left corner.
    struct Label {
        std::string text;
        Vector<float, 2> position;
    };

    // Emitted when the shown range changes.
    boost::signals2::signal<void()> RangeChanged;
    // Emitted after every change that alters the element (range, hover, drag).
    boost::signals2::signal<void()> AppearanceChanged;

    VerticalScaler();
    ~VerticalScaler() override;

    void Draw() override;
    void OnMouseDown(int button) override;
    void OnMouseMove(Vector<float, 2> position) override;
    void OnMouseUp(int button) override;

    Vector<float, 2> GetPosition() const override { return position_; }
    Vector<float, 2> GetSize() const override { return size_; }
    void SetPosition(Vector<float, 2> position) override;
    void SetSize(Vector<float, 2> size) override;

    // The window's DPI scale factor: the labels' font size, the handles'
    // height and the frame's lines are the sizes above times it (whole
    // pixels), so that the numbers stand as large as the window's other
    // texts. Values that are not positive and finite are ignored.
    void SetDPIScale(float scale);
    float GetDPIScale() const noexcept { return dpiScale_; }

    // The range of the values shown: ends sitting on the old range follow
    // the new one, the others are clamped into it. Non-finite values are
    // refused (logged) and change nothing.
    void SetDataRange(float minimum, float maximum);
    // Shows a range chosen earlier (the owner's saved colour range) as if the
    // user had dragged the handles there, clamped into the data range. Emits
    // no RangeChanged: nothing changed that the owner does not know. Refused
    // (logged) when not finite or lower > upper.
    void SetShownRange(float lower, float upper);
    // (shown lower, shown upper).
    Vector<float, 2> GetRange() const noexcept { return {{shownLower_, shownUpper_}}; }
    Vector<float, 2> GetDataRange() const noexcept { return {{dataMin_, dataMax_}}; }
    bool IsUserAdjusted() const noexcept { return userAdjusted_; }
    int GetHover() const noexcept { return hover_; }
    int GetDrag() const noexcept { return drag_; }

    // The geometry of the last draw, element pixels.
    Rect GetUpperHandle() const noexcept { return upperHandle_; }
    Rect GetLowerHandle() const noexcept { return lowerHandle_; }
    float GetBarTop() const noexcept { return barTop_; }
    float GetBarBottom() const noexcept { return barBottom_; }
    // The labels of the last draw, upper first.
    const std::vector<Label>& GetLabels() const noexcept { return labels_; }

    // How a label shows a value: one decimal.
    static std::string FormatValue(float value);

private:
    struct Quad;

    float HandleHeight() const noexcept;
    float Line() const noexcept;
    unsigned LabelFontSize() const noexcept;
    float ValueToY(float value) const noexcept;
    // Whether a pixel of the bar stands for a value: a bar of positive
    // height over a non-empty, finite data range.
    bool HasScale() const noexcept;
    void RebuildFrame();
    void RebuildBar();
    void RebuildLabels();
    static void Upload(std::shared_ptr<Mesh>& mesh, const std::shared_ptr<VertexFormat>& format,
                       const std::vector<Quad>& quads);

    Vector<float, 2> position_{{0.0f, 0.0f}};
    Vector<float, 2> size_{{0.0f, 0.0f}};
    float dpiScale_ = 1.0f;
    std::shared_ptr<Mesh> frameMesh_;
    std::shared_ptr<Mesh> barMesh_;
    std::shared_ptr<Text> labelText_;
    std::vector<Label> labels_;
    float dataMin_ = 0.0f;
    float dataMax_ = 100.0f;
    bool layoutDirty_ = true;
    bool labelsDirty_ = true;
    bool userAdjusted_ = false;
    float shownLower_ = 0.0f;
    float shownUpper_ = 0.0f;
    int drag_ = None;
    int hover_ = None;
    Vector<float, 2> lastMouse_{{0.0f, 0.0f}};
    float dragOffset_ = 0.0f;
    Rect inner_;
    Rect upperHandle_;
    Rect lowerHandle_;
    float barBottom_ = 0.0f;
    float barTop_ = 0.0f;
};

} // namespace qel
