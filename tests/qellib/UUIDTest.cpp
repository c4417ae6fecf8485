#include <qel/UUID.hpp>

#include <botan/hash.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using namespace qel::literals;

TEST(QelUUID, TextForms)
{
    EXPECT_EQ(qel::UUID().to_string(), "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(qel::UUID());

    const auto id = "6942039d-1c08-4f7c-ae9b-f0b4f28d4b3c"_uuid;
    ASSERT_TRUE(id);
    EXPECT_EQ(id.bytes()[0], 0x69);
    EXPECT_EQ(id.bytes()[15], 0x3c);
    EXPECT_EQ(id.to_string(), "6942039d-1c08-4f7c-ae9b-f0b4f28d4b3c");
    EXPECT_EQ(qel::UUID::from_uuid_str("6942039D-1C08-4F7C-AE9B-F0B4F28D4B3C"), id);
    EXPECT_EQ(qel::UUID::from_uuid_str(id.to_string()), id);
    EXPECT_EQ(qel::UUID::size, 16u);

    const char* malformed[] = {
        "{942039d-1c08-4f7c-ae9b-f0b4f28d4b3}",   // braces
        "6942039d-1c08-4f7c-ae9bff0b4f28d4b3c",   // dash missing at 23
        "6942039d-1c08-4f7c-ae9b-f0b4f28d4b3",    // 35 characters
        "6942039d-1c08-4f7c-ae9b-f0b4f28d4b3cc",  // 37 characters
        "6942039d-1c08-4f7c-ae9b-f0b4f28d4bxc",   // not a digit
        "6942039d-1c08-4f7c-ae9b-f0b4f28d4b-c",   // odd digit count
    };
    for (const char* text : malformed) {
        EXPECT_FALSE(qel::UUID::from_uuid_str(text)) << text;
        EXPECT_FALSE(qel::operator""_uuid(text, std::strlen(text))) << text;
    }
    // Extra dashes are removed; the bytes they leave unwritten stay zero.
    const auto shortened = qel::UUID::from_uuid_str("6942039d-1c08-4f7c-ae9b-f0b4f28d4b--");
    ASSERT_TRUE(shortened);
    EXPECT_EQ(shortened->to_string(), "6942039d-1c08-4f7c-ae9b-f0b4f28d4b00");
}

std::vector<std::uint8_t> Hash(const char* name, const std::vector<std::uint8_t>& input)
{
    auto hash = Botan::HashFunction::create_or_throw(name);
    hash->update(input);
    const auto digest = hash->final();
    return {digest.begin(), digest.end()};
}

TEST(QelUUID, NameBasedFormsKeepTheComputedBytes)
{
    const auto ns = "6942039d-1c08-4f7c-ae9b-f0b4f28d4b3c"_uuid;
    const std::vector<std::uint8_t> nsBytes(ns.bytes().begin(), ns.bytes().end());

    const auto empty = qel::UUID::v5(ns, std::string_view());
    const auto sha1 = Hash("SHA-1", nsBytes);
    EXPECT_EQ(empty, qel::UUID::from_bytes(sha1.data()));

    auto named = nsBytes;
    named.insert(named.end(), {'Q', 'E', 'L'});
    EXPECT_EQ(qel::UUID::v5(ns, "QEL"), qel::UUID::from_bytes(Hash("SHA-1", named).data()));
    EXPECT_EQ(qel::UUID::v5(ns, "QEL", 3), qel::UUID::v5(ns, std::string_view("QEL")));

    // The published MD5 of "abc"; no version or variant bits are imposed.
    EXPECT_EQ(qel::UUID::md5("abc", 3).to_string(), "90015098-3cd2-4fb0-d696-3f7d28e17f72");
    EXPECT_EQ(qel::UUID::md5("", 0).to_string(), "d41d8cd9-8f00-b204-e980-0998ecf8427e");
}

TEST(QelUUID, RandomIdentifiersHaveNoFixedBits)
{
    std::set<std::uint8_t> byte6, byte8;
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto id = qel::UUID::v4();
        byte6.insert(id.bytes()[6]);
        byte8.insert(id.bytes()[8]);
        seen.insert(id.to_string());
    }
    EXPECT_EQ(seen.size(), 2000u);
    // A version nibble or variant bits would limit these to 16 or 64 values.
    EXPECT_GT(byte6.size(), 128u);
    EXPECT_GT(byte8.size(), 128u);
}

TEST(QelUUID, HashesMayRunOnManyThreads)
{
    const auto ns = "6942039d-1c08-4f7c-ae9b-f0b4f28d4b3c"_uuid;
    const auto expected = qel::UUID::v5(ns, "probe-serial-0042");
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                if (qel::UUID::v5(ns, "probe-serial-0042") != expected)
                    ++mismatches;
                (void)qel::UUID::v4();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
