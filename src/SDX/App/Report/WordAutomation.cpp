/*
 * Drives a document server through the late-bound IDispatch calls of the com layer. The
 * constructor initialises the layer and creates the "Word.Application" object; AddDocument then
 * obtains Documents and a new document from it. Every typing or formatting call walks document,
 * Application, Selection and, for font members, Font afresh before calling one member, and
 * releases that path again. Outcomes live in State: status tells whether the last step found its
 * objects, lastResult holds the HRESULT of the calls that record it.
 */
#include "SDX/App/Report/WordAutomation.hpp"

#include <cmath>

namespace qel {

using namespace com;

struct WordAutomation::State {
    std::shared_ptr<IDispatch> application;
    std::shared_ptr<IDispatch> documents;
    std::shared_ptr<IDispatch> document;
    Status status = Status::Ok;
    HRESULT lastResult = S_OK;
    bool initialized = false;
};

WordAutomation::WordAutomation()
    : state_(std::make_unique<State>())
{
    State& s = *state_;
    // A failed initialisation leaves no application, so every later call reports NoWord or
    // NoDocument.
    s.lastResult = CoInitialize();
    if (Failed(s.lastResult)) {
        s.status = Status::NoWord;
        return;
    }
    s.initialized = true;
    CLSID clsid;
    s.lastResult = CLSIDFromProgID(u"Word.Application", clsid);
    if (Succeeded(s.lastResult))
        s.lastResult = CoCreateInstance(clsid, CLSCTX_LOCAL_SERVER, s.application);
    // A success code without an object counts as failure too; application is cleared so later
    // checks see null.
    if (Failed(s.lastResult) || !s.application) {
        s.application.reset();
        s.status = Status::NoWord;
    }
}

WordAutomation::~WordAutomation()
{
    State& s = *state_;
    // The document goes first, then the collection, then the application, all before
    // CoUninitialize.
    s.document.reset();
    s.documents.reset();
    s.application.reset();
    // Without a successful initialisation there is nothing to balance.
    if (s.initialized)
        CoUninitialize();
}

WordAutomation::Status WordAutomation::GetStatus() const noexcept
{
    return state_->status;
}

HRESULT WordAutomation::GetLastResult() const noexcept
{
    return state_->lastResult;
}

IDispatch* WordAutomation::GetDocument() const noexcept
{
    return state_->document.get();
}

HRESULT WordAutomation::Invoke(Variant* result, IDispatch* object, std::uint16_t flags, std::u16string_view name,
                               std::vector<Variant> args)
{
    // A null object gives E_FAIL without touching any server.
    if (!object)
        return E_FAIL;
    DISPID id = 0;
    // The name is resolved on every call; no DISPID is kept between calls.
    if (const HRESULT hr = object->GetIDsOfNames(name, LOCALE_USER_DEFAULT, id); Failed(hr))
        return hr;
    DispParams params;
    params.args = std::move(args);
    // A property put names its value with DISPID_PROPERTYPUT, as IDispatch property puts require.
    if (flags & DISPATCH_PROPERTYPUT)
        params.namedArgs.push_back(DISPID_PROPERTYPUT);
    try {
        return object->Invoke(id, LOCALE_SYSTEM_DEFAULT, flags, params, result);
    } catch (...) {
        // A server is outside our control; its fault is a failed call here.
        return E_FAIL;
    }
}

void WordAutomation::AddDocument()
{
    State& s = *state_;
    if (!s.application) {
        s.status = Status::NoWord;
        return;
    }
    // Documents is fetched once and reused by later AddDocument calls.
    if (!s.documents) {
        Variant result;
        s.lastResult = Invoke(&result, s.application.get(), DISPATCH_PROPERTYGET, u"Documents", {});
        auto* object = std::get_if<std::shared_ptr<IDispatch>>(&result);
        // The result must hold a non-null dispatch object; a success HRESULT with any other
        // variant still gives CallFailed.
        if (Failed(s.lastResult) || !object || !*object) {
            s.status = Status::CallFailed;
            return;
        }
        s.documents = *object;
    }
    Variant result;
    s.lastResult = Invoke(&result, s.documents.get(), DISPATCH_METHOD, u"Add", {});
    auto* object = std::get_if<std::shared_ptr<IDispatch>>(&result);
    if (Failed(s.lastResult) || !object || !*object) {
        s.status = Status::CallFailed;
        return;
    }
    s.document = *object;
    // Status turns Ok only once a document exists, clearing an earlier failure.
    s.status = Status::Ok;
}

void WordAutomation::SetVisible(bool visible)
{
    // Only lastResult changes; status keeps its value, and a missing application yields E_FAIL
    // through Invoke.
    state_->lastResult = Invoke(nullptr, state_->application.get(), DISPATCH_PROPERTYPUT, u"Visible",
                                {std::int32_t{visible ? 1 : 0}});
}

void WordAutomation::CallOnSelection(bool font, std::uint16_t flags, std::u16string_view name,
                                     std::vector<Variant> args, bool record)
{
    State& s = *state_;
    if (!s.application || !s.document) {
        s.status = Status::NoDocument;
        return;
    }
    // Read last first released: the vector goes back to front.
    std::vector<std::shared_ptr<IDispatch>> path;
    const auto release = [&path] {
        while (!path.empty())
            path.pop_back();
    };
    // current borrows from document or from path's last element, both held until the walk ends.
    IDispatch* current = s.document.get();
    const std::u16string_view steps[] = {u"Application", u"Selection", u"Font"};
    // With font the walk adds Font: SetBold goes Application, Selection, Font, while TypeText
    // stops at Selection.
    const std::size_t count = font ? 3 : 2;
    for (std::size_t i = 0; i < count; ++i) {
        Variant result;
        const HRESULT hr = Invoke(&result, current, DISPATCH_PROPERTYGET, steps[i], {});
        auto* object = std::get_if<std::shared_ptr<IDispatch>>(&result);
        if (Failed(hr) || !object || !*object) {
            release();
            s.status = Status::CallFailed;
            return;
        }
        path.push_back(*object);
        current = path.back().get();
    }
    const HRESULT hr = Invoke(nullptr, current, flags, name, std::move(args));
    // Only Bold, Color and Size record their HRESULT; typing, pasting, breaks and the font name
    // leave lastResult as it was.
    if (record)
        s.lastResult = hr;
    release();
    // Status is Ok once the path was walked, even when the final member call failed; that failure
    // shows only in lastResult, when recorded.
    s.status = Status::Ok;
}

void WordAutomation::InsertBreak()
{
    CallOnSelection(false, DISPATCH_METHOD, u"InsertBreak", {std::int32_t{7}}, false);
}

void WordAutomation::Paste()
{
    CallOnSelection(false, DISPATCH_METHOD, u"Paste", {}, false);
}

void WordAutomation::TypeText(std::string_view text)
{
    // The UTF-8 text is handed over as UTF-16.
    CallOnSelection(false, DISPATCH_METHOD, u"TypeText", {Utf8ToUtf16(text)}, false);
}

void WordAutomation::SetBold(bool bold)
{
    CallOnSelection(true, DISPATCH_PROPERTYPUT, u"Bold", {std::int32_t{bold ? 1 : 0}}, true);
}

void WordAutomation::SetColor(float red, float green, float blue)
{
    CallOnSelection(true, DISPATCH_PROPERTYPUT, u"Color", {ColorValue(red, green, blue)}, true);
}

void WordAutomation::SetFontName(std::string_view name)
{
    CallOnSelection(true, DISPATCH_PROPERTYPUT, u"Name", {Utf8ToUtf16(name)}, false);
}

void WordAutomation::SetFontSize(int points)
{
    CallOnSelection(true, DISPATCH_PROPERTYPUT, u"Size", {std::int32_t{points}}, true);
}

std::int32_t WordAutomation::ColorValue(float red, float green, float blue) noexcept
{
    const auto component = [](float c) -> std::int32_t {
        const float scaled = c * 255.0f;
        // Out-of-range and not-a-number input must not reach the conversion's
        // undefined cases; the low 8 bits are what counts anyway.
        if (!std::isfinite(scaled) || std::fabs(scaled) > 1e9f)
            return 0;
        // 0.5 scales to 127.5 and truncates to 127; 1.2 gives 306, masked to 50; -0.1 gives -25,
        // masked to 231.
        return static_cast<std::int32_t>(static_cast<std::int64_t>(scaled) & 0xFF);
    };
    // Red takes the low byte, green the next, blue the third: 0, 0, 0.5 gives 127 * 65536 =
    // 8323072.
    return component(red) + component(green) * 256 + component(blue) * 65536;
}

} // namespace qel
