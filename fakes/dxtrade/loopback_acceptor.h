#pragma once
// The fakes listen on 127.0.0.1 only, on a port the system picks.

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace tallomir::fake {

// Opens `acceptor` on 127.0.0.1 at a free port and gives that port.
inline std::uint16_t listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor) {
    using boost::asio::ip::tcp;
    const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    return acceptor.local_endpoint().port();
}

}  // namespace tallomir::fake
