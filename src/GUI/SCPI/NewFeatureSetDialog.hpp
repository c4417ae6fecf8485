#pragma once

#include "GUI/SCPI/DiscoveryDialog.hpp"
#include "SDX/System/WorkerThread.hpp"
#include "SDX/Visa/Visa.hpp"
#include "SDX/Vyn/SCPI/ScpiIdentity.hpp"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class wxButton;
class wxListBox;
class wxStaticText;

namespace qel {

// The first step of adding a feature set for a new instrument: lists the
// VISA addresses the system knows, identifies the instrument at the selected
// one with "*IDN?" and, once it answered, hands the address to the
// discovery dialog. ShowModal always gives 0.
//
// Identification runs on a worker thread ("SDX2: SCPI Identify"), one
// attempt at a time, each with its own connection, so that a slow open (a
// TCP/IP address is pinged first) never freezes the window; a timer collects
// the outcome. A failed attempt is repeated at every tick until the
// instrument answers or the selection changes. The destructor waits for an
// attempt in flight (bounded by the open and the short read).
class NewFeatureSetDialog final : public wxDialog {
public:
    static constexpr const char* kStatusSelect = "Select a device";
    static constexpr const char* kStatusWaiting = "Waiting for response...";
    static constexpr const char* kStatusConnected = "Connected";
    static constexpr const char* kStatusFailed = "Failed to communicate with selected device";

    struct Options {
        // The VISA addresses to offer, in order (the application's list: the
        // VISA library's instruments and the user's own addresses). Empty:
        // the VISA library's instruments alone.
        std::function<std::vector<std::string>()> listResources;
        // Whether a VISA library can list instruments, and why not. Empty:
        // the process's binding.
        std::function<VisaAvailability()> visaAvailability;
        std::chrono::milliseconds identityRead = std::chrono::milliseconds(100);
        std::chrono::milliseconds poll = std::chrono::milliseconds(100);
        // Passed to the discovery dialog that Start Discovery opens.
        DiscoveryDialog::Options discovery;
    };

    explicit NewFeatureSetDialog(wxWindow* parent);
    NewFeatureSetDialog(wxWindow* parent, Options options);
    ~NewFeatureSetDialog() override;
    NewFeatureSetDialog(const NewFeatureSetDialog&) = delete;
    NewFeatureSetDialog& operator=(const NewFeatureSetDialog&) = delete;

    bool IsDeviceListEmpty() const;
    // The VISA library behind the list (Options::visaAvailability).
    VisaAvailability GetVisaAvailability() const;
    void OnAddressSelected(wxCommandEvent& event);
    void OnStartDiscovery(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    // One step of identification: collects a finished attempt, or starts
    // the next one for the selection.
    void UpdateIdentity();

    // "Status: ...\nManufacturer: ...\nName: ...\nSerial: ...\nFirmware Ver.: ...".
    static std::string IdentityText(const std::string& status, const ScpiIdentity& identity);
    // The VISA library's instruments; a failure to list them is logged and
    // leaves the list empty.
    static std::vector<std::string> DefaultResources();

    wxListBox* GetAddressList() const noexcept { return list_; }
    wxStaticText* GetIdentityText() const noexcept { return identityText_; }
    wxButton* GetStartButton() const noexcept { return start_; }
    wxButton* GetCancelButton() const noexcept { return cancel_; }
    const std::string& GetStatus() const noexcept { return status_; }
    std::optional<int> EndedWith() const noexcept { return ended_; }

private:
    struct Attempt {
        enum class Outcome { Answered, Failed, Threw };
        std::string address;
        Outcome outcome = Outcome::Failed;
        ScpiIdentity identity;
        std::string error;
    };

    void ShowIdentity();
    void Finish(int code);
    void Identify(std::string address); // the worker's body
    std::optional<Attempt> TakeFinishedAttempt();
    void JoinWorker();

    Options options_;
    std::string status_;
    ScpiIdentity identity_;
    wxTimer timer_;
    wxListBox* list_ = nullptr;
    wxStaticText* identityText_ = nullptr;
    wxButton* start_ = nullptr;
    wxButton* cancel_ = nullptr;
    std::optional<int> ended_;

    // Guards finished_; the worker only fills it, the GUI thread takes it.
    std::mutex attemptMutex_;
    std::optional<Attempt> finished_;
    bool attemptRunning_ = false; // GUI thread only
    // Last: joined before the members the attempt fills go. An attempt
    // ends on its own (the open and the read are bounded), so its body
    // does not watch the stop token.
    WorkerThread worker_;
};

} // namespace qel
