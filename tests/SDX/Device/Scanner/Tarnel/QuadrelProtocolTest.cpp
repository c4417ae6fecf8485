#include "SDX/Device/Scanner/Tarnel/QuadrelProtocol.hpp"

#include <gtest/gtest.h>
#include <qel/LegacyCipher.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(QuadrelFrames, RequestsAreByteExact)
{
    // Row 3, column 40, sub-position 2 of 4, second pass: index before count.
    EXPECT_EQ(qel::quadrel::SwitchProbeRequest(3, 40, 4, 2, 1),
              (Bytes{0x02, 0x00, 0x08, 0x30, 0x03, 0x28, 0x02, 0x00, 0x04, 0x00, 0x01, 0x6A, 0x03}));
    EXPECT_EQ(qel::quadrel::SwitchProbeRequest(0, 0, 0x1234, 0xABCD, 0),
              (Bytes{0x02, 0x00, 0x08, 0x30, 0x00, 0x00, 0xCD, 0xAB, 0x34, 0x12, 0x00, 0xF6, 0x03}));
    EXPECT_EQ(qel::quadrel::HandshakeRequest(), (Bytes{0x02, 0x00, 0x02, 0x61, 0x00, 0x63, 0x03}));
    EXPECT_EQ(qel::quadrel::HardwareNumberRequest(), (Bytes{0x02, 0x00, 0x03, 0x63, 0x00, 0x00, 0x66, 0x03}));
    EXPECT_EQ(qel::quadrel::IdentityRequest(), (Bytes{0x02, 0x00, 0x05, 0x36, 0, 0, 0, 0, 0x3B, 0x03}));
    EXPECT_EQ(qel::quadrel::BeginScanRequest(), (Bytes{0x02, 0x00, 0x01, 0x6A, 0x6B, 0x03}));
    EXPECT_EQ(qel::quadrel::EndScanRequest(), (Bytes{0x02, 0x00, 0x01, 0x6B, 0x6C, 0x03}));
    const auto wake = qel::quadrel::WakeDatagram();
    EXPECT_EQ(Bytes(wake.begin(), wake.end()), (Bytes{'Q', 'E', 'L', '1', 0, 0, 0, 1}));
    EXPECT_THROW(qel::quadrel::EncodeFrame({}), std::invalid_argument);
    EXPECT_THROW(qel::quadrel::EncodeFrame(Bytes(255, 0)), std::invalid_argument);
    // The checksum wraps modulo 256.
    const Bytes full(254, 0xFF);
    EXPECT_EQ(qel::quadrel::EncodeFrame(full)[257], static_cast<std::uint8_t>(254 + 254 * 0xFF));
}

TEST(QuadrelFrames, ReplyAcceptance)
{
    const Bytes request = qel::quadrel::BeginScanRequest();
    struct Case {
        const char* what;
        Bytes reply;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"echo", {0x02, 0x00, 0x01, 0x6A, 0x6B, 0x03}, true},
        {"echo with data", {0x02, 0x00, 0x02, 0x6A, 0x07, 0x73, 0x03}, true},
        {"other command", {0x02, 0x00, 0x01, 0x6B, 0x6C, 0x03}, false},
        {"bad checksum", {0x02, 0x00, 0x01, 0x6A, 0x6C, 0x03}, false},
        {"bad end", {0x02, 0x00, 0x01, 0x6A, 0x6B, 0x04}, false},
        {"bad start", {0x01, 0x00, 0x01, 0x6A, 0x6B, 0x03}, false},
        {"byte 1 not zero", {0x02, 0x01, 0x01, 0x6A, 0x6C, 0x03}, false},
        {"short", {0x02, 0x00, 0x01, 0x6A, 0x6B}, false},
        {"zero length", {0x02, 0x00, 0x00, 0x00, 0x03}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qel::quadrel::AcceptReply(request, c.reply), c.accepted);
    }
}

TEST(QuadrelFrames, ReplyLengthChecks)
{
    std::uint16_t number = 77;
    EXPECT_EQ(qel::quadrel::DecodeHardwareNumber(Bytes{0x63, 0x34}, number), qel::QuadrelError::InvalidLength);
    EXPECT_EQ(number, 77);
    EXPECT_FALSE(qel::quadrel::DecodeHardwareNumber(Bytes{0x63, 0x34, 0x12}, number));
    EXPECT_EQ(number, 0x1234);

    std::string text;
    EXPECT_EQ(qel::quadrel::DecodeIdentityText(Bytes{0x36, 0, 0, 0}, text), qel::QuadrelError::InvalidLength);
    // N = L - 5 passes; N = L - 4 announces one byte more than there is.
    EXPECT_FALSE(qel::quadrel::DecodeIdentityText(Bytes{0x36, 2, 0, 0, 0, 'a', 'b'}, text));
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(qel::quadrel::DecodeIdentityText(Bytes{0x36, 3, 0, 0, 0, 'a', 'b'}, text),
              qel::QuadrelError::InvalidLength);
    EXPECT_EQ(qel::quadrel::DecodeIdentityText(Bytes{0x36, 0, 0, 0, 1, 'a'}, text), qel::QuadrelError::InvalidLength);

    EXPECT_EQ(qel::quadrel::DiscoveryName(std::string("12345678Unit 7\0xyz", 18)), "Unit 7");
    EXPECT_EQ(qel::quadrel::DiscoveryName("12345678"), "");
}

TEST(QuadrelErrors, CategoryAndMessages)
{
    const boost::system::error_code echo = qel::QuadrelError::BadEcho;
    EXPECT_STREQ(echo.category().name(), "Quadrel");
    EXPECT_EQ(echo.message(), "bad message echo");
    EXPECT_EQ(boost::system::error_code(qel::QuadrelError::InvalidLength).message(),
              "invalid length was reported by device");
    EXPECT_EQ(boost::system::error_code(qel::QuadrelError::Unresponsive).message(),
              "device is unresponsive or not connected");
    EXPECT_EQ(boost::system::error_code(0, qel::QuadrelErrorCategory()).message(), "success");
    EXPECT_EQ(boost::system::error_code(9, qel::QuadrelErrorCategory()).message(), "unknown error");
}

// A dummy key of the tests; the real key is a setting of the installation.
class QuadrelIdentity : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(qel::legacy::SetKey("test-key-not-real")); }
    void TearDown() override { qel::legacy::ClearKey(); }

    static std::string Legacy(const std::string& plain)
    {
        std::string cipher;
        EXPECT_FALSE(qel::legacy::Encrypt(plain, cipher));
        return cipher + "tail";
    }
};

TEST_F(QuadrelIdentity, StructuredAndLegacyForms)
{
    using std::string;
    struct Case {
        const char* what;
        string text;
        bool ok;
        string serial;
        string second;
    };
    const std::vector<Case> cases{
        {"four empty fields", string("#002\0\0\0\0", 8), true, "", ""},
        {"one byte more", string("#002\0\0\0\0x", 9), false, "", ""},
        {"fields", string("#002\3SN1\2ab\0\0", 13), true, "SN1", "ab"},
        {"version without leading zeros", string("#2\0\0\0\0\0", 7), false, "", ""},
        {"version 3", string("#003\0\0\0\0", 8), false, "", ""},
        {"version text only", "#002", false, "", ""},
        {"missing field", string("#002\0\0\0", 7), false, "", ""},
        {"field longer than the text", string("#002\5ab\0\0\0", 10), false, "", ""},
        {"legacy five fields", Legacy("a,b,c,d,e"), true, "d", ""},
        {"legacy four fields", Legacy("a,b,c,SN-42"), true, "SN-42", ""},
        {"legacy three fields", Legacy("a,b,c"), true, "", ""},
        {"legacy too short", "abc", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qel::QuadrelRIdentity identity{"old", "old", "old", "old"};
        const auto error = identity.Parse(c.text);
        EXPECT_EQ(!error, c.ok) << error.message();
        if (c.ok) {
            EXPECT_EQ(identity.Serial, c.serial);
            EXPECT_EQ(identity.Second, c.second);
        } else {
            EXPECT_EQ(error, boost::system::errc::invalid_argument);
            // A failed parse leaves the identity as it was.
            EXPECT_EQ(identity.Serial, "old");
        }
    }
}

TEST_F(QuadrelIdentity, CipherFailuresPassThrough)
{
    qel::QuadrelRIdentity identity;
    // Not a multiple of 8 bytes of ciphertext.
    EXPECT_EQ(identity.Parse("short text here"), qel::EncryptionError::DecryptFailed);
    qel::legacy::ClearKey();
    EXPECT_EQ(identity.Parse(std::string(132, 'x')), qel::EncryptionError::KeyMissing);
}

} // namespace
