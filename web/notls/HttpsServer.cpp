#include "web/HttpsServer.h"

#include <httplib.h>

#include <stdexcept>

namespace trv4::web {

// The Windows build's cpp-httplib has no OpenSSL under it.
std::unique_ptr<httplib::Server> MakeHttpsServer(const std::string& cert, const std::string&) {
    throw std::runtime_error("this build of trv4-poll has no TLS: web_tls_cert (" + cert +
                             ") and web_tls_key need the Linux build, or a TLS proxy in front "
                             "of the console");
}

}  // namespace trv4::web
