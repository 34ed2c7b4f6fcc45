#pragma once

#include <asio.hpp>

namespace trv4::poll {

// Two connected TCP sockets on 127.0.0.1, both ends ours: a connection accepted on a short-lived
// listener is taken only when it is the one we made, so no other local program gets between.
// The same on POSIX and Winsock, and plain TCP for the code that reads a meter over either end.
struct LoopbackPair {
    asio::ip::tcp::socket relayed;   // the end kept on the event loop
    asio::ip::tcp::socket handedOn;  // the end handed on
};

// The pair, with small writes sent at once; throws asio::system_error when it cannot be made.
LoopbackPair MakeLoopbackPair(asio::io_context& io);

}  // namespace trv4::poll
