/*
 * Keeps the fake board's state in one shared Board, and Factory gives the driver a lambda that
 * builds a Transport over that same Board for each request. Writing to an open transport records
 * the request, and Answer queues whatever reply the board settings call for. Read takes the oldest
 * queued reply or times out when none is queued, so a request that gets no answer shows up to the
 * driver as a timed-out read. A test changes State() before or between the driver's calls and
 * checks Requests() afterwards.
 */
#pragma once

// The first-generation scanner adapter, faked in process behind the
// driver's transport seam: it answers each request the way the board does
// ('2' board type, 'c' presence, '0' switch, '5' and '6' info block) and
// records every request. A test can make it silent or refuse switches.

#include "SDX/Device/Scanner/Tarnel/TarnelV1Transport.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sondrake::test {

class TarnelV1Fake final {
public:
    using Bytes = std::vector<std::uint8_t>;

    // What the board answers; shared with the transports the driver makes.
    struct Board {
        // Open reads this; when it is false, Open fails with the adapter message and Write returns
        // Failed.
        bool present = true;
        std::optional<std::uint32_t> boardType = 45; // none: no '2' reply
        bool answersPresence = true;
        bool refusesSwitch = false;
        Bytes info;                                   // the info block
        std::optional<std::uint32_t> infoLength;      // overrides info.size()
        // Every byte sequence written while open, in order, whether or not it was answered.
        std::vector<Bytes> requests;
        // First in, first out, with at most one reply per answered request; Read drains it and
        // Close leaves it alone.
        std::deque<Bytes> replies;
        bool open = false;
    };

    TarnelV1Fake() : board_(std::make_shared<Board>()) {}

    Board& State() noexcept { return *board_; }
    const std::vector<Bytes>& Requests() const noexcept { return board_->requests; }

    // The factory to hand to the driver.
    qel::TarnelV1TransportFactory Factory() const
    {
        // The int argument is ignored; every transport shares board_, so a reopened transport sees
        // the state and queued replies of the earlier ones.
        return [board = board_](std::int32_t) { return std::make_unique<Transport>(board); };
    }

private:
    class Transport final : public qel::ITarnelV1Transport {
    public:
        explicit Transport(std::shared_ptr<Board> board) : board_(std::move(board)) {}
        std::expected<void, std::string> Open() override
        {
            // Opening depends only on present, and it sets the open flag to match.
            board_->open = board_->present;
            if (!board_->open)
                return std::unexpected(std::string("it is not attached (0 adapters found)"));
            return {};
        }
        void Close() override { board_->open = false; }
        bool IsOpen() const override { return board_->open; }
        // The timeout is ignored and the whole buffer is reported as written.
        qel::UsbTransfer Write(std::span<const std::uint8_t> data, std::chrono::milliseconds) override
        {
            if (!board_->open)
                return {0, qel::UsbTransfer::Outcome::Failed, "(LIBUSB_ERROR_NO_DEVICE) No such device"};
            const Bytes request(data.begin(), data.end());
            board_->requests.push_back(request);
            Answer(request);
            return {data.size(), qel::UsbTransfer::Outcome::Done, {}};
        }
        // A reply is popped whole, so bytes past the buffer are lost: the 6-byte '2' reply read
        // into 4 bytes yields 4 and drops the last 2.
        qel::UsbTransfer Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds) override
        {
            if (board_->replies.empty())
                return {0, qel::UsbTransfer::Outcome::TimedOut, {}};
            const Bytes reply = board_->replies.front();
            board_->replies.pop_front();
            const std::size_t count = std::min(buffer.size(), reply.size());
            std::copy_n(reply.begin(), count, buffer.begin());
            return {count, qel::UsbTransfer::Outcome::Done, {}};
        }

    private:
        // Little-endian: 45 is written as 0x2D, 0, 0, 0.
        static void Put32(Bytes& bytes, std::uint32_t value)
        {
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }

        void Answer(const Bytes& request)
        {
            Board& board = *board_;
            // Dispatches on the first byte; any other command queues nothing, so the driver's next
            // Read times out.
            switch (request[0]) {
            case '2':
                if (board.boardType) {
                    Bytes reply{'2'};
                    Put32(reply, *board.boardType);
                    reply.push_back(0xEE);
                    board.replies.push_back(reply);
                }
                break;
            case 'c':
                if (board.answersPresence)
                    board.replies.push_back({'c', 0x34, 0x12, 0xEE});
                break;
            case '0':
                if (!board.refusesSwitch)
                    board.replies.push_back({'0'});
                break;
            case '5': {
                Bytes reply{'5'};
                // infoLength lets a test state a length that does not match the bytes actually
                // served by '6'.
                Put32(reply, board.infoLength.value_or(static_cast<std::uint32_t>(board.info.size())));
                reply.push_back(0xEE);
                board.replies.push_back(reply);
                break;
            }
            case '6': {
                // request[1] picks a 32-byte chunk: with a 40-byte info block, chunk 1 carries
                // bytes 32 to 39 and then 24 bytes of 0xAA, which gives a 36-byte reply in all.
                Bytes reply{'6', 0xEE, 1};
                const std::size_t offset = 32u * request[1];
                for (std::size_t i = 0; i < 32; ++i)
                    reply.push_back(offset + i < board.info.size() ? board.info[offset + i] : 0xAA);
                reply.push_back(0xEE);
                board.replies.push_back(reply);
                break;
            }
            default:
                break;
            }
        }

        std::shared_ptr<Board> board_;
    };

    std::shared_ptr<Board> board_;
};

} // namespace sondrake::test
