#pragma once

#include <memory>
#include <string>

#include "web/Pages.h"

namespace trv4::web {

// What the console serves and to whom.
struct ConsoleSettings {
    std::string store;    // the list's store: an SQLite file or postgresql://...
    std::string users;    // the users file
    std::string tlsCert;  // with tlsKey: HTTPS only
    std::string tlsKey;
    MeterLinks links;
};

// The console's HTTP server: pages behind a login, /metrics behind HTTP Basic, the static files
// open to all. The store is opened per need (read-only) and a failure to open it is a page
// that says why, not the server's end.
class WebServer {
public:
    // Throws std::runtime_error when the TLS certificate or key cannot be loaded.
    explicit WebServer(ConsoleSettings settings);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds to host and port (0: any free one): the port bound; throws std::runtime_error.
    int Bind(const std::string& host, int port);
    // Serves until Stop (from another thread).
    void Run();
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace trv4::web
