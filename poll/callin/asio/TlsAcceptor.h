#pragma once

// TLS on a listening address, ended here on the event loop: the handshake (within the time the
// identifier is given), then a relay of the plaintext to one end of a loopback pair whose other
// end the service reads as it reads a plain connection, on any thread.

#include <asio.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "poll/list/CallInCertificate.h"
#include "poll/list/MeterList.h"
#include "store/CallInStatus.h"

namespace trv4::poll {

// A connection taken on a listening address, ready to be identified and read: the socket the
// plaintext comes over, where it really comes from, and what its TLS said of the client.
struct AcceptedConnection {
    asio::ip::tcp::socket socket;
    asio::ip::tcp::endpoint peer;
    bool verifiedClientCert = false;  // a client certificate that chains to listen_tls_ca
    std::optional<PeerCertificate> certificate;
};

class TlsAcceptor {
public:
    using Secured = std::function<void(AcceptedConnection)>;
    // A problem to tell: the kind of stranger it makes its source, if it is a refusal; its kind
    // and source as told (once, by the caller) and the text.
    using Tell = std::function<void(std::optional<StrangerKind> stranger, const std::string& kind,
                                    const std::string& host, const std::string& text)>;

    // Loads the list's certificate, key and CA; throws std::runtime_error saying which file
    // cannot be used.
    TlsAcceptor(asio::io_context& io, const ListenSettings& settings, Tell tell);
    ~TlsAcceptor();
    TlsAcceptor(const TlsAcceptor&) = delete;
    TlsAcceptor& operator=(const TlsAcceptor&) = delete;

    // The handshake on an accepted socket; secured is called on the loop with the pair's end
    // when it succeeds. A handshake that fails or stalls is told and closed.
    void Secure(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer, Secured secured);

private:
    struct Context;
    asio::io_context& io_;
    const ListenSettings& settings_;
    Tell tell_;
    std::unique_ptr<Context> context_;
};

}  // namespace trv4::poll
