/*
 * Ends TLS on accepted connections: Secure checks the cap and starts a Session, which makes the
 * handshake against a deadline, reads the client's certificate if a CA is configured, and opens a
 * loopback pair. Two chains of asynchronous calls, FromTls and ToTls, then copy bytes between the
 * TLS stream and the pair's near end, while the far end goes to the secured callback as an
 * ordinary socket. Pending handlers own the Session, so it is destroyed once the last of them is
 * gone, and that lowers the shared counter the cap is checked against.
 */
#include "poll/callin/asio/TlsAcceptor.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <asio/ssl.hpp>
#include <chrono>
#include <stdexcept>

#include "poll/callin/asio/LoopbackPair.h"
#include "poll/callin/asio/TcpKeepAlive.h"

namespace trv4::poll {

using asio::ip::tcp;

namespace {

// A meter's exchange is small lines; a TLS record holds up to 16 KiB.
constexpr std::size_t kRelayBuffer = 16 * 1024;

// Two upper-case digits a byte, high half first: 0x3F gives "3F", so a SHA-256 digest of 32 bytes
// gives 64 characters.
std::string HexOf(const unsigned char* bytes, unsigned length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0xF];
    }
    return hex;
}

// What the client's certificate says, or nothing when it sent none. The certificate and its name
// are borrowed from the SSL object and are not freed here. A field that cannot be read stays as
// PeerCertificate initialises it, and the others are still filled.
std::optional<PeerCertificate> CertificateOf(SSL* ssl) {
    X509* x509 = SSL_get0_peer_certificate(ssl);
    if (x509 == nullptr) return std::nullopt;
    PeerCertificate certificate;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (X509_digest(x509, EVP_sha256(), digest.data(), &length) == 1)
        certificate.fingerprint = HexOf(digest.data(), length);
    const X509_NAME* name = X509_get_subject_name(x509);
    if (BIO* text = BIO_new(BIO_s_mem())) {
        X509_NAME_print_ex(text, name, 0, XN_FLAG_RFC2253);
        char* data = nullptr;
        // The pointer leads into the BIO's own memory, so the text must be copied before BIO_free.
        const long size = BIO_get_mem_data(text, &data);
        if (size > 0) certificate.subject.assign(data, static_cast<std::size_t>(size));
        BIO_free(text);
    }
    // Searching from -1 finds the first common name of the subject; a negative index means there
    // is none.
    const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (const X509_NAME_ENTRY* entry = at >= 0 ? X509_NAME_get_entry(name, at) : nullptr) {
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        unsigned char* utf8 = nullptr;
        // Converts whatever string type the certificate uses into a newly allocated UTF-8 buffer,
        // which is ours to free; a negative size means it failed.
        const int size = ASN1_STRING_to_UTF8(&utf8, value);
        if (size > 0)
            certificate.commonName.assign(reinterpret_cast<char*>(utf8),
                                          static_cast<std::size_t>(size));
        OPENSSL_free(utf8);
    }
    return certificate;
}

// One TLS connection: its handshake, then the relay both ways until either side ends.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, asio::ssl::context& context, const tcp::endpoint& peer,
            std::shared_ptr<int> open)
        : stream_(std::move(socket), context),
          timer_(stream_.get_executor()),
          peer_(peer),
          host_(peer.address().to_string()),
          open_(std::move(open)) {
        // Counted from construction to destruction, so a session whose sockets are closed still
        // holds its place until its last handler has let go.
        ++*open_;
    }
    ~Session() { --*open_; }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Start(asio::io_context& io, int timeoutS, bool clientCa, const TlsAcceptor::Tell& tell,
               TlsAcceptor::Secured secured) {
        // Each handler holds this pointer, which keeps the session alive while an operation is
        // pending; it therefore has to be created as a shared_ptr.
        auto self = shared_from_this();
        timer_.expires_after(std::chrono::seconds(timeoutS));
        timer_.async_wait([self](asio::error_code e) {
            if (e) return;
            // Closing the socket makes the handshake end with an error, and the flag lets its
            // handler tell a timeout from a refusal.
            self->timedOut_ = true;
            asio::error_code ignored;
            self->stream_.lowest_layer().close(ignored);
        });
        stream_.async_handshake(
            asio::ssl::stream_base::server,
            [self, &io, timeoutS, clientCa, tell, secured](asio::error_code error) {
                self->timer_.cancel();
                if (self->timedOut_)
                    return tell(
                        StrangerKind::Silent, "tls silent", self->host_,
                        "made no TLS handshake within " + std::to_string(timeoutS) + " s: closed");
                if (error) return self->Refused(error, tell);
                // The socket is a placeholder, not yet open, until the pair's far end is moved in.
                AcceptedConnection connection{tcp::socket(io), self->peer_, false, std::nullopt};
                // Without a CA no certificate is asked of the client, so the connection goes on as
                // unverified and with none.
                if (clientCa) {
                    connection.certificate = CertificateOf(self->stream_.native_handle());
                    // The certificate must be there too, since OpenSSL also reports X509_V_OK when
                    // the peer presented none.
                    connection.verifiedClientCert =
                        connection.certificate &&
                        SSL_get_verify_result(self->stream_.native_handle()) == X509_V_OK;
                }
                try {
                    LoopbackPair pair = MakeLoopbackPair(io);
                    self->plain_.emplace(std::move(pair.relayed));
                    connection.socket = std::move(pair.handedOn);
                } catch (const asio::system_error& failure) {
                    // The failure is on our side, so no stranger kind and no host are given.
                    tell(std::nullopt, "tls pair", "",
                         std::string(failure.what()) + ": TLS connections are closed");
                    return self->Finish();
                }
                self->FromTls();
                self->ToTls();
                secured(std::move(connection));
            });
    }

private:
    void Refused(const asio::error_code& error, const TlsAcceptor::Tell& tell) {
        const long verified = SSL_get_verify_result(stream_.native_handle());
        // A failed chain check has a more telling text than the general handshake error; with
        // X509_V_OK the cause lies elsewhere and the error's own message is used.
        const std::string why = verified != X509_V_OK
                                    ? std::string("its certificate is refused: ") +
                                          X509_verify_cert_error_string(verified)
                                    : error.message();
        tell(StrangerKind::TlsRefused, "tls " + why, host_,
             "TLS handshake failed (" + why + "): closed");
        Finish();
    }

    void FromTls() {
        // The next read starts after the write has completed, so in_ is never overwritten while in
        // use, and a slow reader on the pair holds back the modem instead of filling memory.
        auto self = shared_from_this();
        stream_.async_read_some(asio::buffer(in_), [self](asio::error_code e, std::size_t count) {
            if (e) return self->Finish();
            asio::async_write(*self->plain_, asio::buffer(self->in_, count),
                              [self](asio::error_code e2, std::size_t) {
                                  if (e2) return self->Finish();
                                  self->FromTls();
                              });
        });
    }

    void ToTls() {
        // The mirror of FromTls with a buffer of its own, so that both directions can be under way
        // at once with one read and one write on the TLS stream.
        auto self = shared_from_this();
        plain_->async_read_some(asio::buffer(out_), [self](asio::error_code e, std::size_t count) {
            if (e) return self->Finish();
            asio::async_write(self->stream_, asio::buffer(self->out_, count),
                              [self](asio::error_code e2, std::size_t) {
                                  if (e2) return self->Finish();
                                  self->ToTls();
                              });
        });
    }

    // Either side gone: both closed, so the other sees it go.
    void Finish() {
        // Closing both sockets fails the other direction's pending operation, whose handler calls
        // this again; the second round finds them closed and its errors are ignored.
        asio::error_code ignored;
        timer_.cancel();
        stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.lowest_layer().close(ignored);
        if (plain_) {
            plain_->shutdown(tcp::socket::shutdown_both, ignored);
            plain_->close(ignored);
        }
    }

    asio::ssl::stream<tcp::socket> stream_;
    asio::steady_timer timer_;
    std::optional<tcp::socket> plain_;  // the loopback pair's near end, once secured
    tcp::endpoint peer_;
    std::string host_;
    std::shared_ptr<int> open_;  // shared: sessions may outlive the acceptor at the loop's end
    bool timedOut_ = false;
    std::array<char, kRelayBuffer> in_{};
    std::array<char, kRelayBuffer> out_{};
};

// Turns a load error into an exception that names the list's key and the file; does nothing on
// success.
void Loaded(const std::string& key, const std::string& path, const asio::error_code& error) {
    if (error) throw std::runtime_error("cannot use " + key + " " + path + ": " + error.message());
}

}  // namespace

struct TlsAcceptor::Context {
    asio::ssl::context ssl{asio::ssl::context::tls_server};
    std::shared_ptr<int> open = std::make_shared<int>(0);  // sessions handshaking or relaying
};

TlsAcceptor::TlsAcceptor(asio::io_context& io, const ListenSettings& settings, Tell tell)
    : io_(io), settings_(settings), tell_(std::move(tell)), context_(std::make_unique<Context>()) {
    asio::ssl::context& ssl = context_->ssl;
    SSL_CTX* native = ssl.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    // Modems call again rather than resume: no session state kept, no tickets sent.
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    // Both settings are needed: this one stops the tickets of TLS 1.3, the option below the
    // stateless ones of TLS 1.2.
    SSL_CTX_set_num_tickets(native, 0);
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET);
    asio::error_code error;
    ssl.use_certificate_chain_file(settings.tlsCert, error);
    Loaded("listen_tls_cert", settings.tlsCert, error);
    ssl.use_private_key_file(settings.tlsKey, asio::ssl::context::pem, error);
    Loaded("listen_tls_key", settings.tlsKey, error);
    if (SSL_CTX_check_private_key(native) != 1)
        throw std::runtime_error("listen_tls_key " + settings.tlsKey +
                                 " is not the key of listen_tls_cert " + settings.tlsCert);
    if (!settings.tlsCa.empty()) {
        ssl.load_verify_file(settings.tlsCa, error);
        Loaded("listen_tls_ca", settings.tlsCa, error);
        // With a CA set, a client that presents no certificate fails the handshake, as does one
        // whose certificate does not chain to it.
        ssl.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
        // The CA's name sent to the client, so it knows which certificate to present.
        if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(settings.tlsCa.c_str()))
            SSL_CTX_set_client_CA_list(native, names);
    }
}

// Defined here, where Context is complete, as the unique_ptr needs the whole type to delete it.
TlsAcceptor::~TlsAcceptor() = default;

void TlsAcceptor::Secure(tcp::socket socket, const tcp::endpoint& peer, Secured secured) {
    // Sessions still in their handshake count too. With a cap of 100 the hundredth is taken at a
    // count of 99 and the next is turned away; its socket closes as the parameter is destroyed.
    if (*context_->open >= settings_.maxConnections) {
        tell_(std::nullopt, "cap", "",
              "listen_max_connections (" + std::to_string(settings_.maxConnections) +
                  ") reached: new connections are closed");
        return;
    }
    // The modem's own connection: found gone when its link dies silently, requests sent at once.
    KeepConnectionAlive(static_cast<std::uintptr_t>(socket.native_handle()));
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session =
        std::make_shared<Session>(std::move(socket), context_->ssl, peer, context_->open);
    // The timer and handshake handlers take over ownership here, so the session outlives this
    // local pointer.
    session->Start(io_, settings_.idTimeoutS, !settings_.tlsCa.empty(), tell_, std::move(secured));
}

}  // namespace trv4::poll
