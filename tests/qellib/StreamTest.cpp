// The timed operations that every descriptor stream shares, exercised on a
// HandleStream over one end of a socket pair.
#include "Support.hpp"
#include "common/TimeScale.hpp"

#include <qel/HandleStream.hpp>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using qel::test::Elapsed;
using Errc = boost::system::errc::errc_t;

class QelStream : public qel::test::ContextTest {
protected:
    void SetUp() override
    {
        ContextTest::SetUp();
        stream = qel::HandleStream::Create();
        ASSERT_TRUE(stream->Open(pair.Release()));
    }
    void TearDown() override
    {
        stream.reset();
        ContextTest::TearDown();
    }

    // Everything the peer has received so far (waits up to 2 s for `expect`).
    std::string Drain(std::size_t expect)
    {
        std::string got;
        char chunk[65536];
        const auto start = std::chrono::steady_clock::now();
        while (got.size() < expect && Elapsed(start) < 2.0) {
            pollfd ready{pair.Peer(), POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0) {
                const ssize_t n = ::recv(pair.Peer(), chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                got.append(chunk, static_cast<std::size_t>(n));
            }
        }
        return got;
    }

    qel::test::SocketPair pair;
    std::shared_ptr<qel::HandleStream> stream;
};

TEST_F(QelStream, WritesAndReadsExactCounts)
{
    ASSERT_EQ(stream->Write(std::string_view("*IDN?\n")).value(), 6u);
    EXPECT_EQ(Drain(6), "*IDN?\n");

    pair.Send("0123456789");
    char buffer[10];
    ASSERT_EQ(stream->Read(buffer, sizeof buffer).value(), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
}

TEST_F(QelStream, LargeWriteArrivesWhole)
{
    std::string data(200000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    auto written = stream->WriteAsync(data.data(), data.size());
    EXPECT_EQ(Drain(data.size()), data);
    EXPECT_EQ(written.get().value(), 200000u);
}

TEST_F(QelStream, InvalidArgumentsTouchNothing)
{
    char buffer[4];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stream->Read(nullptr, 4).error(), Errc::invalid_argument);
    EXPECT_EQ(stream->Read(buffer, 0).error(), Errc::invalid_argument);
    EXPECT_EQ(stream->Write(nullptr, 4).error(), Errc::invalid_argument);
    EXPECT_EQ(stream->Write(std::string_view()).error(), Errc::invalid_argument);
    EXPECT_LT(Elapsed(start), 0.5);
    EXPECT_EQ(stream->Read(nullptr, 4).error().category(), boost::system::generic_category());
    // Nothing reached the peer.
    pollfd ready{pair.Peer(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 50), 0);
}

TEST_F(QelStream, ReadUntilKeepsTheWholeBurst)
{
    pair.Send("OK\r\nMORE");
    const auto line = stream->ReadUntil('\n');
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "OK\r\nMORE");

    // A delimiter split over two bursts.
    auto pending = stream->ReadUntilAsync('\n');
    pair.Send("1.5E+0");
    std::this_thread::sleep_for(50ms);
    pair.Send("9\nX");
    EXPECT_EQ(pending.get().value(), "1.5E+09\nX");
}

TEST_F(QelStream, TimedOutReadLosesItsBytesAndLeavesTheBufferAlone)
{
    stream->SetTimeout(0.3f);
    pair.Send("ABCD");
    char buffer[10] = {};
    const auto start = std::chrono::steady_clock::now();
    const auto result = stream->Read(buffer, sizeof buffer);
    EXPECT_GE(Elapsed(start), 0.25);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Errc::timed_out);
    EXPECT_EQ(result.error().category(), boost::system::generic_category());

    // Once the result is known the transfer is over: bytes that come later
    // stay in the socket and never reach the old buffer.
    std::memset(buffer, '-', sizeof buffer);
    pair.Send("EFGHIJ");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "----------");
    char next[6];
    ASSERT_EQ(stream->Read(next, sizeof next).value(), 6u);
    EXPECT_EQ(std::string(next, 6), "EFGHIJ");
}

TEST_F(QelStream, DeadlineCancelsEveryPendingOperationOfTheStream)
{
    // Fill the socket so that a large write stays pending.
    ::fcntl(pair.Peer(), F_SETFL, O_NONBLOCK);
    std::string big(8 << 20, 'w');
    stream->SetTimeout(30.0f);
    auto write = stream->WriteAsync(big.data(), big.size());
    std::this_thread::sleep_for(100ms);
    stream->SetTimeout(0.2f);
    char buffer[4];
    EXPECT_EQ(stream->Read(buffer, sizeof buffer).error(), Errc::timed_out);
    ASSERT_EQ(write.wait_for(sondrake::test::Scaled(2s)), std::future_status::ready);
    EXPECT_EQ(write.get().error(), boost::asio::error::operation_aborted);
}

TEST_F(QelStream, TimeoutIsReadOnceWhenACallStarts)
{
    stream->SetTimeout(0.6f);
    char buffer[4];
    const auto start = std::chrono::steady_clock::now();
    auto pending = stream->ReadAsync(buffer, sizeof buffer);
    stream->SetTimeout(0.1f);
    EXPECT_FLOAT_EQ(stream->GetTimeout(), 0.1f);
    EXPECT_EQ(pending.get().error(), Errc::timed_out);
    EXPECT_GE(Elapsed(start), 0.5);
}

TEST_F(QelStream, TimeoutLimits)
{
    char buffer[4];
    // Zero and negative timeouts have already expired.
    for (float timeout : {0.0f, -1.0f}) {
        stream->SetTimeout(timeout);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(stream->Read(buffer, sizeof buffer).error(), Errc::timed_out) << timeout;
        EXPECT_LT(Elapsed(start), 0.5);
    }
    // NaN and timeouts beyond the clock's range wait without limit: the data
    // that comes later is read instead of an instant timeout.
    for (float timeout : {std::numeric_limits<float>::quiet_NaN(), 1e30f, std::numeric_limits<float>::infinity()}) {
        stream->SetTimeout(timeout);
        auto pending = stream->ReadAsync(buffer, sizeof buffer);
        EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout) << timeout;
        pair.Send("DATA");
        ASSERT_EQ(pending.wait_for(sondrake::test::Scaled(2s)), std::future_status::ready);
        EXPECT_EQ(pending.get().value(), 4u);
    }
}

TEST_F(QelStream, CloseAbortsAndClosedStreamsFail)
{
    char buffer[4];
    auto pending = stream->ReadAsync(buffer, sizeof buffer);
    std::this_thread::sleep_for(50ms);
    stream->Close();
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_EQ(pending.get().error(), boost::asio::error::operation_aborted);
    EXPECT_EQ(stream->Read(buffer, sizeof buffer).error(), boost::asio::error::bad_descriptor);
    EXPECT_NO_THROW(stream->Close());
}

TEST_F(QelStream, PeerClosingGivesEndOfFile)
{
    auto other = qel::HandleStream::Create();
    qel::test::SocketPair second;
    ASSERT_TRUE(other->Open(second.Release()));
    ::shutdown(second.Peer(), SHUT_WR);
    char buffer[4];
    EXPECT_EQ(other->Read(buffer, sizeof buffer).error(), boost::asio::error::eof);
}

std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (::readdir(folder))
        ++count;
    ::closedir(folder);
    return count;
}

TEST_F(QelStream, OpeningAgainIsRefusedAndLeaksNothing)
{
    qel::test::SocketPair second;
    const int descriptor = second.Release();
    EXPECT_EQ(stream->Open(descriptor).error(), boost::asio::error::already_open);
    // The caller keeps a descriptor that was refused.
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), FD_CLOEXEC);
    ::close(descriptor);

    const std::size_t before = OpenDescriptors();
    EXPECT_EQ(stream->Open("/dev/null").error(), boost::asio::error::already_open);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(stream->IsOpen());

    auto other = qel::HandleStream::Create();
    const auto missing = other->Open("/nonexistent/qel-device");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), boost::system::error_code(ENOENT, boost::system::system_category()));
    EXPECT_FALSE(other->IsOpen());
}

} // namespace

namespace {

// A descriptor whose peer has gone: every later call fails at once. A write
// to a socket nobody reads any more fails with EPIPE instead of raising
// SIGPIPE, which would end the whole process.
TEST_F(QelStream, PeerGoneFailsEveryLaterCallAtOnce)
{
    const boost::system::error_code brokenPipe(EPIPE, boost::system::system_category());
    struct Case {
        const char* what;
        bool writeFirst;
        boost::system::error_code expected;
    };
    for (const Case& c : {Case{"read after the close", false, boost::asio::error::eof},
                          Case{"write after the close", true, brokenPipe}}) {
        SCOPED_TRACE(c.what);
        auto other = qel::HandleStream::Create();
        other->SetTimeout(5.0f);
        auto peer = std::make_unique<qel::test::SocketPair>();
        ASSERT_TRUE(other->Open(peer->Release()));
        peer->Send("ok;");
        EXPECT_EQ(other->ReadUntil(';').value(), "ok;");
        peer.reset();
        if (c.writeFirst) {
            const auto written = other->Write(std::string_view("x"));
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), brokenPipe);
        }
        qel::test::ExpectEveryCallFailsAtOnce(*other, c.expected);
        other->Close();
        EXPECT_EQ(other->Read(nullptr, 0).error(), boost::system::errc::invalid_argument);
    }
}

} // namespace
