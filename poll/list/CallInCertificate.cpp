/*
 * Reads a meter's certificate binding and holds a peer certificate against it. Fingerprints are
 * brought to upper-case digits without colons when parsed, so that matching is a plain comparison.
 */
#include "poll/list/CallInCertificate.h"

#include <cctype>

namespace trv4::poll {

constexpr std::size_t kSha256HexDigits = 64;

std::optional<CertificateBinding> ParseCertificateBinding(const std::string& text) {
    // An '=' decides for a subject, which needs text at both ends; hence "CN=" is refused.
    if (text.find('=') != std::string::npos) {
        if (text.front() == '=' || text.back() == '=') return std::nullopt;
        return CertificateBinding{CertificateBinding::Kind::Subject, text};
    }
    std::string hex;
    for (const char c : text) {
        if (c == ':') continue;
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
        hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (hex.size() != kSha256HexDigits) return std::nullopt;
    return CertificateBinding{CertificateBinding::Kind::Fingerprint, hex};
}

bool CertificateMatches(const CertificateBinding& binding, const PeerCertificate& certificate) {
    if (binding.kind == CertificateBinding::Kind::Fingerprint)
        return binding.value == certificate.fingerprint;
    if (binding.value == certificate.subject) return true;
    // "CN=meter-7" thus matches the subject "CN=meter-7,O=Gas".
    return !certificate.commonName.empty() && binding.value == "CN=" + certificate.commonName;
}

}  // namespace trv4::poll
