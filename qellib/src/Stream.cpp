#include "qel/Stream.hpp"

namespace qel {

Stream::~Stream() = default;

Expected<std::size_t> Stream::Write(std::string_view text)
{
    return Write(text.data(), text.size());
}

std::future<Expected<std::size_t>> Stream::WriteAsync(std::string_view text)
{
    return WriteAsync(text.data(), text.size());
}

} // namespace qel
