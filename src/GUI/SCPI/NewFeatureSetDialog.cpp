/*
 * Lists the VISA instrument addresses and, while the user picks one, identifies the selected
 * instrument in the background before Start Discovery is enabled. A repeating timer calls
 * UpdateIdentity, which runs at most one worker thread at a time to send the identification query
 * to the selected address. The worker leaves its Attempt in finished_ under attemptMutex_, and a
 * later tick takes it, joins the worker and shows the result. Selecting another address disables
 * Start and resets the status, and an outcome for an address no longer selected is dropped. Start
 * Discovery stops the timer and the worker, ends this dialog and runs a modal discovery dialog for
 * the chosen address.
 */
#include "GUI/SCPI/NewFeatureSetDialog.hpp"

#include "GUI/SCPI/DialogLayout.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Visa/Connection.hpp"
#include "SDX/Visa/Visa.hpp"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <exception>

namespace qel {

NewFeatureSetDialog::NewFeatureSetDialog(wxWindow* parent) : NewFeatureSetDialog(parent, Options{}) {}

NewFeatureSetDialog::NewFeatureSetDialog(wxWindow* parent, Options options)
    : wxDialog(parent, wxID_ANY, "New Feature Set...", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      options_(std::move(options))
{
    const int width = FromDIP(500);
    SetClientSize(width, FromDIP(400));

    const auto [outer, column] = MakeMarginedColumn();

    column->AddSpacer(8);
    column->Add(new wxStaticText(this, wxID_ANY, "Select the VISA address of the device you would like to add."), 0,
                wxEXPAND);
    column->AddSpacer(8);
    auto* warning = new wxStaticText(
        this, wxID_ANY,
        "Clicking \"Start Discovery\" will begin the discovery process; Sondrake will test each feature by sending "
        "potential SCPI commands. Unsuccessful commands will cause an error to appear on your device screen, this is "
        "intended behavior.");
    warning->Wrap(width - 100);
    column->Add(warning, 0, wxEXPAND);
    column->AddSpacer(8);
    list_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    const std::vector<std::string> resources =
        options_.listResources ? options_.listResources() : DefaultResources();
    for (const std::string& resource : resources)
        list_->Append(wxString::FromUTF8(resource));
    column->Add(list_, 1, wxEXPAND);
    column->AddSpacer(8);
    // Wrapped like the text above: unwrapped, its end would be cut off.
    auto* identifies = new wxStaticText(
        this, wxID_ANY, "The device manufacturer and serial number will be used to identify this device in the future.");
    identifies->Wrap(width - 100);
    column->Add(identifies, 0, wxEXPAND);
    column->AddSpacer(8);
    identityText_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
    column->Add(identityText_, 0, 0);
    column->AddSpacer(8);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    start_ = new wxButton(this, wxID_ANY, "Start Discovery");
    // Start stays disabled until an attempt answers or throws, and UpdateIdentity only polls while
    // Start is disabled.
    start_->Disable();
    cancel_ = new wxButton(this, wxID_ANY, "Cancel");
    // Escape and the close box press Cancel, in every state: a dialog has
    // no button of its own that Escape would press otherwise.
    SetEscapeId(cancel_->GetId());
    row->Add(start_);
    row->AddSpacer(4);
    row->Add(cancel_);
    column->Add(row, 0, wxEXPAND);
    column->AddSpacer(8);
    SetSizer(outer);

    list_->Bind(wxEVT_LISTBOX, &NewFeatureSetDialog::OnAddressSelected, this);
    start_->Bind(wxEVT_BUTTON, &NewFeatureSetDialog::OnStartDiscovery, this);
    cancel_->Bind(wxEVT_BUTTON, &NewFeatureSetDialog::OnCancel, this);
    timer_.SetOwner(this);
    // Binding by the timer's id ties this handler to timer_ alone.
    Bind(wxEVT_TIMER, &NewFeatureSetDialog::OnTimer, this, timer_.GetId());

    // Called once before the timer starts, so a status shows at once rather than after the first
    // period.
    UpdateIdentity();
    Layout();
    // Start reads the count as milliseconds.
    timer_.Start(static_cast<int>(options_.poll.count()), wxTIMER_CONTINUOUS);
}

NewFeatureSetDialog::~NewFeatureSetDialog()
{
    // The timer stops first so that no tick can start a new worker; the worker is then joined
    // because its task calls Identify on this object.
    timer_.Stop();
    JoinWorker();
}

std::vector<std::string> NewFeatureSetDialog::DefaultResources()
{
    std::vector<std::string> resources;
    try {
        // "?*INSTR" is the VISA pattern for every instrument resource. A failure is logged and
        // leaves the list empty, so IsDeviceListEmpty is true and the list dialog's OnNew reports
        // that instead of opening.
        resources = Visa::FindResources("?*INSTR");
    } catch (const std::exception& error) {
        LogError("Listing the VISA instruments failed: {}", error.what());
    }
    return resources;
}

bool NewFeatureSetDialog::IsDeviceListEmpty() const
{
    return list_->GetCount() == 0;
}

VisaAvailability NewFeatureSetDialog::GetVisaAvailability() const
{
    // A visaAvailability in the options replaces the library's own state.
    return options_.visaAvailability ? options_.visaAvailability() : Visa::Binding().Availability();
}

std::string NewFeatureSetDialog::IdentityText(const std::string& status, const ScpiIdentity& identity)
{
    return fmt::format("Status: {}\nManufacturer: {}\nName: {}\nSerial: {}\nFirmware Ver.: {}", status,
                       identity.manufacturer, identity.model, identity.serial, identity.firmware);
}

void NewFeatureSetDialog::ShowIdentity()
{
    identityText_->SetLabel(wxString::FromUTF8(IdentityText(status_, identity_)));
    // Refresh and Layout let the label's new, possibly longer, text show at its full size.
    identityText_->Refresh(false);
    Layout();
}

void NewFeatureSetDialog::OnAddressSelected(wxCommandEvent&)
{
    // Disabling Start re-arms polling, because UpdateIdentity returns at once while Start is
    // enabled.
    start_->Disable();
    status_ = kStatusWaiting;
    identity_ = {};
    ShowIdentity();
}

void NewFeatureSetDialog::OnTimer(wxTimerEvent&)
{
    UpdateIdentity();
}

void NewFeatureSetDialog::Identify(std::string address)
{
    // If the connection does not open, or nothing is read, the attempt keeps the outcome it was
    // constructed with.
    Attempt attempt;
    attempt.address = address;
    try {
        VisaConnection connection(address);
        if (connection.Open()) {
            // *IDN? is the standard SCPI identification query; 6 is its length, newline included.
            connection.Write("*IDN?\n", 6);
            const std::string answer = connection.ReadAll(
                static_cast<std::uint64_t>(std::chrono::nanoseconds(options_.identityRead).count()));
            connection.Close();
            if (!answer.empty()) {
                attempt.outcome = Attempt::Outcome::Answered;
                attempt.identity = ParseScpiIdentity(answer);
            }
        }
    } catch (const std::exception& error) {
        attempt.outcome = Attempt::Outcome::Threw;
        attempt.error = error.what();
    } catch (...) {
        attempt.outcome = Attempt::Outcome::Threw;
        attempt.error = "unknown error";
    }
    // The lock is held only to hand the attempt over, and the thread ends right after, so the join
    // in TakeFinishedAttempt stays short.
    const std::lock_guard lock(attemptMutex_);
    finished_ = std::move(attempt);
}

std::optional<NewFeatureSetDialog::Attempt> NewFeatureSetDialog::TakeFinishedAttempt()
{
    std::optional<Attempt> attempt;
    {
        const std::lock_guard lock(attemptMutex_);
        // Swapping empties finished_ in the same locked step, so each attempt is taken exactly
        // once.
        attempt.swap(finished_);
    }
    if (attempt) {
        // Storing the result is the worker's last step, so this join waits at most for the thread
        // to end.
        JoinWorker();
        attemptRunning_ = false;
    }
    return attempt;
}

void NewFeatureSetDialog::JoinWorker()
{
    worker_.Stop();
}

void NewFeatureSetDialog::UpdateIdentity()
{
    // Once Start is enabled, the identity on show stands, and no further attempts start until a
    // new selection disables Start again.
    if (start_->IsEnabled())
        return;
    const int selection = list_->GetSelection();
    const std::string address = selection == wxNOT_FOUND ? std::string() : list_->GetString(selection).utf8_string();
    if (attemptRunning_) {
        std::optional<Attempt> attempt = TakeFinishedAttempt();
        if (!attempt)
            return; // one attempt at a time
        // An outcome for an address no longer selected is dropped.
        if (selection != wxNOT_FOUND && attempt->address == address) {
            switch (attempt->outcome) {
            case Attempt::Outcome::Answered:
                status_ = kStatusConnected;
                identity_ = attempt->identity;
                ShowIdentity();
                start_->Enable();
                return;
            case Attempt::Outcome::Threw:
                identityText_->SetLabel(wxString::FromUTF8(fmt::format("Status: {}", attempt->error)));
                identityText_->Refresh(false);
                start_->Enable();
                return;
            // A failed attempt falls through to a new attempt for the same address on this tick,
            // so an instrument that comes on later is still found. The status is redrawn only on
            // the first failure in a row.
            case Attempt::Outcome::Failed:
                identity_ = {};
                if (status_ != kStatusFailed) {
                    status_ = kStatusFailed;
                    ShowIdentity();
                }
                break;
            }
        }
    }
    // Also reached when the outcome belonged to another address; the attempt started below then
    // targets the current one.
    identity_ = {};
    if (selection == wxNOT_FOUND) {
        if (status_ != kStatusSelect) {
            status_ = kStatusSelect;
            ShowIdentity();
        }
        return;
    }
    // Set before the thread starts, so the next ticks wait for its outcome. It is reset if the
    // thread cannot be created, so a later tick tries again.
    attemptRunning_ = true;
    try {
        worker_ = WorkerThread("SDX2: SCPI Identify", [this, address](std::stop_token) { Identify(address); });
    } catch (const std::system_error& error) {
        attemptRunning_ = false;
        LogError("The identification thread could not start: {}", error.what());
    }
}

void NewFeatureSetDialog::Finish(int code)
{
    // ended_ records the code whether or not the dialog runs modally.
    ended_ = code;
    if (IsModal())
        EndModal(code);
    else
        SetReturnCode(code);
}

void NewFeatureSetDialog::OnStartDiscovery(wxCommandEvent&)
{
    const int selection = list_->GetSelection();
    if (selection == wxNOT_FOUND)
        return;
    const std::string address = list_->GetString(selection).utf8_string();
    // Stopping the timer and joining the worker first means no identification query runs against
    // the instrument while discovery talks to it.
    timer_.Stop();
    JoinWorker();
    // This dialog ends first, so that the discovery is owned by the window
    // that stays open under it, not by one about to leave the screen.
    Finish(0);
    // Gone before this returns: its worker and connection with it.
    DiscoveryDialog discovery(address, options_.discovery);
    discovery.ShowModal();
}

void NewFeatureSetDialog::OnCancel(wxCommandEvent&)
{
    // Cancel ends with the same code, 0, that Start Discovery uses.
    Finish(0);
}

} // namespace qel
