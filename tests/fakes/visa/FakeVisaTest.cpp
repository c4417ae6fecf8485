// The fake VISA library as its callers see it: loaded with dlopen by bare
// name (LD_LIBRARY_PATH points at the fakes' folder), bound by function name.
// The program's binding and QELLIB's stream are tested against it, so what
// it promises in FakeVisaControl.hpp is pinned here.

#include "fakes/visa/FakeVisaControl.hpp"
#include "fakes/visa/ScpiTcpServer.hpp"
#include "fakes/visa/SimulatedScpiAnalyzer.hpp"

#include "SDX/Visa/VisaLibrary.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sondrake::test {
namespace {

using namespace qel::visa;
namespace fv = fake_visa;

// The VISA functions of one loaded library.
struct VisaFunctions {
    // Each pointer stays null until BindAll resolves it. BindAll stops at the first missing
    // symbol, so the fields after that one keep their null.
    viOpenDefaultRM_t openDefaultRM = nullptr;
    viFindRsrc_t findRsrc = nullptr;
    viFindNext_t findNext = nullptr;
    viOpen_t open = nullptr;
    viClose_t close = nullptr;
    viSetAttribute_t setAttribute = nullptr;
    viGetAttribute_t getAttribute = nullptr;
    viStatusDesc_t statusDesc = nullptr;
    viTerminate_t terminate = nullptr;
    viRead_t read = nullptr;
    viReadAsync_t readAsync = nullptr;
    viWrite_t write = nullptr;
    viWriteAsync_t writeAsync = nullptr;
    viClear_t clear = nullptr;
    viFlush_t flush = nullptr;
    viEnableEvent_t enableEvent = nullptr;
    viWaitOnEvent_t waitOnEvent = nullptr;
};

// Looks the name up with dlsym and stores the result cast to the member's own pointer type, so one
// template serves every signature. A symbol the library does not export leaves the member null and
// returns false.
template <class Function>
bool Bind(void* library, Function& function, const char* name)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// Binds the seventeen members in declaration order, one VISA name each. The && chain stops at the
// first name that is missing, so true means every member is callable, and false leaves the rest
// unbound.
bool BindAll(void* library, VisaFunctions& visa)
{
    return Bind(library, visa.openDefaultRM, "viOpenDefaultRM") && Bind(library, visa.findRsrc, "viFindRsrc") &&
           Bind(library, visa.findNext, "viFindNext") && Bind(library, visa.open, "viOpen") &&
           Bind(library, visa.close, "viClose") && Bind(library, visa.setAttribute, "viSetAttribute") &&
           Bind(library, visa.getAttribute, "viGetAttribute") && Bind(library, visa.statusDesc, "viStatusDesc") &&
           Bind(library, visa.terminate, "viTerminate") && Bind(library, visa.read, "viRead") &&
           Bind(library, visa.readAsync, "viReadAsync") && Bind(library, visa.write, "viWrite") &&
           Bind(library, visa.writeAsync, "viWriteAsync") && Bind(library, visa.clear, "viClear") &&
           Bind(library, visa.flush, "viFlush") && Bind(library, visa.enableEvent, "viEnableEvent") &&
           Bind(library, visa.waitOnEvent, "viWaitOnEvent");
}

// Each test gets a freshly loaded fake, a control on the same library reset to its initial state,
// and one open default resource manager in rm_. TearDown closes rm_ and requires the fake's
// open-object count to be back at the level taken before rm_ opened, so an object a test opens on
// another manager must be closed by the test itself.
class FakeVisa : public testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves all of the fake's symbols at load, so an unresolved symbol makes
        // dlopen fail here rather than at a later call. RTLD_LOCAL keeps its symbols out of the
        // global scope of later loads.
        library_ = ::dlopen("libvisa.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << "LD_LIBRARY_PATH must name the fake's folder: " << ::dlerror();
        ASSERT_TRUE(BindAll(library_, visa_));
        // The control names the same bare library as the dlopen above.
        control_ = std::make_unique<FakeVisaControl>("libvisa.so", false);
        // Reset empties the call log, removes added resources and restores the analyzer, so the
        // baseline below starts from the fake's initial state.
        control_->Reset();
        // The baseline is taken before rm_ opens, so TearDown's comparison also proves that
        // closing rm_ released the manager itself.
        objectsBefore_ = control_->OpenObjects();
        // rm_ is set only on success. Otherwise it stays 0 and TearDown skips its close.
        ASSERT_EQ(visa_.openDefaultRM(&rm_), kSuccess);
    }

    void TearDown() override
    {
        // Without a control there is no count to compare against, so TearDown returns early.
        if (!control_)
            return;
        if (rm_ != 0) {
            EXPECT_EQ(visa_.close(rm_), kSuccess);
        }
        // Closing the resource manager closed all that was opened through it.
        EXPECT_EQ(control_->OpenObjects(), objectsBefore_);
        // The control is destroyed before dlclose, while the library it was made for is still
        // loaded.
        control_.reset();
        ::dlclose(library_);
    }

    // Opens the built-in analyzer resource with access mode 0 and a 200 ms open timeout, then sets
    // term-char enable. The checks are EXPECTs, so a failed open still returns the session value
    // the fake wrote, which the failure tests below show is 0.
    ViSession OpenAnalyzer(bool termChar)
    {
        ViSession session = 0;
        EXPECT_EQ(visa_.open(rm_, fv::kAnalyzerResource, 0, 200, &session), kSuccess);
        EXPECT_EQ(visa_.setAttribute(session, kAttrTermCharEnable, termChar ? 1 : 0), kSuccess);
        return session;
    }

    // Sends the text's bytes exactly, adding no terminator. Only a successful write must report
    // the full length as written; for other statuses the count is left unchecked.
    ViStatus Write(ViSession session, const std::string& text)
    {
        ViUInt32 written = 0;
        const ViStatus status =
            visa_.write(session, reinterpret_cast<const unsigned char*>(text.data()), static_cast<ViUInt32>(text.size()), &written);
        EXPECT_EQ(written, status == kSuccess ? text.size() : written);
        return status;
    }

    // Status of one viRead together with the bytes it delivered.
    struct ReadResult {
        ViStatus status;
        std::string bytes;
    };
    // Reads at most count bytes into a buffer 16 bytes longer, filled with 0xA5, so a fake that
    // wrote past count is caught by the check on the tail.
    ReadResult Read(ViSession session, ViUInt32 count)
    {
        std::vector<unsigned char> buffer(count + 16, 0xA5);
        // Preset to 0xFFFF so that, for any count below that, a fake that never stores the return
        // count fails the EXPECT_LE.
        ViUInt32 read = 0xFFFF;
        const ViStatus status = visa_.read(session, buffer.data(), count, &read);
        EXPECT_LE(read, count);
        // Nothing beyond the count is touched.
        EXPECT_TRUE(std::all_of(buffer.begin() + count, buffer.end(), [](unsigned char b) { return b == 0xA5; }));
        // min keeps the string inside the buffer even when the reported count exceeded the request
        // and the check above already failed.
        return {status, std::string(reinterpret_cast<const char*>(buffer.data()), std::min(read, count))};
    }

    void* library_ = nullptr;
    VisaFunctions visa_;
    std::unique_ptr<FakeVisaControl> control_;
    std::size_t objectsBefore_ = 0;
    ViSession rm_ = 0;
};

// Pins that managers are separate objects. Each session reports, through the resource-manager
// attribute, the manager it was opened on, and closing one manager ends only its own sessions.
TEST_F(FakeVisa, EachDefaultResourceManagerIsItsOwn)
{
    ViSession second = 0;
    ASSERT_EQ(visa_.openDefaultRM(&second), kSuccess);
    EXPECT_NE(second, rm_);
    ViSession first = 0;
    ViSession other = 0;
    ASSERT_EQ(visa_.open(rm_, fv::kAnalyzerResource, 0, 200, &first), kSuccess);
    ASSERT_EQ(visa_.open(second, fv::kAnalyzerResource, 0, 200, &other), kSuccess);
    ViSession owner = 0;
    ASSERT_EQ(visa_.getAttribute(first, kAttrResourceManager, &owner), kSuccess);
    EXPECT_EQ(owner, rm_);
    ASSERT_EQ(visa_.getAttribute(other, kAttrResourceManager, &owner), kSuccess);
    EXPECT_EQ(owner, second);
    // Closing one manager closes its session only.
    ASSERT_EQ(visa_.close(second), kSuccess);
    // other went with second, so the fake no longer knows its handle.
    EXPECT_EQ(visa_.getAttribute(other, kAttrResourceManager, &owner), fv::kErrorInvalidObject);
    EXPECT_EQ(Write(first, "*IDN?\n"), kSuccess);
    EXPECT_EQ(Read(first, 100).bytes, fv::kIdentityResponse);
    // A second close of the same manager is reported as invalid, not accepted.
    EXPECT_EQ(visa_.close(second), fv::kErrorInvalidObject);
}

// Pins the search-expression syntax the fake accepts and the order in which it lists names: the
// built-in analyzer first, then added resources in the order they were added.
TEST_F(FakeVisa, FindListsNameEveryMatchingResource)
{
    control_->AddResource("GPIB0::7::INSTR");
    control_->AddResource("TCPIP0::127.0.0.1::5025::SOCKET");
    struct Case {
        const char* expression;
        std::vector<std::string> names;
    };
    // The cases cover ?* as any run of characters, matching without regard to case (usb?* finds
    // the analyzer, whose name begins with USB0), a [0-9] class, | between whole alternatives and
    // inside parentheses, an exact name, and whole-name matching, so ?*INST does not match names
    // ending in INSTR.
    const std::vector<Case> cases = {
        {"?*INSTR", {fv::kAnalyzerResource, "GPIB0::7::INSTR"}},
        {"?*", {fv::kAnalyzerResource, "GPIB0::7::INSTR", "TCPIP0::127.0.0.1::5025::SOCKET"}},
        {"usb?*", {fv::kAnalyzerResource}},
        {"GPIB[0-9]::?*|TCPIP?*", {"GPIB0::7::INSTR", "TCPIP0::127.0.0.1::5025::SOCKET"}},
        {"(USB|TCPIP)?*(INSTR|SOCKET)", {fv::kAnalyzerResource, "TCPIP0::127.0.0.1::5025::SOCKET"}},
        {"GPIB0::7::INSTR", {"GPIB0::7::INSTR"}},
        {"ASRL?*INSTR", {}},
        {"?*INST", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        ViFindList list = 0;
        // Preset to 99 so the fake is shown to write 0 when nothing matches.
        ViUInt32 count = 99;
        std::array<char, kTextSize> name{};
        const ViStatus status = visa_.findRsrc(rm_, c.expression, &list, &count, name.data());
        if (c.names.empty()) {
            EXPECT_EQ(status, kErrorResourceNotFound);
            EXPECT_EQ(count, 0U);
            continue;
        }
        ASSERT_EQ(status, kSuccess);
        ASSERT_EQ(count, c.names.size());
        // findRsrc already delivers the first name, so the loop asks findNext for the remaining
        // count - 1. For ?* with three matches it makes two calls.
        std::vector<std::string> found{name.data()};
        for (ViUInt32 i = 1; i < count; ++i) {
            ASSERT_EQ(visa_.findNext(list, name.data()), kSuccess);
            found.push_back(name.data());
        }
        EXPECT_EQ(found, c.names);
        // One call past the last name reports not found.
        EXPECT_EQ(visa_.findNext(list, name.data()), kErrorResourceNotFound);
        // A find list is an object of its own, closed with viClose like a session.
        EXPECT_EQ(visa_.close(list), kSuccess);
    }
    ViFindList list = 0;
    ViUInt32 count = 0;
    std::array<char, kTextSize> name{};
    // Each expression is malformed: an unclosed bracket, a leading * with nothing before it, an
    // unclosed parenthesis, and a trailing backslash.
    for (const char* invalid : {"?*[", "*USB", "(USB?*", "?*\\"})
        EXPECT_EQ(visa_.findRsrc(rm_, invalid, &list, &count, name.data()), fv::kErrorInvalidExpression) << invalid;
    // After a reset only the analyzer is left.
    control_->Reset();
    // This list is left open and goes when TearDown closes rm_.
    ASSERT_EQ(visa_.findRsrc(rm_, "?*", &list, &count, name.data()), kSuccess);
    EXPECT_EQ(count, 1U);
    EXPECT_STREQ(name.data(), fv::kAnalyzerResource);
}

// Pins that an added INSTR name gets its own simulated analyzer with its own output, that open
// matches names without regard to case, and that an unknown name fails with its output zeroed.
TEST_F(FakeVisa, AddedResourceOpensOnAnalyzerOfItsOwn)
{
    control_->AddResource("GPIB0::7::INSTR");
    ViSession added = 0;
    ASSERT_EQ(visa_.open(rm_, "gpib0::7::instr", 0, 200, &added), kSuccess);
    const ViSession usb = OpenAnalyzer(true);
    ASSERT_EQ(visa_.setAttribute(added, kAttrTermCharEnable, 1), kSuccess);
    // A query left unread on one instrument is not interrupted by the other's.
    EXPECT_EQ(Write(usb, "*IDN?\n"), kSuccess);
    EXPECT_EQ(Write(added, "SWE:POIN?\n"), kSuccess);
    // The added instrument answers SWE:POIN? with 1001, while the USB analyzer's identity reply
    // still waits in its own queue.
    EXPECT_EQ(Read(added, 100).bytes, "1001\n");
    EXPECT_EQ(Read(usb, 100).bytes, fv::kIdentityResponse);
    // Preset to 7 so the check below proves open writes 0 on failure.
    ViSession missing = 7;
    EXPECT_EQ(visa_.open(rm_, "GPIB0::8::INSTR", 0, 200, &missing), kErrorResourceNotFound);
    EXPECT_EQ(missing, 0U);
}

// Pins the three ways a read ends. The identity reply is 22 bytes, so a 10-byte read stops at the
// count with "ACME,SIMSA", and the next read delivers the remaining 12 bytes up to and including
// the LF.
TEST_F(FakeVisa, ReadsEndAtTermCharAtEndOrAtCount)
{
    const ViSession session = OpenAnalyzer(true);
    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    ReadResult whole = Read(session, 256);
    EXPECT_EQ(whole.status, kSuccessTermChar);
    EXPECT_EQ(whole.bytes, fv::kIdentityResponse);

    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    ReadResult head = Read(session, 10);
    EXPECT_EQ(head.status, kSuccessMaxCount);
    EXPECT_EQ(head.bytes, "ACME,SIMSA");
    ReadResult rest = Read(session, 256);
    EXPECT_EQ(rest.status, kSuccessTermChar);
    EXPECT_EQ(rest.bytes, ",SN0001,1.0\n");

    // Without the termination character the response's end ends the read.
    ASSERT_EQ(visa_.setAttribute(session, kAttrTermCharEnable, 0), kSuccess);
    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    whole = Read(session, 256);
    EXPECT_EQ(whole.status, kSuccess);
    EXPECT_EQ(whole.bytes, fv::kIdentityResponse);

    // Another termination character: the read stops after it.
    ASSERT_EQ(visa_.setAttribute(session, kAttrTermCharEnable, 1), kSuccess);
    // With ',' as term char the read stops after the first comma, 5 bytes in. The rest of the
    // reply stays queued, and the clear below discards it before the session closes.
    ASSERT_EQ(visa_.setAttribute(session, kAttrTermChar, ','), kSuccess);
    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    head = Read(session, 256);
    EXPECT_EQ(head.status, kSuccessTermChar);
    EXPECT_EQ(head.bytes, "ACME,");
    ASSERT_EQ(visa_.clear(session), kSuccess);
    EXPECT_EQ(visa_.close(session), kSuccess);
}

// Pins that term-char detection does not treat binary blocks specially: an LF byte inside the data
// ends the read as any other LF would.
TEST_F(FakeVisa, TermCharInsideBinaryBlockEndsTheRead)
{
    const ViSession session = OpenAnalyzer(false);
    EXPECT_EQ(Write(session, "TRAC? TRACE1\n"), kSuccess);
    const ReadResult block = Read(session, 8192);
    ASSERT_EQ(block.status, kSuccess);
    // 4011 bytes: 6 before the 4004 data bytes and 1 after them.
    ASSERT_EQ(block.bytes.size(), 6U + 4004U + 1U);

    // The same block read again with the termination character on: each read
    // ends after the next LF byte, wherever it falls in the data.
    ASSERT_EQ(visa_.setAttribute(session, kAttrTermCharEnable, 1), kSuccess);
    // The trace data depend on how many sweeps the analyzer has made, so a separate simulated
    // analyzer is queried twice to reach the state of the fake's analyzer at its second query,
    // giving the bytes that query should return.
    SimulatedScpiAnalyzer twin;
    twin.Write("TRAC? TRACE1\n");
    twin.Write("TRAC? TRACE1\n"); // the fake's analyzer has swept once: the twin sweeps twice
    const std::string expected = twin.ReadResponse().value_or("");
    ASSERT_EQ(expected.size(), block.bytes.size());
    EXPECT_EQ(Write(session, "TRAC? TRACE1\n"), kSuccess);
    std::string joined;
    int reads = 0;
    // The 50-read bound ends the loop if the fake stops delivering. Each piece must end at its
    // first and only LF.
    for (; reads < 50 && joined.size() < expected.size(); ++reads) {
        const ReadResult piece = Read(session, 8192);
        ASSERT_EQ(piece.status, kSuccessTermChar) << "read " << reads;
        ASSERT_FALSE(piece.bytes.empty());
        EXPECT_EQ(piece.bytes.back(), '\n');
        EXPECT_EQ(piece.bytes.find('\n'), piece.bytes.size() - 1);
        joined += piece.bytes;
    }
    EXPECT_EQ(joined, expected);
    // One read per LF byte in the expected block, the final LF included, so no read may span two
    // LFs or end without one.
    EXPECT_EQ(reads, std::count(expected.begin(), expected.end(), '\n'));
}

// Pins that a read with nothing queued waits out the session's timeout, then returns kErrorTimeout
// with no bytes.
TEST_F(FakeVisa, ReadWithNothingPendingTimesOut)
{
    const ViSession session = OpenAnalyzer(true);
    // The value is in milliseconds, as the elapsed-time check below bears out.
    ASSERT_EQ(visa_.setAttribute(session, kAttrTimeoutValue, 100), kSuccess);
    ViUInt32 timeout = 0;
    ASSERT_EQ(visa_.getAttribute(session, kAttrTimeoutValue, &timeout), kSuccess);
    EXPECT_EQ(timeout, 100U);
    const auto start = std::chrono::steady_clock::now();
    const ReadResult result = Read(session, 64);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status, kErrorTimeout);
    EXPECT_EQ(result.bytes, "");
    EXPECT_GE(waited, std::chrono::milliseconds(100)); // the whole timeout, not an early give-up
    // The session still works after a timeout.
    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    EXPECT_EQ(Read(session, 64).status, kSuccessTermChar);
}

// Pins the width each getAttribute writes, so a caller passing a variable of that width is not
// overrun: 2 bytes for term-char enable, 1 for the term char, and 4 each for the timeout and the
// manager handle.
TEST_F(FakeVisa, AttributesWriteTheirOwnSizeOnly)
{
    const ViSession session = OpenAnalyzer(true);
    struct Case {
        ViAttr attribute;
        std::size_t size;
        std::uint64_t value;
    };
    // The timeout reads 2000 although the session was opened with 200, so viOpen's timeout
    // argument does not set the session's timeout attribute.
    for (const Case& c : {Case{kAttrTermCharEnable, 2, 1}, Case{kAttrTermChar, 1, '\n'},
                          Case{kAttrTimeoutValue, 4, 2000}, Case{kAttrResourceManager, 4, rm_}}) {
        SCOPED_TRACE(c.attribute);
        std::array<unsigned char, 16> out;
        out.fill(0xA5);
        ASSERT_EQ(visa_.getAttribute(session, c.attribute, out.data()), kSuccess);
        std::uint64_t value = 0;
        // Only the first size bytes are taken into value. The rest of out must still hold the
        // fill.
        std::memcpy(&value, out.data(), c.size);
        EXPECT_EQ(value, c.value);
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(c.size), out.end(), [](unsigned char b) { return b == 0xA5; }));
    }
    // Enable accepts only 0 and 1, and the term char only values that fit in a byte. The manager
    // handle cannot be set, an unknown attribute id is rejected, and 999999 is not a handle of any
    // open object.
    EXPECT_EQ(visa_.setAttribute(session, kAttrTermCharEnable, 2), fv::kErrorUnsupportedState);
    EXPECT_EQ(visa_.setAttribute(session, kAttrTermChar, 256), fv::kErrorUnsupportedState);
    EXPECT_EQ(visa_.setAttribute(session, kAttrResourceManager, 1), fv::kErrorReadOnly);
    EXPECT_EQ(visa_.setAttribute(session, 0x3FFF0001, 1), fv::kErrorUnsupportedAttribute);
    EXPECT_EQ(visa_.setAttribute(999999, kAttrTimeoutValue, 1), fv::kErrorInvalidObject);
}

TEST_F(FakeVisa, StatusDescriptionsAreText)
{
    // text is filled with 'x' first, so the string built from it ends only where statusDesc wrote
    // a terminator.
    std::array<char, kTextSize> text;
    text.fill('x');
    ASSERT_EQ(visa_.statusDesc(rm_, kErrorTimeout, text.data()), kSuccess);
    EXPECT_NE(std::string(text.data()).find("Timeout"), std::string::npos) << text.data();
    // A code the fake has no text for is described by its hexadecimal value.
    ASSERT_EQ(visa_.statusDesc(rm_, static_cast<ViStatus>(0xBFFF1234), text.data()), kSuccess);
    EXPECT_NE(std::string(text.data()).find("0xBFFF1234"), std::string::npos) << text.data();
}

// Pins ScriptStatus(function, status, times): the next times calls of that function answer with
// the scripted status. An error replaces the call, while a completion code comes from a call that
// did its work.
TEST_F(FakeVisa, ScriptedStatusesAnswerTheNextCalls)
{
    // A failure replaces the call: no session, no output.
    control_->ScriptStatus("viOpen", kErrorResourceNotFound, 2);
    // Preset to 5 so the zeroed output is visible.
    ViSession session = 5;
    EXPECT_EQ(visa_.open(rm_, fv::kAnalyzerResource, 0, 200, &session), kErrorResourceNotFound);
    EXPECT_EQ(session, 0U);
    // The second of the two scripted failures. The open below is scripted only with a completion
    // code.
    EXPECT_EQ(visa_.open(rm_, fv::kAnalyzerResource, 0, 200, &session), kErrorResourceNotFound);
    // A completion code is answered by a call that did its work.
    control_->ScriptStatus("viOpen", kSuccessTermChar, 1);
    // The session is real despite the unusual status, and the writes and reads that follow use it.
    ASSERT_EQ(visa_.open(rm_, fv::kAnalyzerResource, 0, 200, &session), kSuccessTermChar);
    ASSERT_EQ(visa_.setAttribute(session, kAttrTermCharEnable, 1), kSuccess);
    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    // This viRead fails without taking the queued identity reply.
    control_->ScriptStatus("viRead", fv::kErrorIo, 1);
    const ReadResult failed = Read(session, 64);
    EXPECT_EQ(failed.status, fv::kErrorIo);
    EXPECT_EQ(failed.bytes, "");
    // The script is used up: the response is still there.
    EXPECT_EQ(Read(session, 64).bytes, fv::kIdentityResponse);
    // times <= 0 drops what is left.
    control_->ScriptStatus("viWrite", fv::kErrorIo, 5);
    // None of the five scripted failures was used. Scripting 0 times removes them all, so the
    // write below succeeds.
    control_->ScriptStatus("viWrite", 0, 0);
    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    control_->ScriptStatus("viOpenDefaultRM", fv::kErrorSystem, 1);
    // Preset to 3 so the zeroed manager handle shows.
    ViSession manager = 3;
    EXPECT_EQ(visa_.openDefaultRM(&manager), fv::kErrorSystem);
    EXPECT_EQ(manager, 0U);
}

// Pins the log format: one line per call, giving the function name and its input arguments.
// Handles appear in decimal, attribute ids and statuses in hexadecimal, and strings quoted with C
// escapes. Output pointers are left out, and viRead logs only its count.
TEST_F(FakeVisa, CallLogHasOneLinePerCall)
{
    control_->Reset(); // forget the fixture's viOpenDefaultRM
    ViSession session = 0;
    ASSERT_EQ(visa_.open(rm_, fv::kAnalyzerResource, 0, 200, &session), kSuccess);
    ASSERT_EQ(visa_.setAttribute(session, kAttrTimeoutValue, 250), kSuccess);
    ViBoolean enabled = 0;
    ASSERT_EQ(visa_.getAttribute(session, kAttrTermCharEnable, &enabled), kSuccess);
    // The text holds an LF, a double quote and a byte 1, which the log shows as \n, \" and \x01.
    EXPECT_EQ(Write(session, "*IDN?\n\"\x01"), kSuccess);
    // The read's status is not checked; only its log line matters here.
    Read(session, 64);
    std::array<char, kTextSize> text{};
    visa_.statusDesc(rm_, kErrorTimeout, text.data());
    ASSERT_EQ(visa_.close(session), kSuccess);
    // Handles are logged as decimal numbers, so the expected lines are built from the live values.
    const std::string s = std::to_string(session);
    const std::string m = std::to_string(rm_);
    const std::vector<std::string> expected = {
        "viOpen(" + m + ",\"USB0::0x5344::0x0001::SN0001::INSTR\",0,200)",
        "viSetAttribute(" + s + ",0x3FFF001A,250)",
        "viGetAttribute(" + s + ",0x3FFF0038)",
        "viWrite(" + s + ",\"*IDN?\\n\\\"\\x01\")",
        "viRead(" + s + ",64)",
        "viStatusDesc(" + m + ",0xBFFF0015)",
        "viClose(" + s + ")",
    };
    EXPECT_EQ(control_->CallLines(), expected);
    // Reset also empties the log. rm_ stays open for TearDown, since a reset keeps sessions open.
    control_->Reset();
    EXPECT_EQ(control_->CallLog(), "");
}

// Pins the queued completion events of asynchronous jobs. kEventIoCompletion is enabled for
// kQueue, each finished job queues an event carrying its job id, status and byte count, and a
// job's id is invalid once the job has finished.
TEST_F(FakeVisa, AsyncJobsCompleteWithQueuedEvents)
{
    const ViSession session = OpenAnalyzer(false);
    ViEventType type = 0;
    ViEvent event = 0;
    // Waiting needs the event enabled for the queue.
    EXPECT_EQ(visa_.waitOnEvent(session, kEventIoCompletion, 10, &type, &event), fv::kErrorNotEnabled);
    ASSERT_EQ(visa_.enableEvent(session, kEventIoCompletion, kQueue, kNull), kSuccess);
    // Enabling an event that is already enabled succeeds with a completion code of its own.
    EXPECT_EQ(visa_.enableEvent(session, kEventIoCompletion, kQueue, kNull), fv::kSuccessEventEnabled);

    const std::string query = "*IDN?\n";
    ViJobId writeJob = 0;
    ASSERT_EQ(visa_.writeAsync(session, reinterpret_cast<const unsigned char*>(query.data()), 6, &writeJob), kSuccess);
    ASSERT_EQ(visa_.waitOnEvent(session, kEventIoCompletion, 2000, &type, &event), kSuccess);
    EXPECT_EQ(type, kEventIoCompletion);
    std::uint64_t count = 0;
    // The write event's 64-bit return count is the 6 bytes of the query.
    ASSERT_EQ(visa_.getAttribute(event, kAttrReturnCount64, &count), kSuccess);
    EXPECT_EQ(count, 6U);
    ViJobId job = 0;
    ASSERT_EQ(visa_.getAttribute(event, fv::kAttrJobId, &job), kSuccess);
    EXPECT_EQ(job, writeJob);
    EXPECT_EQ(visa_.close(event), kSuccess);
    // A job that already finished cannot be terminated.
    EXPECT_EQ(visa_.terminate(session, 0, writeJob), fv::kErrorInvalidJob); // finished already

    std::array<unsigned char, 64> buffer{};
    ViJobId readJob = 0;
    ASSERT_EQ(visa_.readAsync(session, buffer.data(), 64, &readJob), kSuccess);
    EXPECT_NE(readJob, writeJob);
    ASSERT_EQ(visa_.waitOnEvent(session, kEventIoCompletion, 2000, &type, &event), kSuccess);
    ASSERT_EQ(visa_.getAttribute(event, kAttrReturnCount64, &count), kSuccess);
    // The identity reply is 22 bytes. With the term char off, the job ends at the reply's end with
    // status kSuccess.
    ASSERT_EQ(count, 22U);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 22), fv::kIdentityResponse);
    ViStatus status = -1;
    ASSERT_EQ(visa_.getAttribute(event, fv::kAttrStatus, &status), kSuccess);
    EXPECT_EQ(status, kSuccess);
    EXPECT_EQ(visa_.terminate(session, 0, readJob), fv::kErrorInvalidJob);
    // Events not closed by the caller are closed with their session (checked in TearDown).
}

// Pins that an asynchronous read started before anything is queued stays pending until a later
// write produces a reply. It then finishes with term-char status, because OpenAnalyzer(true)
// enabled the term char.
TEST_F(FakeVisa, AsyncReadWaitsForDataWrittenLater)
{
    const ViSession session = OpenAnalyzer(true);
    ASSERT_EQ(visa_.enableEvent(session, kEventIoCompletion, kQueue, kNull), kSuccess);
    std::array<unsigned char, 64> buffer{};
    ViJobId job = 0;
    ASSERT_EQ(visa_.readAsync(session, buffer.data(), 64, &job), kSuccess);
    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    ViEventType type = 0;
    ViEvent event = 0;
    ASSERT_EQ(visa_.waitOnEvent(session, kEventIoCompletion, 2000, &type, &event), kSuccess);
    std::uint64_t count = 0;
    ASSERT_EQ(visa_.getAttribute(event, kAttrReturnCount64, &count), kSuccess);
    EXPECT_EQ(count, 22U);
    ViStatus status = 0;
    ASSERT_EQ(visa_.getAttribute(event, fv::kAttrStatus, &status), kSuccess);
    EXPECT_EQ(status, kSuccessTermChar);
}

// Pins that a pending asynchronous read uses the session's 50 ms timeout: its event arrives well
// inside the 5000 ms wait, with kErrorTimeout and 0 bytes.
TEST_F(FakeVisa, AsyncReadEndsAtTheSessionsTimeout)
{
    const ViSession session = OpenAnalyzer(true);
    ASSERT_EQ(visa_.setAttribute(session, kAttrTimeoutValue, 50), kSuccess);
    ASSERT_EQ(visa_.enableEvent(session, kEventIoCompletion, kQueue, kNull), kSuccess);
    std::array<unsigned char, 64> buffer{};
    ViJobId job = 0;
    ASSERT_EQ(visa_.readAsync(session, buffer.data(), 64, &job), kSuccess);
    ViEventType type = 0;
    ViEvent event = 0;
    ASSERT_EQ(visa_.waitOnEvent(session, kEventIoCompletion, 5000, &type, &event), kSuccess);
    ViStatus status = 0;
    std::uint64_t count = 99;
    ASSERT_EQ(visa_.getAttribute(event, fv::kAttrStatus, &status), kSuccess);
    ASSERT_EQ(visa_.getAttribute(event, kAttrReturnCount64, &count), kSuccess);
    EXPECT_EQ(status, kErrorTimeout);
    EXPECT_EQ(count, 0U);
}

// Pins viTerminate on a pending read. Only degree 0 is accepted, the job then ends with an abort
// event carrying its id and 0 bytes, and afterwards its id is no longer valid.
TEST_F(FakeVisa, TerminatedJobQueuesAnAbortEvent)
{
    const ViSession session = OpenAnalyzer(true);
    ASSERT_EQ(visa_.setAttribute(session, kAttrTimeoutValue, 5000), kSuccess);
    ASSERT_EQ(visa_.enableEvent(session, kEventIoCompletion, kQueue, kNull), kSuccess);
    std::array<unsigned char, 64> buffer{};
    ViJobId job = 0;
    ASSERT_EQ(visa_.readAsync(session, buffer.data(), 64, &job), kSuccess);
    ViEventType type = 0;
    ViEvent event = 0;
    // The 5000 ms session timeout keeps the job pending, so nothing is queued within the 30 ms
    // wait.
    EXPECT_EQ(visa_.waitOnEvent(session, kEventIoCompletion, 30, &type, &event), kErrorTimeout);
    EXPECT_EQ(visa_.terminate(session, 1, job), fv::kErrorInvalidDegree);
    ASSERT_EQ(visa_.terminate(session, 0, job), kSuccess);
    // A 0 ms wait succeeds, so the abort event was already queued when terminate returned.
    ASSERT_EQ(visa_.waitOnEvent(session, kEventIoCompletion, 0, &type, &event), kSuccess);
    ViStatus status = 0;
    ViJobId aborted = 0;
    std::uint64_t count = 99;
    ASSERT_EQ(visa_.getAttribute(event, fv::kAttrStatus, &status), kSuccess);
    ASSERT_EQ(visa_.getAttribute(event, fv::kAttrJobId, &aborted), kSuccess);
    ASSERT_EQ(visa_.getAttribute(event, kAttrReturnCount64, &count), kSuccess);
    EXPECT_EQ(status, fv::kErrorAbort);
    EXPECT_EQ(aborted, job);
    EXPECT_EQ(count, 0U);
    EXPECT_EQ(visa_.terminate(session, 0, job), fv::kErrorInvalidJob);
}

// Pins that viClose on a session with an asynchronous read pending ends that read instead of
// waiting out its infinite timeout.
TEST_F(FakeVisa, ClosingSessionEndsItsRunningJob)
{
    const ViSession session = OpenAnalyzer(true);
    ASSERT_EQ(visa_.setAttribute(session, kAttrTimeoutValue, fv::kInfiniteTimeout), kSuccess);
    ASSERT_EQ(visa_.enableEvent(session, kEventIoCompletion, kQueue, kNull), kSuccess);
    std::array<unsigned char, 64> buffer{};
    ViJobId job = 0;
    ASSERT_EQ(visa_.readAsync(session, buffer.data(), 64, &job), kSuccess);
    // Would hang for ever if the close did not abort and join the job.
    EXPECT_EQ(visa_.close(session), kSuccess);
    // After the close the fake no longer knows the session handle.
    EXPECT_EQ(visa_.readAsync(session, buffer.data(), 64, &job), fv::kErrorInvalidObject);
}

// Pins TCPIP SOCKET resources. A name for a loopback port connects to the served analyzer, and
// replies arrive as a byte stream with no END marker.
TEST_F(FakeVisa, LoopbackSocketReachesServedAnalyzer)
{
    ScpiTcpServer server;
    ViSession session = 0;
    // 1000 ms is the open timeout. The session's read timeout is set separately below.
    ASSERT_EQ(visa_.open(rm_, server.ResourceName().c_str(), 0, 1000, &session), kSuccess);
    ASSERT_EQ(visa_.setAttribute(session, kAttrTermCharEnable, 1), kSuccess);
    ASSERT_EQ(visa_.setAttribute(session, kAttrTimeoutValue, 2000), kSuccess);
    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    ReadResult result = Read(session, 256);
    EXPECT_EQ(result.status, kSuccessTermChar);
    EXPECT_EQ(result.bytes, fv::kIdentityResponse);
    // Two responses in one read stream: the term char splits them.
    EXPECT_EQ(Write(session, "SWE:POIN?\nFORM:BORD?\n"), kSuccess);
    EXPECT_EQ(Read(session, 256).bytes, "1001\n");
    EXPECT_EQ(Read(session, 256).bytes, "NORM\n");
    // A socket has no END: without the term char a short response times out
    // and delivers what arrived.
    ASSERT_EQ(visa_.setAttribute(session, kAttrTermCharEnable, 0), kSuccess);
    ASSERT_EQ(visa_.setAttribute(session, kAttrTimeoutValue, 100), kSuccess);
    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    result = Read(session, 256);
    // The read runs the full 100 ms, then reports the timeout and still returns the 22 bytes that
    // arrived.
    EXPECT_EQ(result.status, kErrorTimeout);
    EXPECT_EQ(result.bytes, fv::kIdentityResponse);
    EXPECT_EQ(visa_.close(session), kSuccess);
    // One session made one connection, and the writes and reads above reused it.
    EXPECT_EQ(server.Connections(), 1);

    // Listed by name, it still opens as the socket, not as an analyzer of its own.
    control_->AddResource(server.ResourceName());
    ViFindList list = 0;
    ViUInt32 count = 0;
    std::array<char, kTextSize> name{};
    ASSERT_EQ(visa_.findRsrc(rm_, "TCPIP?*SOCKET", &list, &count, name.data()), kSuccess);
    EXPECT_EQ(count, 1U);
    EXPECT_EQ(name.data(), server.ResourceName());
    ASSERT_EQ(visa_.open(rm_, name.data(), 0, 1000, &session), kSuccess);
    ASSERT_EQ(visa_.setAttribute(session, kAttrTermCharEnable, 1), kSuccess);
    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    EXPECT_EQ(Read(session, 256).bytes, fv::kIdentityResponse);
    EXPECT_EQ(server.Connections(), 2);
}

// Pins that a socket whose peer has closed reports errors instead of ending the process.
TEST_F(FakeVisa, SocketReportsLostConnectionWithoutCrashing)
{
    ViSession session = 0;
    {
        ScpiTcpServer server;
        ASSERT_EQ(visa_.open(rm_, server.ResourceName().c_str(), 0, 1000, &session), kSuccess);
        ASSERT_EQ(visa_.setAttribute(session, kAttrTermCharEnable, 1), kSuccess);
        EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
        EXPECT_EQ(Read(session, 256).bytes, fv::kIdentityResponse);
    } // the server closes the connection
    // Leaving the block destroyed the server, so the next read sees the peer's end as a lost
    // connection.
    EXPECT_EQ(Read(session, 256).status, fv::kErrorConnectionLost);
    // Writing to the closed peer fails as an error (no SIGPIPE); the first
    // write may still be taken by the kernel.
    ViStatus status = kSuccess;
    // Up to 20 attempts, because the first writes after the peer closed may be accepted locally
    // and only a later one fails.
    for (int i = 0; i < 20 && status == kSuccess; ++i)
        status = Write(session, "*IDN?\n");
    EXPECT_EQ(status, fv::kErrorIo);
    EXPECT_EQ(visa_.close(session), kSuccess);
}

// Pins that opening a SOCKET name fails with resource-not-found and a zeroed session for a closed
// port, another host, a host given by name, port 0, and a port above 65535.
TEST_F(FakeVisa, SocketOpenRefusesOtherHostsAndClosedPorts)
{
    // A port that is bound but not listening refuses the connection.
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(bound, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the system pick a free port, which getsockname then reads back.
    // Without listen, connections to that port are refused.
    ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // ntohs turns the port into host order for the name.
    const std::string closed = "TCPIP0::127.0.0.1::" + std::to_string(ntohs(address.sin_port)) + "::SOCKET";
    for (const std::string& name : {closed, std::string("TCPIP0::192.0.2.1::5025::SOCKET"),
                                    std::string("TCPIP0::localhost::5025::SOCKET"),
                                    std::string("TCPIP0::127.0.0.1::0::SOCKET"),
                                    std::string("TCPIP0::127.0.0.1::70000::SOCKET")}) {
        SCOPED_TRACE(name);
        // Preset to 1 so the zeroed output is visible.
        ViSession session = 1;
        EXPECT_EQ(visa_.open(rm_, name.c_str(), 0, 200, &session), kErrorResourceNotFound);
        EXPECT_EQ(session, 0U);
    }
    ::close(bound);
}

// Pins SetPersona: a named persona changes how the analyzer answers until another is set, and ""
// returns to the default answers.
TEST_F(FakeVisa, PersonaChangesTheAnalyzersAnswers)
{
    const ViSession session = OpenAnalyzer(true);
    ASSERT_EQ(visa_.setAttribute(session, kAttrTimeoutValue, 100), kSuccess);
    ASSERT_TRUE(control_->SetPersona("no-lf"));
    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    ReadResult result = Read(session, 256);
    // Under "no-lf" the reply is the 21 identity bytes without their LF, so the term char never
    // matches.
    EXPECT_EQ(result.status, kSuccess); // ended by END, no LF to stop at
    EXPECT_EQ(result.bytes, "ACME,SIMSA,SN0001,1.0");
    // Not understood: the persona stays.
    EXPECT_FALSE(control_->SetPersona("no-lf,talkative"));
    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    EXPECT_EQ(Read(session, 256).bytes, "ACME,SIMSA,SN0001,1.0");
    ASSERT_TRUE(control_->SetPersona("silent"));
    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    // Under "silent" nothing is queued, so the read waits out the 100 ms timeout.
    EXPECT_EQ(Read(session, 256).status, kErrorTimeout);
    ASSERT_TRUE(control_->SetPersona(""));
    EXPECT_EQ(Write(session, "*IDN?\n"), kSuccess);
    EXPECT_EQ(Read(session, 256).status, kSuccessTermChar);
}

// Pins that sessions on the analyzer resource share one analyzer and one output queue: a setting
// made on one session is read back on another, and a reply asked for on one is read from the
// other.
TEST_F(FakeVisa, SessionsShareTheAnalyzerAndClearDropsItsOutput)
{
    const ViSession first = OpenAnalyzer(true);
    const ViSession second = OpenAnalyzer(true);
    ASSERT_EQ(visa_.setAttribute(first, kAttrTimeoutValue, 100), kSuccess);
    EXPECT_EQ(Write(first, "FREQ:CENT 2GHZ\n"), kSuccess);
    EXPECT_EQ(Write(second, "FREQ:CENT?\n"), kSuccess);
    // The setting 2GHZ is reported back as 2000000000.
    EXPECT_EQ(Read(first, 256).bytes, "2000000000\n");
    EXPECT_EQ(Write(second, "*IDN?\n"), kSuccess);
    // The shared queue means clear on first drops the identity reply that second asked for, so the
    // read then waits out first's 100 ms.
    ASSERT_EQ(visa_.clear(first), kSuccess);
    EXPECT_EQ(Read(first, 256).status, kErrorTimeout);
    // The reset restores the analyzer and keeps the sessions open.
    control_->Reset();
    // After Reset the center frequency answers 1000000000 again and the error query reports no
    // error. The two answers of one line come back in one reply, joined by ';'.
    EXPECT_EQ(Write(second, "FREQ:CENT?;SYST:ERR?\n"), kSuccess);
    EXPECT_EQ(Read(second, 256).bytes, "1000000000;0,\"No error\"\n");
}

// Pins enableEvent's rejections, waiting on the all-enabled-events type, and the 32-bit return
// count of a completion event.
TEST_F(FakeVisa, WaitOnAllEnabledEventsTakesTheCompletion)
{
    const ViSession session = OpenAnalyzer(false);
    ASSERT_EQ(visa_.enableEvent(session, kEventIoCompletion, kQueue, kNull), kSuccess);
    // Mechanism 2 is refused because no handler is installed, and the other event type is not one
    // the fake accepts.
    EXPECT_EQ(visa_.enableEvent(session, kEventIoCompletion, 2, kNull), fv::kErrorHandlerNotInstalled);
    EXPECT_EQ(visa_.enableEvent(session, 0x3FFF200B, kQueue, kNull), fv::kErrorInvalidEvent);
    const std::string query = "*IDN?\n";
    ViJobId job = 0;
    ASSERT_EQ(visa_.writeAsync(session, reinterpret_cast<const unsigned char*>(query.data()), 6, &job), kSuccess);
    ViEventType type = 0;
    ViEvent event = 0;
    // Waiting on all enabled events reports the actual type of the event taken.
    ASSERT_EQ(visa_.waitOnEvent(session, fv::kAllEnabledEvents, 2000, &type, &event), kSuccess);
    EXPECT_EQ(type, kEventIoCompletion);
    ViUInt32 count = 0;
    ASSERT_EQ(visa_.getAttribute(event, fv::kAttrReturnCount32, &count), kSuccess);
    EXPECT_EQ(count, 6U);
    // The asynchronous write reached the analyzer, so its reply can be read synchronously.
    EXPECT_EQ(Read(session, 256).bytes, fv::kIdentityResponse);
}

// Pins that each library file name loads a separate copy with its own state and call log, that a
// control for an absent library throws, that the no-flush variant exports viRead but not viFlush,
// and that internal C++ symbols are not exported.
TEST(FakeVisaLibraries, CopiesAreLibrariesOfTheirOwnAndVariantLacksFlush)
{
    void* main = ::dlopen("libvisa.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(main, nullptr) << ::dlerror();
    void* iovisa = ::dlopen("libiovisa.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(iovisa, nullptr) << ::dlerror();
    void* zero = ::dlopen("libvisa.so.0", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(zero, nullptr) << ::dlerror();
    // Distinct handles mean the dynamic loader treated each name as a library of its own.
    EXPECT_NE(iovisa, main);
    EXPECT_NE(zero, main);
    {
        // One control per copy, so each call below can be traced to the copy that logged it.
        FakeVisaControl mainControl("libvisa.so", false);
        FakeVisaControl ioControl("libiovisa.so", false);
        mainControl.Reset();
        ioControl.Reset();
        VisaFunctions io;
        ASSERT_TRUE(BindAll(iovisa, io));
        ViSession rm = 0;
        ASSERT_EQ(io.openDefaultRM(&rm), kSuccess);
        // The call through the iovisa copy is logged there and not in the main copy.
        EXPECT_EQ(ioControl.CallLines(), std::vector<std::string>{"viOpenDefaultRM()"});
        EXPECT_EQ(mainControl.CallLines(), std::vector<std::string>{});
        EXPECT_EQ(io.close(rm), kSuccess);
    }
    // Here the control's second argument keeps its default.
    EXPECT_THROW(FakeVisaControl("libvisa-absent.so"), std::runtime_error);
    // The variant is loaded by a path from a build-time macro rather than by a bare name.
    void* noflush = ::dlopen(SONDRAKE_FAKE_VISA_NOFLUSH_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(noflush, nullptr) << ::dlerror();
    EXPECT_EQ(::dlsym(noflush, "viFlush"), nullptr);
    EXPECT_NE(::dlsym(noflush, "viRead"), nullptr);
    EXPECT_NE(::dlsym(main, "viFlush"), nullptr);
    // Only the VISA and control functions leave the library.
    EXPECT_EQ(::dlsym(main, "_ZN8sondrake4test21SimulatedScpiAnalyzer5WriteESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
    ::dlclose(noflush);
    ::dlclose(zero);
    ::dlclose(iovisa);
    ::dlclose(main);
}

} // namespace
} // namespace sondrake::test
