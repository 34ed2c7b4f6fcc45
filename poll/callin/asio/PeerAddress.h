// The source of a connection as the caps, the address blocks and the log see it.
#pragma once

#include <asio.hpp>
#include <string>

#include "poll/list/AddressBlocks.h"

namespace trv4::poll {

// An IPv4-mapped IPv6 address as the IPv4 address it is, so that blocks and caps see one source.
asio::ip::address Unmapped(const asio::ip::address& address);

IpAddress IpOf(const asio::ip::address& address);

// "HOST:PORT", an IPv6 host in brackets.
std::string EndpointText(const asio::ip::address& address, unsigned short port);
std::string EndpointText(const asio::ip::tcp::endpoint& endpoint);

}  // namespace trv4::poll
