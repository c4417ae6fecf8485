#include "SDX/Base/Serialization.hpp"

#include "SDX/Base/ByteFixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace sondrake::test;

// Bytes written as a list of values 0..255.
// Expects a read to fail with the reading rules' error.
// A registered test class: one int32 field, and the format version its body
// was read at.
class Probe final : public qel::ISerializable {
public:
    const std::string& GetTypeTag() const override
    {
        static const std::string tag = "test.Probe";
        return tag;
    }
    std::string Serialize() const override
    {
        std::string out;
        qel::SerializeValue(out, value);
        return out;
    }

    std::int32_t value = 7; // default, kept when a body does not carry it
    int versionRead = -1;

protected:
    Probe* CloneRaw() const override { return new Probe(*this); }
    void DeserializeBody(std::string_view& body, const qel::SerializeInfo& info) override
    {
        versionRead = info.version;
        if (!body.empty())
            value = qel::ViewDeserializeValue<std::int32_t>(body);
    }
};
const qel::SerializableRegistration<Probe> registerProbe;

// An unregistered class whose tag and body are given.
class Fixed final : public qel::ISerializable {
public:
    Fixed(std::string tag, std::string body) : tag_(std::move(tag)), body_(std::move(body)) {}
    const std::string& GetTypeTag() const override { return tag_; }
    std::string Serialize() const override { return body_; }

protected:
    Fixed* CloneRaw() const override { return new Fixed(*this); }

private:
    std::string tag_;
    std::string body_;
};

TEST(SerializeValue, WritesLittleEndianBytesOfEachWidth)
{
    std::string out;
    qel::SerializeValue(out, std::uint8_t{0xAB});
    qel::SerializeValue(out, std::int32_t{-2});
    qel::SerializeValue(out, std::uint32_t{0x01020304});
    qel::SerializeValue(out, std::uint64_t{0x0102030405060708});
    qel::SerializeValue(out, 1.0f);
    qel::SerializeValue(out, -2.0);
    qel::SerializeValue(out, std::int16_t{INT16_MIN});
    EXPECT_EQ(out, Bytes({0xAB,
                          0xFE, 0xFF, 0xFF, 0xFF,
                          0x04, 0x03, 0x02, 0x01,
                          0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                          0x00, 0x00, 0x80, 0x3F,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,
                          0x00, 0x80}));

    std::string_view in = out;
    EXPECT_EQ(qel::ViewDeserializeValue<std::uint8_t>(in), 0xAB);
    EXPECT_EQ(qel::ViewDeserializeValue<std::int32_t>(in), -2);
    EXPECT_EQ(qel::ViewDeserializeValue<std::uint32_t>(in), 0x01020304u);
    EXPECT_EQ(qel::ViewDeserializeValue<std::uint64_t>(in), 0x0102030405060708u);
    EXPECT_EQ(qel::ViewDeserializeValue<float>(in), 1.0f);
    EXPECT_EQ(qel::ViewDeserializeValue<double>(in), -2.0);
    EXPECT_EQ(qel::ViewDeserializeValue<std::int16_t>(in), INT16_MIN);
    EXPECT_TRUE(in.empty());
}

TEST(SerializeValue, ShortReadsFailWithoutReadingPastTheInput)
{
    // The input is a view into a larger buffer: a read that looked past the
    // end would find these bytes and succeed.
    const std::string buffer = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9});
    for (std::size_t size = 0; size < 8; ++size) {
        SCOPED_TRACE(size);
        std::string_view in(buffer.data(), size);
        EXPECT_EQ(ErrorOf([&] { qel::ViewDeserializeValue<std::uint64_t>(in); }), kDeserializationError);
        if (size < 4) {
            std::string_view again(buffer.data(), size);
            EXPECT_EQ(ErrorOf([&] { qel::ViewDeserializeValue<float>(again); }), kDeserializationError);
        }
    }
}

TEST(SerializeString, LengthPrefixAndCutToTheFieldMaximum)
{
    std::string out;
    qel::SerializeString(out, "abc");
    EXPECT_EQ(out, Bytes({3, 0, 0, 0, 'a', 'b', 'c'}));

    const std::string name(250, 'n');
    out.clear();
    qel::SerializeString(out, name, 200);
    ASSERT_EQ(out.size(), 204u);
    EXPECT_EQ(out.substr(0, 4), Bytes({200, 0, 0, 0}));
    EXPECT_EQ(out.substr(4), name.substr(0, 200));

    std::string_view in = out;
    EXPECT_EQ(qel::ViewDeserializeString(in), name.substr(0, 200));
    EXPECT_TRUE(in.empty());
}

TEST(SerializeString, CutNeverSplitsAUtf8Sequence)
{
    const std::string e = "\xC3\xA9";             // é, 2 bytes
    const std::string euro = "\xE2\x82\xAC";      // €, 3 bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // 𝄞, 4 bytes
    struct Case {
        std::string text;
        std::size_t max;
        std::size_t kept;
    };
    const std::vector<Case> cases = {
        {std::string(199, 'a') + e, 200, 199},         // é would be split after its lead byte
        {std::string(198, 'a') + euro, 200, 198},      // € split after 2 of 3 bytes
        {std::string(199, 'a') + euro, 200, 199},      // € split after its lead byte
        {std::string(197, 'a') + clef, 200, 197},      // 𝄞 split after 3 of 4 bytes
        {std::string(198, 'a') + e + "b", 200, 200},   // the cut falls between sequences
        {std::string(200, 'a') + e, 200, 200},
        {e + e, 1, 0},
        {"ab", 200, 2},                                // nothing to cut
        {std::string(200, 'a') + std::string(6, '\x80'), 202, 202}, // not UTF-8: plain byte cut
        {e + "\x80\x80", 3, 3},                      // stray bytes after a whole sequence
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        std::string out;
        qel::SerializeString(out, c.text, c.max);
        std::string_view in = out;
        const std::string read = qel::ViewDeserializeString(in);
        EXPECT_EQ(read.size(), c.kept);
        EXPECT_EQ(read, c.text.substr(0, c.kept));
    }
}

TEST(SerializeString, MalformedInputFails)
{
    const std::string buffer = Bytes({100, 0, 0, 0}) + std::string(99, 'x') + "!";
    const std::vector<std::string_view> inputs = {
        std::string_view(),                       // empty input
        std::string_view(buffer.data(), 3),       // three bytes where a count is expected
        std::string_view(buffer.data(), 4 + 99),  // a count of 100 with 99 bytes left
    };
    for (auto input : inputs) {
        SCOPED_TRACE(input.size());
        EXPECT_EQ(ErrorOf([&] { qel::ViewDeserializeString(input); }), kDeserializationError);
    }
    std::string_view whole(buffer.data(), 4 + 100);
    EXPECT_EQ(qel::ViewDeserializeString(whole), std::string(99, 'x') + "!");
}

TEST(SerializeObject, TagThenBodyAndNullAsEightZeroBytes)
{
    std::string out;
    const Fixed object("CompDV", Bytes({1, 2, 3}));
    qel::SerializeObject(out, &object);
    EXPECT_EQ(out, Bytes({6, 0, 0, 0, 'C', 'o', 'm', 'p', 'D', 'V', 3, 0, 0, 0, 1, 2, 3}));

    out.clear();
    qel::SerializeObject(out, nullptr);
    EXPECT_EQ(out, std::string(8, '\0'));

    out += "rest";
    std::string_view in = out;
    EXPECT_EQ(qel::DeserializeObject(in, {}), nullptr);
    EXPECT_EQ(in, "rest");

    // An empty tag is null whatever the body holds.
    const std::string emptyTag = Bytes({0, 0, 0, 0, 2, 0, 0, 0, 9, 9});
    std::string_view tagless = emptyTag;
    EXPECT_EQ(qel::DeserializeObject(tagless, {}), nullptr);
    EXPECT_TRUE(tagless.empty());
}

TEST(DeserializeObject, ReadsARegisteredClassFromAClonedPrototype)
{
    Probe probe;
    probe.value = 0x11223344;
    std::string out;
    qel::SerializeObject(out, &probe);
    EXPECT_EQ(out, "\x0A\0\0\0test.Probe\x04\0\0\0\x44\x33\x22\x11"s);

    std::string_view in = out;
    const auto read = qel::DeserializeObject(in, qel::SerializeInfo{nullptr, 12});
    const auto* typed = dynamic_cast<const Probe*>(read.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->value, 0x11223344);
    EXPECT_EQ(typed->versionRead, 12);
    EXPECT_TRUE(in.empty());

    // A body that does not carry a field leaves the prototype's default.
    const std::string shortBody = "\x0A\0\0\0test.Probe\0\0\0\0"s;
    std::string_view shortIn = shortBody;
    const auto defaulted = qel::DeserializeObject(shortIn, {});
    EXPECT_EQ(dynamic_cast<const Probe&>(*defaulted).value, 7);
}

TEST(DeserializeObject, UnknownTagSurvivesAsAPlaceholderByteForByte)
{
    const std::string body = Bytes({0, 1, 2, 0xFF});
    std::string file;
    qel::SerializeObject(file, std::make_shared<const Fixed>("Mystery", body));

    std::string_view in = file;
    auto read = qel::DeserializeObject(in, qel::SerializeInfo{nullptr, 11});
    auto* unknown = dynamic_cast<qel::UnknownSerializable*>(read.get());
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->GetUnknownTag(), "Mystery");
    EXPECT_EQ(unknown->GetUnknownData(), body);
    EXPECT_EQ(unknown->GetUnknownVersion(), 11);
    EXPECT_EQ(unknown->GetTypeTag(), "UnknownSerializable");

    // Saved, it shows its own tag and wraps tag, body and version.
    std::string saved;
    qel::SerializeObject(saved, unknown);
    const std::string wrapped = Bytes({7, 0, 0, 0}) + "Mystery" + Bytes({4, 0, 0, 0}) + body + Bytes({11, 0, 0, 0});
    EXPECT_EQ(saved, Bytes({19, 0, 0, 0}) + "UnknownSerializable" +
                         Bytes({static_cast<int>(wrapped.size()), 0, 0, 0}) + wrapped);

    // Loaded again (from a newer file), it is the same placeholder with the
    // version it was first found at; saved again, the same bytes.
    std::string_view again = saved;
    const auto reread = qel::DeserializeObject(again, qel::SerializeInfo{nullptr, 14});
    const auto& unknownAgain = dynamic_cast<const qel::UnknownSerializable&>(*reread);
    EXPECT_EQ(unknownAgain.GetUnknownTag(), "Mystery");
    EXPECT_EQ(unknownAgain.GetUnknownData(), body);
    EXPECT_EQ(unknownAgain.GetUnknownVersion(), 11);
    std::string resaved;
    qel::SerializeObject(resaved, reread.get());
    EXPECT_EQ(resaved, saved);

    // Clone copies the kept fields.
    const auto clone = reread->Clone();
    EXPECT_EQ(dynamic_cast<const qel::UnknownSerializable&>(*clone).GetUnknownData(), body);
}

TEST(DeserializeObject, WrappedObjectOfANowRegisteredTagIsRestored)
{
    // A placeholder written by a build that did not know "test.Probe", once
    // and twice wrapped.
    qel::UnknownSerializable inner;
    inner.SetUnknownTag("test.Probe");
    inner.SetUnknownData(Bytes({0x2A, 0, 0, 0}));
    inner.SetUnknownVersion(9);
    qel::UnknownSerializable outer;
    outer.SetUnknownTag("UnknownSerializable");
    outer.SetUnknownData(inner.Serialize());
    outer.SetUnknownVersion(10);

    for (const qel::UnknownSerializable* stored : {&inner, &outer}) {
        std::string file;
        qel::SerializeObject(file, stored);
        std::string_view in = file;
        const auto read = qel::DeserializeObject(in, qel::SerializeInfo{nullptr, 13});
        const auto* probe = dynamic_cast<const Probe*>(read.get());
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(probe->value, 42);
        // The body keeps the layout of the file it was found in.
        EXPECT_EQ(probe->versionRead, 9);
        EXPECT_TRUE(in.empty());
    }
}

TEST(DeserializeObject, TruncatedPlaceholderBodyFails)
{
    qel::UnknownSerializable unknown;
    unknown.SetUnknownTag("Mystery");
    unknown.SetUnknownData("data");
    const std::string body = unknown.Serialize();
    for (std::size_t cut = 0; cut < body.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string file;
        qel::SerializeString(file, "UnknownSerializable");
        qel::SerializeString(file, body.substr(0, cut));
        std::string_view in = file;
        EXPECT_EQ(ErrorOf([&] { qel::DeserializeObject(in, {}); }), kDeserializationError);
    }
}

TEST(SerializableRegistry, FirstRegistrationOfATagWins)
{
    class Second final : public qel::ISerializable {
    public:
        const std::string& GetTypeTag() const override
        {
            static const std::string tag = "test.Probe";
            return tag;
        }

    protected:
        Second* CloneRaw() const override { return new Second(*this); }
    };
    auto& registry = qel::SerializableRegistry::Instance();
    EXPECT_FALSE(registry.Register(std::make_unique<Second>()));
    qel::RegisterSerializable(std::make_unique<Second>());
    EXPECT_NE(dynamic_cast<const Probe*>(registry.Find("test.Probe")), nullptr);
    EXPECT_EQ(registry.Find("test.probe"), nullptr); // tags are case-sensitive
}

} // namespace
