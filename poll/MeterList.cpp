/*
 * Turns the text of a TOML meter list into a checked MeterList, or throws a MeterListError at the
 * first problem with the file, line and column in front. LoadMeterList reads the file together
 * with its privacy result and passes the text to ParseMeterList, which lets toml++ parse it and
 * hands the tree to a ListChecker. The checker judges each key by itself first and notes where
 * serials, dial numbers and modem ports were written; rules that span several keys or meters run
 * after that, from those notes. Relative paths are taken from the list's own folder. Only when a
 * parsed list holds access codes does LoadMeterList apply the privacy refusal, so that step has to
 * come last.
 */
#include "poll/MeterList.h"

#include <toml++/toml.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "link/net/PortAddress.h"
#include "platform/Utf8Path.h"
#include "poll/MeterListFile.h"
#include "poll/PollBackends.h"
#include "reading/StartCommand.h"
#include "records/ArchiveKinds.h"
#include "store/ReadingStore.h"

namespace trv4::poll {
namespace {

namespace fs = std::filesystem;

// These names serve the text of the "unknown key" error alone; what is accepted is decided by the
// comparisons in ListChecker::Check. A new key has to be added in both places, or the error would
// leave out a key that works. The same holds for the meter and modem keys below.
constexpr std::string_view kGlobalKeys[] = {"store",
                                            "result_folder",
                                            "csv",
                                            "jobs",
                                            "meter",
                                            "mqtt",
                                            "mqtt_topic_prefix",
                                            "mqtt_ca_file",
                                            "interval_s",
                                            "listen",
                                            "listen_id",
                                            "listen_id_timeout_s",
                                            "listen_keep",
                                            "listen_max_connections",
                                            "listen_max_per_address",
                                            "listen_proxy_from",
                                            "listen_service",
                                            "listen_allow",
                                            "listen_max_identifying",
                                            "listen_max_identifying_per_address",
                                            "listen_tls",
                                            "listen_tls_cert",
                                            "listen_tls_key",
                                            "listen_tls_ca",
                                            "modem",
                                            "dial_retries",
                                            "dial_retry_pause_s",
                                            "web_listen",
                                            "web_users",
                                            "web_tls_cert",
                                            "web_tls_key"};
constexpr std::string_view kMeterKeys[] = {"serial",
                                           "year",
                                           "port",
                                           "read",
                                           "access_code",
                                           "label",
                                           "reply_allowance_ms",
                                           "call_in_id",
                                           "interval_s",
                                           "dial",
                                           "call_in_allow",
                                           "call_in_cert"};
constexpr std::string_view kModemKeys[] = {"port", "init", "dial_timeout_s", "hangup"};
// "current", then the archives' words in archive order.
constexpr std::string_view kReadNames[] = {
    "current", kArchiveWords[kHourlyArchive], kArchiveWords[kDailyArchive],
    kArchiveWords[kMonthlyArchive], kArchiveWords[kChangesArchive]};
// Reads uses the position in this table as a number: 0 is "current" and archive n stands at n + 1.
// The assertion catches an archive added without its word, but not two words in the wrong order.
static_assert(std::size(kReadNames) == 1 + kArchiveCount);

// Counted in bytes, so a name with characters beyond ASCII reaches the limit with fewer than 64
// characters.
constexpr std::size_t kServiceNameMax = 64;

// No spaces, no control characters (UTF-8 beyond ASCII is fine).
bool Printable(const std::string& text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // fail the comparison with the space. An empty text passes, so callers refuse emptiness first,
    // through Text.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) > ' ' && c != '\x7f'; });
}

// N is deduced from the table, so the list in an error message follows the table's length without
// a separate count.
template <std::size_t N>
std::string Listed(const std::string_view (&names)[N]) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) out += (i > 0 ? ", " : "") + std::string(names[i]);
    return out;
}

// Holds what must be remembered across tables while one list is checked. The serials, dial numbers
// and ports gather up and are not cleared, so a checker serves for one call of Check; a second
// list through the same object would be refused for serials it shares with the first.
class ListChecker {
public:
    ListChecker(std::string fileName, std::string folder, int currentYear)
        : fileName_(std::move(fileName)), folder_(std::move(folder)), currentYear_(currentYear) {}

    // Being [[noreturn]], this ends the check at the first problem, and the code after a failed
    // test may rely on the test having held: Text, for one, uses its pointer right after the null
    // check. A message comes out as "meters.toml:12:8: jobs must be from 1 to 256".
    [[noreturn]] void Fail(const toml::source_region& where, const std::string& what) const {
        throw MeterListError(fileName_ + ":" + std::to_string(where.begin.line) + ":" +
                             std::to_string(where.begin.column) + ": " + what);
    }

    // Defaults go in first, then the keys that are present overwrite them, then the rules between
    // keys are checked. The list is returned only when everything has passed, so a caller does not
    // see a half-checked one.
    MeterList Check(const toml::table& root) {
        MeterList list;
        list.store = Path("readings.sqlite");
        list.web.users = Path("web-users");
        // toml++ keeps a table's keys sorted by name, so they do not arrive in the order of the
        // file. A branch must not count on another key having been read; whatever depends on two
        // keys waits until after the loop. A key written twice does not get this far, as TOML
        // forbids it and the parser refuses it.
        for (const auto& [key, node] : root) {
            const std::string name(key.str());
            if (name == "store") {
                const std::string store = Text(node, name, false);
                try {
                    // The address is checked as written, before Path could put a folder in front
                    // of it. BackendError carries no position, so it is turned into a failure at
                    // the line of the key.
                    CheckStoreAddress(store);
                } catch (const BackendError& error) {
                    Fail(node.source(), error.what());
                }
                // A store on a server keeps its address unchanged, because joining it to a folder
                // would spoil it; anything else is a file and is placed relative to the list.
                list.store = NamesServerStore(store) ? store : Path(store);
            } else if (name == "mqtt") {
                list.mqtt = Text(node, name, false);
            } else if (name == "mqtt_topic_prefix") {
                list.mqttTopicPrefix = Text(node, name, false);
            } else if (name == "mqtt_ca_file") {
                list.mqttCaFile = Path(Text(node, name, false));
            } else if (name == "result_folder") {
                list.resultFolder = Path(Text(node, name, false));
            } else if (name == "csv") {
                list.csv = Boolean(node, name);
            } else if (name == "jobs") {
                // The range check in Integer comes before the cast, so narrowing to int loses
                // nothing. The other numeric keys rely on the same order.
                list.jobs = static_cast<int>(Integer(node, name, 1, 256));
            } else if (name == "interval_s") {
                // The upper limit is 366 days, 366 * 86400 = 31,622,400 seconds, which fits an
                // int. A meter's own interval_s has the same limits.
                list.listen.intervalS = static_cast<int>(Integer(node, name, 1, 366 * 86400));
            } else if (name == "listen") {
                ListenAddresses(node, name, list.listen.addresses);
            } else if (name == "listen_tls") {
                ListenAddresses(node, name, list.listen.tlsAddresses);
            } else if (name == "listen_tls_cert") {
                list.listen.tlsCert = Path(Text(node, name, false));
            } else if (name == "listen_tls_key") {
                list.listen.tlsKey = Path(Text(node, name, false));
            } else if (name == "listen_tls_ca") {
                list.listen.tlsCa = Path(Text(node, name, false));
            } else if (name == "listen_id") {
                list.listen.idForm = IdForm(node);
            } else if (name == "listen_id_timeout_s") {
                list.listen.idTimeoutS = static_cast<int>(Integer(node, name, 1, 600));
            } else if (name == "listen_keep") {
                list.listen.keep = Boolean(node, name);
            } else if (name == "listen_max_connections") {
                list.listen.maxConnections = static_cast<int>(Integer(node, name, 1, 100'000));
            } else if (name == "listen_max_per_address") {
                list.listen.maxPerAddress = static_cast<int>(Integer(node, name, 1, 100'000));
            } else if (name == "listen_proxy_from") {
                ProxyFrom(node, list.listen);
            } else if (name == "listen_service") {
                const std::string service = Text(node, name, false);
                // Text has already refused an empty name, which Printable would let through; that
                // gives the "1" in the message.
                if (!Printable(service) || service.size() > kServiceNameMax)
                    Fail(node.source(), "listen_service must be 1 to " +
                                            std::to_string(kServiceNameMax) +
                                            " bytes without spaces or control characters");
                list.listen.service = service;
            } else if (name == "listen_allow") {
                list.listen.allow = Blocks(node, name);
            } else if (name == "listen_max_identifying") {
                list.listen.maxIdentifying = static_cast<int>(Integer(node, name, 1, 100'000));
            } else if (name == "listen_max_identifying_per_address") {
                list.listen.maxIdentifyingPerAddress =
                    static_cast<int>(Integer(node, name, 1, 100'000));
            } else if (name == "meter") {
                const toml::array* meters = node.as_array();
                // A plain [meter] table is no array and is refused here, as is an array with
                // anything but tables in it. This is what allows as_table() below to be
                // dereferenced without a test. An inline array of tables has the same shape in the
                // tree and is accepted too.
                if (meters == nullptr || !meters->is_array_of_tables())
                    Fail(node.source(), "meter must be tables written [[meter]]");
                for (const toml::node& meter : *meters)
                    list.meters.push_back(Meter(*meter.as_table()));
            } else if (name == "modem") {
                const toml::array* modems = node.as_array();
                if (modems == nullptr || !modems->is_array_of_tables())
                    Fail(node.source(), "modem must be tables written [[modem]]");
                for (const toml::node& modem : *modems)
                    list.modems.push_back(Modem(*modem.as_table()));
            } else if (name == "web_listen") {
                list.web.listen = Text(node, name, false);
                // Only the form is tested and the split parts are dropped; the list keeps the
                // address as text.
                if (!SplitListenAddress(list.web.listen))
                    Fail(node.source(), "web_listen must be HOST:PORT or [V6]:PORT");
            } else if (name == "web_users") {
                list.web.users = Path(Text(node, name, false));
            } else if (name == "web_tls_cert") {
                list.web.tlsCert = Path(Text(node, name, false));
            } else if (name == "web_tls_key") {
                list.web.tlsKey = Path(Text(node, name, false));
            } else if (name == "dial_retries") {
                list.dialRetries.times = static_cast<int>(Integer(node, name, 0, 20));
            } else if (name == "dial_retry_pause_s") {
                list.dialRetries.pauseS = static_cast<int>(Integer(node, name, 0, 3600));
            } else {
                Fail(key.source(),
                     "unknown key '" + name + "' (expected one of " + Listed(kGlobalKeys) + ")");
            }
        }
        if (list.meters.empty())
            Fail(root.source(), "no meters: add a table [[meter]] for each meter to read");
        // This has to wait for the end of the loop because the whole list is passed: "mqtt" sorts
        // before "mqtt_ca_file" and "mqtt_topic_prefix", so at its own branch those fields would
        // not be filled yet.
        if (!list.mqtt.empty()) {
            // The address is checked here, where its line is known; the login comes later.
            try {
                CheckBrokerAddress(list);
            } catch (const BackendError& error) {
                const toml::node* where = root.get("mqtt");
                Fail(where != nullptr ? where->source() : root.source(), error.what());
            }
        }
        // One meter with a code is enough to set the flag. LoadMeterList reads it to decide
        // whether the file's privacy matters.
        for (const MeterEntry& meter : list.meters)
            list.hasAccessCodes = list.hasAccessCodes || meter.accessCode.has_value();
        // These need the complete list: the meters, the modem pool and the listen settings
        // together. When a list breaks several of the rules, this order decides which one is
        // reported.
        CheckCallInIds(root, list);
        CheckTls(root, list);
        CheckDialling(list);
        return list;
    }

private:
    // Checks one [[meter]] table and records its serial, its dial number and its positions for the
    // checks across meters. Text refuses empty strings for port and dial, so after the loop an
    // empty field means that the key was not given.
    MeterEntry Meter(const toml::table& table) {
        MeterEntry meter;
        meter.line = static_cast<int>(table.source().begin.line);
        // Optional rather than 0, so that a key left out can be told from any number written in
        // the file.
        std::optional<long long> serial, year;
        for (const auto& [key, node] : table) {
            const std::string name(key.str());
            if (name == "serial") {
                serial = Integer(node, name, INT32_MIN, INT32_MAX);
                // The meter's own year is not known yet at this point, since "serial" sorts before
                // "year"; the current year is passed in its place. The INT32 limits above make the
                // later cast to int exact.
                if (!CheckMeterIdentity(std::to_string(*serial), std::to_string(currentYear_),
                                        currentYear_))
                    Fail(node.source(), "serial " + std::to_string(*serial) + " is refused");
            } else if (name == "year") {
                // The current year comes from the caller, not from a clock read here, so the same
                // text and year give the same verdict.
                year = Integer(node, name, 2007, currentYear_);
            } else if (name == "port") {
                meter.port = Text(node, name, false);
            } else if (name == "read") {
                Reads(node, meter);
            } else if (name == "access_code") {
                // Empty is let through by Text so that "" gets the message about five digits
                // instead of "is empty". A string is required because a code may begin with zeros:
                // "00123" keeps all five digits, while TOML does not allow a number written that
                // way.
                const std::string code = Text(node, name, true);
                const bool fiveDigits =
                    code.size() == 5 && std::all_of(code.begin(), code.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
                if (!fiveDigits) Fail(node.source(), "access_code must be five digits in quotes");
                meter.accessCode = code;
            } else if (name == "label") {
                meter.label = Text(node, name, true);
            } else if (name == "reply_allowance_ms") {
                meter.replyAllowanceMs = static_cast<std::int32_t>(Integer(node, name, 0, 60'000));
            } else if (name == "call_in_id") {
                const std::string id = Text(node, name, false);
                // A modem's identifier is ASCII: no other bytes are taken from the line.
                const bool ascii = std::all_of(id.begin(), id.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x80;
                });
                if (!Printable(id) || !ascii ||
                    id.size() > static_cast<std::size_t>(kCallInLineMax))
                    Fail(node.source(), "call_in_id must be 1 to " +
                                            std::to_string(kCallInLineMax) +
                                            " bytes of ASCII without spaces or control characters");
                meter.callInId = id;
            } else if (name == "call_in_allow") {
                meter.callInAllow = Blocks(node, name);
            } else if (name == "call_in_cert") {
                // The result is empty when the text has neither accepted form, and the failure
                // follows at once, so a callInCert that is set has been parsed.
                meter.callInCert = ParseCertificateBinding(Text(node, name, false));
                if (!meter.callInCert)
                    Fail(node.source(),
                         "call_in_cert takes a SHA-256 fingerprint (64 hex digits, colons "
                         "optional) or a subject name such as \"CN=meter-7\"");
            } else if (name == "interval_s") {
                meter.intervalS = static_cast<int>(Integer(node, name, 1, 366 * 86400));
            } else if (name == "dial") {
                meter.dial = Text(node, name, false);
                if (!IsDialNumber(meter.dial))
                    Fail(node.source(),
                         "dial must be a telephone number (digits, a leading +, * # ,), not \"" +
                             meter.dial + "\"");
                // The same number in two meters is not refused here: the place is only noted, and
                // CheckDialling compares them once all meters are in.
                dialAt_[meter.dial].push_back(node.source());
            } else {
                Fail(key.source(), "unknown key '" + name + "' in [[meter]] (expected one of " +
                                       Listed(kMeterKeys) + ")");
            }
        }
        if (!serial) Fail(table.source(), "this meter has no serial (its serial number)");
        if (!year) Fail(table.source(), "this meter has no year (its year of manufacture)");
        // A meter must be reachable in one of three ways: by its own port, by a number to dial, or
        // by a modem that calls in. A dial without a port passes for now; whether the list has a
        // modem to call through is not known yet, as "meter" sorts before "modem", so
        // CheckDialling settles it.
        if (meter.port.empty() && meter.dial.empty() && !meter.callInId)
            Fail(table.source(),
                 "this meter has no port (nor dial, for a meter called through the list's "
                 "modems, nor call_in_id, for a modem that calls in)");
        // callInAllow is set only from its own key, so get() finds that key and the pointer is not
        // null.
        if (meter.callInAllow && !meter.callInId)
            Fail(table.get("call_in_allow")->source(), "call_in_allow needs a call_in_id");
        if (!meter.dial.empty() && IsNetworkPortName(meter.port))
            Fail(PortWhere(table),
                 "dial needs a local serial port with a modem on it (or no "
                 "port: a modem of the list's [[modem]] pool)");
        // One entry goes into each of the two vectors for a meter that is returned, so index i
        // here matches list.meters[i]. CheckDialling depends on that; a return between these lines
        // and the end would shift the later positions.
        meterWhere_.push_back(table.source());
        portWhere_.push_back(PortWhere(table));
        meter.serialNumber = static_cast<int>(*serial);
        meter.year = static_cast<int>(*year);
        // emplace leaves an existing entry alone, so on a duplicate "first" still holds the line
        // of the earlier meter, which the message names. The year takes no part: two meters with
        // one serial are refused even when their years differ.
        const auto [first, added] = serials_.emplace(meter.serialNumber, meter.line);
        if (!added)
            Fail(table.source(), "serial " + std::to_string(meter.serialNumber) +
                                     " is listed twice (first at line " +
                                     std::to_string(first->second) + ")");
        return meter;
    }

    // Where a meter's port is written, or its table when it has none.
    static toml::source_region PortWhere(const toml::table& table) {
        const toml::node* port = table.get("port");
        return port != nullptr ? port->source() : table.source();
    }

    // Checks one [[modem]] table of the pool and records its port, which CheckDialling later
    // compares with the ports of the meters.
    ModemEntry Modem(const toml::table& table) {
        ModemEntry modem;
        modem.line = static_cast<int>(table.source().begin.line);
        // Kept because the check of "dtr" against the init string runs after the loop, when the
        // node itself is out of reach.
        std::optional<toml::source_region> hangUpWhere;
        // Only chooses the wording of the error below: whether the fault lies in an init string
        // that was written or in one that was left out.
        bool initGiven = false;
        for (const auto& [key, node] : table) {
            const std::string name(key.str());
            if (name == "port") {
                modem.port = Text(node, name, false);
                if (IsNetworkPortName(modem.port))
                    Fail(node.source(),
                         "a modem's port is a local serial port, not \"" + modem.port + "\"");
            } else if (name == "init") {
                const std::string init = Text(node, name, false);
                if (!IsModemCommand(init))
                    Fail(node.source(),
                         "init must be one line of printable ASCII up to 80 characters");
                modem.settings.InitString = init;
                initGiven = true;
            } else if (name == "dial_timeout_s") {
                modem.settings.ConnectLimit = std::chrono::seconds(Integer(node, name, 1, 600));
            } else if (name == "hangup") {
                const std::string how = Text(node, name, false);
                if (how == "escape") {
                    modem.settings.HangUp = HangUpMethod::Escape;
                } else if (how == "dtr") {
                    modem.settings.HangUp = HangUpMethod::Dtr;
                } else {
                    Fail(node.source(),
                         "hangup takes \"escape\" (+++ and ATH) or \"dtr\", not \"" + how + "\"");
                }
                hangUpWhere = node.source();
            } else {
                Fail(key.source(), "unknown key '" + name + "' in [[modem]] (expected one of " +
                                       Listed(kModemKeys) + ")");
            }
        }
        if (modem.port.empty()) Fail(table.source(), "this modem has no port");
        // Must stay behind the loop: "hangup" sorts before "init", so when hangup is read the
        // settings still hold the init string they started with. With "dtr" and no init key, that
        // starting string is the one tested.
        if (modem.settings.HangUp == HangUpMethod::Dtr &&
            !InitSetsDtrHangUp(modem.settings.InitString))
            Fail(*hangUpWhere, std::string("hangup = \"dtr\" needs &D2 in ") +
                                   (initGiven ? "its init string" : "init") +
                                   ", so that the modem hangs up when DTR drops");
        // Ports are compared as written, so two spellings of one device count as two modems. The
        // empty port was refused above and does not become a key, which CheckDialling relies on.
        const auto [first, added] = modemPorts_.emplace(modem.port, modem.line);
        if (!added)
            Fail(table.source(), "the modem on " + modem.port + " is listed twice (first at line " +
                                     std::to_string(first->second) + ")");
        return modem;
    }

    // Each number names one meter; a modem's port is no direct line; a meter for the pool has
    // a pool to be called through.
    void CheckDialling(const MeterList& list) const {
        // Numbers are compared as text: "+49301234" and "0049301234" count as different. The error
        // points at the second place and names the line of the first.
        for (const auto& [number, places] : dialAt_) {
            if (places.size() > 1)
                Fail(places[1], "dial \"" + number + "\" is given twice (first at line " +
                                    std::to_string(places[0].begin.line) + ")");
        }
        std::map<std::string, int> dialledPorts;  // port -> line of the first meter dialling on it
        for (const MeterEntry& meter : list.meters)
            if (!meter.dial.empty() && !meter.port.empty())
                dialledPorts.emplace(meter.port, meter.line);
        for (std::size_t i = 0; i < list.meters.size(); ++i) {
            const MeterEntry& meter = list.meters[i];
            if (meter.dial.empty()) {
                const auto modem = modemPorts_.find(meter.port);
                const auto dialled = dialledPorts.find(meter.port);
                // A port that is both in the pool and dialled through is left to the next test,
                // whose message names the [[modem]] table.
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

    // Takes one string or an array of strings. Both become a list of nodes first, so the loop
    // below is the same for either and each error points at the item concerned, not at the whole
    // array. The addresses stay as text; the split is only a test of their form.
    void ListenAddresses(const toml::node& node, const std::string& name,
                         std::vector<std::string>& addresses) {
        std::vector<const toml::node*> items;
        if (const toml::array* array = node.as_array()) {
            for (const toml::node& item : *array) items.push_back(&item);
        } else {
            items.push_back(&node);
        }
        if (items.empty()) Fail(node.source(), name + " names no address");
        for (const toml::node* item : items) {
            const std::string text = Text(*item, name, false);
            if (!SplitListenAddress(text))
                Fail(item->source(), name +
                                         " takes \"HOST:PORT\" or \"[IPV6]:PORT\" (port 0 to "
                                         "65535; 0: a free one), not \"" +
                                         text + "\"");
            addresses.push_back(text);
        }
    }

    // Blocks of addresses in CIDR form: "10.0.0.0/8", "2001:db8::/32", "0.0.0.0/0".
    std::vector<AddressBlock> Blocks(const toml::node& node, const std::string& name) {
        const toml::array* items = node.as_array();
        // An empty list is an error instead of meaning "nobody" or "everybody", so the reader of
        // the file does not have to guess which.
        if (items == nullptr || items->empty())
            Fail(node.source(),
                 name + " must be a list of address blocks, such as [\"10.0.0.0/8\"]");
        std::vector<AddressBlock> blocks;
        for (const toml::node& item : *items) {
            const std::string text = Text(item, name, false);
            const auto block = ParseAddressBlock(text);
            if (!block)
                Fail(item.source(), name +
                                        " takes IPv4 or IPv6 blocks as \"ADDRESS/BITS\" (no bits "
                                        "beyond the prefix set), not \"" +
                                        text + "\"");
            blocks.push_back(*block);
        }
        return blocks;
    }

    void ProxyFrom(const toml::node& node, ListenSettings& listen) {
        listen.proxyFrom = Blocks(node, "listen_proxy_from");
    }

    CallInIdForm IdForm(const toml::node& node) {
        const std::string text = Text(node, "listen_id", false);
        // The plain form returns a default CallInIdForm; a fixedLength above 0 is what marks the
        // fixed form in CheckCallInIds.
        if (text == "line") return {};
        constexpr std::string_view fixed = "fixed:";
        if (text.rfind(fixed, 0) == 0) {
            const std::string digits = text.substr(fixed.size());
            // For "fixed:12" the digits are "12" and the length is 12; "fixed:07" gives 7.
            // "fixed:", "fixed:0" and "fixed:100" fall through to the error. The limit of two
            // digits stands before stoi, so a long row of digits cannot make it throw.
            if (!digits.empty() && digits.size() <= 2 &&
                std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '9'; })) {
                const int length = std::stoi(digits);
                if (length >= 1 && length <= kCallInLineMax) return {length};
            }
        }
        Fail(node.source(), "listen_id takes \"line\" or \"fixed:N\" (N from 1 to " +
                                std::to_string(kCallInLineMax) + "), not \"" + text + "\"");
    }

    // Each modem's identifier names one meter, and fits the form it is sent in.
    void CheckCallInIds(const toml::table& root, const MeterList& list) const {
        std::map<std::string, int> seen;  // identifier -> line
        const int fixed = list.listen.idForm.fixedLength;
        for (const MeterEntry& meter : list.meters) {
            if (!meter.callInId) continue;
            // MeterEntry keeps only the line of its table, so a position is built from that line
            // and column 1, with the path borrowed from the root.
            const toml::source_region where{{static_cast<toml::source_index>(meter.line), 1},
                                            {static_cast<toml::source_index>(meter.line), 1},
                                            root.source().path};
            // With "fixed:6", a call_in_id "ABC" has 3 bytes and is refused: exactly six bytes are
            // expected for an identifier, so a shorter one could not match. In the other form
            // fixed is not above 0 and lengths are not compared.
            if (fixed > 0 && meter.callInId->size() != static_cast<std::size_t>(fixed))
                Fail(where, "call_in_id \"" + *meter.callInId + "\" is not " +
                                std::to_string(fixed) + " bytes long, as listen_id says");
            // Identifiers are compared byte for byte, so "Gate1" and "gate1" may both be listed.
            const auto [first, added] = seen.emplace(*meter.callInId, meter.line);
            if (!added)
                Fail(where, "call_in_id \"" + *meter.callInId +
                                "\" is given twice (first at line " +
                                std::to_string(first->second) + ")");
        }
    }

    // TLS addresses need the server's certificate and key; a meter's certificate needs client
    // certificates to be asked for.
    void CheckTls(const toml::table& root, const MeterList& list) const {
        const ListenSettings& listen = list.listen;
        const auto where = [&root](const char* key) {
            const toml::node* node = root.get(key);
            return node != nullptr ? node->source() : root.source();
        };
        if (!listen.tlsAddresses.empty() && (listen.tlsCert.empty() || listen.tlsKey.empty()))
            Fail(where("listen_tls"), "listen_tls needs listen_tls_cert and listen_tls_key");
        // The tree is asked, not the settings, because the mere presence of a key is the mistake
        // here: without listen_tls a certificate would be configured and go unused.
        for (const char* key : {"listen_tls_cert", "listen_tls_key", "listen_tls_ca"})
            if (listen.tlsAddresses.empty() && root.get(key) != nullptr)
                Fail(where(key), std::string(key) + " needs listen_tls (the addresses with TLS)");
        // True when exactly one of the two is given. The error points at the one that is there: an
        // empty tlsCert means that web_tls_key was written, and the other way round.
        if (list.web.tlsCert.empty() != list.web.tlsKey.empty())
            Fail(where(list.web.tlsCert.empty() ? "web_tls_key" : "web_tls_cert"),
                 "web_tls_cert and web_tls_key go together (both: the console speaks HTTPS)");
        for (const MeterEntry& meter : list.meters) {
            if (!meter.callInCert) continue;
            const toml::source_region at{{static_cast<toml::source_index>(meter.line), 1},
                                         {static_cast<toml::source_index>(meter.line), 1},
                                         root.source().path};
            if (!meter.callInId) Fail(at, "call_in_cert needs call_in_id");
            // The loop above has refused a listen_tls_ca without listen_tls, so passing this test
            // also means that there are addresses with TLS.
            if (listen.tlsCa.empty())
                Fail(at, "call_in_cert needs listen_tls_ca (client certificates asked for)");
        }
    }

    // A read list replaces what the entry holds from the start and does not add to it, hence the
    // two resets below. An empty list is refused, so it cannot be used to switch a meter's reading
    // off.
    void Reads(const toml::node& node, MeterEntry& meter) {
        const toml::array* items = node.as_array();
        if (items == nullptr || items->empty())
            Fail(node.source(), "read must be a list of one or more of " + Listed(kReadNames));
        meter.readCurrent = false;
        meter.archives.clear();
        bool seen[std::size(kReadNames)] = {};
        for (const toml::node& item : *items) {
            const auto* text = item.as_string();
            const auto found = text == nullptr ? std::end(kReadNames)
                                               : std::find(std::begin(kReadNames),
                                                           std::end(kReadNames), text->get());
            // An item that is not a string was given the end position above, so one test covers
            // both a wrong type and an unknown word. Past this line text is not null, and the next
            // use of it needs no check.
            if (found == std::end(kReadNames))
                Fail(item.source(), "read takes " + Listed(kReadNames));
            const auto index = static_cast<std::size_t>(found - std::begin(kReadNames));
            if (seen[index]) Fail(item.source(), "\"" + text->get() + "\" is named twice");
            seen[index] = true;
        }
        // Always in the window's order, whatever the list's.
        meter.readCurrent = seen[0];
        // Building the result from the flags drops the order of the file. A list with the monthly
        // word first and "current" after it gives readCurrent true and archives holding
        // kMonthlyArchive alone; the + 1 skips the place of "current".
        for (int archive = 0; archive < kArchiveCount; ++archive)
            if (seen[archive + 1]) meter.archives.push_back(archive);
    }

    // Several callers treat an empty field as "key not given", which holds only because they pass
    // false for emptyAllowed.
    std::string Text(const toml::node& node, const std::string& name, bool emptyAllowed) const {
        const auto* text = node.as_string();
        if (text == nullptr) Fail(node.source(), name + " must be a string in quotes");
        if (!emptyAllowed && text->get().empty()) Fail(node.source(), name + " is empty");
        return text->get();
    }

    // Both limits are part of the range. Callers choose limits that fit the type they cast to, so
    // the value returned can be narrowed without loss. A float such as 5.0 is not an integer to
    // toml++ and is refused.
    long long Integer(const toml::node& node, const std::string& name, long long low,
                      long long high) const {
        const auto* number = node.as_integer();
        if (number == nullptr) Fail(node.source(), name + " must be a whole number");
        if (number->get() < low || number->get() > high)
            Fail(node.source(),
                 name + " must be from " + std::to_string(low) + " to " + std::to_string(high));
        return number->get();
    }

    bool Boolean(const toml::node& node, const std::string& name) const {
        const auto* flag = node.as_boolean();
        if (flag == nullptr) Fail(node.source(), name + " must be true or false");
        return flag->get();
    }

    // With the folder "/etc/meters", "readings.sqlite" becomes "/etc/meters/readings.sqlite",
    // while "/var/x.sqlite" stays as it is. The result thus does not hang on the directory the
    // program was started in, unless the folder itself is relative. Text goes in and comes out as
    // UTF-8.
    std::string Path(const std::string& text) const {
        const fs::path path = PathFromUtf8(text);
        return Utf8FromPath(path.is_absolute() ? path : PathFromUtf8(folder_) / path);
    }

    std::string fileName_;
    std::string folder_;
    int currentYear_;
    std::map<int, int> serials_;  // serial number -> line
    // Per meter, in the list's order: its table, and its port (or its table).
    std::vector<toml::source_region> meterWhere_;
    std::vector<toml::source_region> portWhere_;
    std::map<std::string, std::vector<toml::source_region>> dialAt_;  // number -> where given
    std::map<std::string, int> modemPorts_;                           // modem's port -> line
};

}  // namespace

// Needs no file: fileName only appears in errors and folder is only the base for relative paths.
// It does not look at who may read the list; LoadMeterList does that.
MeterList ParseMeterList(std::string_view text, const std::string& fileName,
                         const std::string& folder, int currentYear) {
    toml::table root;
    try {
        root = toml::parse(text, fileName);
    } catch (const toml::parse_error& error) {
        // A syntax error is given the same FILE:LINE:COLUMN form as ListChecker::Fail, so callers
        // handle one exception type and one style of message for both.
        const auto& where = error.source().begin;
        throw MeterListError(fileName + ":" + std::to_string(where.line) + ":" +
                             std::to_string(where.column) + ": " +
                             std::string(error.description()));
    }
    // A fresh checker for each list, because its notes on serials, numbers and ports must start
    // empty.
    return ListChecker(fileName, folder, currentYear).Check(root);
}

// Splits "HOST:PORT" and returns nothing when the form is wrong. The host is neither resolved nor
// checked beyond its brackets and colons. Port 0 is accepted.
std::optional<std::pair<std::string, std::uint16_t>> SplitListenAddress(const std::string& text) {
    // The last colon is the one before the port: "[::1]:8080" gives the host "[::1]" and the port
    // "8080". An address without a port, "[::1]", is cut inside the brackets, leaves "[:" as host
    // and is refused below.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.front() == '[') {
        // A size under 3 covers "[]" and a lone "[", which would leave no host between the
        // brackets.
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return std::nullopt;  // an IPv6 address goes in brackets
    }
    // Five digits at most, so the largest value stoi can meet is 99999, which fits an int; 65536
    // to 99999 are caught by the next test. Leading zeros are allowed: "00080" is 80.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int number = std::stoi(port);
    if (number > 65535) return std::nullopt;
    return std::pair{host, static_cast<std::uint16_t>(number)};
}

// The text and the privacy result come from the same read, so the refusal below judges the very
// file that was parsed.
MeterList LoadMeterList(const std::string& path, int currentYear) {
    const FileWithPrivacy file = ReadMeterListFile(path);
    const std::string folder = Utf8FromPath(PathFromUtf8(path).parent_path());
    // A bare name such as "meters.toml" has no parent path, so "." stands in and its relative
    // paths start from the current directory.
    MeterList list = ParseMeterList(file.text, path, folder.empty() ? "." : folder, currentYear);
    // Whether the list holds codes is known only after parsing, so a faulty list reports its own
    // error before its privacy is looked at. A list without codes may be readable by others.
    if (list.hasAccessCodes) RefuseUnlessPrivate(file, path);
    return list;
}

}  // namespace trv4::poll
