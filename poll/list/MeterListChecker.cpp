/*
 * Walks a parsed TOML tree and fills a MeterList, then tests the rules that span several keys.
 * Check reads the top-level keys through the row tables; the meter and modem rows call back into
 * Meter and Modem, which read one table each and note serials, ports, numbers and positions in the
 * object's maps and vectors. The later checks use those notes, so they run after the whole tree is
 * read. The first fault throws, leaving no partial list.
 */
#include "poll/list/MeterListChecker.h"

#include <optional>
#include <span>

#include "link/DialSettings.h"
#include "link/net/PortAddress.h"
#include "poll/list/MeterListKeys.h"
#include "poll/list/PollBackends.h"

namespace trv4::poll {
namespace {

// Each key of the table read by its section's row; an unknown one refused with the known ones.
template <typename Reader, typename Target>
void ReadKeys(const toml::table& table, std::span<const ListKey<Reader, Target>> keys,
              Reader& reader, Target& into, const std::string& section) {
    // toml++ keeps a table's keys sorted, so rows run in alphabetical order and not as written in
    // the file. A row must not count on another key having been read; rules between two keys
    // belong after this loop.
    for (const auto& [key, node] : table) {
        const std::string name(key.str());
        const ListKey<Reader, Target>* known = FindKey(keys, name);
        if (known == nullptr)
            reader.Fail(key.source(), "unknown key '" + name + "'" + section +
                                          " (expected one of " + KeyNames(keys) + ")");
        known->read(reader, node, name, into);
    }
}

// Where a meter's port is written, or its table when it has none.
toml::source_region PortWhere(const toml::table& table) {
    const toml::node* port = table.get("port");
    return port != nullptr ? port->source() : table.source();
}

}  // namespace

// Call once per object: serials_, modemPorts_ and the other notes are never cleared, so a second
// list would be compared with the first one's entries.
MeterList ListChecker::Check(const toml::table& root) {
    MeterList list;
    // Defaults go in before the keys are read, so a store or web_users key overwrites them.
    list.store = Path("readings.sqlite");
    list.web.users = Path("web-users");
    ReadKeys(root, GlobalKeys(), *this, list, "");
    if (list.meters.empty())
        Fail(root.source(), "no meters: add a table [[meter]] for each meter to read");
    if (!list.mqtt.empty()) {
        // The address is checked here, where its line is known; the login comes later.
        try {
            CheckBrokerAddress(list);
        } catch (const BackendError& error) {
            const toml::node* where = root.get("mqtt");
            Fail(where != nullptr ? where->source() : root.source(), error.what());
        }
    }
    // LoadMeterList demands a private file only when this ends up true; one meter with a code is
    // enough.
    for (const MeterEntry& meter : list.meters)
        list.hasAccessCodes = list.hasAccessCodes || meter.accessCode.has_value();
    CheckCallInIds(root, list);
    CheckTls(root, list);
    CheckDialling(list);
    return list;
}

MeterEntry ListChecker::Meter(const toml::table& table) {
    MeterDraft draft;
    MeterEntry& meter = draft.meter;
    meter.line = static_cast<int>(table.source().begin.line);
    // ReadKeys deduces one Reader type from both the rows and this argument, and the meter rows
    // take the base class, so *this must be passed as a const ListValues.
    const ListValues& values = *this;
    ReadKeys(table, MeterKeys(), values, draft, " in [[meter]]");
    // Only noted here: CheckDialling reports duplicates once all the numbers are in.
    if (draft.dialWhere) dialAt_[meter.dial].push_back(*draft.dialWhere);
    if (!draft.serial) Fail(table.source(), "this meter has no serial (its serial number)");
    if (!draft.year) Fail(table.source(), "this meter has no year (its year of manufacture)");
    if (meter.port.empty() && meter.dial.empty() && !meter.callInId)
        Fail(table.source(),
             "this meter has no port (nor dial, for a meter called through the list's "
             "modems, nor call_in_id, for a modem that calls in)");
    if (meter.callInAllow && !meter.callInId)
        Fail(table.get("call_in_allow")->source(), "call_in_allow needs a call_in_id");
    if (!meter.dial.empty() && IsNetworkPortName(meter.port))
        Fail(PortWhere(table),
             "dial needs a local serial port with a modem on it (or no "
             "port: a modem of the list's [[modem]] pool)");
    // Both vectors gain one entry per meter, and the meter row appends the returned entry to
    // list.meters, so index i means the same meter in all three. CheckDialling relies on it.
    meterWhere_.push_back(table.source());
    portWhere_.push_back(PortWhere(table));
    meter.serialNumber = static_cast<int>(*draft.serial);
    meter.year = static_cast<int>(*draft.year);
    const auto [first, added] = serials_.emplace(meter.serialNumber, meter.line);
    if (!added)
        Fail(table.source(), "serial " + std::to_string(meter.serialNumber) +
                                 " is listed twice (first at line " +
                                 std::to_string(first->second) + ")");
    return meter;
}

ModemEntry ListChecker::Modem(const toml::table& table) {
    ModemDraft draft;
    ModemEntry& modem = draft.modem;
    modem.line = static_cast<int>(table.source().begin.line);
    const ListValues& values = *this;
    ReadKeys(table, ModemKeys(), values, draft, " in [[modem]]");
    if (modem.port.empty()) Fail(table.source(), "this modem has no port");
    // Tested after all keys are read because hangup sorts before init. The row that chooses Dtr
    // also sets hangUpWhere, which makes the dereference valid.
    if (modem.settings.HangUp == HangUpMethod::Dtr && !InitSetsDtrHangUp(modem.settings.InitString))
        Fail(*draft.hangUpWhere, std::string("hangup = \"dtr\" needs &D2 in ") +
                                     (draft.initGiven ? "its init string" : "init") +
                                     ", so that the modem hangs up when DTR drops");
    const auto [first, added] = modemPorts_.emplace(modem.port, modem.line);
    if (!added)
        Fail(table.source(), "the modem on " + modem.port + " is listed twice (first at line " +
                                 std::to_string(first->second) + ")");
    return modem;
}

// Each number names one meter; a modem's port is no direct line; a meter for the pool has
// a pool to be called through.
void ListChecker::CheckDialling(const MeterList& list) const {
    // Numbers are compared as written: "0123" and "01,23" count as two. The places are in the
    // order of the meters, so the second use is the one reported.
    for (const auto& [number, places] : dialAt_) {
        if (places.size() > 1)
            Fail(places[1], "dial \"" + number + "\" is given twice (first at line " +
                                std::to_string(places[0].begin.line) + ")");
    }
    // Collected in a pass of its own, so that a direct meter is caught even when the meter
    // dialling on the same port comes later in the list.
    std::map<std::string, int> dialledPorts;  // port -> line of the first meter dialling on it
    for (const MeterEntry& meter : list.meters)
        if (!meter.dial.empty() && !meter.port.empty())
            dialledPorts.emplace(meter.port, meter.line);
    for (std::size_t i = 0; i < list.meters.size(); ++i) {
        const MeterEntry& meter = list.meters[i];
        if (meter.dial.empty()) {
            // A meter that only calls in has an empty port, which matches neither map, since both
            // hold only non-empty ports.
            const auto modem = modemPorts_.find(meter.port);
            const auto dialled = dialledPorts.find(meter.port);
            if (modem == modemPorts_.end() && dialled != dialledPorts.end())
                Fail(portWhere_[i], "port " + meter.port +
                                        " has a modem on it (the meter at line " +
                                        std::to_string(dialled->second) +
                                        " dials through it): a meter on it needs dial, the "
                                        "number to call");
            if (modem != modemPorts_.end())
                Fail(portWhere_[i], "port " + meter.port +
                                        " is a modem of the pool ([[modem]] at line " +
                                        std::to_string(modem->second) +
                                        "): a meter on it needs dial, the number to call");
        } else if (meter.port.empty() && list.modems.empty()) {
            Fail(meterWhere_[i],
                 "this meter has dial but no port, and the list has no [[modem]] to call it "
                 "through");
        }
    }
}

// Each modem's identifier names one meter, and fits the form it is sent in.
void ListChecker::CheckCallInIds(const toml::table& root, const MeterList& list) const {
    std::map<std::string, int> seen;  // identifier -> line
    // A fixedLength of zero or less sets no length. With fixed:8 a 7-byte identifier is refused.
    const int fixed = list.listen.idForm.fixedLength;
    for (const MeterEntry& meter : list.meters) {
        if (!meter.callInId) continue;
        // The region is rebuilt from the meter's stored line, at column 1, with the list's own
        // path.
        const toml::source_region where{{static_cast<toml::source_index>(meter.line), 1},
                                        {static_cast<toml::source_index>(meter.line), 1},
                                        root.source().path};
        if (fixed > 0 && meter.callInId->size() != static_cast<std::size_t>(fixed))
            Fail(where, "call_in_id \"" + *meter.callInId + "\" is not " + std::to_string(fixed) +
                            " bytes long, as listen_id says");
        const auto [first, added] = seen.emplace(*meter.callInId, meter.line);
        if (!added)
            Fail(where, "call_in_id \"" + *meter.callInId + "\" is given twice (first at line " +
                            std::to_string(first->second) + ")");
    }
}

// TLS addresses need the server's certificate and key; a meter's certificate needs client
// certificates to be asked for.
void ListChecker::CheckTls(const toml::table& root, const MeterList& list) const {
    const ListenSettings& listen = list.listen;
    const auto where = [&root](const char* key) {
        const toml::node* node = root.get(key);
        return node != nullptr ? node->source() : root.source();
    };
    if (!listen.tlsAddresses.empty() && (listen.tlsCert.empty() || listen.tlsKey.empty()))
        Fail(where("listen_tls"), "listen_tls needs listen_tls_cert and listen_tls_key");
    // The table itself is asked, not the settings, so each key given without listen_tls is refused
    // by name.
    for (const char* key : {"listen_tls_cert", "listen_tls_key", "listen_tls_ca"})
        if (listen.tlsAddresses.empty() && root.get(key) != nullptr)
            Fail(where(key), std::string(key) + " needs listen_tls (the addresses with TLS)");
    // True when exactly one of the two is set; an empty certificate then means the key is the one
    // given, and the error points there.
    if (list.web.tlsCert.empty() != list.web.tlsKey.empty())
        Fail(where(list.web.tlsCert.empty() ? "web_tls_key" : "web_tls_cert"),
             "web_tls_cert and web_tls_key go together (both: the console speaks HTTPS)");
    for (const MeterEntry& meter : list.meters) {
        if (!meter.callInCert) continue;
        const toml::source_region at{{static_cast<toml::source_index>(meter.line), 1},
                                     {static_cast<toml::source_index>(meter.line), 1},
                                     root.source().path};
        if (!meter.callInId) Fail(at, "call_in_cert needs call_in_id");
        if (listen.tlsCa.empty())
            Fail(at, "call_in_cert needs listen_tls_ca (client certificates asked for)");
    }
}

}  // namespace trv4::poll
