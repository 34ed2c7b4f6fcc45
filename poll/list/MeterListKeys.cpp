/*
 * Defines, as constant tables, which keys a meter list, a [[meter]] and a [[modem]] may hold and
 * how each value is read. ReadKeys looks up a key's row and calls its reader, which takes the
 * value through the ListValues helpers, refuses a bad one at its own position and stores a good
 * one in the list or a draft. The meter and modem rows of the global table hand their inner tables
 * back to the checker. Rows judge a single value; rules between keys are left to ListChecker.
 */
#include "poll/list/MeterListKeys.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>

#include "link/DialSettings.h"
#include "link/net/PortAddress.h"
#include "poll/list/MeterListChecker.h"
#include "poll/list/PollBackends.h"
#include "reading/StartCommand.h"
#include "records/ArchiveKinds.h"

namespace trv4::poll {
namespace {

// "current", then the archives' words in archive order.
constexpr std::string_view kReadNames[] = {
    "current", kArchiveKinds[kHourlyArchive].stored, kArchiveKinds[kDailyArchive].stored,
    kArchiveKinds[kMonthlyArchive].stored, kArchiveKinds[kChangesArchive].stored};
// Reads pairs archive a with slot a + 1, so a new archive kind without a word here stops the
// build.
static_assert(std::size(kReadNames) == 1 + kArchiveCount);

constexpr std::size_t kServiceNameMax = 64;

// Joins the words with commas for the error messages; the separator is left out while out is still
// empty.
std::string ReadNames() {
    std::string out;
    for (const std::string_view name : kReadNames)
        out += (out.empty() ? "" : ", ") + std::string(name);
    return out;
}

// True for an empty text as well, so callers test the length themselves: IdForm asks for a
// non-empty text, access_code for five characters.
bool Digits(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The bounds passed in this file all fit an int, the largest being 366 * 86400 = 31,622,400, so
// the cast loses nothing of a value within them.
int Count(const ListValues& values, const toml::node& node, const std::string& name, long long low,
          long long high) {
    return static_cast<int>(values.Integer(node, name, low, high));
}

CallInIdForm IdForm(const ListValues& values, const toml::node& node, const std::string& name) {
    const std::string text = values.Text(node, name, false);
    if (text == "line") return {};
    constexpr std::string_view fixed = "fixed:";
    // rfind from position 0 matches only at the start, so this is a prefix test.
    if (text.rfind(fixed, 0) == 0) {
        const std::string digits = text.substr(fixed.size());
        // Two digits at most keep stoi far from overflow. "fixed:08" reads as 8; "fixed:",
        // "fixed:0" and "fixed:100" all fall through to the refusal below.
        if (!digits.empty() && digits.size() <= 2 && Digits(digits)) {
            const int length = std::stoi(digits);
            if (length >= 1 && length <= kCallInLineMax) return {length};
        }
    }
    values.Fail(node.source(), "listen_id takes \"line\" or \"fixed:N\" (N from 1 to " +
                                   std::to_string(kCallInLineMax) + "), not \"" + text + "\"");
}

// What to read, always in the window's order, whatever the list's.
void Reads(const ListValues& values, const toml::node& node, MeterEntry& meter) {
    const toml::array* items = node.as_array();
    if (items == nullptr || items->empty())
        values.Fail(node.source(), "read must be a list of one or more of " + ReadNames());
    // One mark per word of kReadNames; it finds repeats and fixes the order of the result.
    bool seen[std::size(kReadNames)] = {};
    for (const toml::node& item : *items) {
        // An item that is not a string gives null and is treated as an unknown word, so text is
        // only dereferenced once it is known to be set.
        const auto* text = item.as_string();
        const auto found =
            text == nullptr ? std::end(kReadNames)
                            : std::find(std::begin(kReadNames), std::end(kReadNames), text->get());
        if (found == std::end(kReadNames)) values.Fail(item.source(), "read takes " + ReadNames());
        const auto index = static_cast<std::size_t>(found - std::begin(kReadNames));
        if (seen[index]) values.Fail(item.source(), "\"" + text->get() + "\" is named twice");
        seen[index] = true;
    }
    meter.readCurrent = seen[0];
    // Emptied first, so that only the archives named here remain, whatever the entry held.
    meter.archives.clear();
    // Slot 0 is "current", so archive 0 is marked in slot 1 and pushed as 0.
    for (int archive = 0; archive < kArchiveCount; ++archive)
        if (seen[archive + 1]) meter.archives.push_back(archive);
}

// Each row's reader is a lambda without captures: auto& stands for the row's own types.
constexpr GlobalKey kGlobalKeys[] = {
    {"store",
     [](auto& r, auto& node, auto& name, auto& list) {
         const std::string store = r.Text(node, name, false);
         try {
             CheckStoreAddress(store);
         } catch (const BackendError& error) {
             r.Fail(node.source(), error.what());
         }
         // A server's address is kept as written; anything else is taken as a file and goes
         // through Path.
         list.store = NamesServerStore(store) ? store : r.Path(store);
     }},
    {"result_folder", [](auto& r, auto& node, auto& name,
                         auto& list) { list.resultFolder = r.Path(r.Text(node, name, false)); }},
    {"csv", [](auto& r, auto& node, auto& name, auto& list) { list.csv = r.Boolean(node, name); }},
    {"jobs",
     [](auto& r, auto& node, auto& name, auto& list) { list.jobs = Count(r, node, name, 1, 256); }},
    {"meter",
     [](auto& r, auto& node, auto&, auto& list) {
         const toml::array* meters = node.as_array();
         if (meters == nullptr || !meters->is_array_of_tables())
             r.Fail(node.source(), "meter must be tables written [[meter]]");
         // The is_array_of_tables test above makes as_table non-null. Meter also notes each
         // table's position, so every entry must be appended, in this order, or the checker's
         // indexes slip.
         for (const toml::node& meter : *meters) list.meters.push_back(r.Meter(*meter.as_table()));
     }},
    {"mqtt",
     [](auto& r, auto& node, auto& name, auto& list) { list.mqtt = r.Text(node, name, false); }},
    {"mqtt_topic_prefix", [](auto& r, auto& node, auto& name,
                             auto& list) { list.mqttTopicPrefix = r.Text(node, name, false); }},
    {"mqtt_ca_file", [](auto& r, auto& node, auto& name,
                        auto& list) { list.mqttCaFile = r.Path(r.Text(node, name, false)); }},
    {"interval_s",
     [](auto& r, auto& node, auto& name, auto& list) {
         // Up to 366 days, in seconds. A meter's own interval_s is read separately and stored in
         // its entry.
         list.listen.intervalS = Count(r, node, name, 1, 366 * 86400);
     }},
    {"listen", [](auto& r, auto& node, auto& name,
                  auto& list) { list.listen.addresses = r.ListenAddresses(node, name); }},
    {"listen_id", [](auto& r, auto& node, auto& name,
                     auto& list) { list.listen.idForm = IdForm(r, node, name); }},
    {"listen_id_timeout_s",
     [](auto& r, auto& node, auto& name, auto& list) {
         list.listen.idTimeoutS = Count(r, node, name, 1, 600);
     }},
    {"listen_keep",
     [](auto& r, auto& node, auto& name, auto& list) { list.listen.keep = r.Boolean(node, name); }},
    {"listen_max_connections",
     [](auto& r, auto& node, auto& name, auto& list) {
         list.listen.maxConnections = Count(r, node, name, 1, 100'000);
     }},
    {"listen_max_per_address",
     [](auto& r, auto& node, auto& name, auto& list) {
         list.listen.maxPerAddress = Count(r, node, name, 1, 100'000);
     }},
    {"listen_proxy_from", [](auto& r, auto& node, auto& name,
                             auto& list) { list.listen.proxyFrom = r.Blocks(node, name); }},
    {"listen_service",
     [](auto& r, auto& node, auto& name, auto& list) {
         const std::string service = r.Text(node, name, false);
         // The limit counts bytes, so a letter of two UTF-8 bytes counts twice.
         if (!Printable(service) || service.size() > kServiceNameMax)
             r.Fail(node.source(), "listen_service must be 1 to " +
                                       std::to_string(kServiceNameMax) +
                                       " bytes without spaces or control characters");
         list.listen.service = service;
     }},
    {"listen_allow",
     [](auto& r, auto& node, auto& name, auto& list) { list.listen.allow = r.Blocks(node, name); }},
    {"listen_max_identifying",
     [](auto& r, auto& node, auto& name, auto& list) {
         list.listen.maxIdentifying = Count(r, node, name, 1, 100'000);
     }},
    {"listen_max_identifying_per_address",
     [](auto& r, auto& node, auto& name, auto& list) {
         list.listen.maxIdentifyingPerAddress = Count(r, node, name, 1, 100'000);
     }},
    {"listen_tls", [](auto& r, auto& node, auto& name,
                      auto& list) { list.listen.tlsAddresses = r.ListenAddresses(node, name); }},
    {"listen_tls_cert",
     [](auto& r, auto& node, auto& name, auto& list) {
         list.listen.tlsCert = r.Path(r.Text(node, name, false));
     }},
    {"listen_tls_key", [](auto& r, auto& node, auto& name,
                          auto& list) { list.listen.tlsKey = r.Path(r.Text(node, name, false)); }},
    {"listen_tls_ca", [](auto& r, auto& node, auto& name,
                         auto& list) { list.listen.tlsCa = r.Path(r.Text(node, name, false)); }},
    {"modem",
     [](auto& r, auto& node, auto&, auto& list) {
         const toml::array* modems = node.as_array();
         if (modems == nullptr || !modems->is_array_of_tables())
             r.Fail(node.source(), "modem must be tables written [[modem]]");
         // Modem fills modemPorts_ as it goes. These tables are read after the meters, since modem
         // sorts after meter, so no meter can be checked against the pool until all keys are read.
         for (const toml::node& modem : *modems) list.modems.push_back(r.Modem(*modem.as_table()));
     }},
    {"dial_retries", [](auto& r, auto& node, auto& name,
                        auto& list) { list.dialRetries.times = Count(r, node, name, 0, 20); }},
    {"dial_retry_pause_s",
     [](auto& r, auto& node, auto& name, auto& list) {
         list.dialRetries.pauseS = Count(r, node, name, 0, 3600);
     }},
    {"web_listen",
     [](auto& r, auto& node, auto& name, auto& list) {
         list.web.listen = r.Text(node, name, false);
         // Only the form is tested and the text stays whole: "localhost:8080" passes, ":8080" has
         // no host and "::1:8080" lacks brackets, so both are refused.
         if (!SplitListenAddress(list.web.listen))
             r.Fail(node.source(), "web_listen must be HOST:PORT or [V6]:PORT");
     }},
    {"web_users", [](auto& r, auto& node, auto& name,
                     auto& list) { list.web.users = r.Path(r.Text(node, name, false)); }},
    {"web_tls_cert", [](auto& r, auto& node, auto& name,
                        auto& list) { list.web.tlsCert = r.Path(r.Text(node, name, false)); }},
    {"web_tls_key", [](auto& r, auto& node, auto& name,
                       auto& list) { list.web.tlsKey = r.Path(r.Text(node, name, false)); }},
};

// These rows fill a draft, where serial and year are optional, so that Meter can tell a missing
// key from a zero.
constexpr MeterKey kMeterKeys[] = {
    {"serial",
     [](auto& r, auto& node, auto& name, auto& draft) {
         // Held to the 32-bit range, so Meter's later cast to int keeps the value.
         const long long serial = r.Integer(node, name, INT32_MIN, INT32_MAX);
         // The meter's own year is not known yet, as serial sorts before year, so the current one
         // is given for the check.
         if (!CheckMeterIdentity(std::to_string(serial), std::to_string(r.CurrentYear()),
                                 r.CurrentYear()))
             r.Fail(node.source(), "serial " + std::to_string(serial) + " is refused");
         draft.serial = serial;
     }},
    {"year", [](auto& r, auto& node, auto& name,
                auto& draft) { draft.year = r.Integer(node, name, 2007, r.CurrentYear()); }},
    {"port", [](auto& r, auto& node, auto& name,
                auto& draft) { draft.meter.port = r.Text(node, name, false); }},
    {"read", [](auto& r, auto& node, auto&, auto& draft) { Reads(r, node, draft.meter); }},
    {"access_code",
     [](auto& r, auto& node, auto& name, auto& draft) {
         // Kept as text, since a number would lose leading zeros: "00123" must stay five
         // characters.
         const std::string code = r.Text(node, name, true);
         // The message leaves the code out, as an access code does not belong in an error text.
         if (code.size() != 5 || !Digits(code))
             r.Fail(node.source(), "access_code must be five digits in quotes");
         draft.meter.accessCode = code;
     }},
    {"label", [](auto& r, auto& node, auto& name,
                 auto& draft) { draft.meter.label = r.Text(node, name, true); }},
    {"reply_allowance_ms",
     [](auto& r, auto& node, auto& name, auto& draft) {
         draft.meter.replyAllowanceMs = static_cast<std::int32_t>(r.Integer(node, name, 0, 60'000));
     }},
    {"call_in_id",
     [](auto& r, auto& node, auto& name, auto& draft) {
         const std::string id = r.Text(node, name, false);
         // A modem's identifier is ASCII: no other bytes are taken from the line.
         const bool ascii = std::all_of(
             id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
         // Only the upper limit is known here; CheckCallInIds compares the length with listen_id,
         // which belongs to another table.
         if (!Printable(id) || !ascii || id.size() > static_cast<std::size_t>(kCallInLineMax))
             r.Fail(node.source(), "call_in_id must be 1 to " + std::to_string(kCallInLineMax) +
                                       " bytes of ASCII without spaces or control characters");
         draft.meter.callInId = id;
     }},
    {"interval_s",
     [](auto& r, auto& node, auto& name, auto& draft) {
         draft.meter.intervalS = Count(r, node, name, 1, 366 * 86400);
     }},
    {"dial",
     [](auto& r, auto& node, auto& name, auto& draft) {
         const std::string number = r.Text(node, name, false);
         if (!IsDialNumber(number))
             r.Fail(node.source(),
                    "dial must be a telephone number (digits, a leading +, * # ,), not \"" +
                        number + "\"");
         draft.meter.dial = number;
         // Kept so that CheckDialling can name the lines when two meters give the same number.
         draft.dialWhere = node.source();
     }},
    {"call_in_allow", [](auto& r, auto& node, auto& name,
                         auto& draft) { draft.meter.callInAllow = r.Blocks(node, name); }},
    {"call_in_cert",
     [](auto& r, auto& node, auto& name, auto& draft) {
         // Text that is no binding gives an empty result. CheckTls later asks for call_in_id and
         // listen_tls_ca too.
         draft.meter.callInCert = ParseCertificateBinding(r.Text(node, name, false));
         if (!draft.meter.callInCert)
             r.Fail(node.source(),
                    "call_in_cert takes a SHA-256 fingerprint (64 hex digits, colons "
                    "optional) or a subject name such as \"CN=meter-7\"");
     }},
};

constexpr ModemKey kModemKeys[] = {
    {"port",
     [](auto& r, auto& node, auto& name, auto& draft) {
         // A network port is refused at once here, unlike in a meter, which may have one as long
         // as it has no dial.
         draft.modem.port = r.Text(node, name, false);
         if (IsNetworkPortName(draft.modem.port))
             r.Fail(node.source(),
                    "a modem's port is a local serial port, not \"" + draft.modem.port + "\"");
     }},
    {"init",
     [](auto& r, auto& node, auto& name, auto& draft) {
         const std::string init = r.Text(node, name, false);
         if (!IsModemCommand(init))
             r.Fail(node.source(), "init must be one line of printable ASCII up to 80 characters");
         draft.modem.settings.InitString = init;
         // Lets Modem word its dtr error: it names the init string if one was given, and otherwise
         // asks for init.
         draft.initGiven = true;
     }},
    {"dial_timeout_s",
     [](auto& r, auto& node, auto& name, auto& draft) {
         draft.modem.settings.ConnectLimit = std::chrono::seconds(r.Integer(node, name, 1, 600));
     }},
    {"hangup",
     [](auto& r, auto& node, auto& name, auto& draft) {
         const std::string how = r.Text(node, name, false);
         if (how == "escape") {
             draft.modem.settings.HangUp = HangUpMethod::Escape;
         } else if (how == "dtr") {
             draft.modem.settings.HangUp = HangUpMethod::Dtr;
         } else {
             r.Fail(node.source(),
                    "hangup takes \"escape\" (+++ and ATH) or \"dtr\", not \"" + how + "\"");
         }
         // Set for both words; Modem reads it only for dtr, to place the &D2 error.
         draft.hangUpWhere = node.source();
     }},
};

}  // namespace

// The spans view constant arrays of static storage, so they stay valid for the whole run. A new
// row needs no other registration: ReadKeys finds it through the span and lists its name in the
// error for unknown keys.
std::span<const GlobalKey> GlobalKeys() {
    return kGlobalKeys;
}
std::span<const MeterKey> MeterKeys() {
    return kMeterKeys;
}
std::span<const ModemKey> ModemKeys() {
    return kModemKeys;
}

}  // namespace trv4::poll
