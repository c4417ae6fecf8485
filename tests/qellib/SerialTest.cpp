// The serial port against a pseudo-terminal pair: the test holds the master
// side as the device at the other end of the line.
#include "Support.hpp"

#include <qel/Serial.hpp>

#include <fakes/ChildProcess.hpp>
#include <fakes/FakeSysfs.hpp>
#include <fakes/PseudoTerminal.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>

#include <thread>

namespace {

using sondrake::test::PseudoTerminal;


class QelSerial : public qel::test::ContextTest {
protected:
    void SetUp() override
    {
        ContextTest::SetUp();
        port = qel::Serial::Create();
    }
    void TearDown() override
    {
        port.reset();
        ContextTest::TearDown();
    }

    PseudoTerminal line;
    std::shared_ptr<qel::Serial> port;
};

TEST_F(QelSerial, OpensAt9600RawAndTalks)
{
    ASSERT_TRUE(port->Open(line.Name())) << line.Name();
    EXPECT_TRUE(port->IsOpen());
    EXPECT_EQ(port->GetBaudRate(), 9600u);

    // Raw 8-bit line: CR, LF and high bytes pass unchanged.
    const std::string frame("\xAA\xAA\x02\x0A\x0D\xFF", 6);
    ASSERT_EQ(port->Write(frame).value(), frame.size());
    char echo[6];
    std::size_t got = 0;
    while (got < sizeof echo) {
        const ssize_t n = ::read(line.Master(), echo + got, sizeof echo - got);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(std::string(echo, 6), frame);

    ASSERT_EQ(::write(line.Master(), "OK\r\n", 4), 4);
    EXPECT_EQ(port->ReadUntil('\n').value(), "OK\r\n");
}

TEST_F(QelSerial, OpenResetsStopBitsFlowControlAndLineMode)
{
    // A line left behind with two stop bits, both kinds of flow control and
    // canonical echoing input (a pseudo-terminal always keeps 8 data bits
    // and no parity, so those cannot be seen here).
    {
        const int fd = ::open(line.Name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios dirty{};
        ASSERT_EQ(::tcgetattr(fd, &dirty), 0);
        dirty.c_cflag |= CSTOPB | CRTSCTS;
        dirty.c_iflag |= IXON | IXOFF;
        dirty.c_lflag |= ICANON | ECHO;
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &dirty), 0);
        ::close(fd);
    }
    ASSERT_TRUE(port->Open(line.Name()));
    // The master side reports the line settings of its terminal.
    termios settings{};
    ASSERT_EQ(::tcgetattr(line.Master(), &settings), 0);
    EXPECT_EQ(settings.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);
}

TEST_F(QelSerial, NamesBelowDevAreCompleted)
{
    const std::string name = line.Name();
    ASSERT_TRUE(name.starts_with("/dev/"));
    ASSERT_TRUE(port->Open(name.substr(5)));
    EXPECT_TRUE(port->IsOpen());
    EXPECT_EQ(port->Open(name).error(), boost::asio::error::already_open);
}

TEST_F(QelSerial, BaudRates)
{
    ASSERT_TRUE(port->Open(line.Name()));
    ASSERT_TRUE(port->SetBaudRate(115200));
    EXPECT_EQ(port->GetBaudRate(), 115200u);
    // The speed is a 32-bit value: higher bits are cut off.
    ASSERT_TRUE(port->SetBaudRate((std::size_t{1} << 32) + 9600));
    EXPECT_EQ(port->GetBaudRate(), 9600u);
    EXPECT_FALSE(port->SetBaudRate(12345));
}

TEST_F(QelSerial, ClosedPortBehaviour)
{
    EXPECT_EQ(port->GetBaudRate(), 0u);
    EXPECT_FALSE(port->SetBaudRate(9600));
    ASSERT_TRUE(port->Open(line.Name()));
    EXPECT_TRUE(port->DiscardInput());
    EXPECT_TRUE(port->DiscardOutput());
    port->Close();
    EXPECT_NO_THROW(port->Close());
    EXPECT_EQ(port->DiscardInput().error(), std::errc::not_connected);
    EXPECT_EQ(port->DiscardOutput().error(), std::errc::not_connected);
    EXPECT_EQ(port->GetBaudRate(), 0u);
    // It can be opened again.
    EXPECT_TRUE(port->Open(line.Name()));
}

TEST_F(QelSerial, DiscardInputDropsWhatArrived)
{
    ASSERT_TRUE(port->Open(line.Name()));
    ASSERT_EQ(::write(line.Master(), "stale", 5), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(port->DiscardInput());
    ASSERT_EQ(::write(line.Master(), "new\n", 4), 4);
    EXPECT_EQ(port->ReadUntil('\n').value(), "new\n");
}

// Whether an unprivileged process can open the port now (root may always).
int OpenAsNobody(const std::string& path)
{
    return sondrake::test::RunInChild([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return sondrake::test::kChildCannotRun;
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        return fd >= 0 ? 0 : errno == EBUSY ? 1 : 2;
    });
}

TEST_F(QelSerial, PortIsExclusiveWhileOpen)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to try the port as another user";
    ::chmod(line.Name().c_str(), 0666);
    ASSERT_TRUE(port->Open(line.Name()));
    EXPECT_EQ(OpenAsNobody(line.Name()), 1);  // busy
    port->Close();
    EXPECT_EQ(OpenAsNobody(line.Name()), 0);
}

TEST_F(QelSerial, MissingPortGivesTheSystemError)
{
    const auto result = port->Open("/dev/ttyQEL-missing");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), boost::system::error_code(ENOENT, boost::system::system_category()));
    EXPECT_FALSE(port->IsOpen());
}

// A sysfs tree with two UARTs, an 8250 placeholder, a USB serial adapter, a
// CDC modem and a virtual terminal.
TEST(QelSerialPorts, ListsPresentPortsInNaturalOrder)
{
    sondrake::test::FakeSysfs sys;
    const auto adapter = sys.AddUsbDevice("usb1/1-2", "1a86", "7523");
    sys.AddTty(sys.AddPlatformDevice("serial8250.10"), "ttyS10", "4");
    sys.AddTty(sys.AddPlatformDevice("serial8250.2"), "ttyS2", "4");
    sys.AddTty(sys.AddPlatformDevice("serial8250.3"), "ttyS3", "0");
    sys.AddTty(sys.AddUsbInterface(adapter, "1-2:1.0") / "ttyUSB0", "ttyUSB0");
    sys.AddTty(sys.AddUsbInterface(adapter, "1-2:1.1"), "ttyACM0");
    sys.AddVirtualTty("tty1");

    const std::vector<std::string> expected{"/dev/ttyACM0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"};
    EXPECT_EQ(qel::GetSerialPorts(sys.Root()), expected);
    EXPECT_TRUE(qel::GetSerialPorts(sys.Root() + "/missing").empty());
}

} // namespace

namespace {

// The device end of the line goes away (the pty's master side is closed, as
// a USB adapter that is pulled): every later call fails at once.
TEST_F(QelSerial, LineGoneFailsEveryLaterCallAtOnce)
{
    auto device = std::make_unique<PseudoTerminal>();
    ASSERT_TRUE(port->Open(device->Name()));
    port->SetTimeout(5.0f);
    ASSERT_EQ(::write(device->Master(), "ok;", 3), 3);
    EXPECT_EQ(port->ReadUntil(';').value(), "ok;");
    device.reset();
    qel::test::ExpectEveryCallFailsAtOnce(*port, boost::asio::error::eof);

    // Opened again on a line that is there, the port works again.
    port->Close();
    ASSERT_TRUE(port->Open(line.Name()));
    ASSERT_EQ(::write(line.Master(), "ok;", 3), 3);
    EXPECT_EQ(port->ReadUntil(';').value(), "ok;");
}

} // namespace
