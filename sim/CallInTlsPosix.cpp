/*
 * Carries a modem's connection over TLS while its user reads and writes plaintext on an ordinary
 * socket. The constructor loads the CA, certificate and key into one context, from which Secure
 * makes a session for each connection. After the handshake Secure hands the session, the network
 * socket and one end of a socket pair to a detached Relay thread, and the caller gets the other
 * end. From then on Relay alone uses and releases what it was given, and closing the caller's end
 * is what stops it from this side.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "sim/CallInTls.h"

namespace trv4::sim {
namespace {

constexpr int kHandshakeS = 10;
constexpr auto kPacking = std::chrono::milliseconds(5);
constexpr std::size_t kPacket = 1024;

// Reports the oldest error OpenSSL queued for this thread and empties the queue, so that a later
// failure is not explained by leftovers. An empty queue is taken as the peer having gone.
std::string LastError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "the connection ended";
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

// The limit holds for each blocking receive or send, not for their sum; zero seconds removes it.
void SetReceiveTimeout(int fd, int seconds) {
    timeval limit{};
    limit.tv_sec = seconds;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool WriteAll(int fd, const char* data, std::size_t count) {
    while (count > 0) {
        // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = ::send(fd, data, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// What the meter sends, as a modem packs its serial bytes into packets: what came within a few
// milliseconds of the first byte, or a packet's worth, goes in one record, not a byte in each.
ssize_t Gather(int local, char* into, std::size_t room) {
    ssize_t count = 0;
    const auto due = std::chrono::steady_clock::now() + kPacking;
    for (;;) {
        const ssize_t n = ::recv(local, into + count, room - static_cast<std::size_t>(count), 0);
        if (n < 0 && errno == EINTR) continue;
        // An end or error after some bytes is held back so that those bytes still go out; the next
        // call meets it again with nothing gathered and returns it.
        if (n <= 0) return count > 0 ? count : n;
        count += n;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            due - std::chrono::steady_clock::now());
        // Less than a whole millisecond left rounds down to zero and counts as due.
        if (static_cast<std::size_t>(count) >= kPacket || left.count() <= 0) return count;
        pollfd more{local, POLLIN, 0};
        if (::poll(&more, 1, static_cast<int>(left.count())) <= 0) return count;
    }
}

// Until either side ends; SSL_read returns after records of no data (auto-retry is off), so a
// record that only carries TLS's own business does not hold up the other way.
void Relay(SSL* ssl, int network, int local) {
    std::array<char, 16 * 1024> buffer{};
    for (;;) {
        pollfd watched[2] = {{network, POLLIN, 0}, {local, POLLIN, 0}};
        // Plaintext OpenSSL has already decrypted does not show on the socket, so poll could sleep
        // on it. While some is pending poll is skipped, and both revents stay zero.
        if (SSL_pending(ssl) == 0 && ::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event counts, hang-up and error included, as the read then shows how the connection
        // ended.
        if (SSL_pending(ssl) > 0 || watched[0].revents != 0) {
            const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
            if (n > 0) {
                if (!WriteAll(local, buffer.data(), static_cast<std::size_t>(n))) break;
            } else if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) {
                break;
            }
        }
        if (watched[1].revents != 0) {
            const ssize_t n = Gather(local, buffer.data(), buffer.size());
            if (n <= 0 || SSL_write(ssl, buffer.data(), static_cast<int>(n)) <= 0) break;
        }
    }
    // SSL_set_fd leaves the descriptor to its owner, so freeing the session does not close the
    // network socket.
    SSL_free(ssl);
    ::close(network);
    ::close(local);
}

}  // namespace

CallInTls::CallInTls(const std::string& caFile, const std::string& certFile,
                     const std::string& keyFile)
    : context_(SSL_CTX_new(TLS_client_method())) {
    if (context_ == nullptr) throw std::runtime_error("cannot make a TLS context: " + LastError());
    // The destructor does not run when a constructor throws, so the context is freed here, after
    // the error text is taken.
    const auto fail = [this](const std::string& what) {
        const std::string why = LastError();
        SSL_CTX_free(context_);
        throw std::runtime_error(what + ": " + why);
    };
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_clear_mode(context_, SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context_, caFile.c_str(), nullptr) != 1)
        fail("cannot use --tls-ca " + caFile);
    if (SSL_CTX_use_certificate_chain_file(context_, certFile.c_str()) != 1)
        fail("cannot use --tls-cert " + certFile);
    if (SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        fail("cannot use --tls-key " + keyFile);
    if (SSL_CTX_check_private_key(context_) != 1)
        fail("--tls-key " + keyFile + " is not the key of --tls-cert " + certFile);
}

CallInTls::~CallInTls() {
    SSL_CTX_free(context_);
}

int CallInTls::Secure(int fd, const std::string& host, std::string& error) const {
    // The session holds its own reference to the context, so a relay may outlive this object.
    SSL* ssl = SSL_new(context_);
    int pair[2] = {-1, -1};
    const auto fail = [&](const std::string& why) {
        error = why;
        if (ssl != nullptr) SSL_free(ssl);
        ::close(fd);
        return -1;
    };
    if (ssl == nullptr) return fail(LastError());
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    SSL_set_fd(ssl, fd);
    SetReceiveTimeout(fd, kHandshakeS);
    if (SSL_connect(ssl) != 1) {
        // A refused certificate also fails the handshake; asking for the verify result first gives
        // the more exact reason.
        const long verified = SSL_get_verify_result(ssl);
        return fail(verified != X509_V_OK ? std::string("the server's certificate is refused: ") +
                                                X509_verify_cert_error_string(verified)
                                          : "TLS handshake failed: " + LastError());
    }
    // With the limit left on, a write held up for ten seconds would end the relay.
    SetReceiveTimeout(fd, 0);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return fail(std::string("cannot make a socket pair: ") + std::strerror(errno));
    std::thread(Relay, ssl, fd, pair[0]).detach();
    return pair[1];
}

}  // namespace trv4::sim
