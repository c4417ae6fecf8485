#pragma once

#include "SDX/App/Report/Automation.hpp"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace qel {

// A late-bound client of the word processor's automation server: starts it,
// creates one document and sets the selection's font, types, pastes the
// clipboard picture and inserts page breaks, every call by member name. It
// never throws; each operation leaves a status and, for some, the call's
// result code.
//
// The selection path (document -> Application -> Selection [-> Font]) is read
// anew for every operation and released last first; a failing read ends the
// operation with CallFailed before any further call.
class WordAutomation final {
public:
    enum class Status : std::int32_t {
        Ok = 0,
        NoWord = 1,
        CallFailed = 2,
        NoDocument = 3,
    };

    WordAutomation();
    // Releases the document, the Documents collection and the application in
    // that order (the server keeps the document), then balances the
    // constructor's successful initialisation.
    ~WordAutomation();
    WordAutomation(const WordAutomation&) = delete;
    WordAutomation& operator=(const WordAutomation&) = delete;

    Status GetStatus() const noexcept;
    // The result code last recorded (construction steps, AddDocument's calls,
    // SetVisible, SetBold, SetColor, SetFontSize).
    com::HRESULT GetLastResult() const noexcept;
    // The document AddDocument made, while this client holds it; else null.
    com::IDispatch* GetDocument() const noexcept;

    com::HRESULT Invoke(com::Variant* result, com::IDispatch* object, std::uint16_t flags,
                        std::u16string_view name, std::vector<com::Variant> args);

    void AddDocument();
    void SetVisible(bool visible);
    void InsertBreak();
    void Paste();
    void TypeText(std::string_view text);
    void SetBold(bool bold);
    void SetColor(float red, float green, float blue);
    void SetFontName(std::string_view name);
    void SetFontSize(int points);

    // Red + green * 256 + blue * 65536 of the components truncated from
    // 0..1 to 0..255 (low 8 bits kept).
    static std::int32_t ColorValue(float red, float green, float blue) noexcept;

private:
    struct State;

    // Walks the selection path (to Font when font is set) and makes the final
    // call on the last object; answers the final call's result.
    void CallOnSelection(bool font, std::uint16_t flags, std::u16string_view name, std::vector<com::Variant> args,
                         bool record);

    std::unique_ptr<State> state_;
};

} // namespace qel
