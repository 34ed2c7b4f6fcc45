#include "poll/callin/asio/LoopbackPair.h"

namespace trv4::poll {

using asio::ip::tcp;

namespace {

// Another local program that connects to the listener first only costs a try.
constexpr int kTries = 4;
constexpr int kBacklog = 8;

}  // namespace

LoopbackPair MakeLoopbackPair(asio::io_context& io) {
    asio::error_code error;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        tcp::acceptor listener(io);
        listener.open(tcp::v4(), error);
        if (!error) listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), error);
        if (!error) listener.listen(kBacklog, error);
        tcp::endpoint at;
        if (!error) at = listener.local_endpoint(error);
        if (error) break;
        tcp::socket handedOn(io);
        // Answered by the system at once: the connection waits in the backlog for accept.
        handedOn.connect(at, error);
        if (error) break;
        tcp::socket relayed = listener.accept(error);
        if (error) break;
        const tcp::endpoint from = relayed.remote_endpoint(error);
        if (error) break;
        if (from != handedOn.local_endpoint(error) || error) continue;
        relayed.set_option(tcp::no_delay(true), error);
        handedOn.set_option(tcp::no_delay(true), error);
        return {std::move(relayed), std::move(handedOn)};
    }
    if (!error) error = asio::error::connection_refused;
    throw asio::system_error(error, "cannot make a loopback socket pair");
}

}  // namespace trv4::poll
