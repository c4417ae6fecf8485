/*
 * Implements an in-process document server that callers drive by member name: the application
 * hands out a Documents collection whose Add makes a DocxDocument and sets it active, a Selection
 * bound to the active document, and that selection's Font. Typed text, tabs, page breaks and
 * pasted clipboard pictures build up as WordprocessingML paragraphs inside the document, while
 * pictures are PNG-encoded on a queue on the side. The font fields are read only when a run is
 * flushed, so Font puts must come before the TypeText they should affect. When the last reference
 * to a document goes, its destructor waits for the pictures, zips all package parts in memory with
 * libzip and writes a new file into the reports directory. Success, a stop or a failure goes to a
 * process-wide failure sink.
 */
#include "SDX/App/Report/DocxApplication.hpp"

#include "SDX/App/Report/PngEncodeQueue.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Filesystem/ReplaceFile.hpp"
#include "SDX/Image/Image.hpp"
#include "SDX/System/Clipboard.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <zip.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qel {

using namespace com;

namespace {

// A4 with margins of one inch, in twentieths of a point; pictures are at most
// the text width (in English Metric Units, 635 per twentieth of a point).
constexpr int kPageWidthTwips = 11906;
// With the margins below, the text width is (11906 - 2 * 1440) * 635 = 9026 * 635 = 5,731,510 EMU.
constexpr int kPageHeightTwips = 16838;
constexpr int kMarginTwips = 1440;
constexpr std::int64_t kTextWidthEmu = std::int64_t{kPageWidthTwips - 2 * kMarginTwips} * 635;
// A picture pixel at 96 dots per inch.
constexpr std::int64_t kEmuPerPixel = 9525;
// The only break kind InsertBreak accepts; any other kind gives E_NOTIMPL.
constexpr std::int32_t kPageBreak = 7;

// The Char production of XML 1.0: tab, line feed, carriage return and the listed ranges. Other
// control characters, surrogate code points, U+FFFE and U+FFFF fail.
bool IsXmlChar(char32_t c) noexcept
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The five markup characters become entities. Any other code point is turned back into UTF-16,
// with a surrogate pair above U+FFFF, and then into UTF-8; for example U+1F600 gives 0xF600 after
// the subtraction, so 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendEscaped(std::string& out, char32_t c)
{
    switch (c) {
    case '&': out += "&amp;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    case '"': out += "&quot;"; return;
    case '\'': out += "&apos;"; return;
    default: break;
    }
    std::u16string unit;
    if (c >= 0x10000) {
        unit += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        unit += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        unit += static_cast<char16_t>(c);
    }
    out += Utf16ToUtf8(unit);
}

// The code points of UTF-16 text, unpaired surrogates and characters XML
// forbids left out.
std::u32string ToXmlCodePoints(std::u16string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate at the end of the text, or one not followed by a low surrogate, is
            // skipped alone and the next unit is read normally.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                continue;
            // For example 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the index
            // then steps over the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            // A low surrogate with no high one before it is dropped.
            continue;
        }
        if (IsXmlChar(c))
            out += c;
    }
    return out;
}

// The single argument of a call, or null when the count is wrong.
const Variant* SingleArgument(const DispParams& params)
{
    // Named arguments are not looked at; only the positional count decides.
    return params.args.size() == 1 ? &params.args.front() : nullptr;
}

// A server object whose members are known by name; ids are indexes into the
// member list.
class Member {
public:
    static HRESULT Find(std::initializer_list<std::u16string_view> names, std::u16string_view name, DISPID& id)
    {
        DISPID index = 0;
        for (const std::u16string_view candidate : names) {
            if (candidate == name) {
                id = index;
                return S_OK;
            }
            ++index;
        }
        return DISP_E_UNKNOWNNAME;
    }
};

} // namespace

// What a document holds: its paragraphs, the selection's font and the
// pictures pasted.
class DocxDocument final : public IDispatch {
public:
    // Holding the application keeps it alive for as long as any document, selection or font refers
    // to this document.
    explicit DocxDocument(std::shared_ptr<DocxApplication> application)
        : application_(std::move(application))
    {
    }
    // Writes the report file; see Write.
    ~DocxDocument() override;

    HRESULT GetIDsOfNames(std::u16string_view name, LCID, DISPID& id) override
    {
        return Member::Find({u"Application"}, name, id);
    }
    HRESULT Invoke(DISPID id, LCID, std::uint16_t flags, const DispParams&, Variant* result) override
    {
        // Only "Application" (id 0) exists, and it can only be read; it gives back the application
        // that made this document.
        if (id != 0 || !(flags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        if (result)
            *result = std::shared_ptr<IDispatch>(application_);
        return S_OK;
    }

    void TypeText(std::u16string_view text);
    void Paste();
    void InsertPageBreak();
    // Records how far the report got, so Write logs and shows a stop instead of plain success.
    void MarkStopped(std::size_t written, std::size_t count) noexcept { stopped_ = Stopped{written, count}; }

    // Empty means the style's font, which kStyles sets to Calibri.
    std::string fontName;
    bool bold = false;
    std::int32_t color = -1; // automatic
    // In points; RunProperties doubles it because the markup counts half points.
    int size = 0;            // the style's

private:
    std::string RunProperties() const;
    void FlushText();
    void EndParagraph();
    std::string BuildDocumentXml() const;
    void Write();

    std::shared_ptr<DocxApplication> application_;
    std::vector<std::string> paragraphs_;
    std::string paragraph_;
    std::string text_; // escaped text of the open run
    PngEncodeQueue pictures_;
    // Carried over from one TypeText call to the next, so a "\r" ending one call and a "\n"
    // starting the next still make a single paragraph mark.
    bool lastWasCarriageReturn_ = false;
    struct Stopped {
        std::size_t written;
        std::size_t count;
    };
    // Set when the report was stopped before its last result.
    std::optional<Stopped> stopped_;
};

namespace {

// Write-only font properties of a document. Each read of Selection.Font makes a new DocxFont, but
// every one writes the same fields of the shared document.
class DocxFont final : public IDispatch {
public:
    explicit DocxFont(std::shared_ptr<DocxDocument> document)
        : document_(std::move(document))
    {
    }
    HRESULT GetIDsOfNames(std::u16string_view name, LCID, DISPID& id) override
    {
        return Member::Find({u"Bold", u"Color", u"Name", u"Size"}, name, id);
    }
    HRESULT Invoke(DISPID id, LCID, std::uint16_t flags, const DispParams& params, Variant*) override
    {
        // A property read is refused, so no font value is ever handed back.
        if (!(flags & DISPATCH_PROPERTYPUT))
            return DISP_E_MEMBERNOTFOUND;
        const Variant* value = SingleArgument(params);
        if (!value)
            return DISP_E_BADPARAMCOUNT;
        DocxDocument& d = *document_;
        // Name (id 2) is the only property that takes text, so it is handled before the integer
        // check the others share.
        if (id == 2) {
            const auto* name = std::get_if<std::u16string>(value);
            if (!name)
                return DISP_E_TYPEMISMATCH;
            d.fontName = Utf16ToUtf8(*name);
            return S_OK;
        }
        const auto* number = std::get_if<std::int32_t>(value);
        if (!number)
            return DISP_E_TYPEMISMATCH;
        switch (id) {
        case 0: d.bold = *number != 0; return S_OK;
        case 1:
            // Accepts 0 to 0xFFFFFF. RunProperties writes the low byte first, so 0x0000FF comes
            // out as "FF0000".
            if (*number < 0 || *number > 0xFFFFFF)
                return E_INVALIDARG;
            d.color = *number;
            return S_OK;
        case 3:
            // 1 to 1638 points, which is 2 to 3276 half points once doubled.
            if (*number < 1 || *number > 1638)
                return E_INVALIDARG;
            d.size = *number;
            return S_OK;
        default: return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    std::shared_ptr<DocxDocument> document_;
};

// A selection stays bound to the document that was active when Selection was read; a later
// Documents.Add does not move it.
class DocxSelection final : public IDispatch {
public:
    explicit DocxSelection(std::shared_ptr<DocxDocument> document)
        : document_(std::move(document))
    {
    }
    HRESULT GetIDsOfNames(std::u16string_view name, LCID, DISPID& id) override
    {
        return Member::Find({u"TypeText", u"Paste", u"InsertBreak", u"Font"}, name, id);
    }
    HRESULT Invoke(DISPID id, LCID, std::uint16_t flags, const DispParams& params, Variant* result) override
    {
        // Font (id 3) is a read-only property and is checked before the method flag that the other
        // members need.
        if (id == 3) {
            if (!(flags & DISPATCH_PROPERTYGET))
                return DISP_E_MEMBERNOTFOUND;
            if (result)
                *result = std::shared_ptr<IDispatch>(std::make_shared<DocxFont>(document_));
            return S_OK;
        }
        if (!(flags & DISPATCH_METHOD))
            return DISP_E_MEMBERNOTFOUND;
        if (id == 0) {
            const Variant* value = SingleArgument(params);
            if (!value)
                return DISP_E_BADPARAMCOUNT;
            const auto* text = std::get_if<std::u16string>(value);
            if (!text)
                return DISP_E_TYPEMISMATCH;
            document_->TypeText(*text);
            return S_OK;
        }
        if (id == 1) {
            // Paste takes the clipboard's last image, so it refuses any argument.
            if (!params.args.empty())
                return DISP_E_BADPARAMCOUNT;
            document_->Paste();
            return S_OK;
        }
        if (id == 2) {
            // The break kind is optional; only the page break is known here.
            std::int32_t kind = kPageBreak;
            // A missing argument means a page break; a non-integer argument is a type mismatch
            // before the kind is checked.
            if (params.args.size() > 1)
                return DISP_E_BADPARAMCOUNT;
            if (params.args.size() == 1) {
                const auto* number = std::get_if<std::int32_t>(&params.args.front());
                if (!number)
                    return DISP_E_TYPEMISMATCH;
                kind = *number;
            }
            if (kind != kPageBreak)
                return E_NOTIMPL;
            document_->InsertPageBreak();
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    std::shared_ptr<DocxDocument> document_;
};

// Every Add makes a new, empty document and makes it the application's active one; each document
// is written on its own when its last reference goes.
class DocxDocuments final : public IDispatch {
public:
    explicit DocxDocuments(std::shared_ptr<DocxApplication> application)
        : application_(std::move(application))
    {
    }
    HRESULT GetIDsOfNames(std::u16string_view name, LCID, DISPID& id) override
    {
        return Member::Find({u"Add"}, name, id);
    }
    HRESULT Invoke(DISPID id, LCID, std::uint16_t flags, const DispParams&, Variant* result) override
    {
        if (id != 0 || !(flags & DISPATCH_METHOD))
            return DISP_E_MEMBERNOTFOUND;
        auto document = std::make_shared<DocxDocument>(application_);
        application_->SetActiveDocument(document);
        if (result)
            *result = std::shared_ptr<IDispatch>(document);
        return S_OK;
    }

private:
    std::shared_ptr<DocxApplication> application_;
};

} // namespace

namespace {

// One sink for the whole process. Reads and writes are guarded by the mutex.
struct FailureSinkSlot {
    std::mutex mutex;
    std::shared_ptr<IReportFailureSink> sink;
};

FailureSinkSlot& GetFailureSinkSlot()
{
    // A function-local static is built once, on first use, even when several threads reach it
    // together.
    static FailureSinkSlot slot;
    return slot;
}

// A copy of the pointer is handed out, so the sink stays alive while a caller uses it even if
// SetFailureSink replaces it at the same moment.
std::shared_ptr<IReportFailureSink> CurrentFailureSink()
{
    FailureSinkSlot& slot = GetFailureSinkSlot();
    const std::lock_guard lock(slot.mutex);
    return slot.sink;
}

} // namespace

// A null sink means that results are only logged; Write checks for it before each call.
void DocxApplication::SetFailureSink(std::shared_ptr<IReportFailureSink> sink)
{
    FailureSinkSlot& slot = GetFailureSinkSlot();
    const std::lock_guard lock(slot.mutex);
    slot.sink = std::move(sink);
}

// Returns false, and changes nothing, for null or for any object that is not one of these
// documents.
bool MarkReportStopped(IDispatch* document, std::size_t written, std::size_t count) noexcept
{
    auto* ours = dynamic_cast<DocxDocument*>(document);
    if (ours == nullptr)
        return false;
    ours->MarkStopped(written, count);
    return true;
}

// The application must be owned by a shared pointer, because Invoke calls shared_from_this for
// Documents and Application.
std::shared_ptr<DocxApplication> DocxApplication::Create()
{
    return std::shared_ptr<DocxApplication>(new DocxApplication());
}

HRESULT DocxApplication::GetIDsOfNames(std::u16string_view name, LCID, DISPID& id)
{
    return Member::Find({u"Documents", u"Visible", u"Selection", u"Application"}, name, id);
}

HRESULT DocxApplication::Invoke(DISPID id, LCID, std::uint16_t flags, const DispParams& params, Variant* result)
{
    // Visible is the only member that can be written: one integer, where nonzero means true.
    if (id == 1 && (flags & DISPATCH_PROPERTYPUT)) {
        const Variant* value = SingleArgument(params);
        if (!value)
            return DISP_E_BADPARAMCOUNT;
        const auto* number = std::get_if<std::int32_t>(value);
        if (!number)
            return DISP_E_TYPEMISMATCH;
        visible_ = *number != 0;
        return S_OK;
    }
    // A write to any other member, or a call without the get flag, is refused here.
    if (!(flags & DISPATCH_PROPERTYGET))
        return DISP_E_MEMBERNOTFOUND;
    Variant value;
    switch (id) {
    // Each read makes a new Documents collection that holds this application.
    case 0: value = std::shared_ptr<IDispatch>(std::make_shared<DocxDocuments>(shared_from_this())); break;
    case 1: value = std::int32_t{visible_ ? 1 : 0}; break;
    case 2: {
        auto document = GetActiveDocument();
        // Selection fails with E_FAIL until Documents.Add has made an active document.
        if (!document)
            return E_FAIL;
        value = std::shared_ptr<IDispatch>(std::make_shared<DocxSelection>(std::move(document)));
        break;
    }
    case 3: value = std::shared_ptr<IDispatch>(shared_from_this()); break;
    default: return DISP_E_MEMBERNOTFOUND;
    }
    // With a null result the value is built and then dropped, and the call still succeeds.
    if (result)
        *result = std::move(value);
    return S_OK;
}

// Going through UTF-16 drops malformed UTF-8, unpaired surrogates and characters XML forbids
// before escaping; for example "a<b" gives "a&lt;b".
std::string EscapeXmlText(std::string_view utf8)
{
    std::string out;
    for (const char32_t c : ToXmlCodePoints(Utf8ToUtf16(utf8)))
        AppendEscaped(out, c);
    return out;
}

std::string GetReportsDirectory()
{
    return std::string(fs::GetDataDirectory()) + "/Reports";
}

// For example fontName "Arial", bold, color 0x0000FF and size 12 give rFonts of Arial, b and bCs,
// color "FF0000" and sz/szCs of 24. With nothing set, no rPr element is written and the run takes
// the style's defaults.
std::string DocxDocument::RunProperties() const
{
    // The schema's order: rFonts, b, bCs, color, sz, szCs.
    std::string p;
    if (!fontName.empty()) {
        const std::string name = EscapeXmlText(fontName);
        p += fmt::format(R"(<w:rFonts w:ascii="{0}" w:hAnsi="{0}" w:cs="{0}" w:eastAsia="{0}"/>)", name);
    }
    if (bold)
        p += "<w:b/><w:bCs/>";
    if (color >= 0)
        p += fmt::format(R"(<w:color w:val="{:02X}{:02X}{:02X}"/>)", color & 0xFF, (color >> 8) & 0xFF,
                         (color >> 16) & 0xFF);
    if (size > 0)
        p += fmt::format(R"(<w:sz w:val="{0}"/><w:szCs w:val="{0}"/>)", size * 2);
    return p.empty() ? std::string() : "<w:rPr>" + p + "</w:rPr>";
}

void DocxDocument::FlushText()
{
    // No empty runs are written.
    if (text_.empty())
        return;
    // The run takes the font fields as they are at flush time; the space attribute keeps leading
    // and trailing spaces.
    paragraph_ += "<w:r>" + RunProperties() + R"(<w:t xml:space="preserve">)" + text_ + "</w:t></w:r>";
    text_.clear();
}

void DocxDocument::EndParagraph()
{
    FlushText();
    // A paragraph may be empty, for example from "\r\r".
    paragraphs_.push_back(std::move(paragraph_));
    // A moved-from string is only valid, not known to be empty, so it is cleared explicitly.
    paragraph_.clear();
}

// Traced for "a\r\nb": 'a' goes into the run, '\r' ends the paragraph, '\n' after it is skipped,
// and 'b' opens the next paragraph, which is flushed but left open. "\n\n" ends two paragraphs.
void DocxDocument::TypeText(std::u16string_view text)
{
    for (const char32_t c : ToXmlCodePoints(text)) {
        const bool afterCarriageReturn = lastWasCarriageReturn_;
        // Set for every code point, so only a "\n" right after "\r" is merged with it.
        lastWasCarriageReturn_ = c == '\r';
        if (c == '\r') {
            EndParagraph();
        } else if (c == '\n') {
            // "\r\n" is one paragraph mark.
            if (!afterCarriageReturn)
                EndParagraph();
        } else if (c == '\t') {
            // Flushed first so that the tab run comes after the text before it, and the tab
            // carries the current font too.
            FlushText();
            paragraph_ += "<w:r>" + RunProperties() + "<w:tab/></w:r>";
        } else {
            AppendEscaped(text_, c);
        }
    }
    // Runs are cut where the text ends: the font may change before the next.
    FlushText();
}

void DocxDocument::Paste()
{
    // A picture between "\r" and "\n" breaks the pair, so the "\n" ends a paragraph of its own.
    lastWasCarriageReturn_ = false;
    const std::shared_ptr<const Image> image = Clipboard::GetLastImage();
    // Nothing is added, and nothing is logged, when there is no clipboard image or it is empty.
    if (!image || !image->GetData() || image->GetWidth() == 0 || image->GetHeight() == 0)
        return;
    if (!image->CanEncode()) {
        LogWarning("The clipboard picture could not be added to the report: failed to encode image");
        return;
    }
    // Encoded on the side while the report goes on; Write waits for it.
    pictures_.Add(image);
    // The picture's number is used for docPr id, r:embed rIdImage{n} and image{n}.png; Write names
    // the media parts from 1 in queue order, and DocumentRelationships makes ids 1 to the count,
    // so these have to agree.
    const std::size_t number = pictures_.GetCount();
    std::int64_t cx = std::int64_t{image->GetWidth()} * kEmuPerPixel;
    std::int64_t cy = std::int64_t{image->GetHeight()} * kEmuPerPixel;
    // Only pictures wider than the text are scaled, keeping the aspect ratio. For example 1000 x
    // 500 pixels gives 9,525,000 x 4,762,500 EMU, which becomes 5,731,510 x 2,865,755.
    if (cx > kTextWidthEmu) {
        // At least 1, so a very thin picture never gets a height of zero.
        cy = std::max<std::int64_t>(1, cy * kTextWidthEmu / cx);
        cx = kTextWidthEmu;
    }
    FlushText();
    paragraph_ += fmt::format(
        R"(<w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0">)"
        R"(<wp:extent cx="{0}" cy="{1}"/><wp:effectExtent l="0" t="0" r="0" b="0"/>)"
        R"(<wp:docPr id="{2}" name="Picture {2}"/>)"
        R"(<wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect="1"/></wp:cNvGraphicFramePr>)"
        R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
        R"(<pic:pic><pic:nvPicPr><pic:cNvPr id="{2}" name="image{2}.png"/><pic:cNvPicPr/></pic:nvPicPr>)"
        R"(<pic:blipFill><a:blip r:embed="rIdImage{2}"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>)"
        R"(<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{0}" cy="{1}"/></a:xfrm>)"
        R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>)"
        R"(</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)",
        cx, cy, number);
}

void DocxDocument::InsertPageBreak()
{
    lastWasCarriageReturn_ = false;
    FlushText();
    // The break run closes the current paragraph, so text typed next starts a new paragraph after
    // the break.
    paragraph_ += R"(<w:r><w:br w:type="page"/></w:r>)";
    EndParagraph();
}

// Finished paragraphs come first, then the open one as the last paragraph, even when it is empty,
// so the body always has at least one paragraph. The section properties set A4 with one-inch
// margins.
std::string DocxDocument::BuildDocumentXml() const
{
    std::string xml =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        "\n"
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
        R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
        R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
        R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
        R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body>)";
    const auto paragraph = [&xml](const std::string& body) { xml += "<w:p>" + body + "</w:p>"; };
    for (const std::string& p : paragraphs_)
        paragraph(p);
    paragraph(paragraph_);
    xml += fmt::format(R"(<w:sectPr><w:pgSz w:w="{0}" w:h="{1}"/>)"
                       R"(<w:pgMar w:top="{2}" w:right="{2}" w:bottom="{2}" w:left="{2}" w:header="708" w:footer="708" w:gutter="0"/>)"
                       R"(</w:sectPr></w:body></w:document>)",
                       kPageWidthTwips, kPageHeightTwips, kMarginTwips);
    return xml;
}

namespace {

// The package root's single relationship, pointing to word/document.xml.
constexpr std::string_view kRootRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

// Document defaults: Calibri at 22 half points (11 pt), no space after paragraphs and single line
// spacing.
constexpr std::string_view kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:cs="Calibri" w:eastAsia="Calibri"/>)"
    R"(<w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr></w:rPrDefault>)"
    R"(<w:pPrDefault><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)"
    R"(</w:styles>)";

// The png default covers every media picture; the overrides give the two main parts their content
// types.
std::string ContentTypes()
{
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           "\n"
           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/>)"
           R"(<Default Extension="png" ContentType="image/png"/>)"
           R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
           R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
           R"(</Types>)";
}

// Ids rIdImage1 to rIdImage{pictures} point to media/image{n}.png, matching the r:embed that Paste
// writes.
std::string DocumentRelationships(std::size_t pictures)
{
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                      "\n"
                      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                      R"(<Relationship Id="rIdStyles" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
    for (std::size_t i = 1; i <= pictures; ++i)
        xml += fmt::format(R"(<Relationship Id="rIdImage{0}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image{0}.png"/>)",
                           i);
    return xml + "</Relationships>";
}

// One reference to a libzip source, given back when the holder goes
// (unless released to an archive that took it over).
struct FreeZipSource {
    void operator()(zip_source_t* source) const noexcept { zip_source_free(source); }
};
using ZipSource = std::unique_ptr<zip_source_t, FreeZipSource>;

// An open libzip archive, discarded unwritten when the holder goes (a
// closed one is released: zip_close freed it).
struct DiscardZipArchive {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, DiscardZipArchive>;

// The archive of the parts, built in memory (nothing of it reaches the disk
// until it is whole); throws qel::Error.
std::string BuildArchive(const std::vector<std::pair<std::string, const std::string*>>& parts)
{
    zip_error_t error;
    zip_error_init(&error);
    // The holders below give their handles back as the exception leaves.
    const auto fail = [&error](const std::string& what) {
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Error(fmt::format("{}: {}", what, text));
    };
    // An empty, growable memory source that the archive is written into.
    const ZipSource buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer)
        fail("cannot make the archive");
    // ZIP_TRUNCATE starts from an empty archive, so the empty buffer is not read as a zip file.
    ZipArchive archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive)
        fail("cannot make the archive");
    // The archive took the buffer's reference over; the holder keeps one of
    // its own, as the buffer's bytes are read after the close.
    zip_source_keep(buffer.get());
    // Copies the archive's own error into the local one, so that fail reports what libzip gave for
    // the archive.
    const auto failArchive = [&](const std::string& what) {
        const zip_error_t* cause = zip_get_error(archive.get());
        zip_error_set(&error, zip_error_code_zip(cause), zip_error_code_system(cause));
        fail(what);
    };
    for (const auto& [name, data] : parts) {
        // With no free flag the source does not own the part's bytes.
        ZipSource source(zip_source_buffer(archive.get(), data->data(), data->size(), 0));
        if (!source)
            failArchive("cannot add " + name);
        // On a failed add the source still belongs to the holder, which frees it as the exception
        // leaves.
        const zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source.get(), ZIP_FL_ENC_UTF_8);
        if (index < 0)
            failArchive("cannot add " + name);
        source.release(); // the archive's now
        // Pictures are compressed already.
        const bool picture = name.ends_with(".png");
        // The compression setting is chosen by name: store for .png, deflate for everything else.
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                     picture ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
            failArchive("cannot set the compression of " + name);
    }
    // zip_close compresses everything and writes the whole archive into the buffer source. If it
    // fails, the archive is still open and its holder discards it.
    if (zip_close(archive.get()) != 0)
        failArchive("cannot finish the archive");
    archive.release(); // freed by zip_close

    std::string bytes;
    const auto failBuffer = [&](const std::string& what) {
        zip_error_set(&error, zip_error_code_zip(zip_source_error(buffer.get())),
                      zip_error_code_system(zip_source_error(buffer.get())));
        fail(what);
    };
    // The finished bytes are read back from the buffer: open, seek to the end for the size, seek
    // back to the start, read.
    if (zip_source_open(buffer.get()) != 0)
        failBuffer("cannot read the archive");
    zip_int64_t size = 0;
    if (zip_source_seek(buffer.get(), 0, SEEK_END) != 0 || (size = zip_source_tell(buffer.get())) < 0 ||
        zip_source_seek(buffer.get(), 0, SEEK_SET) != 0) {
        // The source is closed before the throw because it was opened above.
        zip_source_close(buffer.get());
        failBuffer("cannot read the archive");
    }
    bytes.resize(static_cast<std::size_t>(size));
    if (zip_source_read(buffer.get(), bytes.data(), bytes.size()) != size) {
        zip_source_close(buffer.get());
        failBuffer("cannot read the archive");
    }
    zip_source_close(buffer.get());
    zip_error_fini(&error);
    return bytes;
}

} // namespace

// Builds the package, writes it under a new timestamped name in the reports directory, then
// reports the result and opens the file when the application is visible.
void DocxDocument::Write()
{
    const std::string directory = GetReportsDirectory();
    fs::MakeDirectory(directory);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // Local time to the second, with dashes in place of colons, becomes the name stem.
    const std::string stem = fmt::format("Sondrake Report {:%Y-%m-%d %H-%M-%S}", local);

    std::string archive;
    {
        // Every part string lives in this block until BuildArchive has returned, so the pointers
        // in parts stay valid; they are freed before the file is written.
        const std::string contentTypes = ContentTypes();
        const std::string rootRelationships(kRootRelationships);
        const std::string document = BuildDocumentXml();
        // Waits for the queued encodes; their count decides the image relationships and media
        // parts.
        const std::vector<std::string>& pictures = pictures_.Finish();
        const std::string relationships = DocumentRelationships(pictures.size());
        const std::string styles(kStyles);
        std::vector<std::pair<std::string, const std::string*>> parts = {
            {"[Content_Types].xml", &contentTypes},
            {"_rels/.rels", &rootRelationships},
            {"word/document.xml", &document},
            {"word/_rels/document.xml.rels", &relationships},
            {"word/styles.xml", &styles},
        };
        for (std::size_t i = 0; i < pictures.size(); ++i)
            parts.emplace_back(fmt::format("word/media/image{}.png", i + 1), &pictures[i]);
        archive = BuildArchive(parts);
    }

    // Never replace a report: the next free name takes it. It is written as
    // every file the program writes whole: a temporary of its own, flushed,
    // then renamed (a killed writer's temporary goes with the next write).
    const std::string path = fs::WriteNewFile(
        directory,
        [&stem](unsigned n) { return n == 1 ? fmt::format("{}.docx", stem) : fmt::format("{} ({}).docx", stem, n); },
        1000, [&archive](fs::TemporarySink& sink) { sink.Write(archive); });
    // The sink is read once, so every message from this write goes to the same sink.
    const std::shared_ptr<IReportFailureSink> sink = CurrentFailureSink();
    if (stopped_) {
        LogWarning(fmt::format("Report stopped after {} of {} results; the part written is in \"{}\"",
                               stopped_->written, stopped_->count, path));
        if (sink)
            sink->ShowStopped(path, stopped_->written, stopped_->count);
    } else {
        LogInfo(fmt::format("Report written to \"{}\"", path));
        if (sink)
            sink->ShowWritten(path);
    }
    // Opening only happens when Visible was set; a failure to open goes to the sink with its
    // reason. The callback holds its own copies of the sink and path rather than references to
    // this function's locals.
    if (application_->IsVisible())
        fs::ShellOpen(path, [sink, path](const std::string& reason) {
            if (sink)
                sink->ShowNotOpened(path, reason);
        });
}

// The report is written when the last reference goes, from the application's Documents, a
// selection, a font or a caller. A std::exception from Write is logged and shown, so it never
// leaves the destructor.
DocxDocument::~DocxDocument()
{
    try {
        Write();
    } catch (const std::exception& e) {
        const std::string message = fmt::format("The report could not be written: {}", e.what());
        LogError(message);
        if (const std::shared_ptr<IReportFailureSink> sink = CurrentFailureSink())
            sink->ShowFailure(message);
    }
}

} // namespace qel
