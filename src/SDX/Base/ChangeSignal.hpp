#pragma once

#include <boost/signals2/signal.hpp>

namespace qel {

// The change signal of a model object (view-option field groups, comparisons,
// comparison nodes): a signal without arguments. Whoever changes the object
// emits it afterwards; views and processors connect to it.
//
// A copy of the owning object is a new object with its own listeners, so a
// copy of the signal starts without connections and assigning one keeps the
// target's own connections. That lets holders keep defaulted copy operations
// that copy every field value.
class ChangeSignal final : public boost::signals2::signal<void()> {
public:
    ChangeSignal() = default;
    ChangeSignal(const ChangeSignal&) : ChangeSignal() {}
    ChangeSignal& operator=(const ChangeSignal&) noexcept { return *this; }
};

} // namespace qel
