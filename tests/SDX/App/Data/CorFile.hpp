#pragma once

// Builds compensation files byte by byte for tests: the header with any
// values (also lying ones), then records of a key and its corrections.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sondrake::test {

class CorFile final {
public:
    CorFile(std::int32_t width, std::int32_t height, std::int32_t count)
    {
        bytes_ = "CORRECTION";
        Append(std::uint32_t{0xA5A5A5A5}); // reserved: never read
        Append(width);
        Append(height);
        Append(count);
    }

    CorFile& Record(double key, const std::vector<float>& corrections)
    {
        Append(key);
        for (float value : corrections)
            Append(value);
        return *this;
    }

    const std::string& Bytes() const { return bytes_; }

private:
    template <typename T>
    void Append(T value)
    {
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T)); // the test hosts are little-endian, like the file
        bytes_.append(raw, sizeof(T));
    }

    std::string bytes_;
};

} // namespace sondrake::test
