#pragma once

#include "SDX/App/Report/Automation.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qel {

class DocxDocument;

// Where a report's outcome is announced: the GUI installs a sink that shows
// it; tests install their own. None of the calls may throw.
class IReportFailureSink {
public:
    virtual ~IReportFailureSink() = default;
    // The report could not be written. Called on the thread that released
    // the document.
    virtual void ShowFailure(const std::string& message) noexcept = 0;
    // The report was written to path. Called on the thread that released
    // the document.
    virtual void ShowWritten(const std::string& /*path*/) noexcept {}
    // The report was stopped after written of count results; what was
    // typed until then is at path. Called on the thread that released the
    // document.
    virtual void ShowStopped(const std::string& /*path*/, std::size_t /*written*/,
                             std::size_t /*count*/) noexcept {}
    // The written report could not be opened in the desktop's program for
    // it (xdg-open missing or failing): reason says why. Called on the
    // releasing thread or on a thread of its own.
    virtual void ShowNotOpened(const std::string& /*path*/, const std::string& /*reason*/) noexcept {}
};

// The "Word.Application" server of the in-process automation layer: accepts
// the members the report writer uses (Documents.Add, Visible, Application,
// Selection, Font.Bold/Color/Name/Size, TypeText, Paste, InsertBreak) and
// writes the document as an Office Open XML file when its last reference
// goes: "{data folder}/Reports/Sondrake Report {date time}.docx", through a
// temporary file renamed into place, " (2)" and so on when the name is
// taken. When Visible was set, the written file is opened in the desktop's
// program for it.
//
// Easy to break: every text reaches XML. It is escaped, characters XML 1.0
// forbids are dropped, and runs keep their spaces (xml:space="preserve").
class DocxApplication final : public com::IDispatch, public std::enable_shared_from_this<DocxApplication> {
public:
    static std::shared_ptr<DocxApplication> Create();
    // Installs (or, with null, removes) the sink of write failures; each
    // failure is logged as well.
    static void SetFailureSink(std::shared_ptr<IReportFailureSink> sink);

    com::HRESULT GetIDsOfNames(std::u16string_view name, com::LCID locale, com::DISPID& id) override;
    com::HRESULT Invoke(com::DISPID id, com::LCID locale, std::uint16_t flags, const com::DispParams& params,
                        com::Variant* result) override;

    bool IsVisible() const noexcept { return visible_; }
    // The document Documents.Add made last, while someone holds it.
    std::shared_ptr<DocxDocument> GetActiveDocument() const { return active_.lock(); }
    void SetActiveDocument(const std::shared_ptr<DocxDocument>& document) { active_ = document; }

private:
    DocxApplication() = default;

    bool visible_ = false;
    std::weak_ptr<DocxDocument> active_;
};

// Marks a document of this server as a report that stopped after written
// of count results: when it is written, the log and the sink say so and
// where the part written is, instead of announcing a whole report. False
// (nothing marked) for no document or one of another server.
bool MarkReportStopped(com::IDispatch* document, std::size_t written, std::size_t count) noexcept;

// Text as it may stand in XML character data or an attribute value: UTF-8
// with invalid sequences and the characters XML 1.0 forbids dropped, and
// & < > " ' escaped.
std::string EscapeXmlText(std::string_view utf8);

// The folder reports are written to: "{data folder}/Reports".
std::string GetReportsDirectory();

} // namespace qel
