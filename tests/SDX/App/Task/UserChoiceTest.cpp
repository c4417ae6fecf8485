#include "SDX/App/Task/UserChoice.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qel::UserChoiceRequest;

// Every test leaves the process without a callback, as it found it.
class UserChoiceTest : public ::testing::Test {
protected:
    void TearDown() override { qel::SetUserChoiceCallback({}); }
};

constexpr std::string_view Choices[] = {"Retry", "Skip cell", "Stop scan"};
const UserChoiceRequest Request{"Sondrake", "The arm cannot reach this cell.", Choices};

TEST_F(UserChoiceTest, WithoutCallbackTheQuestionIsCancelled)
{
    EXPECT_EQ(qel::AskUserChoice(Request), qel::kUserChoiceCancelled);
    qel::SetUserChoiceCallback([](const UserChoiceRequest&) { return 0; });
    qel::SetUserChoiceCallback({});
    EXPECT_EQ(qel::AskUserChoice(Request), qel::kUserChoiceCancelled);
}

TEST_F(UserChoiceTest, TheRegisteredCallbackAnswersAndIsSwappedOut)
{
    std::vector<std::string> seen;
    const auto previous = qel::SetUserChoiceCallback([&](const UserChoiceRequest& request) {
        seen.emplace_back(request.title);
        seen.emplace_back(request.message);
        for (std::string_view choice : request.choices)
            seen.emplace_back(choice);
        return static_cast<int>(request.choices.size()) - 1;
    });
    EXPECT_FALSE(previous);
    EXPECT_EQ(qel::AskUserChoice(Request), 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"Sondrake", "The arm cannot reach this cell.", "Retry", "Skip cell",
                                              "Stop scan"}));

    // The new callback replaces the old one, which comes back to the caller.
    const auto first = qel::SetUserChoiceCallback([](const UserChoiceRequest&) { return qel::kUserChoiceCancelled; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first(Request), 2);
    EXPECT_EQ(qel::AskUserChoice(Request), qel::kUserChoiceCancelled);
}

TEST_F(UserChoiceTest, CallbackRunsOnTheAskingThreadWithoutHoldingTheSlot)
{
    // A callback that takes its time (like a modal dialog) may register
    // another one, and other threads may ask meanwhile.
    qel::SetUserChoiceCallback([](const UserChoiceRequest& request) {
        if (request.choices.empty())
            return 7;
        qel::SetUserChoiceCallback([](const UserChoiceRequest&) { return 1; });
        return std::async(std::launch::async, [] { return qel::AskUserChoice(UserChoiceRequest{}); }).get();
    });
    EXPECT_EQ(qel::AskUserChoice(Request), 1);
    EXPECT_EQ(qel::AskUserChoice(Request), 1);
}

} // namespace
