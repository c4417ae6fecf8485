#pragma once

#include "SDX/Base/Error.hpp"

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qel {

// The vocabulary of the project file: raw little-endian values, u32-length
// strings and typed objects ([string tag][string body]) that a registry of
// prototypes turns back into objects.
//
// WARNING: every byte written here is part of the stored file format. Files
// written by earlier builds must keep loading and objects of types this build
// does not know must survive a load and a save unchanged. Change nothing here
// without a byte-exact test of the old and the new layout.
//
// Output goes to a std::string used as a byte string (every write appends).
// Input is a std::string_view cursor over the whole input: every read takes
// bytes from its front. A read that finds fewer bytes than it needs fails
// with "Deserialization ERROR" through qel::Verify and never looks past the
// end of the input.

class Overlay;

// What every reading operation is given besides the bytes.
struct SerializeInfo {
    // The project's overlays read so far, for resolving overlay references
    // by id; null when there are none.
    const std::vector<std::shared_ptr<Overlay>>* overlays = nullptr;
    // Format version of the file being read; bodies branch on it.
    int version = 0;
};

// The largest length a string field can carry; fields without a limit of
// their own use it.
inline constexpr std::size_t kUnlimitedString = std::numeric_limits<std::uint32_t>::max();

// Numbers stored with their in-memory width (bool is not one: flags are
// written as explicit uint8 values).
template <typename T>
concept SerializableNumber = (std::integral<T> || std::floating_point<T>) && !std::same_as<T, bool>;

namespace detail {
inline constexpr std::string_view kDeserializationError = "Deserialization ERROR";

template <SerializableNumber T>
T ToLittleEndian(T value) noexcept
{
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
        using U = std::make_unsigned_t<std::conditional_t<std::floating_point<T>,
            std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>, T>>;
        return std::bit_cast<T>(std::byteswap(std::bit_cast<U>(value)));
    } else {
        return value;
    }
}
} // namespace detail

// Fails with "Deserialization ERROR" unless n bytes remain in front of in.
inline void VerifyAvailable(std::string_view in, std::size_t n,
                            std::source_location where = std::source_location::current())
{
    VerifyInput(in.size() >= n, detail::kDeserializationError, where);
}

template <SerializableNumber T>
void SerializeValue(std::string& out, T value)
{
    const T little = detail::ToLittleEndian(value);
    char bytes[sizeof(T)];
    std::memcpy(bytes, &little, sizeof(T));
    out.append(bytes, sizeof(T));
}

template <SerializableNumber T>
T ViewDeserializeValue(std::string_view& in,
                       std::source_location where = std::source_location::current())
{
    VerifyAvailable(in, sizeof(T), where);
    T value;
    std::memcpy(&value, in.data(), sizeof(T));
    in.remove_prefix(sizeof(T));
    return detail::ToLittleEndian(value);
}

// Appends uint32 n and the first n bytes of text, n = min(maxLength, size).
// A cut never splits a UTF-8 sequence: it backs off to the start of the
// sequence that would be split, so a cut text is still valid UTF-8.
void SerializeString(std::string& out, std::string_view text, std::size_t maxLength = kUnlimitedString);
std::string ViewDeserializeString(std::string_view& in);
// The same read as a view into the input, for callers that only look.
std::string_view ViewDeserializeStringView(std::string_view& in);

// The interface of every object stored by type tag.
//
// Classes built for the registry must be default-constructible into a
// prototype holding their defaults: reading clones the prototype and lets the
// body overwrite what it carries, so a field missing from an older format
// keeps its default.
class ISerializable {
public:
    virtual ~ISerializable() = default;

    // A new heap copy of the object, of the same dynamic type.
    std::unique_ptr<ISerializable> Clone() const { return std::unique_ptr<ISerializable>(CloneRaw()); }

    // The class's tag (a function-local static string), fixed per class.
    virtual const std::string& GetTypeTag() const = 0;

    // The body. Default: empty.
    virtual std::string Serialize() const { return {}; }

    // Reads the body from the front of the cursor, which moves past it.
    void Deserialize(std::string_view& body, const SerializeInfo& info) { DeserializeBody(body, info); }
    // Reads a whole body held in a string.
    void Deserialize(const std::string& body, const SerializeInfo& info)
    {
        std::string_view view(body);
        DeserializeBody(view, info);
    }

protected:
    ISerializable() = default;
    ISerializable(const ISerializable&) = default;
    ISerializable& operator=(const ISerializable&) = default;

    // Covariant in every family, so that each family's Clone can answer its
    // own type.
    virtual ISerializable* CloneRaw() const = 0;
    // Default: reads nothing.
    virtual void DeserializeBody(std::string_view& body, const SerializeInfo& info);
};

// Appends a typed object: its tag and body as strings; null as two empty
// strings (eight zero bytes).
void SerializeObject(std::string& out, const ISerializable* object);
inline void SerializeObject(std::string& out, const std::shared_ptr<const ISerializable>& object)
{
    SerializeObject(out, object.get());
}

// Reads one typed object; null for a stored null object (empty tag). An
// unregistered tag gives a qel::UnknownSerializable that keeps tag, body and
// the file's version; a stored "UnknownSerializable" whose kept tag is
// registered by now gives an object of the real class.
std::unique_ptr<ISerializable> DeserializeObject(std::string_view& in, const SerializeInfo& info);

// Fails with "Deserialization ERROR" when a body of the format this build
// writes was not read to its end (rest: what is left of it). Every byte of
// that layout is known, so bytes left over are damage, such as a count that
// lost a bit, and what they held would be lost at the next save. Bodies of
// older formats are read as far as their readers know them.
void VerifyBodyRead(std::string_view rest, int version,
                    std::source_location where = std::source_location::current());

// Enters a prototype under its tag; the first registration of a tag wins and
// a later one is destroyed. Called from static initialisers only (see
// SerializableRegistration), before the registry is read.
void RegisterSerializable(std::unique_ptr<ISerializable> prototype);

// The process-wide map from type tag to prototype, filled before main and
// only read afterwards (so reads need no lock).
class SerializableRegistry final {
public:
    static SerializableRegistry& Instance();

    SerializableRegistry(const SerializableRegistry&) = delete;
    SerializableRegistry& operator=(const SerializableRegistry&) = delete;

    // True when the prototype was entered, false when its tag was taken.
    bool Register(std::unique_ptr<ISerializable> prototype);
    const ISerializable* Find(std::string_view tag) const;
    std::vector<std::string> GetTags() const;

private:
    SerializableRegistry();
    ~SerializableRegistry();

    struct Entries;
    std::unique_ptr<Entries> entries_;
};

// Registers a default-constructed T at static initialisation:
//   const qel::SerializableRegistration<qel::TarnelV1Parameters> registration;
// Libraries holding such objects are linked whole, or the linker drops them.
template <typename T>
struct SerializableRegistration {
    SerializableRegistration() { RegisterSerializable(std::make_unique<T>()); }
};

// The part every placeholder shares: what the file held for a type this
// build does not register, kept byte for byte so that saving writes it back.
class IUnknownDeserialized {
public:
    virtual ~IUnknownDeserialized() = default;

    void SetUnknownTag(std::string tag) { unknownTag_ = std::move(tag); }
    const std::string& GetUnknownTag() const noexcept { return unknownTag_; }
    void SetUnknownData(std::string data) { unknownData_ = std::move(data); }
    const std::string& GetUnknownData() const noexcept { return unknownData_; }
    void SetUnknownVersion(int version) noexcept { unknownVersion_ = version; }
    int GetUnknownVersion() const noexcept { return unknownVersion_; }

    // Takes over tag, body and version of another placeholder.
    void TakeUnknown(IUnknownDeserialized&& other) noexcept;

    // The placeholder body: string tag, string body (both unlimited), int32
    // version.
    std::string SerializeUnknown() const;
    void DeserializeUnknown(std::string_view& in);

protected:
    IUnknownDeserialized() = default;
    IUnknownDeserialized(const IUnknownDeserialized&) = default;
    IUnknownDeserialized& operator=(const IUnknownDeserialized&) = default;

private:
    std::string unknownTag_;
    std::string unknownData_;
    int unknownVersion_ = 0;
};

// A placeholder of family Base: writes and reads the placeholder body. The
// final class adds its own tag and CloneRaw.
template <typename Base>
class UnknownPlaceholder : public Base, public IUnknownDeserialized {
public:
    std::string Serialize() const override { return SerializeUnknown(); }

protected:
    void DeserializeBody(std::string_view& body, const SerializeInfo&) override { DeserializeUnknown(body); }
};

// What qel::DeserializeObject makes of an unregistered tag. Its own tag is
// "UnknownSerializable"; reading that tag unwraps the kept object.
class UnknownSerializable final : public UnknownPlaceholder<ISerializable> {
public:
    const std::string& GetTypeTag() const override;

protected:
    UnknownSerializable* CloneRaw() const override { return new UnknownSerializable(*this); }
};

// The reader of one family: a typed object that is an F (its own placeholder
// read back by its own tag included), a new Placeholder for an unregistered
// tag, and null for a stored null object or an object of another family.
template <typename F, typename Placeholder>
std::unique_ptr<F> DeserializeFamily(std::string_view& in, const SerializeInfo& info)
{
    std::unique_ptr<ISerializable> object = DeserializeObject(in, info);
    if (!object)
        return nullptr;
    if (auto* unknown = dynamic_cast<UnknownSerializable*>(object.get())) {
        auto placeholder = std::make_unique<Placeholder>();
        placeholder->TakeUnknown(std::move(*unknown));
        return placeholder;
    }
    if (auto* typed = dynamic_cast<F*>(object.get())) {
        object.release();
        return std::unique_ptr<F>(typed);
    }
    return nullptr;
}

} // namespace qel
