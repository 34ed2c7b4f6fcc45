#pragma once

#include <array>
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "poll/callin/ProxyHeaderReader.h"
#include "poll/list/AddressBlocks.h"
#include "store/CallInStatus.h"

namespace trv4::poll {

// The step between accepting a connection and taking it as a modem's: learns whose it is. A
// connection from one of the load balancers named must start with a PROXY protocol header,
// which tells the modem's own address; from anyone else no header is looked for, and the
// connection's own address stands.
class ProxyAdmission {
public:
    using Admitted = std::function<void(asio::ip::tcp::socket, const asio::ip::tcp::endpoint&)>;
    // A balancer's connection closed for want of a valid header: how (Silent, or ProxyRefused
    // for a header that is none), from where, and why.
    using Refused =
        std::function<void(StrangerKind kind, const std::string& host, const std::string& why)>;

    ProxyAdmission(std::vector<AddressBlock> balancers, std::chrono::seconds timeout,
                   Admitted admitted, Refused refused);

    void Admit(asio::ip::tcp::socket socket);
    // Closes the connections whose header is still awaited.
    void Stop();

private:
    struct Pending {
        Pending(asio::ip::tcp::socket s, const asio::ip::tcp::endpoint& from)
            : socket(std::move(s)), timer(socket.get_executor()), balancer(from) {}
        asio::ip::tcp::socket socket;
        asio::steady_timer timer;
        asio::ip::tcp::endpoint balancer;
        ProxyHeaderReader reader;
        std::array<char, 256> buffer{};
    };
    using PendingPtr = std::shared_ptr<Pending>;

    bool FromBalancer(const asio::ip::address& address) const;
    void ReadHeader(const PendingPtr& pending);
    void HeaderRead(const PendingPtr& pending);
    void Refuse(const PendingPtr& pending, StrangerKind kind, const std::string& why);
    void Drop(const PendingPtr& pending);

    const std::vector<AddressBlock> balancers_;
    const std::chrono::seconds timeout_;
    Admitted admitted_;
    Refused refused_;
    std::set<PendingPtr> pending_;
};

}  // namespace trv4::poll
