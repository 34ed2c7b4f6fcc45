#pragma once

#include <string>

struct ssl_ctx_st;

namespace trv4::sim {

// The TLS of a modem that calls in: the server verified against a CA (its certificate must
// name the address called), and a client certificate of its own presented. One for all the
// modems of a process.
class CallInTls {
public:
    // Throws std::runtime_error saying which file cannot be used.
    CallInTls(const std::string& caFile, const std::string& certFile, const std::string& keyFile);
    ~CallInTls();
    CallInTls(const CallInTls&) = delete;
    CallInTls& operator=(const CallInTls&) = delete;

    // The handshake over a connected socket (taken over, closed on failure) to host, within a
    // few seconds; then the plaintext relayed by a thread of its own to a socket pair until
    // either side ends. The pair's other end, or -1 with the reason in error.
    int Secure(int fd, const std::string& host, std::string& error) const;

private:
    ssl_ctx_st* context_;
};

}  // namespace trv4::sim
