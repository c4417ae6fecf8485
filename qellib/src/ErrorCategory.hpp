#pragma once

// The library's own error categories ("qel", "crypt", "device"): a name and
// a message table, singletons that live until the library is unloaded.

#include <boost/system/error_category.hpp>

#include <string>

namespace qel::detail {

// Boost gives error_category a protected non-virtual destructor on purpose:
// categories are never deleted through the base.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class NamedErrorCategory final : public boost::system::error_category {
public:
    using MessageFunction = const char* (*)(int value);

    NamedErrorCategory(const char* categoryName, MessageFunction messages) noexcept
        : name_(categoryName), message_(messages)
    {
    }

    const char* name() const noexcept override { return name_; }
    std::string message(int value) const override { return message_(value); }

private:
    const char* name_;
    MessageFunction message_;
};
#pragma GCC diagnostic pop

} // namespace qel::detail
