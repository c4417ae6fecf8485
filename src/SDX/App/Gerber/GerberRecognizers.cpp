#include "SDX/App/Gerber/GerberRecognizers.hpp"

#include <pthread.h>

#include <cstring>

namespace qel::gerber_impl {

namespace {

bool IsCapital(char c) noexcept
{
    return c >= 'A' && c <= 'Z';
}

bool IsDecimalDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Finds, from left to right, what only Gerber has (see
// GlanceAtText). Every query starts at or after the one before
// it: the searches for a comment's or an extended command's end remember
// what they found, so that text full of starts without an end is still
// scanned once.
class GerberMarks final {
public:
    explicit GerberMarks(std::string_view text) noexcept : text_(text) {}

    // One past the end of the mark that starts at text[at]; 0 for none.
    std::size_t EndOfMarkAt(std::size_t at) noexcept
    {
        switch (text_[at]) {
        case '%':
            return ExtendedCommandEnd(at);
        case 'G':
            return CommentEnd(at);
        case 'D':
        case 'M':
            return CodeEnd(at);
        case 'X':
        case 'Y':
        case 'I':
        case 'J':
            return CoordinatesEnd(at);
        default:
            return 0;
        }
    }

private:
    char At(std::size_t at) const noexcept { return at < text_.size() ? text_[at] : '\0'; }

    // '%', two capitals, anything but '%', then '*' (line breaks may follow
    // it) and '%'.
    std::size_t ExtendedCommandEnd(std::size_t at) noexcept
    {
        if (!IsCapital(At(at + 1)) || !IsCapital(At(at + 2)))
            return 0;
        const std::size_t close = Next(percent_, "%", at + 3);
        if (close == std::string_view::npos)
            return 0;
        std::size_t before = close;
        while (before > at + 3 && (text_[before - 1] == '\n' || text_[before - 1] == '\r'))
            --before;
        return before > at + 3 && text_[before - 1] == '*' ? close + 1 : 0;
    }

    // "G04", anything, then '*' (rule G04 of GerberLexer.g4).
    std::size_t CommentEnd(std::size_t at) noexcept
    {
        if (At(at + 1) != '0' || At(at + 2) != '4')
            return 0;
        const std::size_t close = Next(star_, "*", at + 3);
        return close != std::string_view::npos ? close + 1 : 0;
    }

    // 'D' or 'M', digits, '*'.
    std::size_t CodeEnd(std::size_t at) const noexcept
    {
        std::size_t p = at + 1;
        while (IsDecimalDigit(At(p)))
            ++p;
        return p > at + 1 && At(p) == '*' ? p + 1 : 0;
    }

    // One or more of X, Y, I, J each with a signed integer, then '*' or a D
    // code ending the block.
    std::size_t CoordinatesEnd(std::size_t at) noexcept
    {
        // Each later letter of a run that failed fails where it did: the run
        // is not scanned again from each of them.
        if (at < failedRun_)
            return 0;
        std::size_t p = at;
        for (char c = At(p); c == 'X' || c == 'Y' || c == 'I' || c == 'J'; c = At(p)) {
            ++p;
            if (At(p) == '+' || At(p) == '-')
                ++p;
            const std::size_t digits = p;
            while (IsDecimalDigit(At(p)))
                ++p;
            if (p == digits)
                return 0;
        }
        if (At(p) == '*')
            return p + 1;
        const std::size_t end = At(p) == 'D' ? CodeEnd(p) : 0;
        if (end == 0)
            failedRun_ = p;
        return end;
    }

    // The first of the characters at or after from, remembered in found.
    struct Found {
        std::size_t from = 0;
        std::size_t at = 0;
        bool valid = false;
    };
    std::size_t Next(Found& found, std::string_view characters, std::size_t from) noexcept
    {
        // A later query within the stretch already searched has the same
        // answer.
        if (!found.valid || from < found.from || from > found.at) {
            found.from = from;
            found.at = text_.find_first_of(characters, from);
            found.valid = true;
        }
        return found.at;
    }

    std::string_view text_;
    Found percent_;
    Found star_;
    std::size_t failedRun_ = 0;
};

} // namespace

namespace {

// Line breaks and white space (allowed between any two commands) and
// stray NULs: never a sign of anything.
bool IsBlank(char c) noexcept
{
    return c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '\0';
}

// The first end code at or after from (npos for none).
std::size_t FindEndCode(std::string_view text, std::size_t from) noexcept
{
    for (std::size_t at = text.find('M', from); at != std::string_view::npos; at = text.find('M', at + 1))
        if (EndCodeLength(text, at) > 0)
            return at;
    return std::string_view::npos;
}

} // namespace

namespace {

// The look's verdict: runs of marks and the stretches between them. Marks
// count as Gerber only in runs of kRunMarks or more: one whose end lies
// within kRunGap non-blank bytes of the previous one's continues it. A mark
// or two in prose (a note that quotes D10* now and then, or "D10* and
// D11*") ends no stretch.
class GlanceVerdict final {
public:
    explicit GlanceVerdict(std::size_t bytes) noexcept : bytes_(bytes) {}

    // A non-blank byte outside any mark: true when it makes a stretch of
    // `bytes` such bytes, which ends the look.
    bool Unmarked(std::size_t at) noexcept
    {
        if (unmarked_++ == 0)
            stretchAt_ = at;
        ++sinceMark_;
        return unmarked_ >= bytes_;
    }
    // A mark here would continue the run before it.
    bool InRun() const noexcept { return anyMark_ && sinceMark_ < kRunGap; }
    // The text has held a run: it holds Gerber commands.
    bool RunSeen() const noexcept { return runSeen_; }
    // A mark: true when it makes or continues a run of kRunMarks or more,
    // which ends any stretch.
    bool Mark() noexcept
    {
        runMarks_ = InRun() ? runMarks_ + 1 : 1;
        anyMark_ = true;
        sinceMark_ = 0;
        if (runMarks_ < kRunMarks)
            return false;
        runSeen_ = true;
        unmarked_ = 0;
        return true;
    }
    // The look ended by a stretch: before any run the text is not Gerber,
    // after one it stops being Gerber where the stretch begins.
    GerberGlance AtStretch() const noexcept
    {
        return {runSeen_ ? GerberGlance::Verdict::LongStretch : GerberGlance::Verdict::NotGerber, stretchAt_};
    }
    // The look reached the text's end.
    GerberGlance AtEnd() const noexcept
    {
        return {anyMark_ ? GerberGlance::Verdict::Gerber : GerberGlance::Verdict::NotGerber, 0};
    }

private:
    static constexpr std::size_t kRunGap = 64;
    static constexpr std::size_t kRunMarks = 3;
    std::size_t bytes_;
    std::size_t unmarked_ = 0;  // non-blank bytes outside marks since the stretch began
    std::size_t stretchAt_ = 0; // the stretch's first non-blank byte
    std::size_t sinceMark_ = 0; // non-blank bytes since the last mark
    std::size_t runMarks_ = 0;  // marks in the run so far
    bool anyMark_ = false;
    bool runSeen_ = false;
};

// The look's speed-up, apart from its verdict: after so many marks in a
// run (a layer's body; the few codes that are no marks, G01* or G36*, do
// not break it) it skips ahead kSkip bytes, so that a layer is read past at
// a small fraction of the cost of looking at every byte. It never skips
// past an end code. The stretches it steps over are left to the reader's
// own bound (SyntaxErrorSummary).
class GlanceSampler final {
public:
    explicit GlanceSampler(std::string_view text) noexcept : text_(text), nextEnd_(FindEndCode(text, 0)) {}

    // Where the look goes on after a mark that ends at end; inLongRun: the
    // mark is in a run of marks.
    std::size_t After(std::size_t end, bool inLongRun) noexcept
    {
        if (!inLongRun) {
            dense_ = 0;
            return end;
        }
        if (++dense_ < kDenseRun)
            return end;
        dense_ = 0;
        if (nextEnd_ != std::string_view::npos && nextEnd_ < end)
            nextEnd_ = FindEndCode(text_, end);
        return std::min({end + kSkip, text_.size(), nextEnd_});
    }

private:
    static constexpr std::size_t kDenseRun = 32;
    static constexpr std::size_t kSkip = 32 * 1024;
    std::string_view text_;
    std::size_t nextEnd_;
    std::size_t dense_ = 0;
};

} // namespace

GerberGlance GlanceAtText(std::string_view text, std::size_t bytes) noexcept
{
    GerberMarks marks(text);
    GlanceVerdict verdict(bytes);
    GlanceSampler sampler(text);
    for (std::size_t at = 0; at < text.size();) {
        if (IsBlank(text[at])) {
            ++at;
            continue;
        }
        const std::size_t end = marks.EndOfMarkAt(at);
        if (end == 0) {
            if (verdict.Unmarked(at))
                return verdict.AtStretch();
            ++at;
            continue;
        }
        // Only an end code after commands ends the text: one at the start
        // of a note ("Every layer ends with M02*") ends nothing.
        if ((verdict.RunSeen() || verdict.InRun()) && EndCodeLength(text, at) > 0)
            return {};
        at = sampler.After(end, verdict.Mark());
    }
    return verdict.AtEnd();
}

FileLines::FileLines(std::string_view text) noexcept : text_(text)
{
    for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
        if (at + 1 == text.size() || text[at + 1] != '\n') {
            loneCarriageReturn_ = true;
            break;
        }
    }
}

std::size_t FileLines::LineAt(std::size_t at) noexcept
{
    at = std::min(at, text_.size());
    for (; at_ < at; ++at_)
        line_ += EndsLine(at_) ? 1 : 0;
    while (at_ > at)
        line_ -= EndsLine(--at_) ? 1 : 0;
    return line_;
}

std::size_t FileLines::ColumnAt(std::size_t at) const noexcept
{
    at = std::min(at, text_.size());
    std::size_t start = at;
    while (start > 0 && !EndsLine(start - 1))
        --start;
    return at - start;
}

GuardedParser::GuardedParser(antlr4::TokenStream* input) : GerberParser(input)
{
    char here = 0;
    start_ = reinterpret_cast<std::uintptr_t>(&here);
    budget_ = kMaxBudget;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attributes, &low, &size) == 0 && low) {
            const auto bottom = reinterpret_cast<std::uintptr_t>(low);
            if (start_ > bottom)
                budget_ = std::min<std::uintptr_t>(kMaxBudget, (start_ - bottom) / 4);
        }
        pthread_attr_destroy(&attributes);
    }
}

namespace {

// The length of the end code or stop that starts at text[at] (an end code,
// or the optional stop M01*, M1*, M001*); 0 for none.
std::size_t StopCodeLength(std::string_view text, std::size_t at) noexcept
{
    if (const std::size_t end = EndCodeLength(text, at))
        return end;
    if (at >= text.size() || text[at] != 'M')
        return 0;
    const std::size_t one = text.find_first_not_of('0', at + 1);
    return text.compare(one == std::string_view::npos ? text.size() : one, 2, "1*") == 0 ? one + 2 - at : 0;
}

} // namespace

bool TextFollows(std::string_view text, std::size_t from) noexcept
{
    while (from < text.size()) {
        const char c = text[from];
        if (static_cast<unsigned char>(c) <= ' ' || c == '\x7F' || c == '%') {
            ++from;
        } else if (text.compare(from, 3, "G04") == 0) {
            from = text.find('*', from + 3);
            if (from == std::string_view::npos)
                return false;
            ++from;
        } else if (const std::size_t code = StopCodeLength(text, from)) {
            from += code;
        } else {
            return true;
        }
    }
    return false;
}

std::string ShownEndCode(std::string_view code)
{
    constexpr std::size_t kShownBytes = 12;
    if (code.size() <= kShownBytes)
        return std::string(code);
    const std::size_t tail = code.ends_with("2*") ? 3 : 2;
    return fmt::format("{}...{}", code.substr(0, 4), code.substr(code.size() - tail));
}

} // namespace qel::gerber_impl
