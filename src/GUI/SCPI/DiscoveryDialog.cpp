#include "GUI/SCPI/DiscoveryDialog.hpp"
#include "GUI/DialogOwner.hpp"
#include "GUI/MessageBox.hpp"

#include "GUI/SCPI/DialogLayout.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Visa/Connection.hpp"
#include "SDX/Vyn/SCPI/ScpiIdentity.hpp"
#include "SDX/Vyn/VynBuiltinFeatures.hpp"
#include "SDX/Vyn/VynMapStore.hpp"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <exception>

namespace qel {

DiscoveryDialog::DiscoveryDialog(std::string_view visaAddress) : DiscoveryDialog(visaAddress, Options{}) {}

DiscoveryDialog::DiscoveryDialog(std::string_view visaAddress, Options options)
    : wxDialog(DialogOwner(), wxID_ANY, "Feature Discovery", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      address_(visaAddress), options_(std::move(options))
{
    const int width = FromDIP(600);
    SetClientSize(width, FromDIP(400));

    const auto [outer, column] = MakeMarginedColumn();

    column->AddSpacer(8);
    headingWidth_ = width - 100;
    heading_ = new wxStaticText(this, wxID_ANY, "Running device discovery...");
    heading_->Wrap(headingWidth_);
    column->Add(heading_, 0, wxEXPAND);
    column->AddSpacer(8);
    log_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                          wxTE_MULTILINE | wxTE_READONLY);
    column->Add(log_, 1, wxEXPAND);
    column->AddSpacer(8);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    finish_ = new wxButton(this, wxID_ANY, "Finish");
    finish_->Disable();
    cancel_ = new wxButton(this, wxID_ANY, "Cancel");
    // Escape presses Cancel, in every state of the run: a dialog has no
    // button of its own that Escape would press otherwise.
    SetEscapeId(cancel_->GetId());
    row->Add(finish_);
    row->Add(cancel_);
    column->Add(row, 0, wxEXPAND);
    column->AddSpacer(8);
    SetSizer(outer);

    finish_->Bind(wxEVT_BUTTON, &DiscoveryDialog::OnFinish, this);
    cancel_->Bind(wxEVT_BUTTON, &DiscoveryDialog::OnCancel, this);
    Bind(wxEVT_CLOSE_WINDOW, &DiscoveryDialog::OnClose, this);

    Layout();
    timer_.SetOwner(this);
    Bind(wxEVT_TIMER, &DiscoveryDialog::OnTimer, this, timer_.GetId());
    timer_.Start(static_cast<int>(options_.poll.count()), wxTIMER_CONTINUOUS);
    StartDiscovery();
    ShowProgress();
}

std::string DiscoveryDialog::DescribeState(VynFeatureDiscoveryState state, std::string_view address)
{
    switch (state) {
    case VynFeatureDiscoveryState::Idle:
        return fmt::format("Device discovery could not start: the instrument at {} could not be opened.", address);
    case VynFeatureDiscoveryState::Running: return "Running device discovery...";
    case VynFeatureDiscoveryState::Finished: return "Device discovery is complete.";
    case VynFeatureDiscoveryState::Failed: return "Device discovery failed: the log below ends with the error.";
    case VynFeatureDiscoveryState::Cancelled: return "Device discovery was cancelled.";
    }
    return {};
}

std::string DiscoveryDialog::FailedMessage(std::string_view reason)
{
    if (reason.empty())
        return "Feature detection failed.";
    return fmt::format("Feature detection failed: {}", reason);
}

VynFeatureDiscoveryState DiscoveryDialog::ShowProgress()
{
    // One reading for both: a heading that says the run ended comes with
    // the log's last line (the error a failed run ended with).
    VynFeatureDiscovery::Progress progress = discovery_.TakeProgress();
    if (!progress.log.empty())
        log_->AppendText(wxString::FromUTF8(progress.log));
    const std::string text = DescribeState(progress.state, address_);
    if (text != shownState_) {
        shownState_ = text;
        heading_->SetLabel(wxString::FromUTF8(text));
        heading_->Wrap(headingWidth_);
        Layout();
    }
    return progress.state;
}

DiscoveryDialog::~DiscoveryDialog()
{
    timer_.Stop();
    // The worker ends before the session it uses is closed; the dialog
    // opened the session, so it closes it.
    discovery_.Stop();
    if (connection_ != nullptr) {
        try {
            connection_->Close();
        } catch (const std::exception& error) {
            LogWarning(fmt::format("The discovery's instrument connection did not close: {}", error.what()));
        }
    }
}

int DiscoveryDialog::ShowModal()
{
    const int code = wxDialog::ShowModal();
    timer_.Stop();
    discovery_.Stop();
    return code;
}

VynMapStore& DiscoveryDialog::Store() const
{
    return options_.store != nullptr ? *options_.store : VynMapStore::Get();
}

void DiscoveryDialog::StartDiscovery()
{
    try {
        connection_ = std::make_unique<VisaConnection>(address_);
        if (!connection_->Open())
            connection_.reset();
    } catch (const std::exception&) {
        // A failed Open leaves the connection held, unopened: the run then
        // fails at its first exchange and the log shows the error.
    }
    log_->Clear();
    if (connection_ == nullptr)
        return;
    discovery_.connection = connection_.get();
    discovery_.candidates = options_.candidates ? *options_.candidates : GetBuiltinFeatures();
    discovery_.timing = options_.timing;
    discovery_.Start();
}

void DiscoveryDialog::Finish(int code)
{
    ended_ = code;
    if (IsModal())
        EndModal(code);
    else
        SetReturnCode(code);
}

void DiscoveryDialog::OnTimer(wxTimerEvent&)
{
    const VynFeatureDiscoveryState state = ShowProgress();
    if (state == VynFeatureDiscoveryState::Cancelled) {
        if (!ended_)
            Finish(0);
        return;
    }
    if (!finishOffered_ && state == VynFeatureDiscoveryState::Finished) {
        // Set before the box: the timer keeps firing while it is open.
        finishOffered_ = true;
        finish_->Enable();
        ShowMessageBox("Feature detection is complete. Click \"Finish\" to complete analyzer setup.", "Sondrake",
                       wxICON_INFORMATION | wxOK, this);
    }
}

void DiscoveryDialog::OnFinish(wxCommandEvent&)
{
    if (discovery_.GetState() != VynFeatureDiscoveryState::Finished)
        return;
    const ScpiIdentity identity = ParseScpiIdentity(discovery_.identity);
    VynMapStore& store = Store();
    if (store.Find(identity.manufacturer, identity.serial) != nullptr) {
        const int answer = ShowMessageBox("There is already a feature set for this device. Are you sure you want to "
                                          "override it?",
                                          "Sondrake", wxYES_NO | wxICON_INFORMATION, this);
        if (answer != wxYES)
            return;
    }
    try {
        store.Add(identity.manufacturer, identity.serial, "", discovery_.result);
    } catch (const std::exception& error) {
        // The discovery is kept: the dialog stays open with Finish enabled,
        // so the user can free the folder and try again, or cancel.
        ShowMessageBox(wxString::FromUTF8(fmt::format("The feature set could not be saved: {}", error.what())),
                       "Sondrake", wxICON_ERROR | wxOK, this);
        return;
    }
    Finish(1);
}

void DiscoveryDialog::OnCancel(wxCommandEvent&)
{
    const VynFeatureDiscoveryState state = discovery_.GetState();
    if (state != VynFeatureDiscoveryState::Running)
        Finish(0);
    discovery_.Cancel();
    // A run that had failed was not cancelled: Cancel is only the one way
    // out left, and the box says what happened. It says why itself: the
    // dialog, and the log in it, close as the box comes.
    if (state == VynFeatureDiscoveryState::Failed) {
        ShowMessageBox(wxString::FromUTF8(FailedMessage(discovery_.failure)), "Sondrake", wxICON_ERROR | wxOK, this);
        return;
    }
    ShowMessageBox("Feature detection was cancelled.", "Sondrake", wxICON_EXCLAMATION | wxOK, this);
}

void DiscoveryDialog::OnClose(wxCloseEvent& event)
{
    if (discovery_.GetState() != VynFeatureDiscoveryState::Running)
        Finish(0);
    discovery_.Cancel();
    if (event.CanVeto())
        event.Veto();
}

} // namespace qel
