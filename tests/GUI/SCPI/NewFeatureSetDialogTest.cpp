// The new-feature-set dialog identifying instruments behind the fake VISA
// library on its worker, polled by its timer.

#include "GUI/SCPI/NewFeatureSetDialog.hpp"

#include "common/DialogScript.hpp"
#include "common/WxTestEnvironment.hpp"
#include "fakes/visa/FakeVisaControl.hpp"

#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Visa/Visa.hpp"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace sondrake::test;
using qel::NewFeatureSetDialog;

// An address that does not answer, listed first and ahead of the fake analyzer, so index 0 fails
// and index 1 connects.
constexpr const char* kAbsent = "USB0::0x9999::0x0001::ABSENT::INSTR";

// Sets the selection and then sends the list box event by hand, because SetSelection raises none.
void Select(NewFeatureSetDialog& dialog, int index)
{
    dialog.GetAddressList()->SetSelection(index);
    wxCommandEvent event(wxEVT_LISTBOX, dialog.GetAddressList()->GetId());
    event.SetInt(index);
    event.SetEventObject(dialog.GetAddressList());
    dialog.GetAddressList()->ProcessWindowEvent(event);
}

std::string Text(const NewFeatureSetDialog& dialog)
{
    // The identity text has five lines: the status and then the four fields.
    return dialog.GetIdentityText()->GetLabel().utf8_string();
}

class NewFeatureSetDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        qel::ApplicationServices::StartLog();
        // VISA must load before the dialog's worker uses it. Reset puts the fake back to its start
        // state for each test.
        ASSERT_TRUE(qel::Visa::Init());
        control_.Reset();
        options_.listResources = [] { return std::vector<std::string>{kAbsent, fake_visa::kAnalyzerResource}; };
        // A 10 ms poll keeps the timer-driven attempts quick compared with the test's waits.
        options_.poll = 10ms;
    }
    void TearDown() override
    {
        // Returns early when the wx environment is unavailable. Otherwise it shuts VISA down and
        // then closes the log, the reverse of the order SetUp started them.
        if (!WxTestEnvironment::Available())
            return;
        qel::Visa::Shutdown();
        qel::CloseLog();
    }

    FakeVisaControl control_;
    NewFeatureSetDialog::Options options_;
};

TEST_F(NewFeatureSetDialogTest, StatusGoesFromSelectToConnectedWithTheFourFields)
{
    NewFeatureSetDialog dialog(nullptr, options_);
    EXPECT_EQ(dialog.GetTitle(), "New Feature Set...");
    EXPECT_FALSE(dialog.IsDeviceListEmpty());
    ASSERT_EQ(dialog.GetAddressList()->GetCount(), 2u);
    // Before any pick, the status asks for a device, the four fields are empty and Start is
    // disabled.
    EXPECT_EQ(Text(dialog), "Status: Select a device\nManufacturer: \nName: \nSerial: \nFirmware Ver.: ");
    EXPECT_FALSE(dialog.GetStartButton()->IsEnabled());

    Select(dialog, 1);
    // "Waiting" is shown as soon as the selection event is handled, before any poll.
    EXPECT_EQ(Text(dialog), "Status: Waiting for response...\nManufacturer: \nName: \nSerial: \nFirmware Ver.: ");
    ASSERT_TRUE(PumpUntil([&] { return dialog.GetStartButton()->IsEnabled(); }, 20s)) << Text(dialog);
    EXPECT_EQ(Text(dialog), "Status: Connected\nManufacturer: ACME\nName: SIMSA\nSerial: SN0001\nFirmware Ver.: 1.0");
    // Answered: no further attempts until the selection changes.
    const std::size_t calls = control_.CallLog().size();
    // A condition that is never true just pumps for 100 ms, ten poll periods, during which the
    // fake's call log must not grow.
    PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(control_.CallLog().size(), calls);
}

TEST_F(NewFeatureSetDialogTest, AnAddressThatDoesNotAnswerFailsAndIsTriedAgainUntilAnotherIsSelected)
{
    NewFeatureSetDialog dialog(nullptr, options_);
    Select(dialog, 0);
    ASSERT_TRUE(PumpUntil([&] { return dialog.GetStatus() == NewFeatureSetDialog::kStatusFailed; }, 20s));
    EXPECT_EQ(Text(dialog),
              "Status: Failed to communicate with selected device\nManufacturer: \nName: \nSerial: \nFirmware Ver.: ");
    EXPECT_FALSE(dialog.GetStartButton()->IsEnabled());
    // Attempts go on at every tick.
    const auto opens = [&] {
        const std::string log = control_.CallLog();
        std::size_t count = 0;
        for (std::size_t at = log.find(kAbsent); at != std::string::npos; at = log.find(kAbsent, at + 1))
            ++count;
        return count;
    };
    const std::size_t before = opens();
    // A rise in the count after the failure proves that another attempt was made.
    ASSERT_TRUE(PumpUntil([&] { return opens() > before; }, 10s));
    EXPECT_EQ(dialog.GetStatus(), NewFeatureSetDialog::kStatusFailed);

    // Selecting the answering address stops the failing attempts and leads to Connected.
    Select(dialog, 1);
    ASSERT_TRUE(PumpUntil([&] { return dialog.GetStartButton()->IsEnabled(); }, 20s)) << Text(dialog);
    EXPECT_EQ(dialog.GetStatus(), NewFeatureSetDialog::kStatusConnected);
}

TEST_F(NewFeatureSetDialogTest, StartDiscoveryEndsThisDialogAndShowsTheDiscoveryForTheAddress)
{
    DialogScript dialogs;
    NewFeatureSetDialog dialog(nullptr, options_);
    wxCommandEvent click(wxEVT_BUTTON, dialog.GetStartButton()->GetId());
    dialog.GetStartButton()->ProcessWindowEvent(click); // disabled and nothing selected: nothing
    EXPECT_FALSE(dialog.EndedWith().has_value());
    Select(dialog, 1);
    ASSERT_TRUE(PumpUntil([&] { return dialog.GetStartButton()->IsEnabled(); }, 20s));
    // Open sessions are counted before Start, so the count afterwards shows whether the
    // discovery's session was closed.
    const std::size_t openBefore = control_.OpenObjects();
    // The script ends the discovery's modal run at once, with its worker
    // still probing the instrument.
    dialog.GetStartButton()->ProcessWindowEvent(click);
    // Start ended this dialog, so EndedWith now holds a value, which here is 0.
    EXPECT_EQ(dialog.EndedWith(), 0);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].title, "Feature Discovery");
    // Without an event pumped: the discovery's worker has ended and its
    // session is closed, so nothing of it races a VISA shutdown that follows.
    EXPECT_EQ(control_.OpenObjects(), openBefore);
}

TEST_F(NewFeatureSetDialogTest, AnEmptyListIsReported)
{
    options_.listResources = [] { return std::vector<std::string>{}; };
    NewFeatureSetDialog dialog(nullptr, options_);
    // An empty resource list is known as soon as the dialog is constructed, before any poll.
    EXPECT_TRUE(dialog.IsDeviceListEmpty());
}

} // namespace
