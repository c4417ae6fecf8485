#pragma once

// Library-internal access to the process-wide I/O context.

#include <boost/asio/io_context.hpp>

namespace qel::detail {

// The running context; throws std::runtime_error("QEL API context has not
// been initialized.") while the library is stopped.
boost::asio::io_context& GetContext();

// True on one of the four context workers.
bool IsContextWorker() noexcept;

} // namespace qel::detail
