/*
 * Turns asio addresses into the forms that address blocks are matched on and logs show, each
 * function working on its argument alone.
 */
#include "poll/callin/asio/PeerAddress.h"

#include <algorithm>

namespace trv4::poll {

asio::ip::address Unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

IpAddress IpOf(const asio::ip::address& address) {
    IpAddress ip;
    ip.v4 = address.is_v4();
    if (ip.v4) {
        const auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), ip.bytes.begin());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), ip.bytes.begin());
    }
    return ip;
}

std::string EndpointText(const asio::ip::address& address, unsigned short port) {
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(port);
}

std::string EndpointText(const asio::ip::tcp::endpoint& endpoint) {
    return EndpointText(endpoint.address(), endpoint.port());
}

}  // namespace trv4::poll
