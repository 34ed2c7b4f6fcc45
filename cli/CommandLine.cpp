/*
 * Turns the arguments of trv4-read into one Options value, or throws UsageError with the text to
 * show. CLI11 does the first half: it splits the arguments and checks ranges, word lists and which
 * options need or exclude each other. ParseCommandLine then picks the mode, and help, version,
 * port list and meter search return at once with the rest of the options left as they are. Only a
 * reading goes on to the checks CLI11 cannot make here: required options, the modem call, the
 * meter's identity, the period and the folder.
 */
#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>

#include "link/net/PortAddress.h"

namespace trv4::cli {
namespace {

// Serves both as the text of UsageText and as the usage part of the help, so a new option has to
// be added here by hand as well as to the parser.
constexpr const char* kSynopsis =
    "usage: trv4-read --port PORT --serial N --year YYYY [--dir FOLDER]\n"
    "                 [--from \"YYYY-MM-DD HH:MM\" --to \"YYYY-MM-DD HH:MM\"] [--csv] [--quiet] "
    "WHAT\n"
    "                 [--verify-block-check]\n"
    "                 [--dial NUMBER [--modem-init TEXT] [--dial-timeout S]\n"
    "                        [--hangup escape|dtr]]\n"
    "       trv4-read --list-ports | --find-meter\n"
    "       trv4-read --help | --version\n";

// The defaults named here, such as 60 seconds for CONNECT and the init string, are plain text
// repeated in the option descriptions below; a changed default has to be changed in each place.
constexpr const char* kFooter = R"(
WHAT is current, hourly, daily, monthly, changes or all (the four archives in turn, with the
window's 500 ms pause between them). Without --from/--to an archive is read whole.

Result files go to FOLDER/TXT/TRV-4_<serial>/ and every byte exchanged to
FOLDER/TRV4_Monitor.log, exactly as the window writes them. --csv adds a UTF-8 .csv file
beside each archive's text file. The access code is tried as the window tries it; a typed code
is asked at the terminal without echo, or taken from the first line of standard input when that
is no terminal (no line, or an empty one, cancels).

Standard output: the paths of the files written, one a line; for current data first the seven
values as the result file lists them. Standard error: the failure text; with a terminal (and
without --quiet) also each archive's progress and one line per finished reading.
--list-ports prints the ports the window lists; --find-meter prints "PORT<TAB>IDENTIFICATION"
for each port whose meter answered the sign-on, and only sends the wake-up, "/?!" and the break.

--dial calls a meter through the modem on PORT (a local serial port): AT, the init string
(default ATE0V1&D2+CBST=0,0,1), ATD<NUMBER>, up to --dial-timeout seconds (default 60) for
CONNECT; all the readings go over that one call, ended with +++ and ATH (--hangup dtr: by
dropping DTR, for a modem whose init string sets &D2). A call that does not come about (BUSY,
NO ANSWER, NO CARRIER, NO DIALTONE, ERROR, +CME ERROR, no answer to AT) is a port that could
not be opened (exit status 4).

Ctrl+C or SIGTERM stops a reading as the window's Stop does, then sends the break; the result
file is still written.

Exit status:
  0  the reading completed (--find-meter: at least one meter answered)
  1  the reading failed (--find-meter: none answered)
  2  bad arguments
  3  stopped by Ctrl+C or SIGTERM
  4  the port could not be opened
)";

// The words WHAT takes, in the order the help lists them.
std::vector<std::string> WhatWords() {
    // Built from EveryReadingChoice, so a new choice reaches the help and the check of WHAT
    // together.
    std::vector<std::string> words;
    for (const ReadingChoice choice : EveryReadingChoice()) words.emplace_back(WordOf(choice));
    return words;
}

// Sorted, as the usage error lists them.
std::vector<std::string> SortedWhatWords() {
    std::vector<std::string> words = WhatWords();
    std::sort(words.begin(), words.end());
    return words;
}

std::string WhatHelp() {
    std::string help;
    for (const std::string& word : WhatWords()) help += (help.empty() ? "" : ", ") + word;
    return help;
}

// Help as a person reads it: the synopsis for the usage, each option with its value's name only
// (CLI11 would also list which options exclude which).
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string) const override {
        return std::string(kSynopsis) + "\n";
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        // Flags have no type name and get nothing after their name; an option such as --port gets
        // " PORT".
        if (option->get_positional() || option->get_type_name().empty()) return {};
        return " " + option->get_type_name();
    }
};

// The whole text must fit the form, so added seconds or a one-digit month are refused. The fixed
// digit counts also keep stoi within range. The form alone would let month 13 through, which is
// why the values are checked after it; both refusals end in the same error, naming the option.
PeriodMoment ParseMoment(const std::string& option, const std::string& text) {
    static const std::regex form(R"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}))");
    std::smatch m;
    if (std::regex_match(text, m, form)) {
        const PeriodMoment moment{std::stoi(m.str(1)), std::stoi(m.str(2)), std::stoi(m.str(3)),
                                  std::stoi(m.str(4)), std::stoi(m.str(5))};
        if (IsValidPeriodMoment(moment)) return moment;
    }
    throw UsageError(option + " expects a moment \"YYYY-MM-DD HH:MM\", not \"" + text + "\"");
}

}  // namespace

std::string UsageText() {
    return kSynopsis;
}

// argv[0] is taken as the program's name and skipped. The year of today is passed in, not read
// from the clock, so the result depends on the arguments, that year and whether the folder exists.
Options ParseCommandLine(int argc, const char* const* argv, int currentYear) {
    Options o;
    std::string year, from, to, what;
    bool listPorts = false, findMeter = false, version = false;

    CLI::App app{"Reads a gas volume meter of type ТРВ-4 once, without the window.", "trv4-read"};
    app.set_help_flag("--help,-h", "Show this help and exit");
    app.footer(kFooter);
    auto formatter = std::make_shared<HelpFormatter>();
    formatter->column_width(34);
    app.formatter(formatter);
    auto* versionFlag = app.add_flag("--version", version, "Show the version and exit");
    auto* port = app.add_option("--port", o.port, "Serial port the meter is on")->type_name("PORT");
    auto* serial =
        app.add_option("--serial", o.serialNumber, "Serial number of the meter")->type_name("N");
    auto* yearOption =
        app.add_option("--year", year, "Year of manufacture of the meter")->type_name("YYYY");
    auto* dir = app.add_option("--dir", o.dir, "Folder for TXT/ and the log (default: here)")
                    ->type_name("FOLDER");
    auto* fromOption = app.add_option("--from", from, "Start of the period (archives only)")
                           ->type_name("\"YYYY-MM-DD HH:MM\"");
    auto* toOption =
        app.add_option("--to", to, "End of the period")->type_name("\"YYYY-MM-DD HH:MM\"");
    // The variable alone cannot tell "--reply-allowance 0" from no option at all, and the two
    // differ: without the option a network port's allowance is measured. The option's count
    // decides further down.
    std::int32_t allowance = 0;
    auto* allowanceOption =
        app.add_option("--reply-allowance", allowance,
                       "Extra wait for each reply on a slow link, in ms (default:\n"
                       "measured on a network port, 0 on a serial port)")
            ->type_name("MS")
            ->check(CLI::Range(0, 60'000));
    std::string dialNumber, modemInit;
    int dialTimeout = 60;
    auto* dialOption =
        app.add_option("--dial", dialNumber, "Call the meter through the modem on PORT")
            ->type_name("NUMBER");
    auto* initOption = app.add_option("--modem-init", modemInit,
                                      "The modem's init string (default ATE0V1&D2+CBST=0,0,1)")
                           ->type_name("TEXT")
                           ->needs(dialOption);
    auto* dialTimeoutOption =
        app.add_option("--dial-timeout", dialTimeout, "Wait for CONNECT, in s (default 60)")
            ->type_name("S")
            ->check(CLI::Range(1, 600))
            ->needs(dialOption);
    std::string hangUp;
    auto* hangUpOption =
        app.add_option("--hangup", hangUp, "How the call ends: escape (+++ and ATH) or dtr")
            ->type_name("escape|dtr")
            ->check(CLI::IsMember({"escape", "dtr"}))
            ->needs(dialOption);
    auto* csv = app.add_flag("--csv", o.csv, "Also write each archive as a .csv file");
    auto* verify = app.add_flag("--verify-block-check", o.verifyBlockCheck,
                                "A reply with a wrong block check counts as none: asked\n"
                                "again, then the reading fails (as trv4-poll reads)");
    auto* quiet = app.add_flag("--quiet", o.quiet, "Print nothing but the failure text");
    auto* list = app.add_flag("--list-ports", listPorts, "List the serial ports and exit");
    auto* find =
        app.add_flag("--find-meter", findMeter, "Find the ports a meter answers on and exit");
    // Not marked as required, nor are --port, --serial and --year, because CLI11 would then refuse
    // --list-ports, --find-meter and --version on their own.
    auto* whatOption =
        app.add_option("WHAT", what, WhatHelp())->check(CLI::IsMember(SortedWhatWords()));
    // An exclusion works in both directions, so --find-meter is in this list and --list-ports need
    // not be in the next. A new option belongs in both lists, or it would be accepted and ignored
    // beside these two flags.
    for (CLI::Option* option : {port, serial, yearOption, dir, fromOption, toOption, csv, quiet,
                                whatOption, find, versionFlag, verify, allowanceOption, dialOption,
                                initOption, dialTimeoutOption, hangUpOption}) {
        list->excludes(option);
    }
    for (CLI::Option* option :
         {port, serial, yearOption, dir, fromOption, toOption, csv, quiet, whatOption, versionFlag,
          verify, allowanceOption, dialOption, initOption, dialTimeoutOption, hangUpOption}) {
        find->excludes(option);
    }
    // Unlike an exclusion, a need holds in one direction only; it takes both lines to refuse
    // --from alone and --to alone.
    fromOption->needs(toOption);
    toOption->needs(fromOption);

    try {
        // CallForHelp derives from ParseError, so its handler has to come first, or --help would
        // end as a usage error. The help text is made here because app does not outlive this
        // function.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        o.mode = Mode::Help;
        o.helpText = app.help();
        return o;
    } catch (const CLI::ParseError& error) {
        throw UsageError(error.what());
    }

    // At most one of these three flags can be set, as the exclusions above refuse them in pairs;
    // the order of the tests does not matter.
    if (version) {
        o.mode = Mode::Version;
        return o;
    }
    if (listPorts) {
        o.mode = Mode::ListPorts;
        return o;
    }
    if (findMeter) {
        o.mode = Mode::FindMeter;
        return o;
    }

    // Stops at the first one missing: with only --port given, the error is "--serial is required".
    for (const auto& [option, name] :
         {std::pair{port, "--port"}, std::pair{serial, "--serial"}, std::pair{yearOption, "--year"},
          std::pair{whatOption, "WHAT"}}) {
        if (option->count() == 0) throw UsageError(std::string(name) + " is required");
    }
    // An empty text, as from an unset shell variable in quotes, still counts as given and passes
    // the loop above.
    if (o.port.empty()) throw UsageError("--port must name a port");
    if (allowanceOption->count() > 0) o.replyAllowanceMs = allowance;
    if (dialOption->count() > 0) {
        if (!IsDialNumber(dialNumber)) {
            throw UsageError(
                "--dial expects a telephone number (digits, a leading +, * # ,), not \"" +
                dialNumber + "\"");
        }
        if (IsNetworkPortName(o.port))
            throw UsageError("--dial needs a local serial port with a modem on it");
        o.dial.Number = dialNumber;
        // Without --modem-init the init string that o.dial starts with stays in force.
        if (initOption->count() > 0) {
            if (!IsModemCommand(modemInit)) {
                throw UsageError(
                    "--modem-init expects one line of printable ASCII up to 80 characters");
            }
            o.dial.InitString = modemInit;
        }
        o.dial.ConnectLimit = std::chrono::seconds(dialTimeout);
        if (hangUp == "dtr") {
            // Has to come after the init string is settled, so that the string tested is the one
            // to be used. "escape" assigns nothing and leaves the method o.dial starts with.
            if (!InitSetsDtrHangUp(o.dial.InitString))
                throw UsageError("--hangup dtr needs &D2 in the init string (DTR drop hangs up)");
            o.dial.HangUp = HangUpMethod::Dtr;
        }
    }
    // The dereference relies on the check of WHAT, which lets through only words made from the
    // reading choices themselves.
    o.what = *ReadingChoiceOfWord(what);

    const auto meter = CheckMeterIdentity(o.serialNumber, year, currentYear);
    if (!meter) throw UsageError(kBadMeterText);
    o.meter = *meter;

    // Testing --from is enough, since each of the two options needs the other.
    if (fromOption->count() > 0) {
        if (o.what.IsCurrent()) throw UsageError("--from and --to apply to archives only");
        o.from = ParseMoment("--from", from);
        o.to = ParseMoment("--to", to);
    }

    // With an error code the call does not throw: a folder that cannot be examined is reported
    // like one that does not exist. The default folder is checked as well as a given one.
    std::error_code error;
    if (!std::filesystem::is_directory(o.dir, error)) {
        throw UsageError("--dir: no such folder: " + o.dir);
    }
    return o;
}

}  // namespace trv4::cli
