#include "qel/ICMP.hpp"

#include "ContextInternal.hpp"

#include <boost/asio/ip/icmp.hpp>
#include <boost/asio/post.hpp>

#include <future>

namespace qel {

using boost::asio::ip::icmp;

std::optional<std::string> ResolveAddressICMP(std::string_view host)
{
    struct ResolveData {
        explicit ResolveData(boost::asio::io_context& context) : resolver(context) {}
        icmp::resolver resolver;
        std::string host;
        std::promise<std::optional<std::string>> promise;
    };
    auto& context = detail::GetContext();
    auto data = std::make_shared<ResolveData>(context);
    data->host = host;
    auto future = data->promise.get_future();
    boost::asio::post(context, [data] {
        data->resolver.async_resolve(
            data->host, "", [data](const boost::system::error_code& error, const icmp::resolver::results_type& results) {
                if (!error)
                    for (const auto& result : results)
                        if (result.endpoint().address().is_v4()) {
                            data->promise.set_value(result.endpoint().address().to_string());
                            return;
                        }
                data->promise.set_value(std::nullopt);
            });
    });
    return future.get();
}

struct PingClient::Impl {
    Impl() : socket(detail::GetContext()), resolver(detail::GetContext()) {}
    icmp::socket socket;
    icmp::resolver resolver;
};

PingClient::PingClient() : impl_(std::make_unique<Impl>()) {}

PingClient::~PingClient() = default;

} // namespace qel
