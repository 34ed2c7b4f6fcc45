/*
 * Builds the HTTPS server from certificate and key files, throwing if they do not load, which
 * httplib reports only through is_valid.
 */
#include "web/HttpsServer.h"

#include <httplib.h>

#include <stdexcept>

namespace trv4::web {

std::unique_ptr<httplib::Server> MakeHttpsServer(const std::string& cert, const std::string& key) {
    auto tls = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!tls->is_valid())
        throw std::runtime_error("cannot load the console's TLS certificate " + cert +
                                 " with its key " + key);
    return tls;
}

}  // namespace trv4::web
