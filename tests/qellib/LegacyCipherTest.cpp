#include <qel/LegacyCipher.hpp>

#include <common/TempDir.hpp>

#include <botan/block_cipher.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace {

using qel::legacy::Blowfish;

// A test key of the same shape as the hardware's (36 ASCII characters); the
// real one is a setting of the host program.
constexpr std::string_view kTestKey = "TEST-0123456789-abcdefghij-KLMNOPQRS";

std::vector<std::uint8_t> Hex(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return bytes;
}

std::uint32_t Big(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// The standard variant over the same tables gives the published vectors.
TEST(QelBlowfish, StandardVariantMatchesPublishedVectors)
{
    struct Vector {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Vector vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    };
    for (const auto& v : vectors) {
        const auto key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
        const Blowfish blowfish(key, Blowfish::Variant::Standard);
        std::uint32_t left = Big(plain, 0), right = Big(plain, 4);
        blowfish.EncryptBlock(left, right);
        EXPECT_EQ(left, Big(cipher, 0)) << v.key;
        EXPECT_EQ(right, Big(cipher, 4)) << v.key;
        blowfish.DecryptBlock(left, right);
        EXPECT_EQ(left, Big(plain, 0));
        EXPECT_EQ(right, Big(plain, 4));
    }
    // And an independent implementation agrees for a 36-byte key.
    auto reference = Botan::BlockCipher::create_or_throw("Blowfish");
    reference->set_key(reinterpret_cast<const std::uint8_t*>(kTestKey.data()), kTestKey.size());
    std::vector<std::uint8_t> block = Hex("0011223344556677");
    const Blowfish ours(std::span(reinterpret_cast<const std::uint8_t*>(kTestKey.data()), kTestKey.size()),
                        Blowfish::Variant::Standard);
    std::uint32_t left = Big(block, 0), right = Big(block, 4);
    ours.EncryptBlock(left, right);
    reference->encrypt(block);
    EXPECT_EQ(left, Big(block, 0));
    EXPECT_EQ(right, Big(block, 4));
}

TEST(QelBlowfish, LegacyVariantDiffersAndRoundTrips)
{
    const auto key = Hex("0123456789ABCDEF");
    const Blowfish standard(key, Blowfish::Variant::Standard), legacy(key, Blowfish::Variant::Legacy);
    std::uint32_t l1 = 0x01234567, r1 = 0x89ABCDEF, l2 = l1, r2 = r1;
    standard.EncryptBlock(l1, r1);
    legacy.EncryptBlock(l2, r2);
    EXPECT_TRUE(l1 != l2 || r1 != r2);
    legacy.DecryptBlock(l2, r2);
    EXPECT_EQ(l2, 0x01234567u);
    EXPECT_EQ(r2, 0x89ABCDEFu);

    // A key whose bytes read the same in either word order keys both
    // variants alike; only the round function then tells them apart, and an
    // all-zero block under the all-zero key is where both start.
    const auto zero = Hex("0000000000000000");
    const Blowfish zeroLegacy(zero, Blowfish::Variant::Legacy);
    std::uint32_t l = 0, r = 0;
    zeroLegacy.EncryptBlock(l, r);
    EXPECT_FALSE(l == 0x4EF99745u && r == 0x6198DD78u);
}

class QelLegacyCipher : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(qel::legacy::SetKey(kTestKey)); }
    void TearDown() override { qel::legacy::ClearKey(); }

    static std::string Decipher(const std::string& cipher)
    {
        std::string out = "untouched";
        const auto error = qel::legacy::Decrypt(cipher, out);
        return error ? "error " + std::to_string(error.value()) + " " + out : out;
    }
    static std::string Encipher(std::string_view plain)
    {
        std::string out;
        EXPECT_FALSE(qel::legacy::Encrypt(plain, out)) << plain;
        EXPECT_EQ(out.size(), 128u);
        return out;
    }
    // Enciphers a padded block as the hardware would, or deciphers one.
    static std::string Blocks(const std::string& bytes, bool encipher)
    {
        const Blowfish blowfish(std::span(reinterpret_cast<const std::uint8_t*>(kTestKey.data()), kTestKey.size()),
                                Blowfish::Variant::Legacy);
        std::string block = bytes;
        for (std::size_t at = 0; at < block.size(); at += 8) {
            std::uint32_t words[2];
            std::memcpy(words, &block[at], 8);
            if (encipher)
                blowfish.EncryptBlock(words[0], words[1]);
            else
                blowfish.DecryptBlock(words[0], words[1]);
            std::memcpy(&block[at], words, 8);
        }
        return block;
    }
    static std::string Wrap(const std::string& padded) { return Blocks(padded, true); }
    static std::string Unwrap(const std::string& cipher) { return Blocks(cipher, false); }
};

TEST_F(QelLegacyCipher, RoundTripsAndPadding)
{
    const std::string hello = Encipher("hello");
    EXPECT_EQ(Decipher(hello), "hello");
    const std::string block = Unwrap(hello);
    const std::size_t text = block.find("hello");
    ASSERT_NE(text, std::string::npos);
    EXPECT_EQ(text % 8, 0u);
    EXPECT_EQ(block.substr(text + 5, 3), "ddd");
    const char lead = block[0];
    EXPECT_EQ(block.substr(0, text), std::string(text, lead));
    EXPECT_EQ(static_cast<std::size_t>(lead - 'a') * 8, text);

    for (const char* plain : {"SN 4711-0815", "x", "1234567", "QuadrelR serial 00042 rev 3", "abcdefg1"})
        EXPECT_EQ(Decipher(Encipher(plain)), plain);
    const std::string longest(127, '7');
    const std::string full = Encipher(longest);
    const std::string padded = Unwrap(full);
    EXPECT_EQ(padded[0], 'b');
    EXPECT_EQ(padded.substr(1), longest);  // no trailing run
    EXPECT_EQ(Decipher(full), longest);
    const std::string l120(120, '5');
    EXPECT_EQ(Decipher(Encipher(l120)), l120);
    const std::string l119(119, '5');
    EXPECT_EQ(Decipher(Encipher(l119)), l119);

    // Two encryptions usually differ in their leading run; both decipher.
    std::srand(1);
    bool differed = false;
    for (int i = 0; i < 10 && !differed; ++i)
        differed = Encipher("hello") != hello;
    EXPECT_TRUE(differed);
}

TEST_F(QelLegacyCipher, FormatLimits)
{
    std::string out = "untouched";
    EXPECT_EQ(qel::legacy::Encrypt(std::string(128, 'x'), out), qel::EncryptionError::EncryptFailed);
    EXPECT_EQ(out, "untouched");

    // Texts the format cannot carry back: empty, and 8 bytes ending in a
    // letter above 'a' (read as a closing filler).
    EXPECT_EQ(Decipher(Encipher("")), "error 2 untouched");
    EXPECT_EQ(Decipher(Encipher("abcdefgh")), "error 2 untouched");
    EXPECT_EQ(Decipher(Encipher("abcdefg8")), "abcdefg8");

    const std::string cipher = Encipher("hello");
    EXPECT_EQ(Decipher(cipher.substr(0, 120)), "error 2 untouched");
    EXPECT_EQ(Decipher(cipher + "xx"), "error 2 untouched");
    EXPECT_EQ(Decipher(cipher + Encipher("other")), "hello");  // only the first 128 bytes count
    EXPECT_EQ(Decipher(std::string(128, '\0')), "error 2 untouched");
}

TEST_F(QelLegacyCipher, BrokenFillerRunsAreRejected)
{
    const std::string text126 = std::string(125, 'Q') + "0";
    struct Case {
        std::string padded;
        std::string expected;
    };
    const Case cases[] = {
        {"b" + text126 + "b", text126},                                       // one-byte runs
        {"cx" + std::string(124, 'Q') + "0b", "error 2 untouched"},                     // front run too short
        {std::string(3, 'c') + std::string(124, 'Q') + "b", "error 2 untouched"},      // 'c' run goes on but not to 16
        {std::string(16, 'c') + std::string(110, 'Q') + "0b", std::string(110, 'Q') + "0"},  // two whole blocks
        {"b" + std::string(126, 'Q') + "e", "error 2 untouched"},                      // back run broken
        {"b" + std::string(123, 'Q') + "Qddb", "error 2 untouched"},                    // closing filler broken
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.padded.size(), 128u) << c.padded;
        EXPECT_EQ(Decipher(Wrap(c.padded)), c.expected) << c.padded;
    }
}

// Identity blocks come from hardware: any deciphered block either fails with
// error 2 or yields a text that stands in the block as it is. Blocks are
// drawn mostly from filler letters so that runs and near-runs are common.
TEST_F(QelLegacyCipher, ArbitraryBlocksFailCleanlyOrYieldTheirText)
{
    std::mt19937 random(2026);
    const char alphabet[] = "abcdefghijklmnopqQ0\x80\xFF";
    int texts = 0, failures = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string block(128, 'a');
        const char lead = alphabet[random() % 18];
        const std::size_t leadRun = random() % 24;
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = i < leadRun ? lead : alphabet[random() % (sizeof alphabet - 1)];
        std::string out = "untouched";
        const auto error = qel::legacy::Decrypt(Wrap(block), out);
        if (error) {
            EXPECT_EQ(error, qel::EncryptionError::DecryptFailed);
            EXPECT_EQ(out, "untouched");
            ++failures;
        } else {
            EXPECT_NE(block.find(out), std::string::npos);
            ++texts;
        }
    }
    // Both outcomes were reached.
    EXPECT_GT(texts, 100);
    EXPECT_GT(failures, 100);
}

TEST_F(QelLegacyCipher, KeyIsASetting)
{
    const std::string cipher = Encipher("hello");
    qel::legacy::ClearKey();
    EXPECT_FALSE(qel::legacy::HasKey());
    std::string out;
    EXPECT_EQ(qel::legacy::Decrypt(cipher, out), qel::EncryptionError::KeyMissing);
    EXPECT_EQ(qel::legacy::Encrypt("x", out), qel::EncryptionError::KeyMissing);
    EXPECT_EQ(qel::legacy::SetKey(""), boost::system::errc::invalid_argument);
    EXPECT_EQ(qel::legacy::SetKey(std::string(57, 'k')), boost::system::errc::invalid_argument);

    sondrake::test::TempDir folder;
    std::ofstream(folder / "legacy_key") << kTestKey << "\r\n";
    ASSERT_FALSE(qel::legacy::LoadKeyFile(folder / "legacy_key"));
    EXPECT_EQ(Decipher(cipher), "hello");
    EXPECT_EQ(qel::legacy::LoadKeyFile(folder / "none").value(), ENOENT);

    // Another key does not read the text.
    ASSERT_FALSE(qel::legacy::SetKey("another key of thirty-six characters"));
    EXPECT_NE(Decipher(cipher), "hello");
}

TEST(QelCryptCategory, Texts)
{
    const auto& category = qel::EncryptionErrorCategory();
    EXPECT_STREQ(category.name(), "crypt");
    EXPECT_EQ(category.message(1), "failed to encrypt using VQZ enc");
    EXPECT_EQ(category.message(2), "failed to decrypt using VQZ enc");
    EXPECT_EQ(category.message(9), "unknown error");
}

} // namespace
