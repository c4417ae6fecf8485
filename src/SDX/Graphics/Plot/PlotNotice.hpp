#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Graphics/Plot/Entity.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class Font;
class Text;

// Where and how large a notice's lines stand: the band behind them and the
// font size they are drawn at, in the pixels of the area they were laid out
// in.
struct NoticeLayout {
    unsigned fontSize = 0;
    std::vector<std::string> lines;
    Vector<float, 2> bandPosition{};
    Vector<float, 2> bandSize{};
    // Top-left corner of the first line's box.
    Vector<float, 2> textPosition{};
    // The text could not be fitted even at the smallest size: it is whole,
    // but reaches past the area.
    bool overflows = false;
};

// The size of a text (lines separated by '\n') in a font of a pixel size:
// widest line, height of all lines (as Font::MeasureText answers).
using NoticeMeasure = std::function<Vector<float, 2>(std::string_view text, unsigned fontSize)>;

// Lays a notice out over area: its own lines ('\n'), each broken at spaces
// into as many lines as the area's width needs, at kNoticeFontSize x scale
// pixels; where a word is wider than the area or the lines are more than
// its height holds, the font shrinks a pixel at a time down to
// kNoticeMinimumFontSize x scale. At that size a word wider than the area is
// broken between characters: the text always stands whole, since a notice
// cut at its end reads as another one. The band lies a margin inside the
// area's top-left corner, the lines a padding inside the band (both 8 x
// scale pixels). Empty text: no lines, an empty band.
inline constexpr float kNoticeFontSize = 16.0f;
inline constexpr float kNoticeMinimumFontSize = 9.0f;
inline constexpr float kNoticeSpacing = 8.0f;
NoticeLayout LayOutNotice(std::string_view text, const IEntity::Area& area, float scale, const NoticeMeasure& measure);

// A notice drawn over the part of an element where it shows its data (the
// area the owner passes: IEntity::GetDataArea), so that it hides none of
// the element's title, axis labels or legend: a few lines on a band, laid
// out by LayOutNotice each time the text, the scale or the area changes.
// The owner draws it after the element, under the element's transform.
// Setters only store; GUI thread only, with the shared context current for
// Draw.
class PlotNotice final {
public:
    PlotNotice();
    ~PlotNotice();

    PlotNotice(const PlotNotice&) = delete;
    PlotNotice& operator=(const PlotNotice&) = delete;

    void SetText(std::string text);
    const std::string& GetText() const noexcept { return text_; }
    void SetTextColour(Vector<float, 4> colour);
    void SetBandColour(Vector<float, 4> colour);
    Vector<float, 4> GetTextColour() const noexcept { return textColour_; }
    Vector<float, 4> GetBandColour() const noexcept { return bandColour_; }
    // The window's DPI scale factor; values that are not positive and
    // finite are ignored.
    void SetScale(float scale);
    float GetScale() const noexcept { return scale_; }

    // Nothing while the text is empty or no font loads.
    void Draw(const IEntity::Area& area);
    // The layout of the last draw, and the area it was laid out in.
    const NoticeLayout& GetLayout() const noexcept { return layout_; }
    const IEntity::Area& GetArea() const noexcept { return laidOutArea_; }

private:
    std::string text_;
    Vector<float, 4> textColour_{{1.0f, 1.0f, 1.0f, 1.0f}};
    Vector<float, 4> bandColour_{{0.0f, 0.0f, 0.0f, 0.5f}};
    float scale_ = 1.0f;
    IEntity::Area laidOutArea_{};
    bool dirty_ = true;
    NoticeLayout layout_;
    std::shared_ptr<Font> font_;
    std::shared_ptr<Text> glyphs_;
};

} // namespace qel
