#include "SDX/Base/Serialization.hpp"

#include "SDX/Base/ProjectFileVersions.hpp"

#include <algorithm>
#include <map>

namespace qel {

namespace {

// A UTF-8 sequence is at most four bytes: a lead byte and up to three
// continuation bytes (10xxxxxx).
bool IsContinuationByte(char c) noexcept
{
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

} // namespace

void SerializeString(std::string& out, std::string_view text, std::size_t maxLength)
{
    std::size_t n = std::min({text.size(), maxLength, kUnlimitedString});
    if (n < text.size() && IsContinuationByte(text[n])) {
        // text[n] is the first byte left out and continues a sequence: when
        // that sequence's lead byte lies inside the cut and the sequence does
        // not end there, it goes with the rest. Bytes that belong to no valid
        // sequence are cut where the limit falls.
        std::size_t lead = n;
        while (lead > 0 && n - lead < 3 && IsContinuationByte(text[lead]))
            --lead;
        const auto byte = static_cast<unsigned char>(text[lead]);
        const std::size_t length = byte >= 0xF0u ? 4 : byte >= 0xE0u ? 3 : byte >= 0xC0u ? 2 : 1;
        if (length > 1 && lead + length > n)
            n = lead;
    }
    SerializeValue(out, static_cast<std::uint32_t>(n));
    out.append(text.data(), n);
}

std::string_view ViewDeserializeStringView(std::string_view& in)
{
    const auto count = ViewDeserializeValue<std::uint32_t>(in);
    VerifyAvailable(in, count);
    const std::string_view text = in.substr(0, count);
    in.remove_prefix(count);
    return text;
}

std::string ViewDeserializeString(std::string_view& in)
{
    return std::string(ViewDeserializeStringView(in));
}

void ISerializable::DeserializeBody(std::string_view&, const SerializeInfo&) {}

void VerifyBodyRead(std::string_view rest, int version, std::source_location where)
{
    VerifyInput(rest.empty() || version != fileversion::kProjectFormatVersion, detail::kDeserializationError, where);
}

void SerializeObject(std::string& out, const ISerializable* object)
{
    if (!object) {
        SerializeString(out, {});
        SerializeString(out, {});
        return;
    }
    SerializeString(out, object->GetTypeTag());
    SerializeString(out, object->Serialize());
}

std::unique_ptr<ISerializable> DeserializeObject(std::string_view& in, const SerializeInfo& info)
{
    std::string_view tag = ViewDeserializeStringView(in);
    std::string_view body = ViewDeserializeStringView(in);
    if (tag.empty())
        return nullptr;

    const auto& registry = SerializableRegistry::Instance();
    int version = info.version;
    for (;;) {
        const ISerializable* prototype = registry.Find(tag);
        if (!prototype) {
            auto unknown = std::make_unique<UnknownSerializable>();
            unknown->SetUnknownTag(std::string(tag));
            unknown->SetUnknownData(std::string(body));
            unknown->SetUnknownVersion(version);
            return unknown;
        }
        if (dynamic_cast<const UnknownSerializable*>(prototype)) {
            // A wrapped object: read its kept tag, body and version straight
            // from the body (the placeholder body layout) and look again.
            // Views avoid copying a nested body once per level.
            std::string_view wrapped = body;
            tag = ViewDeserializeStringView(wrapped);
            body = ViewDeserializeStringView(wrapped);
            version = ViewDeserializeValue<std::int32_t>(wrapped);
            continue;
        }
        std::unique_ptr<ISerializable> object = prototype->Clone();
        // An unwrapped body keeps the layout of the file it was first found
        // in, so it is read at that file's version; the overlays are the
        // current project's, whose ids the references name.
        std::string_view view = body;
        object->Deserialize(view, SerializeInfo{info.overlays, version});
        VerifyBodyRead(view, version);
        return object;
    }
}

struct SerializableRegistry::Entries {
    std::map<std::string, std::unique_ptr<ISerializable>, std::less<>> prototypes;
};

SerializableRegistry::SerializableRegistry() : entries_(std::make_unique<Entries>()) {}
SerializableRegistry::~SerializableRegistry() = default;

SerializableRegistry& SerializableRegistry::Instance()
{
    static SerializableRegistry registry;
    return registry;
}

bool SerializableRegistry::Register(std::unique_ptr<ISerializable> prototype)
{
    if (!prototype)
        return false;
    std::string tag = prototype->GetTypeTag();
    return entries_->prototypes.try_emplace(std::move(tag), std::move(prototype)).second;
}

const ISerializable* SerializableRegistry::Find(std::string_view tag) const
{
    const auto it = entries_->prototypes.find(tag);
    return it == entries_->prototypes.end() ? nullptr : it->second.get();
}

std::vector<std::string> SerializableRegistry::GetTags() const
{
    std::vector<std::string> tags;
    tags.reserve(entries_->prototypes.size());
    for (const auto& entry : entries_->prototypes)
        tags.push_back(entry.first);
    return tags;
}

void RegisterSerializable(std::unique_ptr<ISerializable> prototype)
{
    SerializableRegistry::Instance().Register(std::move(prototype));
}

void IUnknownDeserialized::TakeUnknown(IUnknownDeserialized&& other) noexcept
{
    unknownTag_ = std::move(other.unknownTag_);
    unknownData_ = std::move(other.unknownData_);
    unknownVersion_ = other.unknownVersion_;
}

std::string IUnknownDeserialized::SerializeUnknown() const
{
    std::string out;
    out.reserve(unknownTag_.size() + unknownData_.size() + 12);
    SerializeString(out, unknownTag_);
    SerializeString(out, unknownData_);
    SerializeValue(out, static_cast<std::int32_t>(unknownVersion_));
    return out;
}

void IUnknownDeserialized::DeserializeUnknown(std::string_view& in)
{
    std::string tag = ViewDeserializeString(in);
    std::string data = ViewDeserializeString(in);
    const int version = ViewDeserializeValue<std::int32_t>(in);
    unknownTag_ = std::move(tag);
    unknownData_ = std::move(data);
    unknownVersion_ = version;
}

const std::string& UnknownSerializable::GetTypeTag() const
{
    static const std::string tag = "UnknownSerializable";
    return tag;
}

namespace {
const SerializableRegistration<UnknownSerializable> registerUnknownSerializable;
} // namespace

} // namespace qel
