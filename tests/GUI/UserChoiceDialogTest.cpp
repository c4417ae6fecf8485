// The user-choice dialog and the application's callback that shows it.

#include "GUI/UserChoiceDialog.hpp"

#include "AppTestSupport.hpp"
#include "common/DialogScript.hpp"

#include <gtest/gtest.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::App;
using sondrake::test::DialogScript;
using sondrake::test::ModalGuard;
using sondrake::test::PumpUntil;

// Turns a wx label into UTF-8 so it compares with the std::string expected values.
std::string Utf8(const wxString& text)
{
    return text.utf8_string();
}


TEST(UserChoiceDialog, ThreeChoicesAreButtonsInOrderAndClickingTheSecondAnswersOne)
{
    SONDRAKE_REQUIRE_WX();
    const std::vector<std::string_view> choices = {"A", "B", "C"};
    qel::UserChoiceDialog dialog(nullptr, {"Pick", "Which one?", choices});
    ASSERT_EQ(dialog.GetChoiceButtons().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Each button's id is its index, so ShowModal returns the index of the button pressed.
        EXPECT_EQ(dialog.GetChoiceButtons()[i]->GetId(), i);
        EXPECT_EQ(Utf8(dialog.GetChoiceButtons()[i]->GetLabel()), std::string(choices[i]));
    }
    // Left to right in the row.
    EXPECT_LT(dialog.GetChoiceButtons()[0]->GetPosition().x, dialog.GetChoiceButtons()[1]->GetPosition().x);
    EXPECT_LT(dialog.GetChoiceButtons()[1]->GetPosition().x, dialog.GetChoiceButtons()[2]->GetPosition().x);
    EXPECT_EQ(Utf8(dialog.GetMessageText()->GetLabel()), "Which one?");

    ModalGuard guard(dialog);
    const sondrake::test::PointerLock pointer;
    wxButton* b = dialog.GetChoiceButtons()[1];
    // Once the dialog is up, a person's click on B.
    wxTheApp->CallAfter([b] {
        sondrake::test::PumpUntil([b] { return sondrake::test::IsOnScreen(*b); }, 2000ms);
        wxUIActionSimulator mouse;
        mouse.MouseMove(b->GetScreenRect().GetPosition() + b->GetSize() / 2);
        sondrake::test::PumpEvents();
        mouse.MouseClick();
    });
    EXPECT_EQ(dialog.ShowModal(), 1);
}

TEST(UserChoiceDialog, WithoutChoicesOnlyClosingEndsItWithCancel)
{
    SONDRAKE_REQUIRE_WX();
    qel::UserChoiceDialog dialog(nullptr, {"Nothing to pick", "Close me", {}});
    EXPECT_TRUE(dialog.GetChoiceButtons().empty());
    ModalGuard guard(dialog);
    // With no choice buttons, closing is the only way out, and it ends the loop with wxID_CANCEL.
    wxTheApp->CallAfter([&dialog] { dialog.Close(); });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    // The cancel value a caller sees is the same as wxID_CANCEL.
    EXPECT_EQ(wxID_CANCEL, qel::kUserChoiceCancelled);
}

TEST(UserChoiceDialog, NonAsciiTitleMessageAndChoicesShowAsGiven)
{
    SONDRAKE_REQUIRE_WX();
    const std::vector<std::string_view> choices = {"Ja \u2713", "Nein & weiter", "\u6e2c\u5b9a"};
    qel::UserChoiceDialog dialog(nullptr, {"\u00dcberpr\u00fcfung \u2013 Sonde", "Gr\u00f6\u00dfe: 5 \u00b5m?", choices});
    EXPECT_EQ(Utf8(dialog.GetTitle()), "\u00dcberpr\u00fcfung \u2013 Sonde");
    // GetLabelText is compared, so the ampersand in a choice must come back as itself, not be
    // taken as a mnemonic marker.
    EXPECT_EQ(Utf8(dialog.GetMessageText()->GetLabelText()), "Gr\u00f6\u00dfe: 5 \u00b5m?");
    ASSERT_EQ(dialog.GetChoiceButtons().size(), 3u);
    for (std::size_t i = 0; i < choices.size(); ++i)
        EXPECT_EQ(Utf8(dialog.GetChoiceButtons()[i]->GetLabelText()), std::string(choices[i]));
}

TEST(UserChoiceDialog, AWorkersQuestionIsAnsweredOnTheGuiThreadWhileTheWorkerWaits)
{
    SONDRAKE_REQUIRE_WX();
    // Registers the application's callback that AskUserChoice shows its dialog through.
    App().RegisterUserChoice();
    DialogScript dialogs;
    std::vector<std::string> buttons;
    bool onGuiThread = false;
    // The script answers 2, notes which thread ran it and the buttons the dialog was built with.
    dialogs.Script("From a worker", [&](wxDialog& dialog) {
        onGuiThread = wxIsMainThread();
        if (auto* choice = dynamic_cast<qel::UserChoiceDialog*>(&dialog))
            for (wxButton* button : choice->GetChoiceButtons())
                buttons.push_back(Utf8(button->GetLabel()));
        return 2;
    });
    std::atomic<bool> answered{false};
    auto worker = std::async(std::launch::async, [&answered] {
        // texts outlives the string_views made from it for the whole call.
        const std::vector<std::string> texts = {"keep", "discard", "retry"};
        const std::vector<std::string_view> choices(texts.begin(), texts.end());
        const int answer = qel::AskUserChoice({"From a worker", "What now?", choices});
        answered.store(true);
        return answer;
    });
    // The worker waits until the GUI thread has put the question.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(answered.load());
    ASSERT_TRUE(PumpUntil([&] { return answered.load(); }, 10s));
    EXPECT_EQ(worker.get(), 2);
    EXPECT_TRUE(onGuiThread);
    EXPECT_EQ(buttons, (std::vector<std::string>{"keep", "discard", "retry"}));
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].title, "From a worker");

    // On the GUI thread itself the dialog is shown directly.
    dialogs.Script("Direct", [](wxDialog&) { return 0; });
    const std::vector<std::string_view> one = {"only"};
    EXPECT_EQ(qel::AskUserChoice({"Direct", "Here", one}), 0);
    EXPECT_EQ(dialogs.Shown().size(), 2u);
}

} // namespace
