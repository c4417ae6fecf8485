#include "SDX/App/Shell/SingleInstance.hpp"

#include "SDX/System/InterprocessNamedMutex.hpp"
#include "common/TempDir.hpp"
#include "fakes/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using sondrake::test::RunInChild;
using Result = qel::SingleInstance::Result;

// The lock files go to a runtime folder of the test's own, so that neither a
// running program nor a parallel test process is ever in the way.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1); }

    // What a second instance, started now, would be told.
    static int SecondInstance()
    {
        return RunInChild([] { return static_cast<int>(qel::SingleInstance().Acquire()); });
    }

private:
    sondrake::test::TempDir runtime_;
};

TEST_F(SingleInstanceTest, ASecondInstanceIsToldWhoRuns)
{
    EXPECT_EQ(SecondInstance(), static_cast<int>(Result::Acquired));
    {
        qel::SingleInstance first;
        ASSERT_EQ(first.Acquire(), Result::Acquired);
        EXPECT_TRUE(first.OwnsRunning());
        EXPECT_TRUE(first.OwnsEarlierGeneration());
        EXPECT_EQ(SecondInstance(), static_cast<int>(Result::AnotherInstance));
        first.Release();
        EXPECT_EQ(SecondInstance(), static_cast<int>(Result::Acquired));
        ASSERT_EQ(first.Acquire(), Result::Acquired);
    }
    // The destructor released both.
    EXPECT_EQ(SecondInstance(), static_cast<int>(Result::Acquired));
}

TEST_F(SingleInstanceTest, TheEarlierGenerationKeepsThisOneFromStartingAndItKeepsNothing)
{
    qel::InterprocessNamedMutex earlier(qel::SingleInstance::kEarlierGenerationName);
    ASSERT_TRUE(earlier.try_lock());
    const int answer = RunInChild([] {
        qel::SingleInstance instance;
        const Result result = instance.Acquire();
        // A refused start holds neither mutex: a retry after the earlier
        // generation has gone is not blocked by itself.
        if (instance.OwnsRunning() || instance.OwnsEarlierGeneration())
            return 100;
        return static_cast<int>(result);
    });
    EXPECT_EQ(answer, static_cast<int>(Result::EarlierGeneration));
    earlier.unlock();
    EXPECT_EQ(SecondInstance(), static_cast<int>(Result::Acquired));
}

} // namespace
