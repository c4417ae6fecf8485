#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

namespace qel {

// A question put to the user: pick one of several labelled choices. The texts
// are borrowed for the duration of the call; the answering side copies what
// it keeps.
struct UserChoiceRequest {
    std::string_view title;
    std::string_view message;
    // Index 0 is the first choice.
    std::span<const std::string_view> choices;
};

// The answer when the user closed the question without choosing, or when no
// one is there to ask. Equal to the toolkit's cancel id (wxID_CANCEL), which
// the choice dialog returns as it stands.
inline constexpr int kUserChoiceCancelled = 5101;

// How code far from the GUI asks the user: the index of the chosen entry, or
// kUserChoiceCancelled.
using UserChoiceCallback = std::function<int(const UserChoiceRequest&)>;

// Stores the process-wide callback (the application registers its choice
// dialog at start-up; tests register a scripted one) and answers the one it
// replaces. Any thread may call it.
UserChoiceCallback SetUserChoiceCallback(UserChoiceCallback callback);

// Puts the question through the registered callback and answers its result;
// kUserChoiceCancelled when none is registered. The callback runs on the
// calling thread without any lock held, so it may take its time (a modal
// dialog) or register another callback.
int AskUserChoice(const UserChoiceRequest& request);

} // namespace qel
