#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/DialSettings.h"
#include "poll/AddressBlocks.h"
#include "poll/CallInCertificate.h"

namespace trv4::poll {

// One meter of the list. archives holds 0 hourly .. 3 changes, in reading order.
struct MeterEntry {
    int serialNumber = 0;
    int year = 0;
    std::string port;  // any name trv4-read takes: a device, COMn, tcp://, rfc2217://
    bool readCurrent = true;
    std::vector<int> archives{0, 1, 2, 3};
    std::optional<std::string> accessCode;  // answers where a person would type the code
    std::string label;
    // What a slow link adds to every reply time-out; nothing: measured on a network port.
    std::optional<std::int32_t> replyAllowanceMs;
    // The identifier its modem sends when it calls in (trv4-poll listen); a meter with one needs
    // no port.
    std::optional<std::string> callInId;
    std::optional<int> intervalS;  // how old its last complete reading may grow; none: the list's
    // Where its modem may call from (call_in_allow); none: anywhere the list lets in, but then a
    // newer call never takes an open one's place, and the list's access code is not sent.
    std::optional<std::vector<AddressBlock>> callInAllow;
    // Why the list's access code is not sent over this connection; empty: it is, when asked.
    std::string accessCodeWithheld;
    // The client certificate its modem must present (listen_tls_ca); none: any the CA signed.
    std::optional<CertificateBinding> callInCert;
    // A dial-up meter: the number its modem answers. With a port, the call goes through the
    // modem on that port only; without, through any modem of the pool. Empty: not dialled.
    std::string dial;
    int line = 0;  // where the meter's table begins in the list
};

// One modem of the pool ([[modem]]): a local serial port with a modem on it, and how it places
// and ends its calls (its init string, the wait for CONNECT, the hang-up; no number).
struct ModemEntry {
    std::string port;
    DialSettings settings;
    int line = 0;
};

// A dial-up meter that was busy or did not answer is called again in the same run, after the
// others, this many times at most, and not before the pause has passed since its last call.
struct DialRetries {
    int times = 2;
    int pauseS = 60;
};

// How the identifier of a connection that called in is sent: a text line ended by CR or LF
// (at most kCallInLineMax bytes), or exactly fixedLength bytes (e.g. an IMEI).
struct CallInIdForm {
    int fixedLength = 0;  // 0: a line
};
inline constexpr int kCallInLineMax = 64;

// trv4-poll listen: where it listens and what it allows.
struct ListenSettings {
    std::vector<std::string> addresses;  // "HOST:PORT", "[V6]:PORT"; empty: nowhere
    CallInIdForm idForm;
    int idTimeoutS = 10;  // for the identifier to arrive
    bool keep = true;     // keep the connection after a reading
    // Where calls may come from (listen_allow); none: LocalAddressBlocks only.
    std::optional<std::vector<AddressBlock>> allow;
    int maxConnections = 500;  // identified, open at once, in all
    int maxPerAddress =
        50;  // identified, open at once from one source address (modems behind a NAT)
    // Not identified yet: a budget of their own, so strangers never take the meters' places.
    int maxIdentifying = 100;
    int maxIdentifyingPerAddress = 10;
    int intervalS = 3600;  // read again once the last complete reading is this old
    // TLS on these addresses (beside the plain ones): the server's certificate chain and key,
    // and with a CA, client certificates required and checked against it.
    std::vector<std::string> tlsAddresses;
    std::string tlsCert;
    std::string tlsKey;
    std::string tlsCa;  // empty: no client certificates asked for
    // Whose rows the call-in status tables hold (boxes may share a store); empty: the host name.
    std::string service;
    // The load balancers whose connections start with a PROXY protocol header naming the
    // modem's own address; from any other address such a header is not honoured.
    std::vector<AddressBlock> proxyFrom;
};

// trv4-poll web: where the console listens, who may log in, and its TLS certificate.
struct WebSettings {
    std::string listen = "127.0.0.1:8480";
    std::string users;  // the list's key, or the file web-users beside the list
    std::string tlsCert;
    std::string tlsKey;  // with tlsCert: HTTPS
};

// The meter list: global settings and the meters, in the file's order.
struct MeterList {
    std::string store;                        // the SQLite file, or postgresql://...
    std::optional<std::string> resultFolder;  // TXT/ and the exchange log go below it
    bool csv = false;                         // CSV files beside the archives' text files
    int jobs = 8;                             // ports worked at once
    std::vector<MeterEntry> meters;
    bool hasAccessCodes = false;
    std::string mqtt;  // the broker readings are published to (mqtt://, mqtts://); empty: none
    std::string mqttTopicPrefix = "trv4";
    std::string mqttCaFile;
    ListenSettings listen;
    std::vector<ModemEntry> modems;  // the pool of modems, in the file's order
    DialRetries dialRetries;
    WebSettings web;
};

// A list that cannot be used; what() is "FILE:LINE:COLUMN: what is wrong" (cargo's form).
class MeterListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses and checks the list's text: TOML syntax, known keys and their types, each meter's
// serial number and year by the window's rules (years from 2007 to currentYear), ports,
// what to read, five-digit access codes, no serial number twice; numbers to dial and the pool's
// modems, no number or modem twice, no modem's port used as a direct line. Relative paths of store
// and result_folder are taken from folder. Throws MeterListError on the first fault.
MeterList ParseMeterList(std::string_view text, const std::string& fileName,
                         const std::string& folder, int currentYear);

// Splits "HOST:PORT" or "[V6]:PORT" into the host (without brackets) and the port; nothing when
// it is not of that form or the port is not 0..65535 (0: a free one, told when listening).
std::optional<std::pair<std::string, std::uint16_t>> SplitListenAddress(const std::string& text);

// Reads the file (ReadMeterListFile) and parses it; a list with access codes that others may
// read, change or replace is refused (RefuseUnlessPrivate).
MeterList LoadMeterList(const std::string& path, int currentYear);

}  // namespace trv4::poll
