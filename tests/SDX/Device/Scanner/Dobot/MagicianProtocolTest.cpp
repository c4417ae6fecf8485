#include "SDX/Device/Scanner/Dobot/MagicianProtocol.hpp"

#include "SDX/Visa/Connection.hpp"

#include <fakes/MagicianFake.hpp>
#include <gtest/gtest.h>
#include <qel/Context.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace mg = qel::magician;
using sondrake::test::MagicianFake;
using Bytes = std::vector<std::uint8_t>;

// ---- frames ---------------------------------------------------------------

struct FrameCase {
    const char* name;
    std::uint8_t id;
    bool write;
    bool queued;
    Bytes payload;
    Bytes expected;
};

TEST(MagicianFrame, BytesOfKnownFrames)
{
    const Bytes move = mg::Floats({200.0f, 0.0f, 50.0f, 0.0f});
    Bytes movePayload{1};
    movePayload.insert(movePayload.end(), move.begin(), move.end());
    const std::vector<FrameCase> cases{
        {"current index", 246, false, false, {}, {0xAA, 0xAA, 0x02, 0xF6, 0x00, 0x0A}},
        {"clear alarms", 20, true, false, Bytes(8, 0),
         {0xAA, 0xAA, 0x0A, 0x14, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0xEB}},
        {"queued move", 84, true, true, movePayload,
         {0xAA, 0xAA, 0x13, 0x54, 0x03, 0x01, 0x00, 0x00, 0x48, 0x43, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x48, 0x42, 0x00, 0x00, 0x00, 0x00, 0x93}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mg::BuildFrame(c.id, c.write, c.queued, c.payload), c.expected);
    }
}

TEST(MagicianFrame, ChecksumMakesTheSumZero)
{
    int checked = 0;
    for (int id = 0; id < 256; id += 17) {
        const Bytes payload{static_cast<std::uint8_t>(id), 0xFF, 0x80, 7};
        const Bytes frame = mg::BuildFrame(static_cast<std::uint8_t>(id), true, true, payload);
        std::uint8_t sum = 0;
        for (std::size_t i = 3; i < frame.size(); ++i)
            sum = static_cast<std::uint8_t>(sum + frame[i]);
        EXPECT_EQ(sum, 0) << "id " << id;
        ++checked;
    }
    EXPECT_GE(checked, 15);
    EXPECT_THROW(mg::BuildFrame(1, true, false, Bytes(254, 0)), std::length_error);
}

// ---- exchange over a serial line -----------------------------------------

class MagicianExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        qel::InitializeContext();
        connection_.emplace(arm_.Port(), mg::kBaudRate);
        ASSERT_TRUE(connection_->Open());
    }
    void TearDown() override
    {
        connection_.reset();
        qel::ShutdownContext();
    }

    std::size_t Exchange(const Bytes& frame, Bytes& reply)
    {
        return mg::ExchangeFrame(*connection_, frame, reply.data(), reply.size());
    }
    // The line still pairs requests and replies.
    void ExpectLineInStep()
    {
        Bytes reply(8, 0xFF);
        ASSERT_EQ(Exchange(mg::BuildFrame(246, false, false), reply), 8u);
        EXPECT_EQ(reply, Bytes(8, 0));
    }

    MagicianFake arm_;
    std::optional<qel::SerialConnection> connection_;
};

TEST_F(MagicianExchange, ForeignIdentifierIsABadMirrorEvenWithAGoodChecksum)
{
    arm_.QueueRawReply(MagicianFake::Reply(10, 0, Bytes(8, 1)));
    Bytes reply(8);
    try {
        Exchange(mg::BuildFrame(246, false, false), reply);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "There was an error communicating with the DOBOT Magician: Bad mirror");
    }
    ExpectLineInStep();
}

TEST_F(MagicianExchange, BytesAheadOfTheReplyAreSkipped)
{
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"one stray byte", {0x00}},
        {"a stray AA", {0xAA}},
        {"a lone AA between noise", {0x55, 0xAA, 0x13}},
        {"noise that ends in AA AA AA", {0x01, 0xAA, 0xAA, 0xAA}},
        {"a burst of noise", Bytes(600, 0x3C)},
    };
    for (const auto& [name, noise] : cases) {
        SCOPED_TRACE(name);
        Bytes raw = noise;
        const Bytes reply = MagicianFake::Reply(246, 0, {7, 0, 0, 0, 0, 0, 0, 0});
        raw.insert(raw.end(), reply.begin(), reply.end());
        arm_.QueueRawReply(raw);
        Bytes got(8);
        ASSERT_EQ(Exchange(mg::BuildFrame(246, false, false), got), 8u);
        EXPECT_EQ(got[0], 7);
        ExpectLineInStep();
    }
}

TEST_F(MagicianExchange, NoiseWithoutAFrameStartIsABadMirror)
{
    arm_.QueueRawReply(Bytes(1500, 0x3C));
    Bytes reply(8);
    try {
        Exchange(mg::BuildFrame(246, false, false), reply);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "There was an error communicating with the DOBOT Magician: Bad mirror");
    }
    ExpectLineInStep();
}

TEST_F(MagicianExchange, WrongChecksumIsAccepted)
{
    Bytes raw = MagicianFake::Reply(246, 0, {5, 0, 0, 0, 0, 0, 0, 0});
    raw.back() = static_cast<std::uint8_t>(raw.back() + 1);
    arm_.QueueRawReply(raw);
    Bytes reply(8);
    ASSERT_EQ(Exchange(mg::BuildFrame(246, false, false), reply), 8u);
    EXPECT_EQ(reply[0], 5);
}

TEST_F(MagicianExchange, CopiesAtMostWhatBothSidesHold)
{
    struct Case {
        std::uint8_t length;
        std::size_t capacity;
        std::size_t copied;
    };
    for (const Case c : {Case{10, 8, 8}, Case{4, 8, 2}, Case{2, 8, 0}, Case{10, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "L " << int{c.length} << " capacity " << c.capacity);
        Bytes parameters;
        for (std::uint8_t i = 0; i + 2 < c.length; ++i)
            parameters.push_back(static_cast<std::uint8_t>(0x10 + i));
        arm_.QueueRawReply(MagicianFake::Reply(13, 0, parameters));
        Bytes reply(c.capacity + 4, 0xEE); // guard bytes after the capacity
        const std::size_t copied = mg::ExchangeFrame(*connection_, mg::BuildFrame(13, false, false),
                                                     reply.data(), c.capacity);
        ASSERT_EQ(copied, c.copied);
        for (std::size_t i = 0; i < copied; ++i)
            EXPECT_EQ(reply[i], 0x10 + i);
        for (std::size_t i = copied; i < reply.size(); ++i)
            EXPECT_EQ(reply[i], 0xEE) << "byte " << i << " written";
    }
}

TEST_F(MagicianExchange, LengthBelowTwoIsABadMirrorAndWritesNothing)
{
    // AA AA 01, then identifier and control: there are no parameters to copy.
    arm_.QueueRawReply({0xAA, 0xAA, 0x01, 13, 0x00, 0xF3});
    Bytes reply(8, 0xEE);
    EXPECT_THROW(
        {
            try {
                Exchange(mg::BuildFrame(13, false, false), reply);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "There was an error communicating with the DOBOT Magician: Bad mirror");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(reply, Bytes(8, 0xEE));
    ExpectLineInStep();
}

TEST_F(MagicianExchange, SilentArmIsReported)
{
    arm_.SetSilent(true);
    Bytes reply(8);
    try {
        Exchange(mg::BuildFrame(246, false, false), reply);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "The robotic arm is no longer responding. If this problem repeats, try restarting the unit.");
    }
    arm_.SetSilent(false);
    ExpectLineInStep();
}

TEST_F(MagicianExchange, RequestsReachTheArmWithGoodChecksums)
{
    Bytes reply(8);
    Exchange(mg::BuildFrame(20, true, false, Bytes(8, 0)), reply);
    Exchange(mg::BuildFrame(84, true, true, Bytes(17, 0)), reply);
    const auto frames = arm_.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Id, 20);
    EXPECT_EQ(frames[0].Control, 1);
    EXPECT_EQ(frames[1].Id, 84);
    EXPECT_EQ(frames[1].Control, 3);
    EXPECT_EQ(frames[1].Payload.size(), 17u);
    for (const auto& frame : frames)
        EXPECT_TRUE(frame.ChecksumOk);
}

} // namespace
