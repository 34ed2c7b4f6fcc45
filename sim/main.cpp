// trv4-sim: a simulated meter on a pseudo-terminal or behind a simulated serial device server,
// for trying the program without hardware.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "sim/CallInDial.h"
#include "sim/CallInIds.h"
#include "sim/CallInTls.h"
#include "sim/CallReport.h"
#include "sim/DescriptorLimit.h"
#include "sim/GsmNetwork.h"
#include "sim/SimMeter.h"
#include "sim/SimModem.h"

namespace {

// Turns the command line into one Options value and runs one of three set-ups until a stop signal:
// meters that call in (RunCallers), a pool of modems on a GSM network (RunPool), or a single
// meter, direct or behind one modem, in main itself. Parse and its helpers refuse bad arguments by
// throwing UsageError, so the set-ups can rely on the combinations it let through. The stop
// signals must be blocked before a meter or modem is created, since the waits below take them
// synchronously. Standard output carries the device paths first and, for modems, what they saw
// after the stop.
constexpr const char* kUsage =
    "usage: trv4-sim [--speed BPS] [--segment BYTES] [--seed N] [--codes 00000,12345] [--p0 "
    "1234567]\n"
    "                [--records H,D,M,C] [--archive-end YYYY-MM-DD,hh:mm:ss]\n"
    "                [--grow-every MS] [--lost-hourly T] [--delay MS] [--link PATH]\n"
    "                [--network raw|rfc2217 [--tcp-port N]]\n"
    "                [--modem [--number N]... [--call-setup MS] [--no-answer-after MS]\n"
    "                 [--guard MS] [--modem-fault K] [--split-no-carrier N [--split-pause MS]]]\n"
    "                [--call-in HOST:PORT --id ID [--call-in-from ADDRESS]\n"
    "                 [--keep-alive MS] [--redial MS] [--count N [--ramp MS]]\n"
    "                 [--tls-ca CA --tls-cert CERT --tls-key KEY]]\n"
    "                [--modems N --dial-meter "
    "NUMBER[:busy=N][:no-answer=N][:drop-after-bytes=N][:drop-after-replies=N]...\n"
    "                 [--call-setup MS] [--no-answer-after MS] [--guard MS] [--modem-fault K]\n"
    "                 [--drop-pause MS] [--split-no-carrier N [--split-pause MS]]]\n"
    "Starts a simulated meter, prints the port name to open and runs until SIGINT or SIGTERM.\n"
    "  --speed BPS     pace replies at BPS bit/s, 0 for no pacing (default 19200)\n"
    "  --segment BYTES a paced reply written in pieces of BYTES (default: about 10 ms of it)\n"
    "  --seed N        seed of the generated data (default 1)\n"
    "  --codes LIST    access codes the meter accepts, comma separated\n"
    "  --p0 DIGITS     operand of the P0 message, seven digits\n"
    "  --records LIST  records in the hourly, daily, monthly and changes archives\n"
    "  --archive-end T date-time of the newest hourly record (default: this hour); a meter\n"
    "                  restarted with a later end and as many more records keeps the\n"
    "                  records it had and adds the new ones\n"
    "  --grow-every MS add the next hourly record every MS milliseconds (and the daily or\n"
    "                  monthly record its hour starts), as if the meter's clock ran\n"
    "  --lost-hourly T the hourly record of date-time T is counted but never sent, so every\n"
    "                  reading over it comes incomplete\n"
    "  --delay MS      turnaround before each reply (default 10)\n"
    "  --link PATH     also make PATH a symbolic link to the device\n"
    "  --network MODE  a serial device server on 127.0.0.1 instead of a pseudo-terminal:\n"
    "                  raw (tcp://) or rfc2217 (rfc2217://)\n"
    "  --tcp-port N    the server's port (default: a free one)\n"
    "  --modem         a GSM modem on a pseudo-terminal instead, with the meter behind it: it\n"
    "                  answers AT commands, and ATD<number> connects to the meter; when\n"
    "                  stopped, it prints what it saw on a line of its own, e.g. \"calls: 2\n"
    "                  dialled, 1 connected; ended: ath aborted\" (ath, dtr, carrier-lost,\n"
    "                  or aborted: a dialling broken off)\n"
    "  --number N      a number that reaches the meter (repeat for more); without any,\n"
    "                  every number does; others get NO CARRIER\n"
    "  --call-setup MS from ATD to CONNECT (default 3000)\n"
    "  --no-answer-after MS  from ATD to NO ANSWER (default 30000)\n"
    "  --guard MS      silence before and after +++ (S12, default 1000)\n"
    "  --modem-fault K busy, no-answer, no-carrier (the call drops: with --drop-after-bytes,\n"
    "                  --drop-after or --drop-after-replies), init-error, no-dialtone,\n"
    "                  cme-error (--cme N, default 30) or silence\n"
    "  --drop-after-replies N  the carrier goes after the meter's Nth complete reply of the\n"
    "                  call, --drop-pause MS later (default 0: with the reply)\n"
    "  --split-no-carrier N  a carrier lost is told in two writes: N bytes of its NO CARRIER,\n"
    "                  the rest --split-pause MS later (default 300)\n"
    "  --call-in HOST:PORT  a modem in client mode instead: connects to HOST:PORT (a numeric\n"
    "                  address), sends ID and CR LF, then answers as the meter over that\n"
    "                  connection (trv4-poll listen)\n"
    "  --id ID         the identifier the modem sends\n"
    "  --call-in-from ADDRESS  call from this numeric address of the machine (e.g. 127.0.0.7\n"
    "                  on loopback), as a modem of that address would\n"
    "  --keep-alive MS send \"ping\" after MS ms with nothing said either way, 0 never\n"
    "                  (default 30000)\n"
    "  --redial MS     call again MS ms after the connection ends or fails (default 5000)\n"
    "  --count N       N such meters in this process, each with its own modem, identifier and\n"
    "                  data (seeds from --seed on, one more each); identifiers ID0001, ID0002\n"
    "                  ..., or with %d, %5d or %05d in ID the number goes there (M%03d: M001)\n"
    "  --ramp MS       spread the meters' first calls evenly over MS ms (default 1000)\n"
    "  --tls-ca CA     call in over TLS: the server's certificate must chain to the CA file\n"
    "                  and name the address called\n"
    "  --tls-cert CERT the modem's client certificate (PEM, with its chain), and\n"
    "  --tls-key KEY   its key (PEM)\n"
    "  --modems N      a pool of N GSM modems (1-64), each on a pseudo-terminal of its own,\n"
    "                  one path a line, in a GSM network of the --dial-meter meters; a meter in\n"
    "                  a call is BUSY to the other modems; --modem-fault goes to the first modem;\n"
    "                  when stopped, it prints what each modem saw, its path first\n"
    "                  (\"/dev/pts/4 calls: 2 dialled, ...\"), and what each meter's number was\n"
    "                  dialled for (\"+79001230001 calls: busy, connected ath\")\n"
    "  --dial-meter NUMBER[:busy=N][:no-answer=N][:drop-after-bytes=N][:drop-after-replies=N]\n"
    "                  a meter of the network at NUMBER (repeat for more; each with the meter\n"
    "                  options and its own data, seed --seed plus its place): BUSY to its first\n"
    "                  busy calls, NO ANSWER to the no-answer calls after those, and its first\n"
    "                  call that connects loses the carrier after the meter sent N bytes, or\n"
    "                  --drop-pause MS after its Nth complete reply\n";

// Not derived from std::exception, so main's second handler would not take it. It is caught around
// Parse alone; code that runs after Parse has to report its failures with a standard exception
// instead.
struct UsageError {
    std::string text;
};

// Keeps empty parts, which the callers rely on to notice a stray comma: "a,,b" gives three parts,
// "a," gives "a" and an empty one, and an empty text gives one empty part.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // For the last part comma is npos, and npos - start is still more than what is left, so
        // substr stops at the end of the text. start is at most text.size(), where substr gives an
        // empty part rather than throwing.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

// Reads the value of a numeric option, from 0 to max inclusive. The digits are checked first
// because std::stoull by itself would accept leading spaces, a sign and trailing text. The
// option's name goes into the message, so callers pass it as the user typed it.
unsigned long Number(const std::string& option, const std::string& text, unsigned long max) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 10) {
        throw UsageError{option + " expects a non-negative whole number, not \"" + text + "\""};
    }
    // At most ten digits get here, so the conversion cannot overflow. Leading zeros count towards
    // the ten: 00000000001 is refused by its length, though its value is 1.
    const unsigned long long value = std::stoull(text);
    if (value > max) {
        throw UsageError{option + " must be at most " + std::to_string(max) + ", not " + text};
    }
    return static_cast<unsigned long>(value);
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "YYYY-MM-DD,hh:mm:ss" with digits where digits belong.
bool IsDateTime(const std::string& text) {
    // In the shape a 'd' stands for a digit and any other character for itself. It is a check of
    // form and not of the calendar: 2024-13-45,99:00:00 has the right shape.
    constexpr std::string_view shape = "dddd-dd-dd,dd:dd:dd";
    // Equal lengths are what keep shape[i] in range in the loop below.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

// One --dial-meter option. Its place in Options::dialMeters matters: it is added to the seed for
// the meter's data, and it sets the order of the report at the end.
struct DialMeter {
    std::string number;
    trv4::sim::DialMeterFaults faults;
};

// What Parse hands to the set-ups. config is a pattern where there are several meters: RunCallers
// and RunPool copy it for each one and change the copy's seed, and RunCallers its identifier and
// TLS settings too.
struct Options {
    trv4::sim::MeterConfig config;
    std::optional<std::size_t> count;    // --count: that many modems calling in
    std::vector<std::string> callInIds;  // one per modem that calls in
    std::string tlsCa, tlsCert, tlsKey;  // call in over TLS
    std::chrono::milliseconds ramp{1000};
    // ramp has a default, so its value cannot tell whether --ramp was given; this flag lets Parse
    // refuse the option without --call-in.
    bool rampGiven = false;
    // Set for a single modem and for a pool alike, so modems has to be looked at first to tell the
    // two apart.
    std::optional<trv4::sim::ModemConfig> modem;
    std::optional<std::filesystem::path> link;
    int modems = 0;  // a pool on a network of dialMeters; 0: none
    std::vector<DialMeter> dialMeters;
};

// Accepts these characters in any order, so "*100#" passes. A colon is not among them, which
// leaves it free to separate the number from the faults in --dial-meter.
bool IsPhoneNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("+0123456789*#") == std::string::npos;
}

// "NUMBER[:busy=N][:no-answer=N][:drop-after-bytes=N][:drop-after-replies=N]"
DialMeter DialMeterOf(const std::string& text) {
    DialMeter meter;
    std::size_t colon = text.find(':');
    // Without a colon this is npos, and substr takes the whole text as the number; the loop below
    // is then skipped and the meter keeps its default faults.
    meter.number = text.substr(0, colon);
    if (!IsPhoneNumber(meter.number))
        throw UsageError{"--dial-meter expects a telephone number first, not \"" + text + "\""};
    // colon stands on the separator before the part being read. In "123:busy=2:no-answer=1" it is
    // 3 and next is 10, so the part is the 6 characters from 4, "busy=2"; then colon moves to 10.
    // A colon at the very end leaves an empty part, which matches no key and is refused. A key
    // given twice keeps its last value.
    while (colon != std::string::npos) {
        const std::size_t next = text.find(':', colon + 1);
        const std::string part = text.substr(colon + 1, next - colon - 1);
        const std::size_t equals = part.find('=');
        const std::string key = part.substr(0, equals);
        // A known key without "=" gets an empty value, which Number refuses with a message naming
        // that key.
        const std::string value = equals == std::string::npos ? "" : part.substr(equals + 1);
        if (key == "busy") {
            meter.faults.busyCalls = static_cast<int>(Number("--dial-meter busy", value, 1000));
        } else if (key == "no-answer") {
            meter.faults.noAnswerCalls =
                static_cast<int>(Number("--dial-meter no-answer", value, 1000));
        } else if (key == "drop-after-bytes") {
            meter.faults.dropAfterBytes =
                Number("--dial-meter drop-after-bytes", value, 100'000'000);
        } else if (key == "drop-after-replies") {
            meter.faults.dropAfterReplies =
                Number("--dial-meter drop-after-replies", value, 100'000'000);
        } else {
            throw UsageError{
                "--dial-meter takes busy=N, no-answer=N, drop-after-bytes=N and "
                "drop-after-replies=N, not \"" +
                part + "\""};
        }
        colon = next;
    }
    return meter;
}

// Maps the command line's names to faults by exact match. A new fault needs its name in the table,
// in the error text below and in kUsage, as none is made from another. ModemFault::None has no
// name here: leaving the option out is how to ask for it.
trv4::sim::ModemFault ModemFaultNamed(const std::string& name) {
    using trv4::sim::ModemFault;
    const std::pair<const char*, ModemFault> kinds[] = {{"busy", ModemFault::Busy},
                                                        {"no-answer", ModemFault::NoAnswer},
                                                        {"no-carrier", ModemFault::NoCarrier},
                                                        {"init-error", ModemFault::InitError},
                                                        {"no-dialtone", ModemFault::NoDialtone},
                                                        {"cme-error", ModemFault::CmeError},
                                                        {"silence", ModemFault::Silence}};
    for (const auto& [text, kind] : kinds) {
        if (name == text) return kind;
    }
    throw UsageError{
        "--modem-fault expects busy, no-answer, no-carrier, init-error, "
        "no-dialtone, cme-error or silence, not \"" +
        name + "\""};
}

// Works in two passes: the loop reads the options in whatever order they come, then the checks
// after it judge how they combine, when all are known. A repeated option overwrites its earlier
// value, except --number and --dial-meter, which add to their lists. Checks that involve a second
// option belong after the loop, or they would depend on the order typed.
Options Parse(int argc, char** argv) {
    Options options;
    // Modem options come in any order; --modem itself says whether they apply.
    trv4::sim::ModemConfig modemOptions;
    bool modemOptionSeen = false;
    // Every modem setting is written through this, so that the flag is set along with it. An
    // option that wrote to modemOptions directly would go unnoticed when --modem is missing.
    auto modem = [&]() -> trv4::sim::ModemConfig& {
        modemOptionSeen = true;
        return modemOptions;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            // Ends the process on the spot, before the arguments after it are looked at and before
            // a device exists.
            std::cout << kUsage;
            std::exit(0);
        }
        if (option == "--modem") {
            // Just marks that --modem was given; the settings put in here are replaced by
            // modemOptions once the loop is done.
            if (!options.modem) options.modem.emplace();
            continue;
        }
        // From here on each option takes the next argument as its value, even one that begins with
        // dashes: after --link, "--modem" would be a path.
        if (i + 1 >= argc) throw UsageError{"missing value after " + option};
        const std::string value = argv[++i];
        if (option == "--speed") {
            options.config.lineSpeed = static_cast<std::uint32_t>(Number(option, value, 4'000'000));
        } else if (option == "--seed") {
            options.config.seed = static_cast<std::uint32_t>(Number(option, value, 0xFFFFFFFFul));
        } else if (option == "--segment") {
            options.config.segmentBytes = static_cast<std::size_t>(Number(option, value, 65'536));
        } else if (option == "--delay") {
            options.config.replyDelayMs = static_cast<int>(Number(option, value, 60'000));
        } else if (option == "--codes") {
            options.config.acceptedCodes = SplitList(value);
            for (const auto& code : options.config.acceptedCodes) {
                // "00000,,12345" splits into three parts with an empty one in the middle; it is
                // refused rather than passed on as a code.
                if (code.empty())
                    throw UsageError{"--codes holds an empty code: \"" + value + "\""};
            }
        } else if (option == "--p0") {
            if (value.size() != 7 || !AllDigits(value)) {
                throw UsageError{"--p0 expects seven decimal digits, not \"" + value + "\""};
            }
            options.config.p0Operand = value;
        } else if (option == "--records") {
            const auto counts = SplitList(value);
            if (counts.size() != 4) {
                throw UsageError{"--records expects four counts H,D,M,C, not \"" + value + "\""};
            }
            // The position in the list is the index in recordCounts: hourly 0, daily 1, monthly 2,
            // changes 3. A missing count, as in "1,2,,4", still makes four parts, and Number
            // refuses the empty one.
            for (std::size_t k = 0; k < 4; ++k) {
                options.config.recordCounts[k] = Number(option, counts[k], 100'000);
            }
        } else if (option == "--archive-end") {
            if (!IsDateTime(value)) {
                throw UsageError{"--archive-end expects YYYY-MM-DD,hh:mm:ss, not \"" + value +
                                 "\""};
            }
            options.config.archiveEnd = value;
        } else if (option == "--lost-hourly") {
            if (!IsDateTime(value)) {
                throw UsageError{"--lost-hourly expects YYYY-MM-DD,hh:mm:ss, not \"" + value +
                                 "\""};
            }
            options.config.lostHourlyRecord = value;
        } else if (option == "--grow-every") {
            // 0 means no growth, as the meter's loop tests for an interval above zero. The upper
            // limit is one day.
            options.config.growEvery = std::chrono::milliseconds(Number(option, value, 86'400'000));
        } else if (option == "--network") {
            if (value == "raw") {
                options.config.transport = trv4::sim::Transport::Tcp;
            } else if (value == "rfc2217") {
                options.config.transport = trv4::sim::Transport::Rfc2217;
            } else {
                throw UsageError{"--network expects raw or rfc2217, not \"" + value + "\""};
            }
        } else if (option == "--call-in") {
            if (value.empty()) throw UsageError{"--call-in expects HOST:PORT"};
            // The transport is one field shared with --network, so the later of the two options
            // wins. If --network comes after --call-in, the --id left over is refused by the check
            // below that pairs it with calling in.
            options.config.transport = trv4::sim::Transport::CallIn;
            options.config.callInTarget = value;
        } else if (option == "--call-in-from") {
            if (value.empty()) throw UsageError{"--call-in-from expects a numeric address"};
            options.config.callInSource = value;
        } else if (option == "--id") {
            // A line break is refused because the identifier is sent as one line ended by CR LF.
            // The length is that of the text as typed, before CallInIds makes the numbered
            // identifiers from it.
            const bool printable = !value.empty() && value.size() <= 64 &&
                                   value.find_first_of("\r\n") == std::string::npos;
            if (!printable) throw UsageError{"--id expects 1 to 64 bytes on one line"};
            options.config.callInId = value;
        } else if (option == "--tls-ca") {
            options.tlsCa = value;
        } else if (option == "--tls-cert") {
            options.tlsCert = value;
        } else if (option == "--tls-key") {
            options.tlsKey = value;
        } else if (option == "--keep-alive") {
            options.config.keepAliveEvery =
                std::chrono::milliseconds(Number(option, value, 86'400'000));
        } else if (option == "--redial") {
            options.config.redialAfter =
                std::chrono::milliseconds(Number(option, value, 86'400'000));
        } else if (option == "--count") {
            options.count = Number(option, value, 100'000);
            if (*options.count == 0) throw UsageError{"--count must be at least 1"};
        } else if (option == "--ramp") {
            options.ramp = std::chrono::milliseconds(Number(option, value, 600'000));
            options.rampGiven = true;
        } else if (option == "--tcp-port") {
            options.config.tcpPort = static_cast<std::uint16_t>(Number(option, value, 65535));
        } else if (option == "--modems") {
            options.modems = static_cast<int>(Number(option, value, 64));
            // 0 in Options::modems stands for no pool, so it cannot also be a value asked for.
            if (options.modems == 0) throw UsageError{"--modems must be at least 1"};
        } else if (option == "--dial-meter") {
            DialMeter meter = DialMeterOf(value);
            // Numbers are compared as text, so "+7900" and "7900" count as two different meters.
            for (const DialMeter& other : options.dialMeters) {
                if (other.number == meter.number)
                    throw UsageError{"--dial-meter names " + meter.number + " twice"};
            }
            options.dialMeters.push_back(std::move(meter));
        } else if (option == "--number") {
            if (!IsPhoneNumber(value))
                throw UsageError{"--number expects a telephone number, not \"" + value + "\""};
            modem().numbers.push_back(value);
        } else if (option == "--call-setup") {
            modem().callSetup = std::chrono::milliseconds(Number(option, value, 600'000));
        } else if (option == "--no-answer-after") {
            modem().noAnswerAfter = std::chrono::milliseconds(Number(option, value, 600'000));
        } else if (option == "--guard") {
            modem().guardTime = std::chrono::milliseconds(Number(option, value, 60'000));
        } else if (option == "--modem-fault") {
            modem().fault = ModemFaultNamed(value);
        } else if (option == "--drop-after-bytes") {
            modem().dropAfterBytes = Number(option, value, 100'000'000);
        } else if (option == "--drop-after") {
            modem().dropAfter = std::chrono::milliseconds(Number(option, value, 86'400'000));
        } else if (option == "--drop-after-replies") {
            modem().dropAfterReplies = Number(option, value, 100'000'000);
        } else if (option == "--drop-pause") {
            modem().dropPause = std::chrono::milliseconds(Number(option, value, 600'000));
        } else if (option == "--split-no-carrier") {
            modem().noCarrierSplit = Number(option, value, 13);
            // Fills in a pause only where there is none yet, so the two options work in either
            // order: with --split-pause 50 first, 50 is kept; with it second, 300 is set here and
            // then overwritten.
            if (modem().noCarrierSplitPause.count() == 0)
                modem().noCarrierSplitPause = std::chrono::milliseconds(300);
        } else if (option == "--split-pause") {
            modem().noCarrierSplitPause = std::chrono::milliseconds(Number(option, value, 60'000));
        } else if (option == "--cme") {
            modem().cmeError = static_cast<int>(Number(option, value, 999));
        } else if (option == "--link") {
            if (value.empty()) throw UsageError{"--link expects a path"};
            options.link = value;
        } else {
            throw UsageError{"unknown option " + option};
        }
    }
    // A pool is checked and returned within this block, so the checks below do not see it. A new
    // rule that must hold for pools as well has to be put in here too.
    if (options.modems > 0) {
        if (options.modem) throw UsageError{"--modem and --modems do not go together"};
        if (options.dialMeters.empty())
            throw UsageError{"--modems needs the meters of its network: --dial-meter NUMBER"};
        if (!modemOptions.numbers.empty())
            throw UsageError{"--number goes with --modem; a pool reaches its --dial-meter meters"};
        if (options.config.transport != trv4::sim::Transport::Pty || options.link)
            throw UsageError{
                "--modems are pseudo-terminals; they do not go with --network, "
                "--call-in or --link"};
        // RunPool dereferences options.modem without testing it; this line is what makes that
        // valid, as --modem itself is refused with a pool.
        options.modem = modemOptions;
        return options;
    }
    if (!options.dialMeters.empty()) throw UsageError{"--dial-meter goes with --modems"};
    if (modemOptionSeen && !options.modem) throw UsageError{"modem options go with --modem"};
    if (options.modem) {
        if (options.config.transport != trv4::sim::Transport::Pty)
            throw UsageError{
                "--modem is a pseudo-terminal; it does not go with --network or --call-in"};
        // Takes the settings gathered from the whole command line, so those typed before --modem
        // count as well.
        options.modem = modemOptions;
    }
    if (options.link && options.config.transport != trv4::sim::Transport::Pty) {
        throw UsageError{"--link needs a pseudo-terminal; a network meter has an address"};
    }
    const bool callsIn = options.config.transport == trv4::sim::Transport::CallIn;
    // Equal sides are the two bad cases: calling in (true) with an empty identifier (true), and
    // not calling in (false) with an identifier given (false). --id refuses an empty value, so
    // empty here means it was left out.
    if (callsIn == options.config.callInId.empty()) {
        throw UsageError{"--call-in and --id go together"};
    }
    if (!options.config.callInSource.empty()) {
        if (!callsIn) throw UsageError{"--call-in-from goes with --call-in"};
        // An empty answer means the two addresses go together. Asking now makes a mismatch a usage
        // error, before any meter is started.
        const std::string problem = trv4::sim::CallInSourceProblem(options.config.callInTarget,
                                                                   options.config.callInSource);
        if (!problem.empty()) throw UsageError{"--call-in-from: " + problem};
    }
    if (options.config.tcpPort != 0 && options.config.transport == trv4::sim::Transport::Pty) {
        throw UsageError{"--tcp-port goes with --network"};
    }
    if ((options.count || options.rampGiven) && !callsIn)
        throw UsageError{"--count and --ramp go with --call-in"};
    const bool anyTls =
        !options.tlsCa.empty() || !options.tlsCert.empty() || !options.tlsKey.empty();
    // All three or none. An option given with an empty value counts as left out.
    if (anyTls && (options.tlsCa.empty() || options.tlsCert.empty() || options.tlsKey.empty()))
        throw UsageError{"--tls-ca, --tls-cert and --tls-key go together"};
    if (anyTls && !callsIn)
        throw UsageError{"--tls-ca, --tls-cert and --tls-key go with --call-in"};
    if (callsIn) {
        try {
            // --count 1 is not the same as no --count: with it the identifier is made by
            // CallInIds, without it the text of --id is used as it stands. RunCallers takes its
            // number of meters from the size of this list.
            options.callInIds = options.count
                                    ? trv4::sim::CallInIds(options.config.callInId, *options.count)
                                    : std::vector<std::string>{options.config.callInId};
        } catch (const trv4::sim::CallInIdPatternError& error) {
            // Turned into a UsageError because main catches nothing else around Parse.
            throw UsageError{error.what()};
        }
    }
    return options;
}

// Waits for SIGINT or SIGTERM until the time given; true when one came.
bool StopSignalledBefore(const sigset_t& stopSignals, std::chrono::steady_clock::time_point until) {
    // What is left is worked out again from the fixed end time on each turn, so a wait that is
    // interrupted does not make the whole longer.
    for (;;) {
        const auto left = until - std::chrono::steady_clock::now();
        // With the time already past, this returns without looking for a signal. One that has
        // arrived is not lost: being blocked it stays pending, and the next sigtimedwait or
        // sigwait takes it.
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // timespec needs its nanoseconds below one second: 1,500,000,000 ns becomes 1 s and
        // 500,000,000 ns.
        const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                            static_cast<long>(ns % 1'000'000'000)};
        if (sigtimedwait(&stopSignals, nullptr, &wait) > 0) return true;
        // EAGAIN is the wait running out and EINTR some other signal's handler; both go round
        // again, and the test at the top ends the loop when the time is up. Other errors would
        // only repeat, so they end the wait as if no signal came.
        if (errno != EAGAIN && errno != EINTR) return false;
    }
}

// Each modem that calls in takes its connection and the two ends of its meter's wake-up pipe.
constexpr std::size_t kDescriptorsPerCaller = 3;

// Meters whose modems call in, one thread each, their first calls spread over the ramp; each
// told on a line of its own as it starts.
int RunCallers(const Options& options, const sigset_t& stopSignals) {
    const std::size_t count = options.callInIds.size();
    // Over TLS, also the two ends of the pair its plaintext is relayed over.
    const std::size_t perCaller = kDescriptorsPerCaller + (options.tlsCa.empty() ? 0 : 2);
    // For 1000 callers this is 1000 * 3 + 32 = 3032 descriptors, or 5032 over TLS. If a caller
    // comes to hold another descriptor, kDescriptorsPerCaller has to follow.
    const std::size_t wanted = count * perCaller + 32;
    // Settled before the first meter starts, so that too low a limit gives one clear message
    // instead of failures partway through the ramp.
    if (const std::size_t limit = trv4::sim::RaiseDescriptorLimit(wanted); limit < wanted) {
        std::cerr << "trv4-sim: " << count << " modems need about " << wanted
                  << " open files, but this process may have " << limit << " (ulimit -Hn)\n";
        return 1;
    }
    // One TLS object, built from the three files once and shared by all the callers. It stays null
    // without TLS, and each config below is given it either way.
    std::shared_ptr<const trv4::sim::CallInTls> tls;
    if (!options.tlsCa.empty())
        tls =
            std::make_shared<trv4::sim::CallInTls>(options.tlsCa, options.tlsCert, options.tlsKey);
    std::vector<std::unique_ptr<trv4::sim::SimMeter>> meters;
    meters.reserve(count);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        // Caller i is due at ramp * i / count after the start: for 1000 ms and 4 callers at 0,
        // 250, 500 and 750 ms. Multiplying first keeps the steps even: with 3000 callers one step
        // is 333.3 microseconds, and caller 3 is still due at exactly 1000. Times count from the
        // common start, so slow starts do not add up; a caller already late starts at once.
        const auto due = start + std::chrono::microseconds(options.ramp) *
                                     static_cast<long long>(i) / static_cast<long long>(count);
        // A stop during the ramp is a normal end: the meters started so far are destroyed as the
        // vector goes out of scope.
        if (StopSignalledBefore(stopSignals, due)) return 0;
        trv4::sim::MeterConfig config = options.config;
        config.callInId = options.callInIds[i];
        config.callInTls = tls;
        // With --seed 1 the callers get seeds 1, 2, 3 and so on, so a given caller has the same
        // data from one run to the next.
        config.seed = options.config.seed + static_cast<std::uint32_t>(i);
        meters.push_back(std::make_unique<trv4::sim::SimMeter>(config));
        // std::endl flushes, so a reader on a pipe learns of each meter as it starts and not when
        // a buffer fills.
        std::cout << meters.back()->DevicePath() << std::endl;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}

// A pool of modems in a network of meters: each modem's path a line, until a stop signal; then
// what each modem saw, in the same order, and what each meter's number was dialled for.
int RunPool(const Options& options, const sigset_t& stopSignals) {
    // Declared before the modems so that it is destroyed after them: each modem's thread uses the
    // network until its destructor has joined it.
    trv4::sim::GsmNetwork network;
    // All meters are added before the first modem exists, so a program that dials as soon as it
    // has a path finds every number in place.
    for (std::size_t i = 0; i < options.dialMeters.size(); ++i) {
        trv4::sim::MeterConfig meter = options.config;
        meter.seed = options.config.seed + static_cast<std::uint32_t>(i);
        network.AddMeter(options.dialMeters[i].number, meter, options.dialMeters[i].faults);
    }
    std::vector<std::unique_ptr<trv4::sim::SimModem>> modems;
    for (int i = 0; i < options.modems; ++i) {
        trv4::sim::ModemConfig modem = *options.modem;
        // The fault goes to the first modem alone. The other settings, such as the call set-up
        // time or the guard time, apply to the whole pool.
        if (i > 0) modem.fault = trv4::sim::ModemFault::None;
        modems.push_back(std::make_unique<trv4::sim::SimModem>(network, modem));
        std::cout << modems.back()->DevicePath() << "\n";
    }
    std::cout << std::flush;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // The modems are still running here, and Record takes the modem's mutex to read a consistent
    // state. The order is that in which the paths were printed.
    for (const auto& modem : modems)
        std::cout << modem->DevicePath() << " " << trv4::sim::CallsSeen(modem->Record()) << "\n";
    // Fetched once, so that the lines of all the meters are drawn from the same list of calls.
    const std::vector<trv4::sim::NetworkCall> calls = network.Calls();
    for (const DialMeter& meter : options.dialMeters)
        std::cout << meter.number << " " << trv4::sim::CallsTo(meter.number, calls) << "\n";
    std::cout << std::flush;
    return 0;
}

}  // namespace

// The exit status is 2 for arguments Parse refused, 1 for a failure to set up or run, and 0 after
// a stop signal or --help.
int main(int argc, char** argv) {
    Options options;
    try {
        options = Parse(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "trv4-sim: " << error.text << "\n" << kUsage;
        return 2;
    }

    // Block the stop signals before the meter's thread starts, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits the mask of the one that creates it, so this must come before any
    // meter or modem is constructed. A signal that arrives during the set-up stays pending and
    // ends the first wait at once.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        if (options.config.transport == trv4::sim::Transport::CallIn)
            return RunCallers(options, stopSignals);
        // Has to come before the test of options.modem below, which is set for a pool as well and
        // would start a single modem. It cannot clash with calling in, since Parse lets a pool
        // through on pseudo-terminals alone.
        if (options.modems > 0) return RunPool(options, stopSignals);
        // Exactly one of the two is set below, and the choice of device path relies on it. With a
        // modem the meter's config goes to the meter behind it.
        std::unique_ptr<trv4::sim::SimModem> modem;
        std::unique_ptr<trv4::sim::SimMeter> direct;
        if (options.modem) {
            modem = std::make_unique<trv4::sim::SimModem>(*options.modem, options.config);
        } else {
            direct = std::make_unique<trv4::sim::SimMeter>(options.config);
        }
        const std::string device = modem ? modem->DevicePath() : direct->DevicePath();
        if (options.link) {
            std::error_code error;
            // symlink_status looks at the link itself and not at its target, so a link left by an
            // earlier run, whose device is gone, is still seen as a link and replaced. A failure
            // goes to the error code and leaves a status that is neither link nor existing file;
            // create_symlink then reports what is wrong by throwing.
            const auto status = std::filesystem::symlink_status(*options.link, error);
            if (std::filesystem::is_symlink(status)) {
                std::filesystem::remove(*options.link);
            } else if (std::filesystem::exists(status)) {
                // An ordinary file or directory at that path is the user's own, so it is left
                // alone and the run ends before a path is printed.
                std::cerr << "trv4-sim: " << options.link->string()
                          << " exists and is not a symbolic link; not replacing it\n";
                return 1;
            }
            // Made before the path is printed, so that whoever waits for that line can open the
            // link straight away.
            std::filesystem::create_symlink(device, *options.link);
        }
        std::cout << device << std::endl;

        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (options.link) {
            std::error_code ignored;
            // The form with an error code does not throw if the link is already gone, so the
            // modem's report below is still printed. The link goes while its device still exists.
            std::filesystem::remove(*options.link, ignored);
        }
        // A meter without a modem has no calls to tell of, so nothing more is printed for it.
        if (modem) std::cout << trv4::sim::CallsSeen(modem->Record()) << std::endl;
    } catch (const std::exception& error) {
        // Gets what the set-ups throw, such as the std::system_error of a modem that finds no
        // pseudo-terminal, or a file system error over the link. Meters and modems made in the try
        // block are destroyed before this runs.
        std::cerr << "trv4-sim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
