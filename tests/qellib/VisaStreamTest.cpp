// The VISA stream against the fake VISA library, which CTest puts first in
// LD_LIBRARY_PATH: the library start loads it as "libvisa.so", and the test
// reads back every VISA call the stream made from the fake's call log.
#include "Support.hpp"

#include <qel/VisaStream.hpp>

#include <boost/system/errc.hpp>
#include <fmt/format.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using qel::test::LoopbackListener;

constexpr const char* kAnalyzer = "USB0::0x5344::0x0001::SN0001::INSTR";
constexpr const char* kIdentity = "ACME,SIMSA,SN0001,1.0\n";
constexpr std::int32_t kVisaTimeout = static_cast<std::int32_t>(0xBFFF0015);

boost::system::error_code Generic(boost::system::errc::errc_t value)
{
    return boost::system::errc::make_error_code(value);
}

// The fake's control entry points, taken from the instance the library start
// loads (the same file, found by the same name).
class FakeVisa final {
public:
    FakeVisa()
    {
        handle_ = ::dlopen("libvisa.so", RTLD_NOW);
        if (!handle_)
            return;
        reset_ = reinterpret_cast<void (*)()>(::dlsym(handle_, "FakeVisa_Reset"));
        script_ =
            reinterpret_cast<void (*)(const char*, std::int32_t, int)>(::dlsym(handle_, "FakeVisa_ScriptStatus"));
        log_ = reinterpret_cast<std::size_t (*)(char*, std::size_t)>(::dlsym(handle_, "FakeVisa_CallLog"));
        openObjects_ = reinterpret_cast<std::size_t (*)()>(::dlsym(handle_, "FakeVisa_OpenObjects"));
    }
    ~FakeVisa()
    {
        if (handle_)
            ::dlclose(handle_);
    }
    FakeVisa(const FakeVisa&) = delete;
    FakeVisa& operator=(const FakeVisa&) = delete;

    bool Usable() const { return reset_ && script_ && log_ && openObjects_; }
    // Resource managers, sessions, find lists and event contexts not closed.
    std::size_t OpenObjects() const { return openObjects_(); }
    void Reset() const { reset_(); }
    void Script(const char* function, std::int32_t status, int times) const { script_(function, status, times); }

    std::vector<std::string> Log() const
    {
        std::string text(log_(nullptr, 0) + 1, '\0');
        text.resize(log_(text.data(), text.size()));
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            auto end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

private:
    void* handle_ = nullptr;
    void (*reset_)() = nullptr;
    void (*script_)(const char*, std::int32_t, int) = nullptr;
    std::size_t (*log_)(char*, std::size_t) = nullptr;
    std::size_t (*openObjects_)() = nullptr;
};

// A transfer's value, or a text naming its error: a failed call fails the
// comparison instead of throwing.
template <typename Value>
std::string Got(const qel::Expected<Value>& result)
{
    if (!result)
        return "error: " + result.error().message();
    if constexpr (std::is_same_v<Value, std::string>)
        return *result;
    else
        return std::to_string(*result);
}

// A result's error; success where the call did not fail.
template <typename Value>
boost::system::error_code ErrorOf(const qel::Expected<Value>& result)
{
    return result ? boost::system::error_code() : result.error();
}

// The log for a failure message, one call a line.
std::string Joined(const std::vector<std::string>& log)
{
    std::string text;
    for (const auto& line : log)
        text += line + '\n';
    return text;
}

// The call-log line of one attribute set on a session.
std::string SetAttribute(int session, std::uint32_t attribute, std::uint64_t value)
{
    return fmt::format("viSetAttribute({},0x{:08X},{})", session, attribute, value);
}

// Log lines from `from` on that start with `prefix`.
std::vector<std::string> Calls(const std::vector<std::string>& log, std::string_view prefix, std::size_t from = 0)
{
    std::vector<std::string> found;
    for (std::size_t i = from; i < log.size(); ++i)
        if (log[i].starts_with(prefix))
            found.push_back(log[i]);
    return found;
}

std::size_t IndexOf(const std::vector<std::string>& log, const std::string& line, std::size_t from = 0)
{
    for (std::size_t i = from; i < log.size(); ++i)
        if (log[i] == line)
            return i;
    return log.size();
}

class QelVisaStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake_.Usable()) << "the fake VISA library must be in LD_LIBRARY_PATH";
        fake_.Reset();
        qel::InitializeContext();
        started_ = true;
    }
    void TearDown() override
    {
        if (started_)
            qel::ShutdownContext();
    }

    // An open stream on the simulated analyzer, and its session.
    int OpenAnalyzer(qel::VisaStream& stream)
    {
        const auto opened = stream.Open(kAnalyzer);
        EXPECT_TRUE(opened.has_value() && *opened);
        return stream.GetSession().value_or(-1);
    }

    FakeVisa fake_;
    bool started_ = false;
};

TEST_F(QelVisaStream, ReadUntilReturnsTheLineAndSendsTheDelimiterOnlyWhenItChanges)
{
    qel::VisaStream stream;
    const int session = OpenAnalyzer(stream);
    ASSERT_GE(session, 0);
    ASSERT_EQ(Got(stream.Write(std::string_view("*IDN?\n"))), "6");

    const auto before = fake_.Log().size();
    EXPECT_EQ(Got(stream.ReadUntil(',')), "ACME,");
    auto log = fake_.Log();
    const auto enable = IndexOf(log, SetAttribute(session, 0x3FFF0038, 1), before);
    const auto character = IndexOf(log, SetAttribute(session, 0x3FFF0018, ','), before);
    ASSERT_LT(enable, log.size());
    ASSERT_LT(character, log.size());
    EXPECT_LT(enable, IndexOf(log, fmt::format("viReadAsync({},1024)", session), before)) << Joined(log);

    // The same delimiter again: the session already has it.
    const auto middle = log.size();
    EXPECT_EQ(Got(stream.ReadUntil(',')), "SIMSA,");
    EXPECT_TRUE(Calls(fake_.Log(), "viSetAttribute(", middle).empty()) << Joined(fake_.Log());

    // A new delimiter is sent again, and the rest of the line ends with it.
    EXPECT_EQ(Got(stream.ReadUntil('\n')), "SN0001,1.0\n");
    log = fake_.Log();
    EXPECT_LT(IndexOf(log, SetAttribute(session, 0x3FFF0018, '\n'), middle), log.size());
}

TEST_F(QelVisaStream, AReopenedStreamSendsItsDelimiterToTheNewSession)
{
    qel::VisaStream stream;
    ASSERT_GE(OpenAnalyzer(stream), 0);
    ASSERT_TRUE(stream.Write(std::string_view("*IDN?\n")));
    EXPECT_EQ(Got(stream.ReadUntil('\n')), "ACME,SIMSA,SN0001,1.0\n");
    stream.Close();

    // The new session knows no termination character yet: the same
    // delimiter must reach it before its first read. The query goes through
    // another session of the same instrument, so that nothing but the read
    // touches this stream's setting.
    const int session = OpenAnalyzer(stream);
    ASSERT_GE(session, 0);
    qel::VisaStream asker;
    ASSERT_GE(OpenAnalyzer(asker), 0);
    ASSERT_TRUE(asker.Write(std::string_view("*IDN?\n")));
    const auto before = fake_.Log().size();
    EXPECT_EQ(Got(stream.ReadUntil('\n')), "ACME,SIMSA,SN0001,1.0\n");
    const auto log = fake_.Log();
    const auto enable = IndexOf(log, SetAttribute(session, 0x3FFF0038, 1), before);
    ASSERT_LT(enable, log.size()) << Joined(log);
    EXPECT_LT(IndexOf(log, SetAttribute(session, 0x3FFF0018, '\n'), before), log.size()) << Joined(log);
    EXPECT_LT(enable, IndexOf(log, fmt::format("viReadAsync({},1024)", session), before)) << Joined(log);
}

TEST_F(QelVisaStream, ReadAfterReadUntilSwitchesTheTerminationCharacterOff)
{
    qel::VisaStream stream;
    const int session = OpenAnalyzer(stream);
    ASSERT_GE(session, 0);
    ASSERT_TRUE(stream.Write(std::string_view("*IDN?\n")));
    EXPECT_EQ(Got(stream.ReadUntil(',')), "ACME,");

    const auto before = fake_.Log().size();
    std::string rest(64, '\0');
    const auto count = stream.Read(rest.data(), rest.size());
    ASSERT_TRUE(count) << count.error().message();
    rest.resize(*count);
    // Without the termination character the read runs on past the next ','.
    EXPECT_EQ(rest, "SIMSA,SN0001,1.0\n");
    const auto log = fake_.Log();
    const auto off = IndexOf(log, SetAttribute(session, 0x3FFF0038, 0), before);
    ASSERT_LT(off, log.size()) << Joined(log);
    EXPECT_LT(off, IndexOf(log, fmt::format("viReadAsync({},64)", session), before));
}

TEST_F(QelVisaStream, HighDelimiterSwitchesTheTerminationCharacterOff)
{
    qel::VisaStream stream;
    const int session = OpenAnalyzer(stream);
    ASSERT_GE(session, 0);
    ASSERT_TRUE(stream.Write(std::string_view("*IDN?\n")));
    EXPECT_EQ(Got(stream.ReadUntil(',')), "ACME,");

    stream.SetTimeout(0.2f);
    const auto before = fake_.Log().size();
    // 0xFF is no termination character: the first piece ends with the
    // response's "\n", not with the delimiter, so the next piece's wait times out.
    const auto text = stream.ReadUntil('\xFF');
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), boost::system::error_code(kVisaTimeout, qel::VisaErrorCategory()));
    const auto log = fake_.Log();
    EXPECT_LT(IndexOf(log, SetAttribute(session, 0x3FFF0038, 0), before), log.size()) << Joined(log);
    EXPECT_TRUE(Calls(log, fmt::format("viSetAttribute({},0x3FFF0018,", session), before).empty());
    EXPECT_EQ(Calls(log, fmt::format("viReadAsync({},1024)", session), before).size(), 2u);
}

TEST_F(QelVisaStream, TimeoutReachesTheSessionInWholeMilliseconds)
{
    struct Case {
        float seconds;
        std::uint64_t milliseconds;
    };
    const Case cases[] = {
        {0.25f, 250},
        {2.0f, 2000},
        {0.0f, 0},
        {-1.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0xFFFFFFFF},
        {1.0e10f, 0xFFFFFFFF},
    };
    qel::VisaStream stream;
    const int session = OpenAnalyzer(stream);
    ASSERT_GE(session, 0);
    for (const auto& entry : cases) {
        const auto before = fake_.Log().size();
        stream.SetTimeout(entry.seconds);
        EXPECT_EQ(Calls(fake_.Log(), "viSetAttribute(", before),
                  std::vector<std::string>{SetAttribute(session, 0x3FFF001A, entry.milliseconds)})
            << entry.seconds << " s";
    }

    // A closed stream keeps the timeout for the next open, where the open
    // timeout and the session's timeout both take it.
    stream.Close();
    const auto before = fake_.Log().size();
    stream.SetTimeout(0.25f);
    EXPECT_TRUE(Calls(fake_.Log(), "viSetAttribute(", before).empty());
    EXPECT_FLOAT_EQ(stream.GetTimeout(), 0.25f);
    const int second = OpenAnalyzer(stream);
    ASSERT_GE(second, 0);
    const auto log = fake_.Log();
    EXPECT_LT(IndexOf(log, SetAttribute(second, 0x3FFF001A, 250), before), log.size()) << Joined(log);
    const auto opens = Calls(log, "viOpen(", before);
    ASSERT_EQ(opens.size(), 1u) << Joined(log);
    EXPECT_TRUE(opens.front().ends_with(fmt::format("\"{}\",0,250)", kAnalyzer))) << opens.front();
}

TEST_F(QelVisaStream, AsynchronousFormsAreReadyWithAnErrorAndSendNothing)
{
    qel::VisaStream stream;
    ASSERT_GE(OpenAnalyzer(stream), 0);
    const auto before = fake_.Log().size();
    char buffer[8];
    auto write = stream.WriteAsync(std::string_view("*RST\n"));
    auto read = stream.ReadAsync(buffer, sizeof buffer);
    auto line = stream.ReadUntilAsync('\n');
    ASSERT_EQ(write.wait_for(0s), std::future_status::ready);
    ASSERT_EQ(read.wait_for(0s), std::future_status::ready);
    ASSERT_EQ(line.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(ErrorOf(write.get()), Generic(boost::system::errc::address_not_available));
    EXPECT_EQ(ErrorOf(read.get()), Generic(boost::system::errc::address_not_available));
    EXPECT_EQ(ErrorOf(line.get()), Generic(boost::system::errc::address_not_available));
    EXPECT_EQ(fake_.Log().size(), before);
}

TEST_F(QelVisaStream, TransfersWithoutAnOpenSessionAreNotConnected)
{
    qel::VisaStream stream;
    char buffer[4];
    const auto notConnected = Generic(boost::system::errc::not_connected);
    const auto check = [&](const char* state) {
        const auto before = fake_.Log().size();
        EXPECT_EQ(ErrorOf(stream.Write(std::string_view("*CLS"))), notConnected) << state;
        EXPECT_EQ(ErrorOf(stream.Read(buffer, sizeof buffer)), notConnected) << state;
        EXPECT_EQ(ErrorOf(stream.ReadUntil('\n')), notConnected) << state;
        EXPECT_EQ(fake_.Log().size(), before) << state;
    };
    check("never opened");
    ASSERT_GE(OpenAnalyzer(stream), 0);
    stream.Close();
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_FALSE(stream.GetSession());
    check("closed");
}

TEST_F(QelVisaStream, RefusedOpensAnswerFalseAndLeaveNoSessionOpen)
{
    qel::VisaStream stream;
    const auto missing = stream.Open("USB0::0x5344::0x0001::NOSUCH::INSTR");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_FALSE(stream.IsOpen());

    // The session whose completion events cannot be queued is closed again.
    fake_.Script("viEnableEvent", static_cast<std::int32_t>(0xBFFF0011), 1);
    const auto before = fake_.Log().size();
    const auto refused = stream.Open(kAnalyzer);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    EXPECT_FALSE(stream.IsOpen());
    const auto log = fake_.Log();
    const auto opens = Calls(log, "viOpen(", before);
    const auto closes = Calls(log, "viClose(", before);
    EXPECT_EQ(opens.size(), 1u) << Joined(log);
    EXPECT_EQ(closes.size(), 1u) << Joined(log);

    // Only the characters given name the resource, even when the caller's
    // text runs on past them.
    const std::string longer = std::string(kAnalyzer) + "::EXTRA";
    const auto cut = stream.Open(std::string_view(longer).substr(0, std::string_view(kAnalyzer).size()));
    ASSERT_TRUE(cut);
    EXPECT_TRUE(*cut);
    const auto nul = stream.Open(std::string_view("USB0\0::INSTR", 12));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), Generic(boost::system::errc::invalid_argument));
}

TEST_F(QelVisaStream, DestroyingAnOpenStreamLeavesNothingOpen)
{
    const auto before = fake_.OpenObjects();
    int session = -1;
    {
        qel::VisaStream stream;
        session = OpenAnalyzer(stream);
        ASSERT_GE(session, 0);
        // Transfers take completion events; each is handed back.
        ASSERT_TRUE(stream.Write(std::string_view("*IDN?\n")));
        EXPECT_EQ(Got(stream.ReadUntil('\n')), kIdentity);
        EXPECT_EQ(fake_.OpenObjects(), before + 1);
    }
    EXPECT_EQ(fake_.OpenObjects(), before);
    const auto log = fake_.Log();
    EXPECT_LT(IndexOf(log, fmt::format("viClose({})", session)), log.size()) << Joined(log);
}

TEST_F(QelVisaStream, AStreamLeftOpenAfterTheStopCallsNothing)
{
    qel::VisaStream stream;
    ASSERT_GE(OpenAnalyzer(stream), 0);
    // The stop closes the resource manager and with it the session, then
    // lets the library go: the stream must not call into it any more.
    qel::ShutdownContext();
    started_ = false;
    EXPECT_FALSE(qel::GetVisaResourceManager());
    const auto before = fake_.Log().size();
    char buffer[4];
    EXPECT_EQ(ErrorOf(stream.Read(buffer, sizeof buffer)), Generic(boost::system::errc::not_connected));
    EXPECT_EQ(ErrorOf(stream.ReadUntil('\n')), Generic(boost::system::errc::not_connected));
    stream.SetTimeout(1.0f);
    stream.Close();
    EXPECT_EQ(fake_.Log().size(), before) << Joined(fake_.Log());
    const auto reopened = stream.Open(kAnalyzer);
    ASSERT_TRUE(reopened);
    EXPECT_FALSE(*reopened);
}

TEST_F(QelVisaStream, ATimedOutTransferDoesNotAnswerTheNextOne)
{
    qel::VisaStream stream;
    ASSERT_GE(OpenAnalyzer(stream), 0);
    stream.SetTimeout(0.1f);
    char buffer[16];
    const auto late = stream.Read(buffer, sizeof buffer);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), boost::system::error_code(kVisaTimeout, qel::VisaErrorCategory()));

    // A wait that gives up while the job still runs: ending the job queues
    // its completion event all the same.
    stream.SetTimeout(2.0f);
    fake_.Script("viWaitOnEvent", kVisaTimeout, 1);
    const auto abandoned = stream.Read(buffer, sizeof buffer);
    ASSERT_FALSE(abandoned);
    EXPECT_EQ(abandoned.error(), boost::system::error_code(kVisaTimeout, qel::VisaErrorCategory()));

    // The next transfers wait for their own jobs' events.
    EXPECT_EQ(Got(stream.Write(std::string_view("*IDN?\n"))), "6");
    std::string line(64, '\0');
    const auto count = stream.Read(line.data(), line.size());
    ASSERT_TRUE(count) << count.error().message();
    line.resize(*count);
    EXPECT_EQ(line, kIdentity);
}

TEST_F(QelVisaStream, HighDelimiterStopsAtAPieceEndingWithIt)
{
    LoopbackListener listener;
    qel::VisaStream stream;
    const auto opened = stream.Open(fmt::format("TCPIP0::127.0.0.1::{}::SOCKET", listener.PortText()));
    ASSERT_TRUE(opened && *opened);
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // Two full pieces: the first holds 0xFF inside but ends otherwise, the
    // second ends with it.
    std::string bytes(2048, 'x');
    bytes[500] = '\xFF';
    bytes.back() = '\xFF';
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    const auto text = stream.ReadUntil('\xFF');
    ::close(peer);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, bytes);
}

TEST_F(QelVisaStream, RefusedTransfersCarryTheVisaStatus)
{
    qel::VisaStream stream;
    const int session = OpenAnalyzer(stream);
    ASSERT_GE(session, 0);
    constexpr auto kRefused = static_cast<std::int32_t>(0xBFFF003E); // an I/O error
    const boost::system::error_code refused(kRefused, qel::VisaErrorCategory());

    fake_.Script("viWriteAsync", kRefused, 1);
    EXPECT_EQ(ErrorOf(stream.Write(std::string_view("*IDN?\n"))), refused);
    fake_.Script("viReadAsync", kRefused, 1);
    char buffer[16];
    EXPECT_EQ(ErrorOf(stream.Read(buffer, sizeof buffer)), refused);

    // A wait that runs out ends the job and reports the VISA timeout.
    stream.SetTimeout(0.1f);
    const auto before = fake_.Log().size();
    const auto late = stream.Read(buffer, sizeof buffer);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), boost::system::error_code(kVisaTimeout, qel::VisaErrorCategory()));
    EXPECT_EQ(Calls(fake_.Log(), fmt::format("viTerminate({},", session), before).size(), 1u)
        << Joined(fake_.Log());

    // The message is the library's own description; the name is the category's.
    EXPECT_STREQ(refused.category().name(), "visa");
    EXPECT_FALSE(refused.message().empty());
    EXPECT_TRUE(refused.failed());
    EXPECT_TRUE(boost::system::error_code(0x3FFF0005, qel::VisaErrorCategory()).failed());
}

// A process whose search path has no VISA library: the start goes on, VISA is
// unavailable and opens answer false. The check runs in a child started anew
// (the search path is read once per process) without LD_LIBRARY_PATH.
TEST(QelVisaLibrary, AbsentLibraryLeavesVisaUnavailable)
{
    if (std::getenv("QEL_TEST_VISA_ABSENT")) {
        if (void* present = ::dlopen("libvisa.so", RTLD_NOW)) {
            ::dlclose(present);
            GTEST_SKIP() << "this system has a VISA library of its own";
        }
        qel::InitializeContext();
        EXPECT_FALSE(qel::GetVisaResourceManager());
        qel::VisaStream stream;
        const auto opened = stream.Open(kAnalyzer);
        ASSERT_TRUE(opened);
        EXPECT_FALSE(*opened);
        EXPECT_EQ(ErrorOf(stream.ReadUntil('\n')), Generic(boost::system::errc::not_connected));
        EXPECT_FALSE(boost::system::error_code(kVisaTimeout, qel::VisaErrorCategory()).message().empty());
        qel::ShutdownContext();
        return;
    }

    // The parent, with the fake in its path, has the library while started.
    qel::InitializeContext();
    EXPECT_TRUE(qel::GetVisaResourceManager());
    qel::ShutdownContext();
    EXPECT_FALSE(qel::GetVisaResourceManager());

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (!std::string_view(*entry).starts_with("LD_LIBRARY_PATH="))
            environment.emplace_back(*entry);
    environment.emplace_back("QEL_TEST_VISA_ABSENT=1");
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=QelVisaLibrary.AbsentLibraryLeavesVisaUnavailable";
    char* argv[] = {self.data(), filter.data(), nullptr};

    const pid_t child = ::fork();
    if (child == 0) {
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

namespace {

// An instrument on a socket that keeps sending full pieces without ever
// sending the delimiter, until the test is done with it.
class Babbler final {
public:
    explicit Babbler(int peer, std::size_t limit = std::numeric_limits<std::size_t>::max())
        : peer_(peer), thread_([this, limit] {
              const std::string piece(1024, 'x');
              std::size_t sent = 0;
              while (!stop_ && sent < limit) {
                  const ssize_t n = ::send(peer_, piece.data(), piece.size(), MSG_NOSIGNAL);
                  if (n <= 0)
                      return;
                  sent += static_cast<std::size_t>(n);
              }
          })
    {
    }
    ~Babbler()
    {
        stop_ = true;
        ::shutdown(peer_, SHUT_RDWR);
        thread_.join();
        ::close(peer_);
    }
    Babbler(const Babbler&) = delete;
    Babbler& operator=(const Babbler&) = delete;

private:
    int peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(QelVisaStream, ReadUntilIsBoundedInTimeAndLengthWhilePiecesKeepArriving)
{
    LoopbackListener listener;
    const std::string resource = fmt::format("TCPIP0::127.0.0.1::{}::SOCKET", listener.PortText());
    {
        qel::VisaStream stream;
        ASSERT_TRUE(stream.Open(resource).value_or(false));
        const int peer = listener.Accept();
        ASSERT_GE(peer, 0);
        stream.SetTimeout(0.5f);
        const Babbler instrument(peer);
        const auto start = std::chrono::steady_clock::now();
        const auto text = stream.ReadUntil('\n');
        const double took = qel::test::Elapsed(start);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), boost::system::error_code(kVisaTimeout, qel::VisaErrorCategory()));
        // Each piece came at once; only the call's own deadline ended it.
        EXPECT_GE(took, 0.45);
        EXPECT_LT(took, 3.0);
    }
    {
        qel::VisaStream stream;
        ASSERT_TRUE(stream.Open(resource).value_or(false));
        const int peer = listener.Accept();
        ASSERT_GE(peer, 0);
        stream.SetTimeout(120.0f);
        EXPECT_EQ(stream.GetReadUntilLimit(), qel::VisaStream::kDefaultReadUntilLimit);
        stream.SetReadUntilLimit(64 * 1024);
        const Babbler instrument(peer, 80 * 1024);
        const auto text = stream.ReadUntil('\n');
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), Generic(boost::system::errc::message_size));
    }
}

// The instrument's connection goes away: the session reports the lost
// connection once, and the stream does not ask the library again until it is
// opened anew.
TEST_F(QelVisaStream, LostConnectionFailsEveryLaterCallAtOnce)
{
    constexpr auto kConnectionLost = static_cast<std::int32_t>(0xBFFF00A6);
    const boost::system::error_code lost(kConnectionLost, qel::VisaErrorCategory());
    LoopbackListener listener;
    const std::string resource = fmt::format("TCPIP0::127.0.0.1::{}::SOCKET", listener.PortText());
    qel::VisaStream stream;
    ASSERT_TRUE(stream.Open(resource).value_or(false));
    stream.SetTimeout(5.0f);
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::send(peer, "1.5;", 4, MSG_NOSIGNAL), 4);
    EXPECT_EQ(Got(stream.ReadUntil(';')), "1.5;");
    ::close(peer);

    char buffer[4];
    EXPECT_EQ(ErrorOf(stream.Read(buffer, sizeof buffer)), lost);
    const auto before = fake_.Log().size();
    qel::test::ExpectEveryCallFailsAtOnce(stream, lost);
    EXPECT_TRUE(Calls(fake_.Log(), "viReadAsync(", before).empty()) << Joined(fake_.Log());
    EXPECT_TRUE(Calls(fake_.Log(), "viWriteAsync(", before).empty()) << Joined(fake_.Log());

    // A new session is asked again.
    ASSERT_TRUE(stream.Open(resource).value_or(false));
    const int second = listener.Accept();
    ASSERT_GE(second, 0);
    ASSERT_EQ(::send(second, "2;", 2, MSG_NOSIGNAL), 2);
    EXPECT_EQ(Got(stream.ReadUntil(';')), "2;");
    ::close(second);
}

} // namespace
