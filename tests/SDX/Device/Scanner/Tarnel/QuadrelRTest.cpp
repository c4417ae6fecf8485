#include "SDX/Device/Scanner/Tarnel/QuadrelR.hpp"

#include "SDX/Device/Scanner/Tarnel/TarnelV2.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <SDX/Visa/LogCapture.hpp>
#include <fakes/FakeSysfs.hpp>
#include <fakes/PseudoTerminal.hpp>
#include <fakes/QuadrelFake.hpp>
#include <gtest/gtest.h>
#include <qel/Context.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using sondrake::test::QuadrelDiscoveryResponder;
using sondrake::test::QuadrelFake;

class QuadrelRTest : public ::testing::Test {
protected:
    void SetUp() override { qel::InitializeContext(); }
    void TearDown() override { qel::ShutdownContext(); }

    // Everything on loopback: the unit's TCP port and a discovery port that
    // the test's responder (or nobody) listens on.
    static qel::QuadrelNetworkSettings Loopback(std::uint16_t port, std::uint16_t discoveryPort)
    {
        qel::QuadrelNetworkSettings settings;
        settings.DiscoveryAddress = "127.0.0.1";
        settings.DiscoveryInterfaces = {"127.0.0.1"};
        settings.Port = port;
        settings.DiscoveryPort = discoveryPort;
        return settings;
    }
};

TEST_F(QuadrelRTest, NetworkUnitWakesThenFramesEveryCommand)
{
    QuadrelFake fake;
    QuadrelDiscoveryResponder wakeSink({});
    fake.SetReplyData(0x63, {0x63, 0x34, 0x12});
    auto unit = qel::QuadrelR::Network("127.0.0.1", Loopback(fake.Port(), wakeSink.Port()));
    ASSERT_FALSE(unit->Open());
    EXPECT_TRUE(unit->IsOpen());
    // Three wake datagrams went to the unit's discovery port.
    const std::string wake("QEL1\0\0\0\1", 8);
    const auto received = wakeSink.Received();
    EXPECT_EQ(std::count(received.begin(), received.end(), wake), 3);

    std::uint16_t number = 0;
    EXPECT_FALSE(unit->GetHardwareNumber(number));
    EXPECT_EQ(number, 0x1234);
    EXPECT_FALSE(unit->BeginScan());
    EXPECT_FALSE(unit->SwitchProbe(3, 40, 4, 2, 1));
    EXPECT_FALSE(unit->EndScan());
    const auto frames = fake.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1], (Bytes{0x02, 0x00, 0x01, 0x6A, 0x6B, 0x03}));
    EXPECT_EQ(frames[2], (Bytes{0x02, 0x00, 0x08, 0x30, 0x03, 0x28, 0x02, 0x00, 0x04, 0x00, 0x01, 0x6A, 0x03}));
    EXPECT_EQ(frames[3], (Bytes{0x02, 0x00, 0x01, 0x6B, 0x6C, 0x03}));

    EXPECT_EQ(unit->GetUUID(), qel::UUID::v5(qel::QuadrelRNamespace(), "127.0.0.1"));
    EXPECT_EQ(qel::QuadrelRNamespace().to_string(), "b7a1a57f-a5e7-40a9-9770-84e9d68803be");
    // A network unit is "present" even when switched off.
    EXPECT_FALSE(unit->CheckPresence());
    // A second Open without Close is a usage fault.
    EXPECT_THROW(unit->Open(), std::system_error);
    unit->Close();
    EXPECT_FALSE(unit->IsOpen());
    EXPECT_FALSE(unit->Open());
    unit->Close();
}

TEST_F(QuadrelRTest, RepliesThatAreNotAcceptedAreRetriedThenFail)
{
    QuadrelFake fake;
    QuadrelDiscoveryResponder wakeSink({});
    auto unit = qel::QuadrelR::Network("127.0.0.1", Loopback(fake.Port(), wakeSink.Port()));
    ASSERT_FALSE(unit->Open());

    // Three bad echoes, then a good one: the fourth try succeeds.
    fake.BreakEchoTimes(3);
    EXPECT_FALSE(unit->BeginScan());
    EXPECT_EQ(fake.Frames().size(), 4u);

    struct Case {
        const char* what;
        QuadrelFake::Mode mode;
    };
    for (const Case& c : {Case{"bad echo", QuadrelFake::Mode::BadEcho},
                          Case{"bad checksum", QuadrelFake::Mode::BadChecksum},
                          Case{"endless junk", QuadrelFake::Mode::Junk}}) {
        SCOPED_TRACE(c.what);
        const auto before = fake.Frames().size();
        fake.SetMode(c.mode);
        // Junk without end no longer holds the read: it gives up with
        // error 1 instead of waiting for a silence that never comes.
        EXPECT_EQ(unit->EndScan(), qel::QuadrelError::BadEcho);
        // The junk the unit sends does not wait for the requests, so the
        // exchange can end before the fake has read the last of them.
        EXPECT_TRUE(fake.WaitForFrames(before + 4));
        EXPECT_EQ(fake.Frames().size() - before, 4u);
        fake.SetMode(QuadrelFake::Mode::Normal);
    }
    unit->Close();
}

// A unit that goes away, over either link: the exchange on the dead
// connection fails at once with the stream's error instead of each of its
// four tries waiting out the 5 s switch timeout, and what was read before
// is kept.
TEST_F(QuadrelRTest, UnitThatGoesAwayEndsTheExchangeAtOnce)
{
    struct Case {
        const char* what;
        bool serial;
        QuadrelFake::Mode mode;
    };
    for (const Case& c : {Case{"network, closed on the request", false, QuadrelFake::Mode::CloseOnRequest},
                          Case{"network, closed mid-reply", false, QuadrelFake::Mode::CloseMidReply},
                          Case{"serial, hung up on the request", true, QuadrelFake::Mode::CloseOnRequest},
                          Case{"serial, hung up mid-reply", true, QuadrelFake::Mode::CloseMidReply}}) {
        SCOPED_TRACE(c.what);
        sondrake::test::PseudoTerminal pty;
        std::unique_ptr<QuadrelFake> fake;
        std::unique_ptr<QuadrelDiscoveryResponder> wakeSink;
        std::unique_ptr<qel::QuadrelR> unit;
        if (c.serial) {
            fake = std::make_unique<QuadrelFake>(pty.ReleaseMaster(), true);
            unit = qel::QuadrelR::OnSerialPort(pty.Name());
        } else {
            fake = std::make_unique<QuadrelFake>();
            wakeSink = std::make_unique<QuadrelDiscoveryResponder>(std::vector<std::string>{});
            unit = qel::QuadrelR::Network("127.0.0.1", Loopback(fake->Port(), wakeSink->Port()));
        }
        fake->SetReplyData(0x63, {0x63, 0x34, 0x12});
        ASSERT_FALSE(unit->Open());
        std::uint16_t number = 0;
        ASSERT_FALSE(unit->GetHardwareNumber(number));

        fake->SetMode(c.mode);
        const auto start = std::chrono::steady_clock::now();
        const auto error = unit->SwitchProbe(1, 2, 1, 0, 0);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(qel::IsConnectionLost(error)) << error.message();
        EXPECT_FALSE(error.message().empty());
        EXPECT_LT(took, 2.5);
        // The next command fails at once too; the number read before stays.
        const auto again = std::chrono::steady_clock::now();
        EXPECT_EQ(unit->EndScan(), error);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count(), 2.5);
        EXPECT_EQ(number, 0x1234);
        unit->Close();
        EXPECT_FALSE(unit->IsOpen());
        if (!c.serial) {
            // A unit that is back answers a new connection.
            fake->SetMode(QuadrelFake::Mode::Normal);
            ASSERT_FALSE(unit->Open());
            EXPECT_FALSE(unit->BeginScan());
            unit->Close();
        }
    }
}

TEST_F(QuadrelRTest, LengthFaultsEndTheExchangeAtOnce)
{
    QuadrelFake fake;
    QuadrelDiscoveryResponder wakeSink({});
    auto unit = qel::QuadrelR::Network("127.0.0.1", Loopback(fake.Port(), wakeSink.Port()));
    ASSERT_FALSE(unit->Open());

    // L = 255: error 2 on every try, without waiting for the 257 bytes such
    // a length would announce (that wait would end in a timeout instead).
    fake.SetReply(0x6A, {0x02, 0x00, 0xFF});
    auto before = fake.Frames().size();
    EXPECT_EQ(unit->BeginScan(), qel::QuadrelError::InvalidLength);
    EXPECT_EQ(fake.Frames().size() - before, 4u);

    // 0x63 with L = 2 and 0x36 with N = L - 4: error 2 after one try.
    fake.SetReplyData(0x63, {0x63, 0x01});
    std::uint16_t number = 99;
    before = fake.Frames().size();
    EXPECT_EQ(unit->GetHardwareNumber(number), qel::QuadrelError::InvalidLength);
    EXPECT_EQ(number, 99);
    EXPECT_EQ(fake.Frames().size() - before, 1u);

    fake.SetReplyData(0x36, {0x36, 3, 0, 0, 0, '#', '0'});
    qel::QuadrelRIdentity identity;
    before = fake.Frames().size();
    EXPECT_EQ(unit->ReadIdentity(identity), qel::QuadrelError::InvalidLength);
    EXPECT_EQ(fake.Frames().size() - before, 1u);

    fake.SetReplyData(0x36, {0x36, 11, 0, 0, 0, '#', '0', '0', '2', 3, 'S', 'N', '7', 0, 0, 0});
    ASSERT_FALSE(unit->ReadIdentity(identity));
    EXPECT_EQ(identity.Serial, "SN7");
    unit->Close();
}

TEST_F(QuadrelRTest, SilentUnitTimesOutOnEveryTry)
{
    sondrake::test::PseudoTerminal pty;
    QuadrelFake fake(pty.Master());
    auto unit = qel::QuadrelR::OnSerialPort(pty.Name());
    fake.SetMode(QuadrelFake::Mode::Silent);
    // The handshake goes unanswered: the port is closed again.
    EXPECT_EQ(unit->Open(), qel::QuadrelError::Unresponsive);
    EXPECT_FALSE(unit->IsOpen());
    const auto frames = fake.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], (Bytes{0x02, 0x00, 0x02, 0x61, 0x00, 0x63, 0x03}));
}

TEST_F(QuadrelRTest, SerialUnitHandshakesAndSwitches)
{
    sondrake::test::PseudoTerminal pty;
    QuadrelFake fake(pty.Master());
    auto unit = qel::QuadrelR::OnSerialPort(pty.Name());
    ASSERT_FALSE(unit->Open());
    EXPECT_TRUE(unit->IsOpen());
    EXPECT_FALSE(unit->SwitchProbe(3, 40, 4, 2, 1));
    const auto frames = fake.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Bytes{0x02, 0x00, 0x02, 0x61, 0x00, 0x63, 0x03}));
    EXPECT_EQ(frames[1], (Bytes{0x02, 0x00, 0x08, 0x30, 0x03, 0x28, 0x02, 0x00, 0x04, 0x00, 0x01, 0x6A, 0x03}));
    // A stale reply waiting in the port is dropped before a switch: read
    // first, its wrong echo would cost a retry and a second request.
    const Bytes stale = QuadrelFake::Frame({0x31});
    ASSERT_EQ(::write(pty.Master(), stale.data(), stale.size()), static_cast<ssize_t>(stale.size()));
    EXPECT_FALSE(unit->SwitchProbe(0, 1, 1, 0, 0));
    EXPECT_EQ(fake.Frames().size(), 3u);
    EXPECT_EQ(unit->GetUUID(), qel::UUID::v5(qel::QuadrelRNamespace(), pty.Name()));
    // The pty is no USB port of the unit's bridge.
    EXPECT_EQ(unit->CheckPresence(), boost::system::errc::no_such_device);
    unit->Close();
    EXPECT_FALSE(unit->IsOpen());
}

TEST_F(QuadrelRTest, UnitWithoutLink)
{
    qel::QuadrelR unit;
    EXPECT_EQ(unit.Open(), boost::system::errc::not_connected);
    EXPECT_EQ(unit.OpenAsync().get(), boost::system::errc::not_connected);
    EXPECT_FALSE(unit.IsOpen());
    EXPECT_FALSE(unit.GetUUID());
    EXPECT_FALSE(unit.CheckPresence());
    EXPECT_EQ(unit.BeginScan(), boost::system::errc::not_connected);
    qel::DeviceDescription description{"x", "y", "z", "keep"};
    EXPECT_FALSE(unit.GetDescription(description));
    EXPECT_EQ(description.name, "QuadrelR");
    EXPECT_EQ(description.unit, "");
    EXPECT_EQ(description.manufacturer, "R.A.V. Ivevuriduvuz");
    EXPECT_EQ(description.extra, "keep");
}

TEST_F(QuadrelRTest, NetworkOpenFailureReleasesTheDiscoveryLock)
{
    QuadrelDiscoveryResponder wakeSink({});
    std::uint16_t closedPort = 0;
    {
        QuadrelFake probe;
        closedPort = probe.Port();
    }
    auto unit = qel::QuadrelR::Network("127.0.0.1", Loopback(closedPort, wakeSink.Port()));
    EXPECT_TRUE(unit->Open());
    EXPECT_FALSE(unit->IsOpen());
    // Discovery is not blocked by the failed unit.
    const auto units = qel::EnumerateQuadrelR(Loopback(closedPort, wakeSink.Port()), "/nonexistent-sys");
    EXPECT_EQ(wakeSink.Received().back(), std::string("QEL1\0\0\0\1", 8));
    EXPECT_TRUE(units.empty());
}

TEST_F(QuadrelRTest, DiscoveryListsSerialThenNetworkUnits)
{
    sondrake::test::FakeSysfs sys;
    const auto bridge = sys.AddUsbDevice("usb1/1-2", "04d8", "00df");
    sys.AddTty(sys.AddUsbInterface(bridge, "1-2:1.0"), "ttyACM5");
    const auto other = sys.AddUsbDevice("usb1/1-3", "04d8", "00de");
    sys.AddTty(sys.AddUsbInterface(other, "1-3:1.0"), "ttyACM6");

    // An 8-byte reply is a unit without a name; 7 bytes are none.
    QuadrelDiscoveryResponder responder({std::string("12345678"), std::string("1234567"),
                                         std::string("12345678Unit A\0pad", 18)});
    QuadrelFake fake;
    const auto settings = Loopback(fake.Port(), responder.Port());
    sondrake::test::LogCapture log;
    const auto units = qel::EnumerateQuadrelR(settings, sys.Sys().string());
    ASSERT_EQ(units.size(), 3u);
    EXPECT_FALSE(units[0]->IsNetwork());
    EXPECT_EQ(units[0]->GetAddress(), "/dev/ttyACM5");
    EXPECT_FALSE(units[0]->CheckPresence());
    EXPECT_TRUE(units[1]->IsNetwork());
    EXPECT_EQ(units[1]->GetAddress(), "127.0.0.1");
    EXPECT_TRUE(units[2]->IsNetwork());
    const auto lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "QuadrelR discovery: got 3 response(s)."), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "QuadrelR: "), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "QuadrelR: Unit A"), lines.end());
    EXPECT_EQ(responder.Received().front(), std::string("QEL1\0\0\0\1", 8));

    // While a network unit is open, discovery lists nothing, serial units
    // included.
    ASSERT_FALSE(units[1]->Open());
    EXPECT_TRUE(qel::EnumerateQuadrelR(settings, sys.Sys().string()).empty());
    units[1]->Close();
    EXPECT_EQ(qel::EnumerateQuadrelR(settings, sys.Sys().string()).size(), 3u);
}

TEST_F(QuadrelRTest, DiscoveryLogsWhatItHearsOnlyWhenItChanges)
{
    QuadrelDiscoveryResponder responder({});
    const auto settings = Loopback(1, responder.Port());
    sondrake::test::LogCapture log;
    const auto rounds = [&](const std::string& prefix) {
        const auto lines = log.Lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    };

    // Idle rounds that hear nothing: said once.
    EXPECT_TRUE(qel::EnumerateQuadrelR(settings, "/nonexistent-sys").empty());
    EXPECT_TRUE(qel::EnumerateQuadrelR(settings, "/nonexistent-sys").empty());
    EXPECT_EQ(rounds("QuadrelR discovery: got 0 response(s)."), 1);

    // A unit that appears is logged with its name, at once.
    responder.SetReplies({std::string("12345678Unit B\0", 15)});
    EXPECT_EQ(qel::EnumerateQuadrelR(settings, "/nonexistent-sys").size(), 1u);
    EXPECT_EQ(rounds("QuadrelR discovery: got 1 response(s)."), 1);
    EXPECT_EQ(rounds("QuadrelR: Unit B"), 1);
    // Still there: listed again, not logged again.
    EXPECT_EQ(qel::EnumerateQuadrelR(settings, "/nonexistent-sys").size(), 1u);
    EXPECT_EQ(rounds("QuadrelR discovery: "), 2);
    EXPECT_EQ(rounds("QuadrelR: Unit B"), 1);
    EXPECT_EQ(responder.Received().size(), 4u); // every round did broadcast
}

TEST_F(QuadrelRTest, OpenAsyncConnectsOnAnotherThread)
{
    QuadrelFake fake;
    QuadrelDiscoveryResponder wakeSink({});
    auto unit = qel::QuadrelR::Network("127.0.0.1", Loopback(fake.Port(), wakeSink.Port()));
    EXPECT_FALSE(unit->OpenAsync().get());
    EXPECT_TRUE(unit->IsOpen());
    EXPECT_FALSE(unit->BeginScan());
    unit->Close();
    auto serial = qel::QuadrelR::OnSerialPort("/dev/nonexistent");
    EXPECT_EQ(serial->OpenAsync().get(), boost::system::errc::not_connected);
}

// The data folder's "network" file for one test; the loopback file of the
// test process comes back afterwards.
class NetworkFile final {
public:
    explicit NetworkFile(const std::string& text) : path_(std::string(qel::fs::GetDataDirectory()) + "/network")
    {
        std::ifstream in(path_);
        saved_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::ofstream(path_, std::ios::trunc) << text;
    }
    ~NetworkFile() { std::ofstream(path_, std::ios::trunc) << saved_; }
    NetworkFile(const NetworkFile&) = delete;
    NetworkFile& operator=(const NetworkFile&) = delete;

private:
    std::string path_;
    std::string saved_;
};

TEST_F(QuadrelRTest, DiscoveryTakesItsDestinationFromTheNetworkFile)
{
    QuadrelDiscoveryResponder responder({std::string("12345678Unit B")});
    {
        const NetworkFile file(fmt::format("discovery_address=127.0.0.1\ndiscovery_interfaces=127.0.0.1\n"
                                           "quadrel_port=4242\nquadrel_discovery_port={}\n",
                                           responder.Port()));
        const auto adapters = qel::TarnelV2::Enumerate();
        const auto network = std::count_if(adapters.begin(), adapters.end(),
                                           [](const auto& adapter) { return adapter->GetUnit().IsNetwork(); });
        EXPECT_EQ(network, 1);
        EXPECT_EQ(responder.Received().size(), 1u);
    }
    {
        // A malformed value switches the network family off: no broadcast.
        const NetworkFile file(fmt::format("discovery_address=127.0.0.1\ndiscovery_interfaces=127.0.0.1\n"
                                           "quadrel_port=not-a-port\nquadrel_discovery_port={}\n",
                                           responder.Port()));
        const auto units = qel::EnumerateQuadrelR();
        EXPECT_TRUE(std::none_of(units.begin(), units.end(), [](const auto& unit) { return unit->IsNetwork(); }));
        EXPECT_EQ(responder.Received().size(), 1u);
    }
}

} // namespace
