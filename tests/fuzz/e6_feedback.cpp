// The Magician E6 streams feedback records and answers dashboard commands
// with text: any bytes must read as records (mode and pose) or as a reply or
// a clear refusal, never a crash.
//
// Input: the bytes as the feedback stream (cut into records, a last partial
// one padded with zeros) and as one dashboard reply.
#include "SDX/Device/Scanner/Dobot/E6Protocol.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t at = 0; at < size; at += qel::e6::kRecordSize) {
        qel::e6::Record record{};
        std::copy_n(data + at, std::min(qel::e6::kRecordSize, size - at), record.begin());
        (void)qel::e6::RecordMode(record);
        (void)qel::e6::RecordPose(record);
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const qel::DobotReply reply = qel::DeserialiseDobotReturn(text);
        // Every part of the reply is a piece of the text (the parts of a
        // garbled reply may overlap).
        const auto inText = [&](const std::string& part) { return text.find(part) != std::string_view::npos; };
        if (!inText(reply.Echo))
            std::abort();
        for (const auto& value : reply.Values)
            if (!inText(value))
                std::abort();
        for (const auto& argument : reply.Arguments)
            if (!inText(argument))
                std::abort();
    } catch (const std::invalid_argument& e) {
        if (std::string_view(e.what()).empty())
            std::abort();
    }
    return 0;
}
