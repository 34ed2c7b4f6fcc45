#pragma once

#include <optional>
#include <string>

namespace trv4::poll {

// What a verified client certificate says of its holder, taken at the TLS handshake.
struct PeerCertificate {
    std::string fingerprint;  // SHA-256 of the certificate, 64 upper-case hex digits
    std::string subject;      // the subject in RFC 2253 form, e.g. "CN=meter-7,O=Gas"
    std::string commonName;   // its CN alone; empty when it has none
};

// A meter's call_in_cert: the certificate its modem must present, by fingerprint or by name.
struct CertificateBinding {
    enum class Kind { Fingerprint, Subject };
    Kind kind = Kind::Fingerprint;
    std::string value;  // Fingerprint: 64 upper-case hex digits; Subject: as written
};

// "AB:CD:..." or "abcd..." (64 hex digits, colons optional) names a fingerprint; "CN=..." (any
// text with '=') a subject. Nothing when it is neither.
std::optional<CertificateBinding> ParseCertificateBinding(const std::string& text);

// A fingerprint matches the certificate's; a subject matches its whole subject, or "CN=X" its
// common name.
bool CertificateMatches(const CertificateBinding& binding, const PeerCertificate& certificate);

}  // namespace trv4::poll
