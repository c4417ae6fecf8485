#include "SDX/Device/Scanner/Tarnel/LegacyKey.hpp"

#include <SDX/Visa/LogCapture.hpp>
#include <common/TempDir.hpp>
#include <gtest/gtest.h>
#include <qel/LegacyCipher.hpp>

#include <fstream>
#include <optional>
#include <string>

namespace {

constexpr const char* kKey = "test-key-not-real";

// The start-up load of the "legacy_key" file: the key is taken as written,
// a missing or unusable file is logged once with its reason, and the log
// never holds the file's bytes.
TEST(LegacyKey, LoadedFromItsFileOrLoggedOnceWithoutTheKey)
{
    struct Case {
        const char* what;
        std::optional<std::string> content; // none: no file
        bool loaded;
        const char* reason;
    };
    const std::string tooLong(57, 'k');
    const Case cases[] = {
        {"key with a line end", std::string(kKey) + "\n", true, nullptr},
        {"key without one", std::string(kKey), true, nullptr},
        {"no file", std::nullopt, false, "No such file or directory"},
        {"empty file", std::string(), false, "Invalid argument"},
        {"too long a key", tooLong, false, "Invalid argument"},
    };
    std::string reference;
    ASSERT_FALSE(qel::legacy::SetKey(kKey));
    ASSERT_FALSE(qel::legacy::Encrypt("a,b,c,SN-1", reference));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qel::legacy::ClearKey();
        sondrake::test::TempDir folder;
        const std::string path = folder / qel::kLegacyKeyFile;
        if (c.content)
            std::ofstream(path, std::ios::binary) << *c.content;
        sondrake::test::LogCapture log;
        EXPECT_EQ(qel::LoadLegacyCipherKey(path), c.loaded);
        EXPECT_EQ(qel::legacy::HasKey(), c.loaded);
        const auto lines = log.Lines();
        if (c.loaded) {
            EXPECT_TRUE(lines.empty());
            std::string plain;
            ASSERT_FALSE(qel::legacy::Decrypt(reference, plain));
            EXPECT_EQ(plain, "a,b,c,SN-1");
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("Warning: No legacy cipher key (" + path + ": ")) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find(tooLong), std::string::npos);
    }
    qel::legacy::ClearKey();
}

} // namespace
