// The binding against a VISA library scripted inside the test process (see
// ScriptedVisa.hpp): which names it loads, what it makes of statuses and
// counts, and what it leaves behind when a call fails.
#include "ScriptedVisa.hpp"
#include "LogCapture.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Visa/Visa.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr const char* kAllNames[] = {"libvisa.so", "libvisa.so.0", "libiovisa.so"};
constexpr ViStatus kIoError = static_cast<ViStatus>(0xBFFF003E);

class ScriptedBinding : public ::testing::Test {
protected:
    void SetUp() override { currentScript = &script; }
    void TearDown() override { currentScript = nullptr; }

    // A binding with the scripted library present under every name, opened.
    void Start()
    {
        binding.SetLibraryPreference("");
        ASSERT_TRUE(binding.Init());
        script.calls.clear();
    }

    VisaScript script;
    ScriptedLoader loader{{kAllNames[0], kAllNames[1], kAllNames[2]}};
    qel::VisaBinding binding{loader};
};

TEST(VisaLoading, EachPreferenceTriesOnlyItsOwnNames)
{
    struct Case {
        const char* preference;
        std::vector<std::string> tried;
        std::string lastWarning;
        qel::VisaAvailability availability = qel::VisaAvailability::NotInstalled;
    };
    const std::string notInstalled = "Warning: VISA is not installed on the system.";
    const Case cases[] = {
        {"", {"libvisa.so", "libvisa.so.0", "libiovisa.so"}, notInstalled},
        {"visa64.dll", {"libvisa.so"}, notInstalled},
        {"visa32.dll", {"libvisa.so.0"}, notInstalled},
        {"nivisa64.dll", {"libvisa.so"}, notInstalled},
        {"agvisa32.dll", {"libiovisa.so"}, notInstalled},
        {"libiovisa.so", {"libiovisa.so"}, notInstalled},
        {"none", {}, "Warning: VISA is disabled by user setting.", qel::VisaAvailability::Disabled},
        // A value that names no known library loads nothing, least of all a path.
        {"/tmp/libvisa.so", {}, notInstalled},
        {"NIVISA64.DLL", {}, notInstalled},
    };
    VisaScript script;
    currentScript = &script;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preference);
        LogCapture log;
        ScriptedLoader nothingInstalled({});
        qel::VisaBinding binding(nothingInstalled);
        binding.SetLibraryPreference(c.preference);
        EXPECT_EQ(binding.Availability(), qel::VisaAvailability::NotInitialised);
        EXPECT_FALSE(binding.Init());
        EXPECT_FALSE(binding.IsLoaded());
        EXPECT_EQ(binding.Availability(), c.availability);
        EXPECT_EQ(nothingInstalled.opened, c.tried);

        // One load-failure warning per name tried, with the system's reason,
        // then the one that says why VISA is unavailable.
        std::vector<std::string> expected;
        for (const std::string& name : c.tried)
            expected.push_back("Warning: Failed to load \"" + name + "\" (Error " + name +
                               ": cannot open shared object file)");
        expected.push_back(c.lastWarning);
        EXPECT_EQ(log.Lines(), expected);
    }
    currentScript = nullptr;
}

TEST(VisaLoading, AutomaticStopsAtTheFirstNameThatLoads)
{
    VisaScript script;
    currentScript = &script;
    LogCapture log;
    ScriptedLoader onlySecond({"libvisa.so.0", "libiovisa.so"});
    qel::VisaBinding binding(onlySecond);
    EXPECT_TRUE(binding.Init());
    EXPECT_TRUE(binding.IsLoaded());
    EXPECT_EQ(binding.Availability(), qel::VisaAvailability::Loaded);
    EXPECT_THAT(onlySecond.opened, ElementsAre("libvisa.so", "libvisa.so.0"));
    EXPECT_TRUE(onlySecond.closed.empty());
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("Failed to load \"libvisa.so\""));
    EXPECT_EQ(lines[1], "Loaded VISA library: libvisa.so.0");
    currentScript = nullptr;
}

// Every one of the entry points is required, whichever is missing; the
// library is closed again and no other installation is tried.
TEST(VisaLoading, LibraryLackingAnEntryPointIsClosedAndNothingElseTried)
{
    const char* entryPoints[] = {"viOpenDefaultRM", "viFindRsrc", "viFindNext", "viOpen", "viClose",
                                 "viSetAttribute", "viGetAttribute", "viStatusDesc", "viTerminate", "viRead",
                                 "viReadAsync", "viWrite", "viWriteAsync", "viClear", "viFlush"};
    for (const char* missing : entryPoints) {
        SCOPED_TRACE(missing);
        VisaScript script;
        script.missing = {missing};
        currentScript = &script;
        LogCapture log;
        ScriptedLoader everywhere({kAllNames[0], kAllNames[1], kAllNames[2]});
        qel::VisaBinding binding(everywhere);
        EXPECT_FALSE(binding.Init());
        EXPECT_FALSE(binding.IsLoaded());
        EXPECT_EQ(binding.Availability(), qel::VisaAvailability::Unusable);
        EXPECT_THAT(everywhere.opened, ElementsAre("libvisa.so"));
        EXPECT_EQ(everywhere.closed.size(), 1u);
        // Nothing of the faulty library was called, and none of it stays usable.
        EXPECT_TRUE(script.calls.empty());
        EXPECT_THROW(binding.Open("USB0::1::2::3::INSTR"), qel::Error);
        EXPECT_TRUE(binding.FindResources("?*").empty());
        EXPECT_THAT(log.Lines(), ::testing::Contains(HasSubstr(missing)));
    }
    currentScript = nullptr;
}

// A library that loads but opens no resource manager reaches nothing: it
// counts as unusable, and the log says why.
TEST(VisaLoading, ALibraryWithoutAResourceManagerIsUnusable)
{
    VisaScript script;
    script.managerStatus = kIoError;
    currentScript = &script;
    LogCapture log;
    ScriptedLoader everywhere({kAllNames[0], kAllNames[1], kAllNames[2]});
    qel::VisaBinding binding(everywhere);
    EXPECT_FALSE(binding.Init());
    EXPECT_FALSE(binding.IsLoaded());
    EXPECT_EQ(binding.Availability(), qel::VisaAvailability::Unusable);
    EXPECT_THAT(log.Lines(), ::testing::Contains("Warning: The VISA library did not open its resource manager."));
    currentScript = nullptr;
}

TEST(VisaLoading, WithoutALibraryEverySessionCallSaysVisaIsAbsent)
{
    VisaScript script;
    currentScript = &script;
    ScriptedLoader nothingInstalled({});
    qel::VisaBinding binding(nothingInstalled);
    EXPECT_FALSE(binding.Init());

    std::array<char, 8> buffer{};
    const auto expectAbsent = [](auto call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const qel::VisaError& error) {
            ADD_FAILURE() << "VisaError " << error.what();
        } catch (const qel::Error& error) {
            EXPECT_THAT(error.what(), HasSubstr("VISA is not present on the system"));
        }
    };
    expectAbsent([&] { binding.Open("USB0::1::2::3::INSTR"); });
    expectAbsent([&] { binding.Close(100); });
    expectAbsent([&] { binding.SetTimeout(100, 5); });
    expectAbsent([&] { binding.Read(100, buffer.data(), buffer.size()); });
    expectAbsent([&] { binding.ReadRaw(100, buffer.data(), buffer.size()); });
    expectAbsent([&] { binding.Write(100, "*IDN?\n"); });
    EXPECT_FALSE(binding.IsSessionOpen(100));
    EXPECT_TRUE(binding.FindResources("?*INSTR").empty());
    EXPECT_NO_THROW(binding.Shutdown());
    currentScript = nullptr;
}

TEST_F(ScriptedBinding, OpenSetsTimeoutAndTermCharAndShutdownClosesWhatIsLeft)
{
    Start();
    const ViSession first = binding.Open("USB0::1::2::3::INSTR");
    const ViSession second = binding.Open("USB0::1::2::4::INSTR");
    EXPECT_EQ(script.attributes[std::pair(first, kAttrTimeoutValue)], 10000u);
    EXPECT_EQ(script.attributes[std::pair(first, kAttrTermCharEnable)], 1u);
    EXPECT_THAT(script.calls, ::testing::Contains("viOpen(USB0::1::2::3::INSTR,200)"));
    EXPECT_TRUE(binding.IsSessionOpen(first));
    EXPECT_FALSE(binding.IsSessionOpen(3)); // not a session of this manager

    binding.Close(first);
    script.calls.clear();
    binding.Shutdown();
    // The session still open, then the resource manager; the closed one not again.
    EXPECT_THAT(script.calls,
                ElementsAre(fmt::format("viClose({})", second), fmt::format("viClose({})", kScriptedManager)));
}

// After Shutdown nothing may reach the closed resource manager; a new Init
// opens another without loading the library again.
TEST_F(ScriptedBinding, InitAfterShutdownOpensANewResourceManager)
{
    Start();
    EXPECT_EQ(binding.Availability(), qel::VisaAvailability::Loaded);
    binding.Shutdown();
    EXPECT_FALSE(binding.IsLoaded());
    EXPECT_EQ(binding.Availability(), qel::VisaAvailability::NotInitialised);
    EXPECT_THROW(binding.Open("USB0::1::2::3::INSTR"), qel::Error);
    EXPECT_TRUE(binding.FindResources("?*").empty());
    script.calls.clear();
    ASSERT_TRUE(binding.Init());
    EXPECT_THAT(script.calls, ElementsAre("viOpenDefaultRM"));
    EXPECT_THAT(loader.opened, ElementsAre("libvisa.so"));
    EXPECT_NO_THROW(binding.Open("USB0::1::2::3::INSTR"));
}

TEST_F(ScriptedBinding, FailedOpenThrowsVisaErrorWithVisasOwnText)
{
    Start();
    script.openStatus = kErrorResourceNotFound;
    try {
        binding.Open("USB0::9::9::9::INSTR");
        FAIL() << "no exception";
    } catch (const qel::VisaError& error) {
        EXPECT_EQ(error.Status(), kErrorResourceNotFound);
        EXPECT_STREQ(error.what(), "scripted status BFFF0011");
    }
}

TEST_F(ScriptedBinding, FindResourcesListsMatchesOrNothingAndClosesItsList)
{
    Start();
    script.resources = {"USB0::1::2::3::INSTR", "TCPIP0::127.0.0.1::5025::SOCKET", "ASRL1::INSTR"};
    EXPECT_EQ(binding.FindResources("?*"), script.resources);
    EXPECT_EQ(script.calls.back(), "viClose(50)");

    // No match is an empty answer, not a failure.
    script.findStatus = kErrorResourceNotFound;
    EXPECT_TRUE(binding.FindResources("GPIB?*").empty());

    script.findStatus = kIoError;
    EXPECT_THROW(binding.FindResources("?*"), qel::VisaError);
}

TEST_F(ScriptedBinding, FindResourcesFailingHalfwayThrowsAndStillClosesTheList)
{
    Start();
    // Two matches announced, but the list runs dry after the first.
    script.resources = {"USB0::1::2::3::INSTR"};
    script.announcedCount = 2;
    EXPECT_THROW(binding.FindResources("?*"), qel::VisaError);
    EXPECT_EQ(script.calls.back(), "viClose(50)");
    script.calls.clear();
    binding.Shutdown();
    EXPECT_THAT(script.calls, ElementsAre(fmt::format("viClose({})", kScriptedManager)));
}

// The term-char setting comes back as it was, whatever the read did.
TEST_F(ScriptedBinding, ReadRawRestoresTheTermCharSetting)
{
    Start();
    const ViSession session = binding.Open("USB0::1::2::3::INSTR");
    for (const ViAttrState before : {ViAttrState{0}, ViAttrState{1}})
        for (const ViStatus readStatus : {kSuccess, kErrorTimeout, kIoError}) {
            SCOPED_TRACE(fmt::format("setting {}, read status {:#X}", before, readStatus));
            script.attributes[{session, kAttrTermCharEnable}] = before;
            script.readStatus = readStatus;
            script.replyBytes = "12345";
            script.calls.clear();
            std::array<char, 16> buffer{};
            if (readStatus == kIoError)
                EXPECT_THROW(binding.ReadRaw(session, buffer.data(), buffer.size()), qel::VisaError);
            else
                EXPECT_EQ(binding.ReadRaw(session, buffer.data(), buffer.size()), 5u);
            EXPECT_EQ(script.attributes[std::pair(session, kAttrTermCharEnable)], before);
            // ... and the read itself ran with the term char off.
            const auto read = std::ranges::find(script.calls, "viRead");
            ASSERT_NE(read, script.calls.end());
            EXPECT_EQ(*(read - 1), fmt::format("viSetAttribute({},0X3FFF0038,0)", session));
        }
}

TEST_F(ScriptedBinding, ReadAnswersTheBytesBeforeATimeoutAndThrowsOnFailures)
{
    Start();
    const ViSession session = binding.Open("USB0::1::2::3::INSTR");
    struct Case {
        ViStatus status;
        bool throws;
    };
    for (const Case c : {Case{kSuccess, false}, Case{kSuccessTermChar, false}, Case{kSuccessMaxCount, false},
                         Case{kErrorTimeout, false}, Case{kIoError, true},
                         Case{static_cast<ViStatus>(0x3FFF007D), true}}) {
        SCOPED_TRACE(fmt::format("{:#X}", c.status));
        script.replyBytes = "-80.5,";
        script.readStatus = c.status;
        std::array<char, 16> buffer{};
        if (c.throws) {
            EXPECT_THROW(binding.Read(session, buffer.data(), buffer.size()), qel::VisaError);
            continue;
        }
        ASSERT_EQ(binding.Read(session, buffer.data(), buffer.size()), 6u);
        EXPECT_EQ(std::string(buffer.data(), 6), "-80.5,");
    }
}

// VISA counts in 32 bits: a longer text goes in several writes, a larger
// read asks for what one read can take.
TEST_F(ScriptedBinding, CountsBeyond32BitsAreSplitOrCapped)
{
    Start();
    const ViSession session = binding.Open("USB0::1::2::3::INSTR");
    constexpr std::uint64_t kMax = std::numeric_limits<ViUInt32>::max();
    const std::size_t length = kMax + 6;
    void* region = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED)
        GTEST_SKIP() << "no 4 GiB of address space";
    const std::uint64_t written = binding.Write(session, std::string_view(static_cast<const char*>(region), length));
    ::munmap(region, length);
    EXPECT_EQ(written, length);
    EXPECT_THAT(script.writeCounts, ElementsAre(kMax, 6u));

    script.replyBytes = "ok";
    std::array<char, 4> buffer{};
    // The scripted read writes only its two bytes, whatever count it is given.
    EXPECT_EQ(binding.Read(session, buffer.data(), kMax + 100), 2u);
    EXPECT_THAT(script.readCounts, ElementsAre(kMax));
}

} // namespace
