/*
 * Decides whose address an accepted connection carries before handing it on. Sources outside the
 * balancer blocks pass straight to the admitted callback, while a balancer's connection is held in
 * pending_ until its header is parsed, its time runs out or it fails. Membership of pending_ is
 * the shared state: a handler that finds its entry gone does nothing, so each held connection ends
 * once, either admitted or dropped. The handlers capture this, so the object must outlive them.
 */
#include "poll/callin/asio/ProxyAdmission.h"

#include <algorithm>

namespace trv4::poll {

using asio::ip::tcp;

namespace {

// An IPv6 socket shows an IPv4 peer as ::ffff:a.b.c.d: the caps and the log take it as IPv4.
asio::ip::address Plain(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

}  // namespace

ProxyAdmission::ProxyAdmission(std::vector<AddressBlock> balancers, std::chrono::seconds timeout,
                               Admitted admitted, Refused refused)
    : balancers_(std::move(balancers)),
      timeout_(timeout),
      admitted_(std::move(admitted)),
      refused_(std::move(refused)) {}

bool ProxyAdmission::FromBalancer(const asio::ip::address& address) const {
    const std::optional<IpAddress> peer = ParseIpAddress(address.to_string());
    return peer && AnyBlockHolds(balancers_, *peer);
}

void ProxyAdmission::Admit(tcp::socket socket) {
    asio::error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    if (error) return;  // gone already
    if (balancers_.empty() || !FromBalancer(peer.address()))
        return admitted_(std::move(socket), peer);
    auto pending = std::make_shared<Pending>(std::move(socket), peer);
    pending_.insert(pending);
    pending->timer.expires_after(timeout_);
    pending->timer.async_wait([this, pending](asio::error_code e) {
        // An expiry already queued when the timer is cancelled still arrives without an error, so
        // membership of the set decides as well.
        if (e || pending_.count(pending) == 0) return;
        Refuse(pending, StrangerKind::Silent,
               "sent no whole PROXY protocol header within " + std::to_string(timeout_.count()) +
                   " s: closed");
    });
    ReadHeader(pending);
}

// Never more than the header: what the modem sent behind it is the identifier's to read.
void ProxyAdmission::ReadHeader(const PendingPtr& pending) {
    // Bounded by the buffer: were 300 bytes wanted, at most 256 would be read now and the rest
    // after Feed answers NeedMore.
    const std::size_t wanted = std::min(pending->reader.Wanted(), pending->buffer.size());
    pending->socket.async_read_some(
        asio::buffer(pending->buffer.data(), wanted),
        [this, pending](asio::error_code error, std::size_t count) {
            if (pending_.count(pending) == 0) return;
            if (error) return Drop(pending);  // the balancer's own check, connecting only
            switch (pending->reader.Feed({pending->buffer.data(), count})) {
                case ProxyHeaderReader::State::NeedMore:
                    return ReadHeader(pending);
                case ProxyHeaderReader::State::Invalid:
                    return Refuse(pending, StrangerKind::ProxyRefused,
                                  "sent no valid PROXY protocol header (" +
                                      pending->reader.Error() + "): closed");
                case ProxyHeaderReader::State::Done:
                    return HeaderRead(pending);
            }
        });
}

void ProxyAdmission::HeaderRead(const PendingPtr& pending) {
    tcp::endpoint peer = pending->balancer;  // a health check (LOCAL, UNKNOWN) names no other
    const ProxyHeaderReader& reader = pending->reader;
    if (reader.NamesPeer()) {
        asio::error_code error;
        const asio::ip::address address = asio::ip::make_address(reader.PeerHost(), error);
        if (error)
            return Refuse(pending, StrangerKind::ProxyRefused,
                          "sent a PROXY protocol header with the address \"" + reader.PeerHost() +
                              "\", which is none: closed");
        peer = tcp::endpoint(Plain(address), reader.PeerPort());
    }
    // Taken out before the socket is moved away, so that a late timer handler cannot refuse a
    // connection already admitted.
    pending_.erase(pending);
    pending->timer.cancel();
    admitted_(std::move(pending->socket), peer);
}

void ProxyAdmission::Refuse(const PendingPtr& pending, StrangerKind kind, const std::string& why) {
    // The host told is the balancer's, as no modem address has been accepted at this point.
    refused_(kind, Plain(pending->balancer.address()).to_string(), why);
    Drop(pending);
}

void ProxyAdmission::Drop(const PendingPtr& pending) {
    // Erased first: closing the socket ends an outstanding read with an error, and its handler
    // then finds the entry gone and returns.
    pending_.erase(pending);
    asio::error_code ignored;
    pending->timer.cancel();
    pending->socket.shutdown(tcp::socket::shutdown_both, ignored);
    pending->socket.close(ignored);
}

void ProxyAdmission::Stop() {
    // A copy, because Drop erases from pending_ and would invalidate the iterator of a loop over
    // the set itself.
    const std::vector<PendingPtr> open(pending_.begin(), pending_.end());
    for (const PendingPtr& pending : open) Drop(pending);
}

}  // namespace trv4::poll
