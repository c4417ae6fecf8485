#include "SDX/App/Shell/TerminationSignals.hpp"

namespace qel {

void TerminationSignals::Record(int signal) noexcept
{
    signal_.store(signal);
    received_.fetch_add(1);
}

TerminationSignals::Action TerminationSignals::Poll() noexcept
{
    const int pending = received_.load() - answered_;
    if (pending <= 0)
        return Action::None;
    // Two signals that no refused close answered: one more than a close
    // needs, whether or not the first was acted on yet.
    if (pending >= 2)
        return Action::EndNow;
    if (closing_)
        return Action::None;
    closing_ = true;
    // A question already open (the close box) is the one this signal asks.
    return asking_ ? Action::None : Action::Close;
}

void TerminationSignals::BeginQuestion() noexcept
{
    asking_ = true;
}

void TerminationSignals::EndQuestion(bool refused) noexcept
{
    asking_ = false;
    if (!refused)
        return;
    const int received = received_.load();
    // A second signal came while the question was open and was not acted
    // on before the answer: it still ends the run at the next poll.
    if (received - answered_ >= 2)
        return;
    answered_ = received;
    closing_ = false;
}

void TerminationSignals::Reset() noexcept
{
    received_.store(0);
    signal_.store(0);
    answered_ = 0;
    closing_ = false;
    asking_ = false;
}

} // namespace qel
