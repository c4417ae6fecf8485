/*
 * Lays out and draws a text notice in a coloured band at the top left of an area, shrinking the
 * font until the wrapped text fits. LayOutNotice tries font sizes from the scaled largest down to
 * the scaled smallest, wrapping each newline-separated paragraph with Wrap. Only at the smallest
 * size are over-wide words cut between characters, and the layout at that size is taken even if it
 * overflows. PlotNotice's setters mark the layout dirty only when text, text colour or scale
 * change. Draw lays out again when dirty or when the area moved or resized, then draws the band
 * and the text and restores the previous colour.
 */
#include "SDX/Graphics/Plot/PlotNotice.hpp"

#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Plot/PlotPalette.hpp"
#include "SDX/Graphics/Text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace qel {

namespace {

constexpr std::string_view kFontName = "SEGUISB";

std::string JoinLines(const std::vector<std::string>& lines)
{
    // The same joined string is both measured for the block extent and given to the Text, so the
    // band and the glyphs agree.
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// Breaks one paragraph at spaces into lines no wider than width, appended
// to out. A word wider than width stands alone on its line and makes the
// answer false; with breakWords it is cut between characters instead.
bool Wrap(std::string_view paragraph, float width, unsigned size, const NoticeMeasure& measure, bool breakWords,
          std::vector<std::string>& out)
{
    const auto fits = [&](const std::string& text) { return measure(text, size).x() <= width; };
    bool allFit = true;
    std::string line;
    std::size_t start = 0;
    // Using <= lets the loop read the last word after the final space; a paragraph without spaces
    // is one word. Runs of spaces give empty words, which are skipped.
    while (start <= paragraph.size()) {
        std::size_t end = paragraph.find(' ', start);
        if (end == std::string_view::npos)
            end = paragraph.size();
        const std::string word(paragraph.substr(start, end - start));
        start = end + 1;
        if (word.empty())
            continue;
        const std::string joined = line.empty() ? word : line + ' ' + word;
        if (fits(joined)) {
            line = joined;
            continue;
        }
        if (!line.empty())
            out.push_back(std::move(line));
        line.clear();
        // Without breakWords, an over-wide word starts its own line and clears allFit, so the
        // caller tries a smaller size.
        if (fits(word) || !breakWords) {
            allFit = allFit && fits(word);
            line = word;
            continue;
        }
        // Characters are appended while the line still fits. A character that would overflow a
        // non-empty line ends that line, and a single character is kept even if wider than width.
        for (const char c : word) {
            std::string longer = line + c;
            if (!line.empty() && !fits(longer)) {
                out.push_back(std::move(line));
                longer = std::string(1, c);
            }
            line = std::move(longer);
        }
    }
    // An empty paragraph (two line breaks in a row) keeps its empty line.
    out.push_back(std::move(line));
    return allFit;
}

} // namespace

NoticeLayout LayOutNotice(std::string_view text, const IEntity::Area& area, float scale, const NoticeMeasure& measure)
{
    NoticeLayout layout;
    if (text.empty())
        return layout;
    // The negated comparison also catches NaN, so zero, negative, NaN and infinite scales all fall
    // back to 1.
    if (!(scale > 0.0f) || !std::isfinite(scale))
        scale = 1.0f;
    const float spacing = std::floor(kNoticeSpacing * scale);
    // Margin and padding on each side.
    const float width = area.size.x() - 4.0f * spacing;
    const float height = area.size.y() - 4.0f * spacing;
    // Both sizes are at least 1 and smallest never exceeds largest, so the countdown stops at
    // smallest before the unsigned size could wrap past 0.
    const auto largest = static_cast<unsigned>(std::max(1.0f, kNoticeFontSize * scale));
    const unsigned smallest = std::min(largest, static_cast<unsigned>(std::max(1.0f, kNoticeMinimumFontSize * scale)));

    for (unsigned size = largest;; --size) {
        const bool last = size <= smallest;
        std::vector<std::string> lines;
        bool fits = true;
        std::size_t start = 0;
        // As in Wrap, <= makes a trailing newline yield a final empty paragraph, kept as an empty
        // line.
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            // Wrap is evaluated before &&, so every paragraph is still wrapped after one has
            // failed; swapping the operands would skip the rest.
            fits = Wrap(text.substr(start, end - start), width, size, measure, last, lines) && fits;
            start = end + 1;
        }
        // The whole block is measured as well, so its total height is checked against the area,
        // which the per-word width checks never do.
        const Vector<float, 2> extent = measure(JoinLines(lines), size);
        fits = fits && extent.x() <= width && extent.y() <= height;
        if (fits || last) {
            layout.fontSize = size;
            layout.lines = std::move(lines);
            // The band starts one spacing inside the area, on whole pixels. Its size is the text
            // extent plus padding on both sides, rounded up. The text sits one padding inside the
            // band.
            layout.bandPosition = {{std::floor(area.position.x() + spacing), std::floor(area.position.y() + spacing)}};
            layout.bandSize = {{std::ceil(extent.x() + 2.0f * spacing), std::ceil(extent.y() + 2.0f * spacing)}};
            layout.textPosition = layout.bandPosition + Vector<float, 2>{{spacing, spacing}};
            layout.overflows = !fits;
            return layout;
        }
    }
}

PlotNotice::PlotNotice() = default;

PlotNotice::~PlotNotice() = default;

void PlotNotice::SetText(std::string text)
{
    // Unchanged text keeps the cached layout and glyphs.
    if (text == text_)
        return;
    text_ = std::move(text);
    dirty_ = true;
}

void PlotNotice::SetTextColour(Vector<float, 4> colour)
{
    if (colour == textColour_)
        return;
    textColour_ = colour;
    dirty_ = true;
}

void PlotNotice::SetBandColour(Vector<float, 4> colour)
{
    // No dirty flag is needed here: Draw reads the band colour on every call.
    bandColour_ = colour;
}

void PlotNotice::SetScale(float scale)
{
    // Invalid or unchanged scales are ignored here, whereas LayOutNotice would reset an invalid
    // one to 1.
    if (!(scale > 0.0f) || !std::isfinite(scale) || scale == scale_)
        return;
    scale_ = scale;
    dirty_ = true;
}

void PlotNotice::Draw(const IEntity::Area& area)
{
    namespace G = Graphics;
    if (text_.empty())
        return;
    if (dirty_ || area.position != laidOutArea_.position || area.size != laidOutArea_.size) {
        dirty_ = false;
        laidOutArea_ = area;
        // Every size tried is held until the layout is made: each is made
        // once, not once per measured word.
        std::map<unsigned, std::shared_ptr<Font>> fonts;
        // The lambda holds fonts by reference and is used only within the LayOutNotice call below,
        // while the map is alive.
        const NoticeMeasure measure = [&fonts](std::string_view text, unsigned size) {
            std::shared_ptr<Font>& font = fonts[size];
            if (!font)
                font = Font::Get(kFontName, size);
            return font ? font->MeasureText(text) : Vector<float, 2>{};
        };
        layout_ = LayOutNotice(text_, area, scale_, measure);
        // The chosen size was measured during layout, so its font, or a null from Font::Get, is
        // already in the map.
        font_ = fonts[layout_.fontSize];
        glyphs_.reset();
        // Without a font no glyphs are made, and Draw then draws nothing, not even the band.
        if (font_) {
            glyphs_ = std::make_shared<Text>(font_);
            // The glyphs are built at the origin; Draw places them at textPosition.
            glyphs_->Add(JoinLines(layout_.lines), textColour_, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}});
        }
    }
    if (!glyphs_)
        return;
    // The caller's colour is saved and set back at the end. The text is drawn under kWhite, its
    // own colour having come from Add.
    const Vector<float, 4> colour = G::GetColor();
    G::SetColor(bandColour_);
    G::DrawRectangle(layout_.bandPosition, layout_.bandSize);
    G::SetColor(PlotPalette::kWhite);
    G::DrawText(glyphs_, layout_.textPosition, 0.0f, {{1.0f, 1.0f}});
    G::SetColor(colour);
}

} // namespace qel
