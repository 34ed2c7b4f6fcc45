#pragma once

#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace trv4::web {

// The console's server over TLS with the certificate and key (PEM files). Throws
// std::runtime_error when they cannot be loaded, or when this build has no TLS.
std::unique_ptr<httplib::Server> MakeHttpsServer(const std::string& cert, const std::string& key);

}  // namespace trv4::web
