#pragma once

#include "SDX/App/Report/Automation.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// A recording stand-in for the word processor's automation server: every
// call reaches a journal as "object.Member flags args".
namespace sondrake::test {

using namespace qel::com;

inline constexpr HRESULT kRejected = static_cast<HRESULT>(0x800A1234u);

// What the fake server saw, shared by all its objects.
struct Journal {
    std::vector<std::string> calls;
    // Members whose call fails, and members whose property read answers nothing.
    std::set<std::u16string> failing;
    std::set<std::u16string> empty;
    int wrongLocales = 0;
};

inline std::string Render(const Variant& value)
{
    if (const auto* number = std::get_if<std::int32_t>(&value))
        return std::to_string(*number);
    if (const auto* text = std::get_if<std::u16string>(&value))
        return "'" + Utf16ToUtf8(*text) + "'";
    if (std::holds_alternative<std::shared_ptr<IDispatch>>(value))
        return "object";
    return "empty";
}

// An object of the recording server: any member name gets an id; property
// reads answer the child of that name; every call is written to the journal.
class FakeObject final : public IDispatch {
public:
    FakeObject(std::string name, std::shared_ptr<Journal> journal)
        : name_(std::move(name))
        , journal_(std::move(journal))
    {
    }

    HRESULT GetIDsOfNames(std::u16string_view name, LCID locale, DISPID& id) override
    {
        if (locale != LOCALE_USER_DEFAULT)
            ++journal_->wrongLocales;
        for (std::size_t i = 0; i < members_.size(); ++i)
            if (members_[i] == name) {
                id = static_cast<DISPID>(i);
                return S_OK;
            }
        members_.emplace_back(name);
        id = static_cast<DISPID>(members_.size() - 1);
        return S_OK;
    }

    HRESULT Invoke(DISPID id, LCID locale, std::uint16_t flags, const DispParams& params, Variant* result) override
    {
        if (locale != LOCALE_SYSTEM_DEFAULT)
            ++journal_->wrongLocales;
        const std::u16string& member = members_.at(static_cast<std::size_t>(id));
        std::string line = fmt::format("{}.{} {}", name_, Utf16ToUtf8(member), flags);
        for (const Variant& arg : params.args)
            line += " " + Render(arg);
        if (params.namedArgs == std::vector<DISPID>{DISPID_PROPERTYPUT})
            line += " (put)";
        else if (!params.namedArgs.empty())
            line += " (named?)";
        journal_->calls.push_back(line);
        if (journal_->failing.contains(member))
            return kRejected;
        if (journal_->empty.contains(member))
            return S_OK;
        if (const auto it = children.find(member); it != children.end() && result)
            *result = std::shared_ptr<IDispatch>(it->second.lock());
        return S_OK;
    }

    // Weak: the fixture owns every object, so that the counts show leaks.
    std::map<std::u16string, std::weak_ptr<FakeObject>> children;

private:
    std::string name_;
    std::shared_ptr<Journal> journal_;
    std::vector<std::u16string> members_;
};

// The server's object graph: app -> Documents -> Add -> document ->
// Application -> app -> Selection -> Font. The world owns every object.
struct RecordingWorld {
    RecordingWorld()
    {
        for (const char* name : {"app", "documents", "document", "selection", "font"})
            objects[name] = std::make_shared<FakeObject>(name, journal);
        objects["app"]->children = {{u"Documents", objects["documents"]}, {u"Selection", objects["selection"]}};
        objects["documents"]->children = {{u"Add", objects["document"]}};
        objects["document"]->children = {{u"Application", objects["app"]}};
        objects["selection"]->children = {{u"Font", objects["font"]}};
    }

    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::map<std::string, std::shared_ptr<FakeObject>> objects;
    ServerRegistration server{u"Word.Application", [this] { return std::shared_ptr<IDispatch>(objects["app"]); }};
};

} // namespace sondrake::test
