#include "qel/LegacyCipher.hpp"

#include "qel/File.hpp"

#include "ErrorCategory.hpp"

#include <boost/system/errc.hpp>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace qel {

const boost::system::error_category& EncryptionErrorCategory() noexcept
{
    static const detail::NamedErrorCategory category("crypt", [](int value) {
        switch (static_cast<EncryptionError>(value)) {
        case EncryptionError::EncryptFailed: return "failed to encrypt using VQZ enc";
        case EncryptionError::DecryptFailed: return "failed to decrypt using VQZ enc";
        case EncryptionError::KeyMissing: return "no key is set for the legacy cipher";
        }
        return "unknown error";
    });
    return category;
}

boost::system::error_code make_error_code(EncryptionError error) noexcept
{
    return {static_cast<int>(error), EncryptionErrorCategory()};
}

namespace legacy {
namespace {

#include "BlowfishTables.inc"

constexpr std::size_t kPaddedSize = 128;
constexpr std::size_t kBlockSize = 8;

struct KeyStore {
    std::mutex lock;
    std::shared_ptr<const std::string> key;
};

KeyStore& Keys()
{
    static KeyStore store;
    return store;
}

std::shared_ptr<const std::string> CurrentKey()
{
    auto& store = Keys();
    std::lock_guard guard(store.lock);
    return store.key;
}

std::uint32_t LoadLittle(const char* bytes) noexcept
{
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i)
        word = (word << 8) | static_cast<std::uint8_t>(bytes[i]);
    return word;
}

void StoreLittle(std::uint32_t word, char* bytes) noexcept
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(word >> (8 * i));
}

Blowfish MakeCipher(const std::string& key)
{
    return Blowfish(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()),
                    Blowfish::Variant::Legacy);
}

// The filler byte of a run whose count is n.
char Filler(std::size_t n) noexcept
{
    return static_cast<char>('a' + n);
}

int RandomBetween(int low, int high)
{
    return low + std::rand() % (high - low + 1);
}

std::string PadText(std::string_view text)
{
    std::string block;
    block.reserve(kPaddedSize);
    if (text.size() < 120) {
        const std::size_t closing = text.size() % kBlockSize == 0 ? 0 : kBlockSize - text.size() % kBlockSize;
        const std::size_t carried = (text.size() + closing) / kBlockSize;  // A
        const std::size_t leading =
            carried >= 15 ? 1 : static_cast<std::size_t>(RandomBetween(1, static_cast<int>(15 - carried)));  // B
        const std::size_t trailing = 16 - carried - leading;  // C
        block.append(leading * kBlockSize, Filler(leading));
        block.append(text);
        block.append(closing, Filler(closing));
        block.append(trailing * kBlockSize, Filler(trailing));
    } else {
        const std::size_t leading =
            text.size() == 127 ? 1 : static_cast<std::size_t>(RandomBetween(1, static_cast<int>(127 - text.size())));
        const std::size_t trailing = kPaddedSize - leading - text.size();
        block.append(leading, Filler(leading));
        block.append(text);
        block.append(trailing, Filler(trailing));
    }
    return block;
}

// The length of the filler run that starts the sequence `at(0), at(1), ...`
// of `size` bytes: k bytes of 'a' + k, extended to 8k when the byte after
// them continues the run; -1 when the run is broken.
template <typename At>
int FillerRun(At at, int size)
{
    const int lead = static_cast<signed char>(at(0));
    const int count = lead - 'a';
    if (count <= 0)
        return 0;
    const auto runOf = [&](int length) {
        if (length > size)
            return false;
        for (int i = 0; i < length; ++i)
            if (static_cast<signed char>(at(i)) != lead)
                return false;
        return true;
    };
    if (!runOf(count))
        return -1;
    if (count < size && static_cast<signed char>(at(count)) == lead)
        return runOf(8 * count) ? 8 * count : -1;
    return count;
}

} // namespace

Blowfish::Blowfish(std::span<const std::uint8_t> key, Variant variant) : variant_(variant)
{
    for (std::size_t i = 0; i < subkeys_.size(); ++i)
        subkeys_[i] = kInitialSubkeys[i];
    for (std::size_t box = 0; box < 4; ++box)
        for (std::size_t i = 0; i < 256; ++i)
            boxes_[box][i] = kInitialBoxes[box][i];
    if (key.empty())
        return;
    std::size_t next = 0;
    for (auto& subkey : subkeys_) {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t byte = key[next];
            next = (next + 1) % key.size();
            word = variant_ == Variant::Legacy ? word | (byte << (8 * i)) : (word << 8) | byte;
        }
        subkey ^= word;
    }
    std::uint32_t left = 0, right = 0;
    for (std::size_t i = 0; i < subkeys_.size(); i += 2) {
        EncryptBlock(left, right);
        subkeys_[i] = left;
        subkeys_[i + 1] = right;
    }
    for (auto& box : boxes_)
        for (std::size_t i = 0; i < box.size(); i += 2) {
            EncryptBlock(left, right);
            box[i] = left;
            box[i + 1] = right;
        }
}

std::uint32_t Blowfish::Round(std::uint32_t x) const noexcept
{
    const std::uint32_t b0 = x & 0xFF, b1 = (x >> 8) & 0xFF, b2 = (x >> 16) & 0xFF, b3 = x >> 24;
    if (variant_ == Variant::Legacy)
        return ((boxes_[0][b0] + boxes_[1][b1]) ^ boxes_[2][b2]) + boxes_[3][b3];
    return ((boxes_[0][b3] + boxes_[1][b2]) ^ boxes_[2][b1]) + boxes_[3][b0];
}

void Blowfish::EncryptBlock(std::uint32_t& left, std::uint32_t& right) const noexcept
{
    std::uint32_t l = left, r = right;
    for (std::size_t i = 0; i < 16; ++i) {
        l ^= subkeys_[i];
        r ^= Round(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= subkeys_[16];
    l ^= subkeys_[17];
    left = l;
    right = r;
}

void Blowfish::DecryptBlock(std::uint32_t& left, std::uint32_t& right) const noexcept
{
    std::uint32_t l = left, r = right;
    for (std::size_t i = 17; i > 1; --i) {
        l ^= subkeys_[i];
        r ^= Round(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= subkeys_[1];
    l ^= subkeys_[0];
    left = l;
    right = r;
}

boost::system::error_code SetKey(std::string_view key)
{
    if (key.empty() || key.size() > 56)
        return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
    auto value = std::make_shared<const std::string>(key);
    auto& store = Keys();
    std::lock_guard guard(store.lock);
    store.key = std::move(value);
    return {};
}

boost::system::error_code LoadKeyFile(std::string_view path)
{
    File file;
    boost::system::error_code error;
    if (!file.Open(path, FileMode::Read, error))
        return error;
    std::string key = file.Read(0, error);
    if (error)
        return error;
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
        key.pop_back();
    return SetKey(key);
}

void ClearKey() noexcept
{
    auto& store = Keys();
    std::lock_guard guard(store.lock);
    store.key.reset();
}

bool HasKey() noexcept
{
    return CurrentKey() != nullptr;
}

boost::system::error_code Encrypt(std::string_view plain, std::string& out)
{
    const auto key = CurrentKey();
    if (!key)
        return EncryptionError::KeyMissing;
    if (plain.size() >= kPaddedSize)
        return EncryptionError::EncryptFailed;
    const Blowfish cipher = MakeCipher(*key);
    std::string block = PadText(plain);
    for (std::size_t at = 0; at < kPaddedSize; at += kBlockSize) {
        std::uint32_t left = LoadLittle(&block[at]), right = LoadLittle(&block[at + 4]);
        cipher.EncryptBlock(left, right);
        StoreLittle(left, &block[at]);
        StoreLittle(right, &block[at + 4]);
    }
    out = std::move(block);
    return {};
}

boost::system::error_code Decrypt(std::string_view cipherText, std::string& out)
{
    const auto key = CurrentKey();
    if (!key)
        return EncryptionError::KeyMissing;
    if (cipherText.size() % kBlockSize != 0 || cipherText.size() < kPaddedSize)
        return EncryptionError::DecryptFailed;
    const Blowfish cipher = MakeCipher(*key);
    // Blocks are independent; only the first 128 bytes carry the text.
    std::string block(cipherText.substr(0, kPaddedSize));
    for (std::size_t at = 0; at < kPaddedSize; at += kBlockSize) {
        std::uint32_t left = LoadLittle(&block[at]), right = LoadLittle(&block[at + 4]);
        cipher.DecryptBlock(left, right);
        StoreLittle(left, &block[at]);
        StoreLittle(right, &block[at + 4]);
    }
    const int size = static_cast<int>(kPaddedSize);
    const int front = FillerRun([&](int i) { return block[static_cast<std::size_t>(i)]; }, size);
    const int back = FillerRun([&](int i) { return block[static_cast<std::size_t>(size - 1 - i)]; }, size);
    if (front < 0 || back < 0)
        return EncryptionError::DecryptFailed;
    int end = size - back;
    // The closing filler that rounded the text up to whole blocks.
    if (end > 0) {
        const int closing = static_cast<signed char>(block[static_cast<std::size_t>(end - 1)]) - 'a';
        if (closing > 0) {
            if (closing > end)
                return EncryptionError::DecryptFailed;
            for (int i = 1; i <= closing; ++i)
                if (block[static_cast<std::size_t>(end - i)] != block[static_cast<std::size_t>(end - 1)])
                    return EncryptionError::DecryptFailed;
            end -= closing;
        }
    }
    if (end < front)
        return EncryptionError::DecryptFailed;
    out = block.substr(static_cast<std::size_t>(front), static_cast<std::size_t>(end - front));
    return {};
}

} // namespace legacy
} // namespace qel
