// A build without OpenSSL: listen_tls is refused when the service starts.

#include <stdexcept>

#include "poll/callin/asio/TlsAcceptor.h"

namespace trv4::poll {

struct TlsAcceptor::Context {};

TlsAcceptor::TlsAcceptor(asio::io_context& io, const ListenSettings& settings, Tell tell)
    : io_(io), settings_(settings), tell_(std::move(tell)) {
    throw std::runtime_error("listen_tls is not part of this build (it was made without OpenSSL)");
}

TlsAcceptor::~TlsAcceptor() = default;

void TlsAcceptor::Secure(asio::ip::tcp::socket, const asio::ip::tcp::endpoint&, Secured) {}

}  // namespace trv4::poll
