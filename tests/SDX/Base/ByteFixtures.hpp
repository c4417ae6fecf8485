#pragma once

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Serialization.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

// Helpers for byte-exact fixtures of the project file's vocabulary.
namespace sondrake::test {

// Bytes given as values 0..255.
inline std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// A number's stored (little-endian) bytes.
template <qel::SerializableNumber T>
std::string Le(T value)
{
    std::string out;
    qel::SerializeValue(out, value);
    return out;
}

// A typed object as stored: tag and body as strings.
inline std::string Envelope(std::string_view tag, std::string_view body)
{
    std::string out;
    qel::SerializeString(out, tag);
    qel::SerializeString(out, body);
    return out;
}

// The message of the qel::Error that read throws, without its "(line) "
// prefix; "no error" when it throws none.
template <typename Read>
std::string ErrorOf(Read&& read)
{
    try {
        read();
    } catch (const qel::Error& error) {
        return std::string(qel::ErrorMessage(error.what()));
    }
    return "no error";
}

inline constexpr std::string_view kDeserializationError = "Deserialization ERROR";

} // namespace sondrake::test
