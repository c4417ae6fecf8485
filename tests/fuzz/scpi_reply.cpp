// An SCPI instrument's replies come off the wire: the identity line and a
// trace in any block format, the IEEE 488.2 definite-length block included.
// Any bytes must end in a trace or a refusal, never a crash, with every value
// the reader reports backed by bytes that arrived.
//
// Input: byte 0 picks the block format (low 2 bits) and the value format
// (next 2 bits), byte 1 the characters after the block (as a signed byte),
// bytes 2-3 the trace length learnt before (little-endian, 0 = none); the
// rest is what the instrument answers, to the trace query and to *IDN?.
#include "SDX/Visa/Connection.hpp"
#include "SDX/Vyn/SCPI/SCPISpecAnState.hpp"
#include "SDX/Vyn/VynFeature.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

// Every write makes the whole reply readable again; reads take what is left.
class ReplyConnection final : public qel::Connection {
public:
    explicit ReplyConnection(std::string reply) : reply_(std::move(reply)) {}
    bool Open() override { return true; }
    bool IsOpen() override { return true; }
    std::size_t Write(const void*, std::size_t length) override
    {
        pending_ = reply_;
        return length;
    }
    std::size_t Read(void* buffer, std::size_t length, std::uint64_t) override
    {
        const std::size_t count = std::min(length, pending_.size());
        std::memcpy(buffer, pending_.data(), count);
        pending_.erase(0, count);
        received_ += count;
        return count;
    }
    std::size_t Received() const noexcept { return received_; }

private:
    std::string reply_;
    std::string pending_;
    std::size_t received_ = 0;
};

qel::SCPITiming NoWaits()
{
    qel::SCPITiming timing;
    timing.command_spacing = {};
    timing.query_timeout = {};
    timing.identity_read = {};
    timing.error_read = {};
    timing.trailing_read = {};
    timing.mode_confirmation = {};
    timing.mode_query_pause = {};
    timing.setup_read = {};
    timing.setup_pause = {};
    timing.retry_pause = {};
    timing.learn_read = {};
    timing.measurement_retry = {};
    return timing;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    qel::VynFeatureSet set;
    const int block = data[0] & 0x3;
    set.block_format = block == 3 ? qel::VynBlockFormat::None : static_cast<qel::VynBlockFormat>(block);
    set.value_format = static_cast<qel::VynValueFormat>((data[0] >> 2) & 0x3);
    set.additional_characters = static_cast<std::int8_t>(data[1]);
    const std::string reply(reinterpret_cast<const char*>(data) + 4, size - 4);

    ReplyConnection connection(reply);
    qel::SCPISpecAnState state;
    state.timing = NoWaits();
    try {
        qel::SCPIScanInit(state, &connection, &set);
        state.fetch_text = "TRAC? TRACE1\n";
        state.value_format = set.value_format;
        state.expected_trace_bytes = static_cast<std::uint64_t>(data[2] | (data[3] << 8));
        bool measured = qel::SCPIScanMeasure(state);
        std::uint64_t count = 0;
        // An unprefixed trace of unknown length is learnt first (no values):
        // the next fetch reads it with that length.
        if (measured && !qel::SCPIScanGetValueCount(state, count))
            measured = qel::SCPIScanMeasure(state);
        if (measured && qel::SCPIScanGetValueCount(state, count)) {
            // Four bytes a value, all of them read from the instrument.
            if (count * 4 > connection.Received() || count * 4 > state.raw_trace.Size())
                std::abort();
            const qel::DecibelMilliwatts* values = nullptr;
            try {
                if (!qel::SCPIScanGetMeasValues(state, values) || values == nullptr)
                    std::abort();
            } catch (const std::exception& e) {
                if (std::string_view(e.what()).empty())
                    std::abort();
            }
        }
        std::string manufacturer, model, serial, firmware;
        (void)qel::SCPIQueryIdentity(state, manufacturer, model, serial, firmware);
        if (manufacturer.size() + model.size() + serial.size() + firmware.size() > reply.size())
            std::abort();
    } catch (const std::exception& e) {
        if (std::string_view(e.what()).empty())
            std::abort();
    }
    qel::SCPIScanClose(state);
    return 0;
}
