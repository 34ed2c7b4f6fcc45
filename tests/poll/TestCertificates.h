#pragma once

// Certificates made with the openssl program for the TLS tests: a CA and the server's (for
// 127.0.0.1 and ::1), clients of that CA (meter-7, meter-8), and clients it must refuse: an
// expired one, a self-signed one and one of another CA.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace trv4::test {

inline constexpr const char* kMakeCertificates = R"sh(set -e
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }
ca() { key "$1"; openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 2 -out "$1.crt" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign; }
signed() { key "$1"; openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr"
  printf '%s\n' "$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -set_serial "0x$(openssl rand -hex 8)" -days 2 -extfile "$1.ext" -out "$1.crt"; }
ca ca "Test CA"
ca otherca "Other CA"
signed server 127.0.0.1 ca "subjectAltName=IP:127.0.0.1,IP:::1"
signed good meter-7 ca "extendedKeyUsage=clientAuth"
signed second meter-8 ca "extendedKeyUsage=clientAuth"
signed foreign meter-7 otherca "extendedKeyUsage=clientAuth"
key self; openssl req -x509 -new -key self.key -subj "/CN=meter-7" -days 2 -out self.crt
key expired; openssl req -new -key expired.key -subj "/CN=meter-7" -out expired.csr
: > index.txt; echo 01 > serial
printf '[ca]\ndefault_ca=t\n[t]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\ndefault_md=sha256\npolicy=p\n[p]\ncommonName=supplied\n' > ca.cnf
openssl ca -batch -config ca.cnf -cert ca.crt -keyfile ca.key -in expired.csr -out expired.crt -startdate 20200101000000Z -enddate 20200201000000Z -notext
openssl x509 -in good.crt -noout -fingerprint -sha256 | cut -d= -f2 > good.fingerprint
)sh";

// Makes them in folder (NAME.crt and NAME.key each; good.fingerprint "AB:CD:..."); throws when
// openssl fails.
inline void MakeTestCertificates(const std::filesystem::path& folder) {
    std::ofstream(folder / "make.sh") << kMakeCertificates;
    const std::string command = "cd '" + folder.string() + "' && sh make.sh > make.log 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::ifstream log(folder / "make.log");
        const std::string said{std::istreambuf_iterator<char>(log), {}};
        throw std::runtime_error("openssl could not make the test certificates: " + said);
    }
}

}  // namespace trv4::test
