#pragma once

#include "SDX/System/InterprocessNamedMutex.hpp"

#include <string_view>

namespace qel {

// The guard that lets one instance of the program run per user: the running
// mutex of this generation ("QELTechnologies-Sondrake2GUI-Running") and the
// mutex of the earlier generation ("QELTechnologies-SondrakeApp"), which must
// not run beside it. Both are system-wide named mutexes (a lock file each);
// the system frees them when the owner ends, a crash included.
class SingleInstance final {
public:
    enum class Result {
        Acquired,          // both are owned by this process until Release
        AnotherInstance,   // this generation runs elsewhere
        EarlierGeneration, // the earlier generation runs elsewhere
    };

    static constexpr std::string_view kRunningName = "QELTechnologies-Sondrake2GUI-Running";
    static constexpr std::string_view kEarlierGenerationName = "QELTechnologies-SondrakeApp";
    static constexpr std::string_view kAnotherInstanceMessage = "Another instance of Sondrake is already running.";
    static constexpr std::string_view kEarlierGenerationMessage =
        "An instance of Sondrake 1 is running. Please close the program before running Sondrake 2.";

    // Creates (does not take) both mutexes; throws qel::Error when the
    // system cannot.
    SingleInstance();
    // Releases what is still owned.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Tries the running mutex, then the earlier generation's, without
    // waiting. A refusal keeps nothing: what was taken is released again. A
    // failure of the attempt itself throws qel::Error.
    Result Acquire();
    // The running mutex first, then the earlier generation's; only what is
    // owned.
    void Release() noexcept;

    bool OwnsRunning() const noexcept { return ownsRunning_; }
    bool OwnsEarlierGeneration() const noexcept { return ownsEarlier_; }

private:
    InterprocessNamedMutex earlier_;
    InterprocessNamedMutex running_;
    bool ownsEarlier_ = false;
    bool ownsRunning_ = false;
};

} // namespace qel
