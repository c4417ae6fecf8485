// The instrument connections: which resources name a host to ping, how the
// VISA connection drives the binding (against the scripted library of
// ScriptedVisa.hpp), and the serial connection against a pseudo-terminal.
#include "ScriptedVisa.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/System/Ping.hpp"
#include "SDX/Visa/Connection.hpp"

#include <fakes/PseudoTerminal.hpp>
#include <qel/Context.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace {

using namespace sondrake::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::StartsWith;

// A host is found only when the whole text has the form TCPIP, board digits, "::", a non-empty
// host and a class part in capitals; every other resource gives std::nullopt.
TEST(VisaResourceHost, OnlyTcpipResourcesNameAHost)
{
    struct Case {
        const char* resource;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"TCPIP0::192.168.1.5::inst0::INSTR", "192.168.1.5"}, // with a device name
        {"TCPIP0::127.0.0.1::5025::SOCKET", "127.0.0.1"},     // with a port
        {"TCPIP12::scope.lab::INSTR", "scope.lab"},           // neither
        {"TCPIP0::analyzer-2::hislip0::INSTR", "analyzer-2"},
        {"USB0::0x5344::0x0001::SN0001::INSTR", std::nullopt},
        {"ASRL1::INSTR", std::nullopt},
        {"GPIB0::12::INSTR", std::nullopt},
        {"TCPIP::host::INSTR", std::nullopt},           // no board number
        {"TCPIP0::host::inst0::instr", std::nullopt},   // class in capitals only
        {"TCPIP0::host::inst0::INSTR::x", std::nullopt}, // the whole text must match
        {"xTCPIP0::host::INSTR", std::nullopt},
        {"TCPIP0::::INSTR", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qel::VisaResourceHost(c.resource), c.host) << c.resource;
}

// An ICMP layer that records whom it was asked about and answers as told.
class ScriptedEcho final : public qel::IIcmpEcho {
public:
    // Each address asked about is recorded in order, and the answer follows the answers flag; the
    // payload is ignored.
    qel::EchoOutcome Echo(const boost::asio::ip::address_v4& address, std::span<const std::uint8_t>,
                          int timeoutMs) override
    {
        asked.push_back(address.to_string());
        lastTimeout = timeoutMs;
        return answers ? qel::EchoOutcome::Reply : qel::EchoOutcome::TimedOut;
    }

    bool answers = true;
    std::vector<std::string> asked;
    int lastTimeout = 0;
};

class ScriptedVisaConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        qel::InitializeContext(); // name resolution for the ping
        // currentScript is set before Init and cleared in TearDown, so no test's script outlives
        // its fixture.
        currentScript = &script;
        ASSERT_TRUE(binding.Init());
        // The calls Init made are cleared, so each test sees only the calls it causes itself.
        script.calls.clear();
    }
    void TearDown() override
    {
        currentScript = nullptr;
        qel::ShutdownContext();
    }

    bool Called(std::string_view prefix) const
    {
        // True if any recorded call starts with the prefix, so a test can match a call without
        // spelling out every argument.
        return std::ranges::any_of(script.calls, [&](const std::string& call) { return call.starts_with(prefix); });
    }

    VisaScript script;
    ScriptedLoader loader{{"libvisa.so"}};
    // binding takes loader when it is built, and members are built in declaration order, so loader
    // must stay declared above it.
    qel::VisaBinding binding{loader};
    ScriptedEcho echo;
};

TEST_F(ScriptedVisaConnection, SilentHostIsAbsentBeforeVisaIsAsked)
{
    echo.answers = false;
    qel::VisaConnection connection("TCPIP0::127.0.0.2::inst0::INSTR", binding, echo);
    // Why, from TryOpen; Open answers the same failure as false.
    const auto silent = connection.TryOpen();
    ASSERT_FALSE(silent);
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_FALSE(connection.IsAlive());
    EXPECT_THAT(echo.asked, ElementsAre("127.0.0.2", "127.0.0.2"));
    EXPECT_EQ(echo.lastTimeout, 500);
    // No VISA call at all, because the failed ping ends the open before viOpen.
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(silent.error(), "the host 127.0.0.2 did not answer a ping within 500 ms");
    // Open pings again and stays false without reaching VISA.
    EXPECT_FALSE(connection.Open());
    EXPECT_TRUE(script.calls.empty());

    echo.answers = true;
    // With the host answering, Open goes on to viOpen with the full resource text.
    EXPECT_TRUE(connection.Open());
    EXPECT_TRUE(connection.IsOpen());
    EXPECT_TRUE(Called("viOpen(TCPIP0::127.0.0.2::inst0::INSTR,200)"));
}

// An open that VISA refuses says why in VISA's own words (TryOpen), and
// Open answers it as false.
TEST_F(ScriptedVisaConnection, AnOpenVisaRefusesKeepsVisasText)
{
    // The USB resource names no host, so there is no ping; the open goes straight to VISA, and
    // VISA's status text becomes the error.
    script.openStatus = kErrorResourceNotFound;
    qel::VisaConnection connection("USB0::0x5344::0x0001::SN0001::INSTR", binding, echo);
    const auto refused = connection.TryOpen();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "scripted status BFFF0011");
    EXPECT_FALSE(connection.Open());
    // Resetting the scripted status lets the same connection open, so the refused open left
    // nothing behind that blocks it.
    script.openStatus = kSuccess;
    EXPECT_TRUE(connection.Open());
}

// Without a VISA library the instrument is not merely absent: Open and
// TryOpen both let the binding's error through.
TEST_F(ScriptedVisaConnection, WithoutVisaOpenThrowsTheBindingsText)
{
    // A binding whose Init was never called stands for a system without VISA.
    qel::VisaBinding unloaded{loader};
    qel::VisaConnection connection("USB0::0x5344::0x0001::SN0001::INSTR", unloaded, echo);
    for (const auto& open : {std::function<void()>([&] { connection.Open(); }),
                             std::function<void()>([&] { (void)connection.TryOpen(); })}) {
        try {
            open();
            ADD_FAILURE() << "no exception";
        } catch (const qel::VisaError&) {
            ADD_FAILURE() << "a VisaError, which Open answers as false";
        } catch (const std::exception& error) {
            EXPECT_EQ(qel::ErrorMessage(error.what()), "VISA is not present on the system");
        }
    }
    EXPECT_FALSE(connection.IsOpen());
}

TEST_F(ScriptedVisaConnection, IsAliveWithoutAHostOpensATestSession)
{
    qel::VisaConnection connection("USB0::0x5344::0x0001::SN0001::INSTR", binding, echo);
    // Without a host to ping, IsAlive opens a test session with VISA and closes it again; the
    // scripted library gives it session 100.
    EXPECT_TRUE(connection.IsAlive());
    EXPECT_THAT(script.calls, Contains(StartsWith("viOpen(USB0::0x5344")));
    EXPECT_THAT(script.calls, Contains("viClose(100)"));
    EXPECT_TRUE(echo.asked.empty());

    script.openStatus = kErrorResourceNotFound;
    // A refused test session makes IsAlive false.
    EXPECT_FALSE(connection.IsAlive());
    EXPECT_FALSE(connection.Open());
}

TEST_F(ScriptedVisaConnection, ReadAllReadsAgainAfterAFullChunk)
{
    struct Case {
        const char* name;
        std::deque<std::pair<std::string, ViStatus>> replies;
        std::size_t expectedSize;
        std::size_t reads;
    };
    const std::string full(1024, 'x');
    // A read that fills the 1024-byte chunk, with status max count, is followed by another read.
    // The loop ends on the term char, a plain success or a timeout, and a timeout after full
    // chunks keeps what came: 1024, 1024 + 1 = 1025, and 2 × 1024 + 4 = 2052.
    const Case cases[] = {
        {"short reply", {{"ACME,SIMSA,SN0001,1.0\n", kSuccessTermChar}}, 22, 1},
        {"exactly 1024, then a timeout", {{full, kSuccessMaxCount}, {"", kErrorTimeout}}, 1024, 2},
        {"exactly 1024, then the term char", {{full, kSuccessMaxCount}, {"\n", kSuccessTermChar}}, 1025, 2},
        {"2048 and a tail", {{full, kSuccessMaxCount}, {full, kSuccessMaxCount}, {"end\n", kSuccess}}, 2052, 3},
    };
    qel::VisaConnection connection("USB0::0x5344::0x0001::SN0001::INSTR", binding, echo);
    ASSERT_TRUE(connection.Open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.replies = c.replies;
        script.readCounts.clear();
        // The timeout is given in nanoseconds: 2'500'000'000 becomes 2500 whole milliseconds on
        // the session.
        EXPECT_EQ(connection.ReadAll(2'500'000'000).size(), c.expectedSize);
        EXPECT_EQ(script.readCounts.size(), c.reads);
        // Whole milliseconds, term char on.
        EXPECT_EQ(script.attributes[std::pair(ViObject{100}, kAttrTimeoutValue)], 2500u);
        EXPECT_EQ(script.attributes[std::pair(ViObject{100}, kAttrTermCharEnable)], 1u);
    }
}

TEST_F(ScriptedVisaConnection, ReadTurnsTheTermCharOffForItsReadOnly)
{
    qel::VisaConnection connection("USB0::0x5344::0x0001::SN0001::INSTR", binding, echo);
    ASSERT_TRUE(connection.Open());
    // The reply starts with a newline; with the term char off for this read, all 7 bytes arrive
    // instead of the read stopping after the first.
    script.replyBytes = "\n#44004";
    std::array<char, 8> buffer{};
    // 999'999 ns is 0.999999 ms, so the session timeout becomes 0.
    EXPECT_EQ(connection.Read(buffer.data(), 7, 999'999), 7u);
    EXPECT_EQ(std::string(buffer.data(), 7), "\n#44004");
    EXPECT_THAT(script.calls, Contains("viSetAttribute(100,0X3FFF0038,0)"));
    EXPECT_EQ(script.attributes[std::pair(ViObject{100}, kAttrTimeoutValue)], 0u); // truncated to whole ms
    // After the read, the term char is enabled again for later reads.
    EXPECT_EQ(script.attributes[std::pair(ViObject{100}, kAttrTermCharEnable)], 1u);

    script.readStatus = static_cast<ViStatus>(0xBFFF003E);
    // A failing read status throws a VisaError instead of answering zero.
    EXPECT_THROW(connection.Read(buffer.data(), 7, 1'000'000), qel::VisaError);
}

TEST_F(ScriptedVisaConnection, CloseOfASessionVisaNoLongerKnowsDoesNothing)
{
    script.nextSession = 50; // the scripted library disowns numbers below 100
    qel::VisaConnection connection("USB0::0x5344::0x0001::SN0001::INSTR", binding, echo);
    ASSERT_TRUE(connection.Open());
    script.calls.clear();
    // Close makes no viClose call for session 50, yet the connection still counts as closed.
    connection.Close();
    EXPECT_THAT(script.calls, Not(Contains(StartsWith("viClose"))));
    EXPECT_FALSE(connection.IsOpen());
}

TEST_F(ScriptedVisaConnection, ClosedConnectionDoesNotCloseTheSessionAgain)
{
    qel::VisaConnection connection("USB0::0x5344::0x0001::SN0001::INSTR", binding, echo);
    ASSERT_TRUE(connection.Open());
    connection.Close();
    // The second Close finds nothing open, so viClose(100) is recorded only once.
    connection.Close();
    EXPECT_EQ(std::ranges::count(script.calls, std::string("viClose(100)")), 1);
    EXPECT_FALSE(connection.IsOpen());
}

class SerialLine : public ::testing::Test {
protected:
    void SetUp() override { qel::InitializeContext(); }
    void TearDown() override { qel::ShutdownContext(); }

    // Bytes written to the master side arrive on the port that the connection opens under
    // line.Name().
    void DeviceSends(std::string_view bytes)
    {
        ASSERT_EQ(::write(line.Master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    PseudoTerminal line;
};

TEST_F(SerialLine, ReadOfMoreThanArrivesAnswersNothing)
{
    qel::SerialConnection connection(line.Name(), 115200);
    ASSERT_TRUE(connection.Open());
    DeviceSends("12345");
    std::array<char, 8> buffer{};
    // Only 5 of the 8 bytes asked for arrive within 200 ms, so Read answers 0 rather than the part
    // that came.
    EXPECT_EQ(connection.Read(buffer.data(), 8, 200'000'000), 0u);

    // Whole answers do arrive.
    DeviceSends("ABCDEFGH");
    // The 5 bytes of the failed read were consumed, so this read sees only the 8 new bytes.
    ASSERT_EQ(connection.Read(buffer.data(), 8, 2'000'000'000), 8u);
    EXPECT_EQ(std::string(buffer.data(), 8), "ABCDEFGH");
}

TEST_F(SerialLine, WritesReachTheDeviceAndReadAllGathersWholeChunks)
{
    qel::SerialConnection connection(line.Name(), 115200);
    ASSERT_TRUE(connection.Open());
    EXPECT_TRUE(connection.IsOpen());
    EXPECT_TRUE(connection.IsAlive());
    ASSERT_EQ(connection.Write("\xAA\xAA\x02\x0A\x0D", 5), 5u);
    std::array<char, 5> sent{};
    std::size_t got = 0;
    // A pseudo-terminal read may return fewer bytes than asked for, so the loop reads until all 5
    // are in.
    while (got < sent.size()) {
        const ssize_t n = ::read(line.Master(), sent.data() + got, sent.size() - got);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(std::string(sent.data(), 5), "\xAA\xAA\x02\x0A\x0D");

    // Two whole chunks come back; the short rest is lost with the timeout.
    DeviceSends(std::string(2048, 'r') + "tail");
    // The 2048 bytes make two whole chunks; the 4-byte tail never fills a chunk before the 300 ms
    // timeout and is dropped.
    EXPECT_EQ(connection.ReadAll(300'000'000), std::string(2048, 'r'));
}

TEST_F(SerialLine, FailuresAreZeroOrFalseNeverThrown)
{
    qel::SerialConnection closed(line.Name(), 9600);
    std::array<char, 4> buffer{};
    EXPECT_FALSE(closed.IsOpen());
    // A connection that was never opened answers 0 to both Write and Read without throwing.
    EXPECT_EQ(closed.Write("x", 1), 0u);
    EXPECT_EQ(closed.Read(buffer.data(), 4, 1'000'000), 0u);

    qel::SerialConnection missing("/dev/no-such-port-here", 9600);
    EXPECT_FALSE(missing.Open());
    EXPECT_FALSE(missing.IsOpen());
    const auto why = missing.TryOpen();
    ASSERT_FALSE(why);
    EXPECT_THAT(why.error(), StartsWith("Cannot open serial port /dev/no-such-port-here: "));

    // A port it cannot set to the speed is closed again: the next open
    // fails for the same reason, not because the port is still open.
    qel::SerialConnection badSpeed(line.Name(), -1);
    EXPECT_FALSE(badSpeed.Open());
    EXPECT_FALSE(badSpeed.IsOpen());
    const auto refused = badSpeed.TryOpen();
    ASSERT_FALSE(refused);
    // The error names the port and the rejected speed, and the port stays closed after each of the
    // two tries.
    EXPECT_EQ(refused.error(), "Serial port " + line.Name() + ": -1 is no baud rate");
    EXPECT_FALSE(badSpeed.IsOpen());
}

} // namespace
