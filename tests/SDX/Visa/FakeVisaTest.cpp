// The binding and the VISA connection against the fake VISA library, found
// through LD_LIBRARY_PATH under the names the product opens (set on every
// test of this executable), and its variants brought in through a loader.
#include "LogCapture.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/System/Ping.hpp"
#include "SDX/Visa/Connection.hpp"
#include "SDX/Visa/Visa.hpp"

#include <fakes/LoopbackPeers.hpp>
#include <fakes/visa/FakeVisaControl.hpp>
#include <fakes/visa/ScpiTcpServer.hpp>
#include <qel/Context.hpp>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using namespace sondrake::test::fake_visa;
using namespace qel::visa;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Counts the lines that start with a prefix, so tests can count calls to one entry point in the
// fake's call log. The prefix "viRead(" keeps "viReadAsync(...)" lines out, and "viOpen(" leaves
// out "viOpenDefaultRM".
std::size_t CountStartingWith(const std::vector<std::string>& lines, std::string_view prefix)
{
    // count_if yields a signed difference; the cast lets results compare directly with unsigned
    // expectations such as 1u.
    return static_cast<std::size_t>(
        std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(prefix); }));
}

// The system's loader, except that some bare names lead to another file (a
// variant of the fake), and a record of what was opened and closed.
class RedirectingLoader final : public qel::ILibraryLoader {
public:
    // With an empty map, every name goes to the system loader unchanged and the loader only
    // records.
    explicit RedirectingLoader(std::map<std::string, std::string> redirect = {}) : redirect_(std::move(redirect)) {}

    void* Open(const std::string& name, std::string& error) override
    {
        // Records the bare name the binding asked for, not the redirected target, so tests compare
        // `opened` against the product's own names.
        opened.push_back(name);
        const auto to = redirect_.find(name);
        // With {"libvisa.so", variant}, Open("libvisa.so") loads the variant file while `opened`
        // still reads "libvisa.so".
        return qel::SystemLibraryLoader().Open(to != redirect_.end() ? to->second : name, error);
    }
    void* Symbol(void* library, const char* name) override
    {
        return qel::SystemLibraryLoader().Symbol(library, name);
    }
    void Close(void* library) override
    {
        // Counts Close calls, not distinct handles; a test expecting 1 sees one call whatever was
        // passed.
        ++closed;
        qel::SystemLibraryLoader().Close(library);
    }

    std::vector<std::string> opened;
    int closed = 0;

private:
    std::map<std::string, std::string> redirect_;
};

// An ICMP layer for connections whose host must count as present.
class AnsweringEcho final : public qel::IIcmpEcho {
public:
    // Every address is recorded as text and answered with Reply, so any host counts as present;
    // tests that expect no ping check that `asked` stays empty.
    qel::EchoOutcome Echo(const boost::asio::ip::address_v4& address, std::span<const std::uint8_t>, int) override
    {
        asked.push_back(address.to_string());
        return qel::EchoOutcome::Reply;
    }
    std::vector<std::string> asked;
};

class FakeVisa : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The context is set up before the binding loads. Init finds the fake through
        // LD_LIBRARY_PATH, so a failure here means the environment is wrong, not the code.
        qel::InitializeContext();
        ASSERT_TRUE(binding.Init()) << "the fake VISA library is not on LD_LIBRARY_PATH";
        // Reset after Init, so the call log and scripted statuses start clean and the loading
        // calls are not in the log.
        control.Reset();
    }
    void TearDown() override
    {
        // Shutdown first, then the context, in reverse order of SetUp.
        binding.Shutdown();
        qel::ShutdownContext();
    }

    std::string SocketResource(const LoopbackListener& listener) const
    {
        return "TCPIP0::127.0.0.1::" + listener.PortText() + "::SOCKET";
    }

    qel::VisaBinding binding; // the product's loader: bare names only
    // Controls the copy named "libvisa.so", which is the one the binding loads with no preference.
    FakeVisaControl control{"libvisa.so"};
    AnsweringEcho echo;
};

TEST_F(FakeVisa, AnalyzerAnswersIdentityThroughTheConnection)
{
    EXPECT_THAT(binding.FindResources("?*INSTR"), Contains(std::string(kAnalyzerResource)));

    qel::VisaConnection connection(kAnalyzerResource, binding, echo);
    ASSERT_TRUE(connection.Open());
    EXPECT_TRUE(connection.IsOpen());
    // The analyzer resource carries no host address, so the connection has nothing to ping; the
    // empty `asked` at the end confirms this.
    EXPECT_FALSE(connection.Host().has_value());
    ASSERT_EQ(connection.Write("*IDN?\n", 6), 6u);
    EXPECT_EQ(connection.ReadAll(2'000'000'000), kIdentityResponse);
    connection.Close();
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_TRUE(echo.asked.empty());
}

TEST_F(FakeVisa, NoMatchingResourceIsAnEmptyList)
{
    // The fake has no resource that matches a GPIB pattern, so the list is empty without any
    // scripting.
    EXPECT_TRUE(binding.FindResources("GPIB?*INSTR").empty());
    // Resource-not-found counts as "no match", not as an error.
    control.ScriptStatus("viFindRsrc", kErrorResourceNotFound);
    EXPECT_TRUE(binding.FindResources("?*INSTR").empty());
    // Any other failure is one.
    control.ScriptStatus("viFindRsrc", kErrorInvalidExpression);
    EXPECT_THROW(binding.FindResources("?*INSTR"), qel::VisaError);
}

TEST_F(FakeVisa, ReadRawRestoresTheTermCharWhenTheReadFails)
{
    const ViSession session = binding.Open(kAnalyzerResource);
    // Opening made calls of its own; resetting here limits the log to what the read does.
    control.Reset(); // the call log from here on
    binding.SetTimeout(session, 2000);
    binding.Write(session, "*IDN?\n");
    control.ScriptStatus("viRead", kErrorIo);
    std::array<char, 64> buffer{};
    try {
        binding.ReadRaw(session, buffer.data(), buffer.size());
        ADD_FAILURE() << "no exception";
    } catch (const qel::VisaError& error) {
        EXPECT_EQ(error.Status(), kErrorIo);
        EXPECT_STRNE(error.what(), ""); // the library's own description
    }
    const auto lines = control.CallLines();
    // The prefix carries the session number, so only settings on this session are collected. The
    // expected "0)" then "1)" shows the value was switched off before the read and put back after
    // it, even though the read threw.
    const std::string termChar = fmt::format("viSetAttribute({},0x3FFF0038,", session);
    std::vector<std::string> settings;
    std::ranges::copy_if(lines, std::back_inserter(settings),
                         [&](const std::string& line) { return line.starts_with(termChar); });
    EXPECT_THAT(settings, ElementsAre(termChar + "0)", termChar + "1)"));

    // The response is still there and reads as a whole.
    EXPECT_EQ(binding.Read(session, buffer.data(), buffer.size()), std::string(kIdentityResponse).size());
    // The test closes the session itself, before TearDown shuts the binding down.
    binding.Close(session);
}

TEST_F(FakeVisa, TimeoutAnswersTheBytesThatArrived)
{
    LoopbackListener listener;
    qel::VisaConnection connection(SocketResource(listener), binding, echo);
    ASSERT_TRUE(connection.Open());
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // The peer sends 5 bytes, but the read asks for 8, so the read can end only at its timeout.
    ASSERT_EQ(::send(peer, "12345", 5, MSG_NOSIGNAL), 5);
    std::array<char, 8> buffer{};
    // The timeout is not an error: the 5 bytes that arrived are returned.
    EXPECT_EQ(connection.Read(buffer.data(), 8, 300'000'000), 5u);
    EXPECT_EQ(std::string(buffer.data(), 5), "12345");
    // Nothing more was sent, so this read times out with 0 bytes instead of throwing.
    EXPECT_EQ(connection.Read(buffer.data(), 8, 100'000'000), 0u);
    ::close(peer);
    connection.Close();
}

// The chunk loop cannot tell a reply of exactly one chunk from a longer
// one: it reads once more, and that read ends at a timeout or a term char.
TEST_F(FakeVisa, ReplyOfExactlyOneChunkReadsOnceMore)
{
    const std::string chunk(1024, 'x');
    struct Case {
        const char* name;
        std::string sent;
    };
    for (const Case& c : {Case{"then silence", chunk}, Case{"then the term char", chunk + "\n"},
                          Case{"two chunks and a tail", chunk + chunk + "end\n"}}) {
        SCOPED_TRACE(c.name);
        LoopbackListener listener;
        qel::VisaConnection connection(SocketResource(listener), binding, echo);
        ASSERT_TRUE(connection.Open());
        const int peer = listener.Accept();
        ASSERT_GE(peer, 0);
        ASSERT_EQ(::send(peer, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
        // Reset after sending, so only ReadAll's viRead calls are counted.
        control.Reset();
        EXPECT_EQ(connection.ReadAll(300'000'000), c.sent);
        // The reads equal full chunks plus one. 1024 bytes gives 1+1 = 2, 1025 bytes gives 1+1 =
        // 2, and 2052 bytes (two chunks plus "end\n") gives 2+1 = 3.
        EXPECT_EQ(CountStartingWith(control.CallLines(), "viRead("), c.sent.size() / 1024 + 1);
        ::close(peer);
        connection.Close();
    }
}

TEST_F(FakeVisa, SocketOnLoopbackPassesThePingAndAnswersIdentity)
{
    // A real ICMP echo, to 127.0.0.1 only.
    try {
        // Needs a working ICMP echo. The test is skipped, not failed, when loopback does not
        // answer or no ICMP socket can be opened.
        if (!qel::PingHost("127.0.0.1", 500))
            GTEST_SKIP() << "loopback does not answer ICMP echoes here";
    } catch (const qel::Error& error) {
        GTEST_SKIP() << "no ICMP socket: " << error.what();
    }
    ScpiTcpServer server;
    // The system ICMP layer, not AnsweringEcho, so IsAlive depends on a real echo from the parsed
    // host.
    qel::VisaConnection connection("TCPIP0::127.0.0.1::" + std::to_string(server.Port()) + "::SOCKET", binding,
                                   qel::SystemIcmpEcho());
    ASSERT_TRUE(connection.Open());
    // For a TCPIP socket resource, the host is taken from the resource string.
    EXPECT_EQ(connection.Host(), "127.0.0.1");
    EXPECT_TRUE(connection.IsAlive());
    ASSERT_EQ(connection.Write("*IDN?\n", 6), 6u);
    EXPECT_EQ(connection.ReadAll(2'000'000'000), kIdentityResponse);
    connection.Close();
}

TEST_F(FakeVisa, IsAliveWithoutAHostOpensATestSession)
{
    qel::VisaConnection connection(kAnalyzerResource, binding, echo);
    EXPECT_TRUE(connection.IsAlive());
    const auto lines = control.CallLines();
    // Without a host, IsAlive opens a session and closes it again: exactly one viOpen and one
    // viClose, and no echo.
    EXPECT_EQ(CountStartingWith(lines, fmt::format("viOpen(")), 1u);
    EXPECT_EQ(CountStartingWith(lines, "viClose("), 1u);
    EXPECT_TRUE(echo.asked.empty());

    qel::VisaConnection absent("USB0::0x1::0x2::NONE::INSTR", binding, echo);
    // A resource the fake does not know fails both checks, and Open reports false instead of
    // throwing.
    EXPECT_FALSE(absent.IsAlive());
    EXPECT_FALSE(absent.Open());
}

TEST_F(FakeVisa, ClosingASessionVisaClosedAlreadyDoesNothing)
{
    qel::VisaConnection connection(kAnalyzerResource, binding, echo);
    ASSERT_TRUE(connection.Open());
    // VISA no longer knows the session (as after its resource manager went).
    control.Reset();
    // The scripted status on viGetAttribute makes Close treat the session as already gone.
    control.ScriptStatus("viGetAttribute", kErrorInvalidObject);
    connection.Close();
    // So Close calls no viClose, yet still marks the connection closed.
    EXPECT_EQ(CountStartingWith(control.CallLines(), "viClose("), 0u);
    EXPECT_FALSE(connection.IsOpen());
}

// Each preference opens only its own file: the copies of the fake keep
// separate call logs, so the one that got the resource manager call is the
// one that was loaded.
TEST(FakeVisaLoading, EachPreferenceLoadsItsOwnCopy)
{
    struct Case {
        const char* preference;
        std::vector<std::string> tried;
    };
    // The last name tried is the one expected to load; only that copy should see a resource
    // manager opened.
    const Case cases[] = {
        {"", {"libvisa.so"}},
        {"visa64.dll", {"libvisa.so"}},
        {"visa32.dll", {"libvisa.so.0"}},
        {"nivisa64.dll", {"libvisa.so"}},
        {"agvisa32.dll", {"libiovisa.so"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preference);
        const char* copies[] = {"libvisa.so", "libvisa.so.0", "libiovisa.so"};
        std::map<std::string, std::unique_ptr<FakeVisaControl>> controls;
        for (const char* copy : copies) {
            // One control per copy, reset so that each call log starts empty for this case.
            controls[copy] = std::make_unique<FakeVisaControl>(copy, true);
            controls[copy]->Reset();
        }
        RedirectingLoader loader;
        qel::VisaBinding binding(loader);
        binding.SetLibraryPreference(c.preference);
        ASSERT_TRUE(binding.Init());
        EXPECT_EQ(loader.opened, c.tried);
        for (const char* copy : copies)
            EXPECT_EQ(CountStartingWith(controls[copy]->CallLines(), "viOpenDefaultRM"),
                      copy == c.tried.back() ? 1u : 0u)
                << copy;
        binding.Shutdown();
    }
}

TEST(FakeVisaLoading, MissingPreferredLibraryGivesBothWarnings)
{
    LogCapture log;
    // Redirecting to a file that does not exist makes the preferred library fail to load, while
    // the product's own name stays in `opened`.
    RedirectingLoader loader(std::map<std::string, std::string>{{"libiovisa.so", "libsondrake-no-such-visa.so"}});
    qel::VisaBinding binding(loader);
    binding.SetLibraryPreference("agvisa32.dll");
    EXPECT_FALSE(binding.Init());
    // With a preference, only its own name is tried; nothing falls back to the other names.
    EXPECT_THAT(loader.opened, ElementsAre("libiovisa.so"));
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // dlerror()'s own text, which names the file it could not open.
    EXPECT_THAT(lines[0], StartsWith("Warning: Failed to load \"libiovisa.so\" (Error "));
    EXPECT_THAT(lines[0], HasSubstr("libsondrake-no-such-visa.so"));
    EXPECT_EQ(lines[1], "Warning: VISA is not installed on the system.");
}

TEST(FakeVisaLoading, VariantWithoutFlushIsUnloadedAndNothingElseTried)
{
    // A compile-time path to a variant of the fake; the log check below expects viFlush to be
    // named.
    const std::string variant = SONDRAKE_FAKE_VISA_NOFLUSH;
    // RTLD_NOLOAD returns null unless the file is already resident, so this checks that nothing
    // loaded it earlier.
    ASSERT_EQ(::dlopen(variant.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded before the test";
    LogCapture log;
    RedirectingLoader loader(std::map<std::string, std::string>{{"libvisa.so", variant}});
    qel::VisaBinding binding(loader);
    EXPECT_FALSE(binding.Init());
    EXPECT_FALSE(binding.IsLoaded());
    EXPECT_THAT(loader.opened, ElementsAre("libvisa.so"));
    // The incomplete library is closed once, after it loaded but failed the check.
    EXPECT_EQ(loader.closed, 1);
    // Closed for good: nothing else holds it.
    EXPECT_EQ(::dlopen(variant.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_THAT(log.Lines(), Contains(HasSubstr("viFlush")));
    // With no library kept, session calls throw the base Error.
    EXPECT_THROW(binding.Open(kAnalyzerResource), qel::Error);
}

// The process-wide binding as the application uses it.
TEST(FakeVisaProcess, StartSearchAndShutdown)
{
    // The process-wide binding keeps its preference across tests, so the default is set explicitly
    // before Init.
    qel::Visa::SetLibraryPreference("");
    ASSERT_TRUE(qel::Visa::Init());
    // Created after Init and reset, so the log holds only the search, the open and the shutdown.
    FakeVisaControl control("libvisa.so", false);
    control.Reset();
    EXPECT_THAT(qel::Visa::FindResources("USB?*INSTR"), Contains(std::string(kAnalyzerResource)));
    const ViSession session = qel::Visa::Open(kAnalyzerResource);
    EXPECT_TRUE(qel::Visa::IsSessionOpen(session));
    qel::Visa::Shutdown();
    const auto lines = control.CallLines();
    ASSERT_GE(lines.size(), 2u);
    // The session first, the resource manager last.
    EXPECT_EQ(lines[lines.size() - 2], fmt::format("viClose({})", session));
    EXPECT_THAT(lines.back(), StartsWith("viClose("));
    // After Shutdown, the session is no longer reported as open.
    EXPECT_FALSE(qel::Visa::IsSessionOpen(session));
}

} // namespace
