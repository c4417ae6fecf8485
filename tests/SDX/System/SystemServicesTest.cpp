/*
 * Checks the system services against the live process: the named interprocess lock across objects,
 * threads, processes and a crashed owner, the account's display name, the decoding of processor
 * feature flags, and the version text. Each lock test runs the competing instance through
 * RunInChild and reads back its integer result, so 1 means the child got the lock and 0 that it
 * was refused. Feature decoding is first tested as a pure function of a hand-made CpuidSnapshot,
 * so the vendor rules can be checked on any machine, and only then against this processor's own
 * CPUID instruction.
 */
#include "SDX/System/InterprocessNamedMutex.hpp"
#include "SDX/System/ProcessorFeatures.hpp"
#include "SDX/System/UserName.hpp"
#include "SDX/System/Version.hpp"

#include "SDX/Base/Error.hpp"

#include <common/TempDir.hpp>

#include <fakes/ChildProcess.hpp>

#include <gtest/gtest.h>

#include <cpuid.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using sondrake::test::RunInChild;

class NamedMutex : public ::testing::Test {
protected:
    // Each test points XDG_RUNTIME_DIR at its own empty folder, so the lock file is created in a
    // fresh place and no earlier run can leave it held.
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1); }

    sondrake::test::TempDir runtime;
    // The process id in the name keeps two test runs at the same time from sharing one lock.
    std::string name = "QELTechnologies-Sondrake2GUI-Running-" + std::to_string(::getpid());
};

TEST_F(NamedMutex, SecondInstanceIsRefused)
{
    qel::InterprocessNamedMutex running(name);
    ASSERT_TRUE(running.try_lock());
    // Another program instance finds it held.
    EXPECT_EQ(RunInChild([&] { return qel::InterprocessNamedMutex(name).try_lock() ? 1 : 0; }), 0);
    // Once the lock is released, a fresh process acquires it, so the child now answers 1.
    running.unlock();
    EXPECT_EQ(RunInChild([&] { return qel::InterprocessNamedMutex(name).try_lock() ? 1 : 0; }), 1);
}

TEST_F(NamedMutex, TheOwningThreadAcquiresItThroughAnyObject)
{
    qel::InterprocessNamedMutex running(name);
    qel::InterprocessNamedMutex again(name);
    ASSERT_TRUE(running.try_lock());
    // The lock is counted per thread, not per object: the owning thread takes it again through a
    // second object, while any other thread, even in the same process, is refused.
    EXPECT_TRUE(again.try_lock());
    std::thread([&] { EXPECT_FALSE(qel::InterprocessNamedMutex(name).try_lock()); }).join();
    running.unlock();
    // Still held through again, so the child stays refused until that second unlock.
    EXPECT_EQ(RunInChild([&] { return qel::InterprocessNamedMutex(name).try_lock() ? 1 : 0; }), 0);
    again.unlock();
    EXPECT_EQ(RunInChild([&] { return qel::InterprocessNamedMutex(name).try_lock() ? 1 : 0; }), 1);
}

TEST_F(NamedMutex, CrashedOwnerFreesIt)
{
    // The system releases the lock of a process that ends; the next instance
    // acquires it instead of finding it abandoned.
    EXPECT_EQ(RunInChild([&] {
                  qel::InterprocessNamedMutex held(name);
                  if (!held.try_lock())
                      return 1;
                  // The child holds the lock when it aborts; the test expects -1 from RunInChild
                  // for this end, which is distinct from the 1 of a refused lock.
                  std::abort();
              }),
              -1);
    // No unlock ever ran in the child, yet the parent acquires the lock.
    qel::InterprocessNamedMutex next(name);
    EXPECT_TRUE(next.try_lock());
    next.unlock();
}

TEST_F(NamedMutex, UnusableLockFolderThrows)
{
    // A regular file given as the runtime folder makes creating the lock file beneath it fail with
    // ENOTDIR.
    std::ofstream(runtime / "file") << "x";
    ::setenv("XDG_RUNTIME_DIR", (runtime / "file").c_str(), 1);
    try {
        qel::InterprocessNamedMutex mutex(name);
        // Reached only if the constructor did not throw.
        FAIL();
    } catch (const qel::Error& error) {
        EXPECT_NE(std::string(error.what()).find("failed to create mutex object: "), std::string::npos);
        // The lock file's folder is a file: the system's words for it.
        EXPECT_TRUE(std::string(error.what()).ends_with(") failed to create mutex object: Not a directory"))
            << error.what();
    }
}

TEST(UserName, DisplayName)
{
    // The display name is the GECOS field up to its first comma; when that part is empty, the
    // account name is used instead.
    EXPECT_EQ(qel::DisplayNameFromAccount("Ada Lovelace,Lab 2,,", "ada"), "Ada Lovelace");
    EXPECT_EQ(qel::DisplayNameFromAccount("Grace Hopper", "grace"), "Grace Hopper");
    EXPECT_EQ(qel::DisplayNameFromAccount(",,,", "ada"), "ada");
    EXPECT_EQ(qel::DisplayNameFromAccount("", "ada"), "ada");

    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    // The live account goes through the same function, so the result depends only on the local
    // passwd entry.
    EXPECT_EQ(qel::GetUserDisplayName(), qel::DisplayNameFromAccount(account->pw_gecos, account->pw_name));
    EXPECT_FALSE(qel::GetUserDisplayName().empty());
}

TEST(ProcessorFeatures, VendorRules)
{
    qel::CpuidSnapshot all;
    // Every feature bit is set in every register, so only the vendor rules decide which flags stay
    // off.
    all.leaf1Ecx = all.leaf1Edx = all.leaf7Ebx = all.leaf7Ecx = all.extended1Ecx = all.extended1Edx = 0xFFFFFFFFu;
    // There are 52 flags in all, indices 0 to 51; these indices are kept for one vendor only.
    const int intelOnly[] = {27, 32, 42, 47, 49};
    const int amdOnly[] = {43, 44, 45, 46, 48, 50, 51};

    all.vendor = "AuthenticAMD";
    auto amd = qel::DecodeCpuFeatures(all);
    for (int index : intelOnly)
        EXPECT_FALSE(amd[index]) << index;
    for (int index : amdOnly)
        EXPECT_TRUE(amd[index]) << index;
    // With every bit set, AMD keeps all but the five Intel-only flags: 52 - 5 = 47.
    EXPECT_EQ(amd.count(), 52u - std::size(intelOnly));

    all.vendor = "GenuineIntel";
    auto intel = qel::DecodeCpuFeatures(all);
    for (int index : amdOnly)
        EXPECT_FALSE(intel[index]) << index;
    // For Intel the seven AMD-only flags drop out: 52 - 7 = 45.
    EXPECT_EQ(intel.count(), 52u - std::size(amdOnly));

    all.vendor = "HygonGenuine";
    // A third vendor loses both vendor-only sets: 52 - 5 - 7 = 40.
    EXPECT_EQ(qel::DecodeCpuFeatures(all).count(), 52u - std::size(intelOnly) - std::size(amdOnly));
}

TEST(ProcessorFeatures, SingleBits)
{
    struct Case {
        std::uint32_t qel::CpuidSnapshot::*field;
        int bit;
        int index;
    };
    const Case cases[] = {
        {&qel::CpuidSnapshot::leaf1Ecx, 0, 0},      {&qel::CpuidSnapshot::leaf1Ecx, 9, 3},
        {&qel::CpuidSnapshot::leaf1Ecx, 28, 13},    {&qel::CpuidSnapshot::leaf1Edx, 26, 24},
        {&qel::CpuidSnapshot::leaf7Ebx, 5, 28},     {&qel::CpuidSnapshot::leaf7Ebx, 29, 39},
        {&qel::CpuidSnapshot::leaf7Ecx, 0, 40},     {&qel::CpuidSnapshot::extended1Ecx, 0, 41},
        {&qel::CpuidSnapshot::extended1Ecx, 5, 42}, {&qel::CpuidSnapshot::extended1Edx, 27, 49},
    };
    for (const auto& c : cases) {
        qel::CpuidSnapshot snapshot;
        snapshot.vendor = "GenuineIntel";
        // The pointer to member picks the register, and the single set bit must light only the
        // listed index; for example, bit 26 of leaf1Edx alone gives index 24.
        snapshot.*c.field = 1u << c.bit;
        const auto flags = qel::DecodeCpuFeatures(snapshot);
        EXPECT_EQ(flags.count(), 1u) << c.index;
        EXPECT_TRUE(flags[c.index]) << c.index;
    }
}

TEST(ProcessorFeatures, ThisProcessor)
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // The raw leaf 1 registers serve as the reference for the decoded flags.
    ASSERT_TRUE(__get_cpuid(1, &eax, &ebx, &ecx, &edx));
    EXPECT_EQ(qel::CpuHasFeature(24), ((edx >> 26) & 1u) != 0);  // SSE2
    EXPECT_EQ(qel::CpuHasFeature(3), ((ecx >> 9) & 1u) != 0);    // SSSE3
    EXPECT_EQ(qel::ReadCpuInfo().leaf1Ecx, ecx);
    // Indices outside 0 to 51 answer false instead of failing.
    EXPECT_FALSE(qel::CpuHasFeature(52));
    EXPECT_FALSE(qel::CpuHasFeature(-1));
}

TEST(Version, OneText)
{
    EXPECT_EQ(qel::GetVersionString(), "Sondrake 2026 Q1 r18");
    // The same address on each call shows that one stored text is returned, not a fresh string.
    EXPECT_EQ(&qel::GetVersionString(), &qel::GetVersionString());
}

} // namespace
