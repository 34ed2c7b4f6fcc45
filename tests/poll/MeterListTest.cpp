/*
 * Feeds short TOML lists to the meter list parser and checks either the settings that come out or
 * the words and place of the refusal. Most tests go through Parse, which fixes the list's name,
 * folder and year, or through Refusal, which turns a thrown MeterListError into its text so that
 * tables of bad lists can be compared row by row. The places expected are line and column counted
 * from 1, so adding a line to a shared snippet shifts the numbers in the rows built on it. The
 * last test writes real files and calls LoadMeterList, because file modes and unreadable paths
 * matter there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "common/TempFolder.h"
#include "poll/list/MeterList.h"

namespace trv4::poll {
namespace {

// The upper bound for a meter's year, passed in so that the results do not depend on the day the
// tests run: 2027 is refused below and the message names 2026 as the last year taken.
constexpr int kYear = 2026;

// The name given here is what refusals start with, and the folder is what relative paths in the
// list are joined to, so the expected texts and paths below depend on both.
MeterList Parse(const std::string& text) {
    return ParseMeterList(text, "meters.toml", "/etc/trv4-monitor", kYear);
}

// The message of the list's refusal; empty when it was taken.
std::string Refusal(const std::string& text) {
    // Any other exception type passes through and fails the calling test, so a refusal has to be a
    // MeterListError to count as one.
    try {
        // The parsed list is dropped, as what matters here is whether the call throws.
        Parse(text);
    } catch (const MeterListError& error) {
        return error.what();
    }
    // A list that was taken gives the empty string, which neither equals nor contains an expected
    // message, so a bad list that slips through fails its row.
    return std::string();
}

// The first meter leaves out the optional keys and the second sets them, so one list shows both
// the defaults and the given values for a meter.
TEST(MeterList, AFullListGivesEverySettingAndMeter) {
    const MeterList list = Parse(R"(
store = "/var/lib/trv4-monitor/readings.sqlite"
result_folder = "results"
csv = true
jobs = 3

[[meter]]
serial = 1234
year = 2020
port = "tcp://10.0.0.5:4001"
label = "Котельная №2"

[[meter]]
serial = 77
year = 2015
port = "/dev/ttyUSB0"
read = ["daily", "current", "hourly"]
access_code = "01234"
)");
    // An absolute path is kept as written, while the relative result folder on the next line is
    // joined to the list's folder.
    EXPECT_EQ(list.store, "/var/lib/trv4-monitor/readings.sqlite");
    EXPECT_EQ(list.resultFolder, "/etc/trv4-monitor/results");
    EXPECT_TRUE(list.csv);
    EXPECT_EQ(list.jobs, 3);
    // One meter with a code is enough to set this for the whole list: the first meter here has
    // none.
    EXPECT_TRUE(list.hasAccessCodes);
    // An assertion that stops the test, since the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(list.meters.size(), 2u);
    const MeterEntry& first = list.meters[0];
    EXPECT_EQ(first.serialNumber, 1234);
    EXPECT_EQ(first.year, 2020);
    EXPECT_EQ(first.port, "tcp://10.0.0.5:4001");
    EXPECT_EQ(first.label, "Котельная №2");
    EXPECT_TRUE(first.readCurrent);
    // With no read key a meter gets the current values and all four archives, numbered 0 to 3.
    EXPECT_EQ(first.archives, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(first.accessCode);
    EXPECT_EQ(first.line, 7);
    const MeterEntry& second = list.meters[1];
    EXPECT_TRUE(second.readCurrent);
    // "current" goes to its own flag and takes no place among the archives; "daily" and "hourly"
    // come out as 0, 1 by number although daily was written first.
    EXPECT_EQ(second.archives, (std::vector<int>{0, 1}));  // the window's order
    // The code is text and keeps its leading zero, which a number would lose.
    EXPECT_EQ(second.accessCode, "01234");
}

TEST(MeterList, DefaultsAndRelativeStore) {
    const MeterList list = Parse("[[meter]]\nserial = 5\nyear = 2007\nport = \"COM3\"\n");
    // Even the default store is placed in the list's folder, not in the process's working
    // directory.
    EXPECT_EQ(list.store, "/etc/trv4-monitor/readings.sqlite");
    // Left out, the result folder has no value at all, unlike the store, which has a default name.
    EXPECT_FALSE(list.resultFolder);
    EXPECT_FALSE(list.csv);
    EXPECT_EQ(list.jobs, 8);
    EXPECT_FALSE(list.hasAccessCodes);
}

// trv4-poll listen: the addresses, the identifier's form and limits, and meters that call in
// with no port.
TEST(MeterList, ListenSettingsAndMetersThatCallIn) {
    const MeterList list = Parse(R"(
listen = ["0.0.0.0:4059", "[::]:4059"]
listen_id = "fixed:15"
listen_id_timeout_s = 20
listen_keep = false
listen_max_connections = 2000
listen_max_per_address = 5
listen_service = "котельная-3"
listen_allow = ["10.20.0.0/16", "2001:db8::/32"]
listen_max_identifying = 300
listen_max_identifying_per_address = 4
listen_proxy_from = ["127.0.0.2/32", "10.0.0.0/24", "fd00::1"]
interval_s = 900

[[meter]]
serial = 5
year = 2020
call_in_id = "352094081234567"
interval_s = 60
call_in_allow = ["10.20.0.17/32"]

[[meter]]
serial = 6
year = 2020
port = "COM3"
)");
    EXPECT_EQ(list.listen.addresses, (std::vector<std::string>{"0.0.0.0:4059", "[::]:4059"}));
    // "fixed:15" becomes the length 15, which the first meter's call_in_id of 15 digits has to
    // match; another test shows a 5-byte one refused under the same form.
    EXPECT_EQ(list.listen.idForm.fixedLength, 15);
    EXPECT_EQ(list.listen.idTimeoutS, 20);
    EXPECT_FALSE(list.listen.keep);
    EXPECT_EQ(list.listen.maxConnections, 2000);
    EXPECT_EQ(list.listen.maxPerAddress, 5);
    EXPECT_EQ(list.listen.intervalS, 900);
    EXPECT_EQ(list.listen.service, "котельная-3");
    // Checked before the blocks are indexed. The third entry, "fd00::1", has no prefix length and
    // is still taken as a block.
    ASSERT_EQ(list.listen.proxyFrom.size(), 3u);
    EXPECT_TRUE(BlockHolds(list.listen.proxyFrom[1], *ParseIpAddress("10.0.0.9")));
    EXPECT_FALSE(BlockHolds(list.listen.proxyFrom[0], *ParseIpAddress("127.0.0.3")));
    EXPECT_EQ(list.meters[0].callInId, "352094081234567");
    // A meter that calls in needs no port; it is then an empty string, whereas the identifier of
    // the second meter, which has a port, is an absent value.
    EXPECT_EQ(list.meters[0].port, "");
    // The same key at the top level went to listen.intervalS as 900; the meter's own 60 is kept on
    // the meter and the two do not overwrite each other.
    EXPECT_EQ(list.meters[0].intervalS, 60);
    EXPECT_FALSE(list.meters[1].callInId);
    // The allow list is optional, so it has to be known to be there before it is dereferenced
    // below.
    ASSERT_TRUE(list.listen.allow);
    ASSERT_EQ(list.listen.allow->size(), 2u);
    // A block keeps its text as written beside the parsed prefix, so it can be shown back the way
    // the list gave it.
    EXPECT_EQ((*list.listen.allow)[1].text, "2001:db8::/32");
    EXPECT_EQ((*list.listen.allow)[1].prefix, 32);
    EXPECT_EQ(list.listen.maxIdentifying, 300);
    EXPECT_EQ(list.listen.maxIdentifyingPerAddress, 4);
    ASSERT_TRUE(list.meters[0].callInAllow);
    EXPECT_TRUE(BlockHolds(list.meters[0].callInAllow->at(0), *ParseIpAddress("10.20.0.17")));
    EXPECT_FALSE(list.meters[1].callInAllow);

    // A list with one plain meter and no listen keys, so each value below is a default.
    const MeterList defaults = Parse("[[meter]]\nserial = 5\nyear = 2020\nport = \"COM3\"\n");
    EXPECT_TRUE(defaults.listen.addresses.empty());
    EXPECT_EQ(defaults.listen.idForm.fixedLength, 0);  // a line
    EXPECT_EQ(defaults.listen.idTimeoutS, 10);
    EXPECT_TRUE(defaults.listen.keep);
    EXPECT_EQ(defaults.listen.intervalS, 3600);
    EXPECT_EQ(defaults.listen.service, "");  // the host name
    EXPECT_FALSE(defaults.listen.allow);     // loopback, private and link-local
    EXPECT_EQ(defaults.listen.maxIdentifying, 100);
    EXPECT_EQ(defaults.listen.maxIdentifyingPerAddress, 10);
    EXPECT_TRUE(defaults.listen.proxyFrom.empty());  // no header honoured

    // The address splitter on its own, with the edges of its input: port 0 is taken, 65536 is one
    // past what 16 bits hold, and a negative port, an empty port or an empty host is refused. An
    // IPv6 host needs brackets, since in "::1:4059" the last group cannot be told from a port; the
    // brackets are not part of the host returned.
    const struct {
        std::string text;
        // No value means that the text must be refused.
        std::optional<std::pair<std::string, std::uint16_t>> split;
    } addresses[] = {
        {"0.0.0.0:4059", std::pair{"0.0.0.0", 4059}},
        {"[::]:4059", std::pair{"::", 4059}},
        {"[fe80::1]:1", std::pair{"fe80::1", 1}},
        {"127.0.0.1:0", std::pair{"127.0.0.1", 0}},
        {"::1:4059", std::nullopt},
        {"[::1]:", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:-1", std::nullopt},
        {":4059", std::nullopt},
        {"[]:4059", std::nullopt},
    };
    // The text is streamed into the failure message, as the rows share one line and would
    // otherwise look alike.
    for (const auto& a : addresses) EXPECT_EQ(SplitListenAddress(a.text), a.split) << a.text;
}

// TLS addresses with the server's files and a CA (paths from the list's folder), meters bound
// to certificates; and what cannot work refused at its place.
TEST(MeterList, TlsSettingsAndCertificateBindings) {
    const std::string tls =
        "listen_tls = [\"0.0.0.0:7443\"]\nlisten_tls_cert = \"tls/server.crt\"\n"
        "listen_tls_key = \"/keys/server.key\"\n";
    // This meter has call_in_id and no port: a certificate binding goes with a meter that calls
    // in.
    const std::string meter = "[[meter]]\nserial = 5\nyear = 2020\ncall_in_id = \"M5\"\n";
    // The second meter is made from the template by cutting it at its first "5", the serial, and
    // going on with "6", so the two differ in serial, identifier and binding. The first binding is
    // "ab:CD" and 60 zeros, which without the colon makes the 64 hex digits of a SHA-256
    // fingerprint.
    const MeterList list =
        Parse(tls + "listen_tls_ca = \"ca.crt\"\n" + meter + "call_in_cert = \"ab:CD" +
              std::string(60, '0') + "\"\n" + meter.substr(0, meter.find("5")) +
              "6\nyear = 2020\n" + "call_in_id = \"M6\"\ncall_in_cert = \"CN=meter-6\"\n");
    EXPECT_EQ(list.listen.tlsAddresses, std::vector<std::string>{"0.0.0.0:7443"});
    // The relative certificate and CA paths are joined to the list's folder; the absolute key path
    // stays as it is.
    EXPECT_EQ(list.listen.tlsCert, "/etc/trv4-monitor/tls/server.crt");
    EXPECT_EQ(list.listen.tlsKey, "/keys/server.key");
    EXPECT_EQ(list.listen.tlsCa, "/etc/trv4-monitor/ca.crt");
    // Both bindings are optional values and are dereferenced below, so the test stops here if
    // either is absent.
    ASSERT_TRUE(list.meters[0].callInCert && list.meters[1].callInCert);
    EXPECT_EQ(list.meters[0].callInCert->kind, CertificateBinding::Kind::Fingerprint);
    // A fingerprint is stored in one form, without colons and in upper case, so that "ab:CD..."
    // and "ABCD..." compare equal as plain text.
    EXPECT_EQ(list.meters[0].callInCert->value, "ABCD" + std::string(60, '0'));
    EXPECT_EQ(list.meters[1].callInCert->kind, CertificateBinding::Kind::Subject);

    // One certificate for all the matches below: its fingerprint, its full subject and its common
    // name. It fits the first meter by fingerprint and the second by name.
    const PeerCertificate holder{"ABCD" + std::string(60, '0'), "CN=meter-6,O=Gas", "meter-6"};
    EXPECT_TRUE(CertificateMatches(*list.meters[0].callInCert, holder));
    EXPECT_TRUE(CertificateMatches(*list.meters[1].callInCert, holder));
    // The full subject matches as well as the common name alone, which the line above tried
    // against the same certificate.
    EXPECT_TRUE(CertificateMatches(*ParseCertificateBinding("CN=meter-6,O=Gas"), holder));
    // One digit more is another name: meter-60 must not be taken for meter-6.
    EXPECT_FALSE(CertificateMatches(*ParseCertificateBinding("CN=meter-60"), holder));
    // 64 letters A are a well-formed fingerprint, so this parses and fails on the comparison, not
    // on its form.
    EXPECT_FALSE(CertificateMatches(*ParseCertificateBinding(std::string(64, 'A')), holder));

    const struct {
        std::string text;
        std::string refusal;
    } bad[] = {
        {"listen_tls = [\"0.0.0.0:7443\"]\n" + meter,
         "meters.toml:1:14: listen_tls needs listen_tls_cert and listen_tls_key"},
        {"listen_tls_ca = \"ca.crt\"\n" + meter,
         "meters.toml:1:17: listen_tls_ca needs listen_tls (the addresses with TLS)"},
        {tls + meter + "call_in_cert = \"CN=meter-5\"\n",
         "meters.toml:4:1: call_in_cert needs listen_tls_ca (client certificates asked for)"},
        {tls + meter + "call_in_cert = \"AB:CD\"\n",
         "meters.toml:8:16: call_in_cert takes a SHA-256 fingerprint (64 hex digits, colons "
         "optional) or a subject name such as \"CN=meter-7\""},
    };
    for (const auto& b : bad) EXPECT_EQ(Refusal(b.text), b.refusal) << b.text;
}

// The console's keys: defaults, paths from the list's folder, and what cannot work refused at
// its place.
TEST(MeterList, ConsoleSettings) {
    const std::string meter = "[[meter]]\nserial = 5\nyear = 2020\nport = \"COM3\"\n";
    const MeterList defaults = Parse(meter);
    // Without any key the console listens on loopback, so reaching it from another machine takes
    // an explicit web_listen.
    EXPECT_EQ(defaults.web.listen, "127.0.0.1:8480");
    EXPECT_EQ(defaults.web.users, "/etc/trv4-monitor/web-users");
    EXPECT_TRUE(defaults.web.tlsCert.empty() && defaults.web.tlsKey.empty());
    // Top-level keys have to stand before the meter, because in TOML a key after a [[meter]]
    // header belongs to that table.
    const MeterList set = Parse(
        "web_listen = \"[::1]:9000\"\nweb_users = \"/srv/users\"\n"
        "web_tls_cert = \"tls/web.crt\"\nweb_tls_key = \"tls/web.key\"\n" +
        meter);
    EXPECT_EQ(set.web.listen, "[::1]:9000");
    EXPECT_EQ(set.web.users, "/srv/users");
    EXPECT_EQ(set.web.tlsCert, "/etc/trv4-monitor/tls/web.crt");
    EXPECT_EQ(set.web.tlsKey, "/etc/trv4-monitor/tls/web.key");
    // A certificate without its key, or a key without its certificate, is refused at the one that
    // was given. Columns point at the value: "web_listen = " is 13 characters, so its value starts
    // at column 14.
    const struct {
        std::string text;
        std::string refusal;
    } bad[] = {
        {"web_listen = \"localhost\"\n" + meter,
         "meters.toml:1:14: web_listen must be HOST:PORT or [V6]:PORT"},
        {"web_listen = 8480\n" + meter, "meters.toml:1:14: web_listen must be a string in quotes"},
        {"web_tls_cert = \"web.crt\"\n" + meter,
         "meters.toml:1:16: web_tls_cert and web_tls_key go together (both: the console speaks "
         "HTTPS)"},
        {"web_tls_key = \"web.key\"\n" + meter,
         "meters.toml:1:15: web_tls_cert and web_tls_key go together (both: the console speaks "
         "HTTPS)"},
    };
    for (const auto& b : bad) EXPECT_EQ(Refusal(b.text), b.refusal) << b.text;
}

// Covers three kinds of meter: one that dials through the pool, one that dials through the modem
// on its own port, and one with a plain port and no number.
TEST(MeterList, DialUpMetersAndThePoolOfModems) {
    const MeterList list = Parse(R"(
dial_retries = 4
dial_retry_pause_s = 30

[[modem]]
port = "/dev/ttyUSB0"

[[modem]]
port = "/dev/ttyUSB1"
init = "AT&F&D2+CBST=71,0,1"
dial_timeout_s = 90
hangup = "dtr"

[[meter]]
serial = 5
year = 2020
dial = "+79001234567"

[[meter]]
serial = 6
year = 2020
port = "/dev/ttyACM0"
dial = "*99#"

[[meter]]
serial = 7
year = 2020
port = "COM3"
)");
    EXPECT_EQ(list.dialRetries.times, 4);
    EXPECT_EQ(list.dialRetries.pauseS, 30);
    ASSERT_EQ(list.modems.size(), 2u);
    EXPECT_EQ(list.modems[0].port, "/dev/ttyUSB0");
    // Compared with a default-constructed DialSettings, not with a literal, so the test holds if
    // the default string is changed there.
    EXPECT_EQ(list.modems[0].settings.InitString, DialSettings{}.InitString);
    EXPECT_EQ(list.modems[0].settings.ConnectLimit, std::chrono::seconds(60));
    EXPECT_EQ(list.modems[0].settings.HangUp, HangUpMethod::Escape);
    EXPECT_EQ(list.modems[0].line, 5);
    EXPECT_EQ(list.modems[1].settings.InitString, "AT&F&D2+CBST=71,0,1");
    EXPECT_EQ(list.modems[1].settings.ConnectLimit, std::chrono::seconds(90));
    EXPECT_EQ(list.modems[1].settings.HangUp, HangUpMethod::Dtr);
    // The number comes from the meter, so a pool modem's settings leave it empty.
    EXPECT_TRUE(list.modems[1].settings.Number.empty());
    EXPECT_EQ(list.meters[0].dial, "+79001234567");
    // An empty port beside a number is valid because the list has modems; the same meter without
    // any [[modem]] is refused in the next test.
    EXPECT_EQ(list.meters[0].port, "");
    EXPECT_EQ(list.meters[1].dial, "*99#");
    EXPECT_EQ(list.meters[1].port, "/dev/ttyACM0");  // that modem only
    EXPECT_EQ(list.meters[2].dial, "");

    const MeterList defaults = Parse("[[meter]]\nserial = 5\nyear = 2020\nport = \"COM3\"\n");
    // Retry settings have defaults even in a list that has nothing to dial.
    EXPECT_EQ(defaults.dialRetries.times, 2);
    EXPECT_EQ(defaults.dialRetries.pauseS, 60);
    EXPECT_TRUE(defaults.modems.empty());
}

// Covers the number's form, clashes between modems and meters over a port, and the limits of each
// modem setting.
TEST(MeterList, BadDialUpEntriesAreRefusedAtTheirPlace) {
    const std::string modem = "[[modem]]\nport = \"/dev/ttyUSB0\"\n";
    const std::string dialled = "[[meter]]\nserial = 5\nyear = 2020\ndial = \"+79001234567\"\n";
    // Ports are checked across tables: a meter may not name a pool modem's port, nor share a port
    // with a meter that dials on it. In the "ATZ\\rATH" row the C++ text holds a backslash and an
    // r, which TOML turns into a carriage return, so the value really spans two lines when it is
    // checked.
    const struct {
        std::string text;
        // A piece of the expected message, mostly its start; the row with the pause of -1 gives no
        // place, so its position is not checked.
        std::string message;
    } cases[] = {
        {modem + "[[meter]]\nserial = 5\nyear = 2020\ndial = \"+7900ABC\"\n",
         "meters.toml:6:8: dial must be a telephone number"},
        {modem + "[[meter]]\nserial = 5\nyear = 2020\ndial = \"123;ATH\"\n",
         "meters.toml:6:8: dial must be a telephone number"},
        {modem + "[[meter]]\nserial = 5\nyear = 2020\ndial = 79001234567\n",
         "meters.toml:6:8: dial must be a string"},
        {modem + dialled + "[[meter]]\nserial = 6\nyear = 2020\ndial = \"+79001234567\"\n",
         "meters.toml:10:8: dial \"+79001234567\" is given twice (first at line 6)"},
        {dialled,
         "meters.toml:1:1: this meter has dial but no port, and the list has no [[modem]]"},
        {modem + dialled + "port = \"tcp://10.0.0.5:4001\"\n",
         "meters.toml:7:8: dial needs a local serial port"},
        {"[[modem]]\ninit = \"ATZ\"\n" + dialled, "meters.toml:1:1: this modem has no port"},
        {modem + modem + dialled, "meters.toml:3:1: the modem on /dev/ttyUSB0 is listed twice"},
        {"[[modem]]\nport = \"rfc2217://10.0.0.5:2217\"\n" + dialled,
         "meters.toml:2:8: a modem's port is a local serial port"},
        {modem + "speed = 9600\n" + dialled, "meters.toml:3:1: unknown key 'speed' in [[modem]]"},
        {modem + "init = \"ATZ\\rATH\"\n" + dialled, "meters.toml:3:8: init must be one line"},
        {modem + "dial_timeout_s = 0\n" + dialled,
         "meters.toml:3:18: dial_timeout_s must be from 1 to 600"},
        {modem + "hangup = \"ath\"\n" + dialled, "meters.toml:3:10: hangup takes \"escape\""},
        {modem + "init = \"ATE0V1&D0\"\nhangup = \"dtr\"\n" + dialled,
         "meters.toml:4:10: hangup = \"dtr\" needs &D2 in its init string"},
        {modem + dialled + "[[meter]]\nserial = 6\nyear = 2020\nport = \"/dev/ttyUSB0\"\n",
         "meters.toml:10:8: port /dev/ttyUSB0 is a modem of the pool ([[modem]] at line 1)"},
        {"[[meter]]\nserial = 5\nyear = 2020\nport = \"/dev/ttyS0\"\ndial = \"1\"\n"
         "[[meter]]\nserial = 6\nyear = 2020\nport = \"/dev/ttyS0\"\n",
         "meters.toml:9:8: port /dev/ttyS0 has a modem on it (the meter at line 1 dials"},
        {"modem = 1\n" + dialled, "meters.toml:1:9: modem must be tables written [[modem]]"},
        {"dial_retries = 21\n" + modem + dialled,
         "meters.toml:1:16: dial_retries must be from 0 to 20"},
        {"dial_retry_pause_s = -1\n" + modem + dialled,
         "dial_retry_pause_s must be from 0 to 3600"},
    };
    for (const auto& c : cases) {
        const std::string refusal = Refusal(c.text);
        // A search, not an equality, because the rows hold parts of messages. On failure both the
        // list and the refusal received are printed, since the row alone does not show where they
        // part.
        EXPECT_NE(refusal.find(c.message), std::string::npos) << "list:\n"
                                                              << c.text << "\nrefusal: " << refusal;
    }
}

// Besides wrong values this covers lists that are valid TOML but do not add up: serials or
// identifiers given twice, keys without the key they depend on, and a list with no meters.
TEST(MeterList, BadListsAreRefusedAtTheirPlace) {
    const std::string meter = "[[meter]]\nserial = 5\nyear = 2020\nport = \"COM3\"\n";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"store = \"a\"\n[[meter]\n", "meters.toml:2:9: Error while parsing table header"},
        {"store = 'a'\nstor = 'b'\n" + meter, "meters.toml:2:1: unknown key 'stor'"},
        {meter + "serail = 7\n", "meters.toml:5:1: unknown key 'serail' in [[meter]]"},
        {"[[meter]]\nyear = 2020\nport = \"COM3\"\n", "meters.toml:1:1: this meter has no serial"},
        {"[[meter]]\nserial = 5\nport = \"COM3\"\n", "meters.toml:1:1: this meter has no year"},
        {"[[meter]]\nserial = 5\nyear = 2020\n", "meters.toml:1:1: this meter has no port"},
        {meter + meter, "meters.toml:5:1: serial 5 is listed twice (first at line 1)"},
        {"[[meter]]\nserial = \"5\"\nyear = 2020\nport = \"COM3\"\n",
         "meters.toml:2:10: serial must be a whole number"},
        {"[[meter]]\nserial = 999999\nyear = 2020\nport = \"COM3\"\n",
         "meters.toml:2:10: serial 999999 is refused"},
        {"[[meter]]\nserial = 5\nyear = 2006\nport = \"COM3\"\n",
         "meters.toml:3:8: year must be from 2007 to 2026"},
        {"[[meter]]\nserial = 5\nyear = 2027\nport = \"COM3\"\n", "year must be from 2007"},
        {meter + "read = [\"hourly\", \"weekly\"]\n", "meters.toml:5:19: read takes current,"},
        {meter + "read = []\n", "meters.toml:5:8: read must be a list"},
        {meter + "read = [\"daily\", \"daily\"]\n", "\"daily\" is named twice"},
        {meter + "access_code = 12345\n", "meters.toml:5:15: access_code must be a string"},
        {meter + "access_code = \"1234\"\n", "access_code must be five digits"},
        {"jobs = 0\n" + meter, "meters.toml:1:8: jobs must be from 1 to 256"},
        {"csv = \"yes\"\n" + meter, "meters.toml:1:7: csv must be true or false"},
        {"meter = 5\n", "meters.toml:1:9: meter must be tables written [[meter]]"},
        {"store = \"x\"\n", "no meters"},
        {"[[meter]]\nserial = 5\nyear = 2020\nport = \"\"\n", "meters.toml:4:8: port is empty"},
        {"listen = \"4059\"\n" + meter, "meters.toml:1:10: listen takes \"HOST:PORT\""},
        {"listen = \"::1:4059\"\n" + meter, "listen takes"},
        {"listen = [\"0.0.0.0:4059\", \"[::]:70000\"]\n" + meter, "meters.toml:1:27: listen takes"},
        {"listen = []\n" + meter, "listen names no address"},
        {"listen_id = \"fixed:0\"\n" + meter, "meters.toml:1:13: listen_id takes \"line\" or"},
        {"listen_id = \"imei\"\n" + meter, "listen_id takes"},
        {"listen_id_timeout_s = 0\n" + meter, "listen_id_timeout_s must be from 1 to 600"},
        {"listen_keep = 1\n" + meter, "listen_keep must be true or false"},
        {"listen_service = \"box 3\"\n" + meter,
         "meters.toml:1:18: listen_service must be 1 to 64 bytes without spaces"},
        {"listen_service = \"\"\n" + meter, "listen_service is empty"},
        {"listen_proxy_from = \"10.0.0.0/24\"\n" + meter,
         "meters.toml:1:21: listen_proxy_from must be a list of address blocks"},
        {"listen_proxy_from = [\"10.0.0.0/24\", \"10.0.0.1/24\"]\n" + meter,
         "meters.toml:1:37: listen_proxy_from takes IPv4 or IPv6 blocks"},
        {"listen_proxy_from = [\"balancer.local\"]\n" + meter,
         "listen_proxy_from takes IPv4 or IPv6"},
        {"listen_service = \"" + std::string(65, 'b') + "\"\n" + meter, "listen_service must be"},
        {"interval_s = 0\n" + meter, "interval_s must be from 1"},
        {meter + "call_in_id = \"a b\"\n", "meters.toml:5:14: call_in_id must be 1 to 64 bytes"},
        {meter + "call_in_id = \"" + std::string(65, 'x') + "\"\n", "call_in_id must be 1 to 64"},
        {meter + "call_in_id = \"M\xd0\x9c\"\n", "call_in_id must be 1 to 64 bytes of ASCII"},
        {"listen_allow = \"0.0.0.0/0\"\n" + meter,
         "meters.toml:1:16: listen_allow must be a list of address blocks"},
        {"listen_allow = []\n" + meter, "listen_allow must be a list"},
        {"listen_allow = [\"10.1.2.3/8\"]\n" + meter,
         "meters.toml:1:17: listen_allow takes IPv4 or IPv6 blocks as \"ADDRESS/BITS\" (no bits "
         "beyond the prefix set), not \"10.1.2.3/8\""},
        {"listen_allow = [\"10.0.0.0/8\", \"host.example/24\"]\n" + meter, "listen_allow takes"},
        {"listen_max_identifying = 0\n" + meter, "listen_max_identifying must be from 1"},
        {meter + "call_in_allow = [\"10.0.0.0/8\"]\n",
         "meters.toml:5:17: call_in_allow needs a call_in_id"},
        {meter + "call_in_id = \"A\"\ncall_in_allow = [\"::1/129\"]\n",
         "meters.toml:6:18: call_in_allow takes"},
        {"listen_id = \"fixed:15\"\n" + meter + "call_in_id = \"35209\"\n",
         "meters.toml:2:1: call_in_id \"35209\" is not 15 bytes long"},
        {"[[meter]]\nserial = 5\nyear = 2020\ncall_in_id = \"A\"\n"
         "[[meter]]\nserial = 6\nyear = 2020\ncall_in_id = \"A\"\n",
         "meters.toml:5:1: call_in_id \"A\" is given twice (first at line 1)"},
    };
    for (const auto& c : cases) {
        const std::string refusal = Refusal(c.text);
        EXPECT_NE(refusal.find(c.message), std::string::npos) << "list:\n"
                                                              << c.text << "\nrefusal: " << refusal;
    }
}

// Every key of each section by name: a good value is taken, a value of another type is refused
// at its place naming the key, and the refusal of an unknown key lists exactly these keys.
TEST(MeterList, EveryKeyIsReadAndCheckedForItsType) {
    // One row per key; the row's place in its section matters too, because the names are joined in
    // this order and compared with the order in the parser's own refusal.
    struct KeyCase {
        std::string key;
        // May be several lines when the key is not valid alone: call_in_allow brings its
        // call_in_id, and the TLS keys come as a group.
        std::string good;         // the lines giving it (with what it needs in its table)
        // Just the value, not a whole line: the test writes the key and " = " before it, which is
        // what makes the column predictable.
        std::string wrong;        // a value of another type
        // These cannot go into the good lines, because after a [[meter]] header they would be read
        // as keys of the meter. It is left empty except for call_in_cert, which needs the TLS
        // settings and the CA.
        std::string before = "";  // the top-level lines the good value needs
    };
    const std::string meter = "[[meter]]\nserial = 5\nyear = 2020\nport = \"COM3\"\n";
    // The addresses, certificate and key depend on each other, so this same block serves as the
    // good value for each of the three.
    const std::string tls =
        "listen_tls = [\"127.0.0.1:7443\"]\nlisten_tls_cert = \"s.crt\"\nlisten_tls_key = "
        "\"s.key\"\n";
    const std::string webTls = "web_tls_cert = \"w.crt\"\nweb_tls_key = \"w.key\"\n";
    // To add a key to the parser, add its row here at the same position in its section; otherwise
    // the comparison of the unknown key's refusal fails.
    const struct {
        std::string header;  // the table's header; none for the top level
        // The keys the table cannot do without. The one under test is left out of them, as TOML
        // refuses a key given twice in one table.
        std::vector<std::pair<std::string, std::string>> given;  // its keys the case does not set
        // Goes last, since it opens a table of its own: a meter for the top level, and for
        // [[modem]] a meter that dials through the pool.
        std::string after;                                       // what the list needs besides
        std::string inTable;  // as the unknown key's refusal says
        std::vector<KeyCase> keys;
    } sections[] = {
        {"",
         {},
         meter,
         "",
         {
             {"store", "store = \"other.sqlite\"\n", "5"},
             {"result_folder", "result_folder = \"results\"\n", "true"},
             {"csv", "csv = true\n", "\"yes\""},
             {"jobs", "jobs = 3\n", "\"3\""},
             {"meter", "meter = [{serial = 5, year = 2020, port = \"COM3\"}]\n", "5"},
             {"mqtt", "mqtt = \"mqtt://127.0.0.1:1883\"\n", "5"},
             {"mqtt_topic_prefix", "mqtt_topic_prefix = \"gas\"\n", "5"},
             {"mqtt_ca_file", "mqtt_ca_file = \"ca.crt\"\n", "5"},
             {"interval_s", "interval_s = 900\n", "\"900\""},
             {"listen", "listen = [\"127.0.0.1:4059\"]\n", "4059"},
             {"listen_id", "listen_id = \"fixed:15\"\n", "15"},
             {"listen_id_timeout_s", "listen_id_timeout_s = 20\n", "\"20\""},
             {"listen_keep", "listen_keep = false\n", "0"},
             {"listen_max_connections", "listen_max_connections = 2000\n", "\"2000\""},
             {"listen_max_per_address", "listen_max_per_address = 5\n", "\"5\""},
             {"listen_proxy_from", "listen_proxy_from = [\"10.0.0.0/24\"]\n", "\"10.0.0.0/24\""},
             {"listen_service", "listen_service = \"box-3\"\n", "3"},
             {"listen_allow", "listen_allow = [\"10.0.0.0/8\"]\n", "\"10.0.0.0/8\""},
             {"listen_max_identifying", "listen_max_identifying = 300\n", "\"300\""},
             {"listen_max_identifying_per_address", "listen_max_identifying_per_address = 4\n",
              "\"4\""},
             {"listen_tls", tls, "7443"},
             {"listen_tls_cert", tls, "1"},
             {"listen_tls_key", tls, "1"},
             {"listen_tls_ca", tls + "listen_tls_ca = \"ca.crt\"\n", "1"},
             {"modem", "[[modem]]\nport = \"/dev/ttyUSB0\"\n", "5"},
             {"dial_retries", "dial_retries = 3\n", "\"3\""},
             {"dial_retry_pause_s", "dial_retry_pause_s = 30\n", "\"30\""},
             {"web_listen", "web_listen = \"127.0.0.1:9000\"\n", "9000"},
             {"web_users", "web_users = \"users\"\n", "1"},
             {"web_tls_cert", webTls, "1"},
             {"web_tls_key", webTls, "1"},
         }},
        {"[[meter]]\n",
         {{"serial", "serial = 5\n"}, {"year", "year = 2020\n"}, {"port", "port = \"COM3\"\n"}},
         "",
         " in [[meter]]",
         {
             {"serial", "serial = 7\n", "\"7\""},
             {"year", "year = 2015\n", "\"2015\""},
             {"port", "port = \"/dev/ttyS0\"\n", "1"},
             {"read", "read = [\"current\"]\n", "\"current\""},
             {"access_code", "access_code = \"01234\"\n", "1234"},
             {"label", "label = \"Котельная\"\n", "1"},
             {"reply_allowance_ms", "reply_allowance_ms = 500\n", "\"500\""},
             {"call_in_id", "call_in_id = \"M5\"\n", "5"},
             {"interval_s", "interval_s = 60\n", "\"60\""},
             {"dial", "dial = \"+79001234567\"\n", "79001234567"},
             {"call_in_allow", "call_in_id = \"M5\"\ncall_in_allow = [\"10.0.0.0/8\"]\n",
              "\"10.0.0.0/8\""},
             {"call_in_cert", "call_in_id = \"M5\"\ncall_in_cert = \"CN=meter-5\"\n", "5",
              tls + "listen_tls_ca = \"ca.crt\"\n"},
         }},
        {"[[modem]]\n",
         {{"port", "port = \"/dev/ttyUSB0\"\n"}},
         "[[meter]]\nserial = 5\nyear = 2020\ndial = \"+79001234567\"\n",
         " in [[modem]]",
         {
             {"port", "port = \"/dev/ttyS1\"\n", "1"},
             {"init", "init = \"ATZ\"\n", "1"},
             {"dial_timeout_s", "dial_timeout_s = 60\n", "\"60\""},
             {"hangup", "hangup = \"escape\"\n", "1"},
         }},
    };
    for (const auto& section : sections) {
        // Collects the section's keys as "store, result_folder, ..." while the rows run, for the
        // full message checked after the loop.
        std::string names;
        for (const KeyCase& c : section.keys) {
            names += (names.empty() ? "" : ", ") + c.key;
            std::string table = section.header;
            for (const auto& [key, line] : section.given)
                if (key != c.key) table += line;
            // Beside `meter = [...]` a [[meter]] table would give the key twice.
            const std::string after = c.key == "meter" ? "" : section.after;
            // The good value has to pass the whole parse, not just its own check, hence everything
            // it depends on is put around it.
            const std::string taken = Refusal(c.before + table + c.good + after);
            // A build without a broker's library refuses its address, having read it.
            EXPECT_TRUE(taken.empty() ||
                        taken.find("is not available in this build") != std::string::npos)
                << c.key << ": " << taken;
            // Counts the lines before the tested key. The key's "before" lines are not counted,
            // because the list with the wrong value is built without them.
            const auto line = std::count(table.begin(), table.end(), '\n') + 1;
            // The value follows the key, a space, "=" and a space, so its column is the key's
            // length plus 4: for "read" in a meter this gives "meters.toml:5:8: read ". The
            // closing space keeps "listen" from matching a message about "listen_id".
            const std::string place = "meters.toml:" + std::to_string(line) + ":" +
                                      std::to_string(c.key.size() + 4) + ": " + c.key + " ";
            // The keys that the tested one depends on are left out here, for example call_in_id
            // for call_in_cert, so this also shows that the type is checked before such needs.
            const std::string refused = Refusal(table + c.key + " = " + c.wrong + "\n" + after);
            // rfind with position 0 looks at the very start of the text, so this asks whether the
            // refusal begins with the place; the wording after it differs from key to key.
            EXPECT_EQ(refused.rfind(place, 0), 0u) << place << "\nrefusal: " << refused;
        }
        // Built again with all the needed keys, so that the unknown key is the one thing wrong
        // with the list.
        std::string table = section.header;
        for (const auto& given : section.given) table += given.second;
        EXPECT_EQ(
            Refusal(table + "colour = 1\n" + section.after),
            "meters.toml:" + std::to_string(std::count(table.begin(), table.end(), '\n') + 1) +
                ":1: unknown key 'colour'" + section.inTable + " (expected one of " + names + ")");
    }
}

// Needs real files, as the check is on the mode bits: 0644 lets others read and is refused when
// the list holds codes, while 0640 stops at the group and is taken.
TEST(MeterList, AccessCodesInAFileOthersMayReadAreRefused) {
    test::TempFolder folder;
    const auto path = (folder.path() / "meters.toml").string();
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the list is loaded. The mode is then set by chmod, which the process's umask does not alter.
    std::ofstream(path) << "[[meter]]\nserial = 5\nyear = 2020\nport = \"COM3\"\n"
                           "access_code = \"12345\"\n";
    ::chmod(path.c_str(), 0644);
    try {
        LoadMeterList(path, kYear);
        // Reached when nothing was thrown; FAIL also ends the test there.
        FAIL() << "a readable list with codes was taken";
    } catch (const MeterListError& error) {
        const std::string text = error.what();
        // The refusal has to name the mode it found and, in the next check, the command that mends
        // it, so that the user can act on the message alone.
        EXPECT_NE(text.find("others may read it (mode 0644)"), std::string::npos) << text;
        EXPECT_NE(text.find("chmod 600"), std::string::npos) << text;
    }
    ::chmod(path.c_str(), 0640);  // the group (the service's) may read it
    // The same file is loaded again with nothing changed but its mode, so the mode alone decided
    // the refusal above.
    EXPECT_EQ(LoadMeterList(path, kYear).meters.at(0).accessCode, "12345");

    // Without codes the mode does not matter.
    std::ofstream(path) << "[[meter]]\nserial = 5\nyear = 2020\nport = \"COM3\"\n";
    ::chmod(path.c_str(), 0644);
    // The rewritten file has no code and loads at 0644. Its store also shows that LoadMeterList
    // takes the list's folder from the path it was given.
    EXPECT_EQ(LoadMeterList(path, kYear).store, (folder.path() / "readings.sqlite").string());
    // A missing file gives the same exception type as a bad list, so a caller can handle both in
    // one place.
    EXPECT_THROW(LoadMeterList((folder.path() / "none.toml").string(), kYear), MeterListError);
    // A folder opens but reads nothing: no empty list taken from it.
    EXPECT_THROW(LoadMeterList(folder.path().string(), kYear), MeterListError);
}

}  // namespace
}  // namespace trv4::poll
