#pragma once

#include "SDX/Vyn/SCPI/VynFeatureDiscovery.hpp"
#include "SDX/Vyn/VynFeature.hpp"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class wxButton;
class wxCloseEvent;
class wxStaticText;
class wxTextCtrl;

namespace qel {

class Connection;
class VynMapStore;

// The window in which the user watches a feature discovery run against one
// instrument and then stores the discovered set under the instrument's
// manufacturer and serial number. It opens its own connection for the
// address, starts the discovery at once and polls it on a timer. It stands
// over the window the user opened it from (DialogOwner at construction):
// the node's sheet, or the feature-set list once the new-set dialog that
// started it has ended.
// ShowModal gives 1 only when Finish stored the set, else 0. A set that
// cannot be stored (folder gone, disk full, no store folder) is reported and
// the dialog stays open with the discovery's result, for a retry or Cancel.
//
// The line above the log says where the run stands (running, complete,
// failed, cancelled, or not started because the instrument could not be
// opened). It and the log are drawn from one reading of the discovery, at
// construction and on every tick, so that they never disagree.
//
// The worker writes only through the discovery's own locked log and state;
// the dialog reads its identity and result once the state is Finished.
// However the modal run ends (Finish, Cancel, or a caller ending it from
// outside while the discovery still runs), ShowModal cancels and joins the
// worker before it returns: no VISA call of the run outlives it, even when
// the caller only queues the window's deletion. The destructor stops the
// timer, then destroys the discovery (which waits for its worker), and only
// then releases the connection the worker used: keep the members in that
// order.
class DiscoveryDialog final : public wxDialog {
public:
    // What tests shorten: the candidates (else the built-in catalogue), the
    // discovery's waits, the poll interval and the store (else the
    // process's).
    struct Options {
        std::optional<std::vector<VynFeature>> candidates;
        VynDiscoveryTiming timing;
        std::chrono::milliseconds poll = std::chrono::milliseconds(1000);
        VynMapStore* store = nullptr;
    };

    explicit DiscoveryDialog(std::string_view visaAddress);
    DiscoveryDialog(std::string_view visaAddress, Options options);
    ~DiscoveryDialog() override;
    DiscoveryDialog(const DiscoveryDialog&) = delete;
    DiscoveryDialog& operator=(const DiscoveryDialog&) = delete;

    int ShowModal() override;

    void OnTimer(wxTimerEvent& event);
    void OnFinish(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    VynFeatureDiscoveryState GetState() const noexcept { return discovery_.GetState(); }
    bool HoldsConnection() const noexcept { return connection_ != nullptr; }
    wxTextCtrl* GetLogView() const noexcept { return log_; }
    // The heading's text for a state of the run at address.
    static std::string DescribeState(VynFeatureDiscoveryState state, std::string_view address);
    // The box that Cancel shows after a failed run, with the error that
    // ended it (the discovery's failure).
    static std::string FailedMessage(std::string_view reason);
    wxButton* GetFinishButton() const noexcept { return finish_; }
    wxButton* GetCancelButton() const noexcept { return cancel_; }
    // Whether the modal loop was told to end, and with what (also outside
    // a modal loop, where tests drive the handlers).
    std::optional<int> EndedWith() const noexcept { return ended_; }

private:
    void StartDiscovery();
    // Appends the new log text and sets the heading from one reading of
    // the discovery; answers the state read.
    VynFeatureDiscoveryState ShowProgress();
    void Finish(int code);
    VynMapStore& Store() const;

    std::string address_;
    Options options_;
    // Destroyed after the discovery (declared before it): the worker uses it.
    std::unique_ptr<Connection> connection_;
    VynFeatureDiscovery discovery_;
    wxTimer timer_;
    bool finishOffered_ = false;
    std::optional<int> ended_;
    wxStaticText* heading_ = nullptr;
    int headingWidth_ = 0;
    std::string shownState_;
    wxTextCtrl* log_ = nullptr;
    wxButton* finish_ = nullptr;
    wxButton* cancel_ = nullptr;
};

} // namespace qel
