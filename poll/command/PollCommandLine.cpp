/*
 * Turns the arguments of trv4-poll into one PollOptions, with CLI11 doing the parsing.
 * ParsePollCommandLine declares the plain run and its five subcommands, lets CLI11 fill shared
 * locals and fields of the result, and then settles the mode and the rules CLI11 was not given,
 * such as a LIST or a --store but not both. Wrong arguments leave as UsageError, while help and
 * version come back as modes. Nothing is printed or opened here.
 */
#include "poll/command/PollCommandLine.h"

#include <CLI/CLI.hpp>
#include <regex>
#include <vector>

#include "records/ArchiveKinds.h"

namespace trv4::poll {
namespace {

// Takes the words from kArchiveKinds, so an archive added to that table passes the --archive check
// of export and mark without a change here. The help texts of those options name the words by
// hand.
std::vector<std::string> ArchiveWords() {
    std::vector<std::string> words;
    for (const auto& row : kArchiveKinds) words.emplace_back(row.stored);
    return words;
}

// Kept by hand, unlike the option list CLI11 builds for --help, so an option added or renamed in
// ParsePollCommandLine has to be changed here as well.
constexpr const char* kSynopsis =
    "usage: trv4-poll [--store FILE] [--jobs N] [--first-days N] [--quiet] LIST\n"
    "       trv4-poll export (LIST | --store FILE) --serial N --archive ARCHIVE\n"
    "                 [--from \"YYYY-MM-DD HH:MM\"] [--to \"YYYY-MM-DD HH:MM\"] [--output FILE]\n"
    "       trv4-poll listen [--store FILE] [--jobs N] [--first-days N] LIST\n"
    "       trv4-poll status (LIST | --store FILE) [--csv]\n"
    "       trv4-poll mark (LIST | --store FILE) --serial N --archive ARCHIVE\n"
    "                 (--to \"YYYY-MM-DD HH:MM\" | --clear)\n"
    "       trv4-poll web LIST [--listen HOST:PORT] [--add-user NAME]\n"
    "       trv4-poll --help | --version\n";

// Also kept by hand: the exit statuses at its end repeat the constants of PollExitStatus.h, and
// the defaults it quotes are plain text that does not follow the code.
constexpr const char* kFooter = R"(
Reads every meter of LIST (a TOML file, see trv4-poll(1)) and keeps in the store what is new:
current data every time, and each archive from its newest record kept. Meters on different
ports are read at the same time, those on one port one after another.

A meter with dial = "NUMBER" is called through a modem: the list's [[modem]] tables (port,
init, dial_timeout_s, hangup = "escape" or "dtr") are a pool, one call per modem at a time,
or the modem on the meter's own port. A meter that is busy or does not answer is called again
after the others, dial_retries times (default 2) and not before dial_retry_pause_s (default
60); a modem at fault (silent, refusing its init string, no network) is left out of the run and
its meters go to the others. Every call is kept in the store's calls table.

listen waits for the meters of LIST whose modems call in (call_in_id) on the list's listen
addresses, and reads each connection when its meter is due, until SIGTERM or Ctrl+C (exit
status 0; 1 when an address cannot be listened on).

status tells what the call-in services write to the store: which meters are connected (since
when, from where), when each was last read, and the strangers that called lately (exit status
1 when the service is stopped, gone or was never started).

mark mends an archive's complete-up-to mark, where the next poll asks from, when a wrong
record set it: --to sets it (back as well), --clear forgets it (the archive is read as the
first time). A poll never moves a mark back by itself.

web serves the console: a read-only view of the store in a browser (fleet, completeness, each
meter's charts and tables, calls, strangers, Prometheus metrics at /metrics) on web_listen
(default 127.0.0.1:8480), to the users of web_users; --add-user NAME adds or replaces a user,
the password read from standard input.

export prints a meter's archive (hourly, daily, monthly, changes) from the store as CSV, as
trv4-read --csv writes it.

Exit status:
  0  every meter completed
  1  some meter failed (the summary says which and why)
  2  bad arguments or a bad list: nothing was read
  3  stopped by Ctrl+C or SIGTERM (publishing too ends at the next message)
  4  the store could not be opened: nothing was read
)";

// Completes a moment given to the minute with the seconds the caller picks. The whole text must
// match, so a missing leading zero or a trailing blank is a UsageError naming the option. It is
// the shape that is checked, not the calendar.
std::string TimeKey(const std::string& option, const std::string& text, const char* seconds) {
    static const std::regex form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})");
    if (!std::regex_match(text, form))
        throw UsageError(option + " expects a moment \"YYYY-MM-DD HH:MM\", not \"" + text + "\"");
    return text + seconds;
}

}  // namespace

std::string PollUsageText() {
    return kSynopsis;
}

PollOptions ParsePollCommandLine(int argc, const char* const* argv) {
    PollOptions o;
    bool version = false;
    // CLI11 writes the values here, and one variable serves the top-level option and those of the
    // subcommands. A value alone cannot tell a given option from one left out, so for the store,
    // jobs and first days the options' counts decide further down.
    std::string store, from, to, output, archive;
    int jobs = 0, firstDays = 0, serial = 0;

    CLI::App app{"Reads a list of ТРВ-4 meters into a reading store.", "trv4-poll"};
    // Goes before the subcommands because each copies the help flag and the footer from its parent
    // when it is added.
    app.set_help_flag("--help,-h", "Show this help and exit");
    app.footer(kFooter);
    app.add_flag("--version", version, "Show the version and exit");
    auto* storeOption =
        app.add_option("--store", store, "The store instead of the list's")->type_name("FILE");
    auto* jobsOption = app.add_option("--jobs", jobs, "Ports read at once instead of the list's")
                           ->check(CLI::Range(1, 256))
                           ->type_name("N");
    auto* firstDaysOption =
        app.add_option("--first-days", firstDays,
                       "An archive read for the first time: only its last N days")
            ->check(CLI::Range(1, 3660))
            ->type_name("N");
    app.add_flag("--quiet", o.quiet, "No progress lines");
    // Not marked required, since a subcommand takes its own LIST and --version needs none; the
    // last check of the function asks for it.
    auto* listOption = app.add_option("LIST", o.list, "The meter list (TOML)");

    CLI::App* exporter = app.add_subcommand("export", "A meter's archive from the store as CSV");
    // Optional here and in status and mark, because --store can take its place; a check after the
    // parse wants exactly one of the two.
    exporter->add_option("LIST", o.list, "The meter list whose store to read");
    auto* exportStore = exporter->add_option("--store", store, "The store")->type_name("FILE");
    exporter->add_option("--serial", serial, "Serial number of the meter")->required();
    exporter->add_option("--archive", archive, "hourly, daily, monthly or changes")
        ->required()
        ->check(CLI::IsMember(ArchiveWords()));
    exporter->add_option("--from", from, "Records from")->type_name("\"YYYY-MM-DD HH:MM\"");
    exporter->add_option("--to", to, "Records up to")->type_name("\"YYYY-MM-DD HH:MM\"");
    exporter->add_option("--output", output, "Write here instead of standard output")
        ->type_name("FILE");

    CLI::App* listener =
        app.add_subcommand("listen", "Read the meters whose modems call in, until stopped");
    listener->add_option("LIST", o.list, "The meter list (TOML)")->required();
    auto* listenStore = listener->add_option("--store", store, "The store instead of the list's")
                            ->type_name("FILE");
    // Shares jobs with the top-level option but not its range: 300 is refused for a plain run and
    // accepted after listen, where it counts readings rather than ports.
    auto* listenJobs =
        listener->add_option("--jobs", jobs, "Readings at once instead of the list's")
            ->check(CLI::Range(1, 10'000))
            ->type_name("N");
    auto* listenFirstDays =
        listener
            ->add_option("--first-days", firstDays,
                         "An archive read for the first time: only its last N days")
            ->check(CLI::Range(1, 3660))
            ->type_name("N");

    CLI::App* status =
        app.add_subcommand("status", "What trv4-poll listen sees: meters connected, last read");
    status->add_option("LIST", o.list, "The meter list whose store and service to show");
    auto* statusStore =
        status->add_option("--store", store, "The store (every service in it)")->type_name("FILE");
    status->add_flag("--csv", o.csv, "The meters as CSV, for scripts");

    CLI::App* marker = app.add_subcommand("mark", "Set or forget an archive's complete-up-to mark");
    marker->add_option("LIST", o.list, "The meter list whose store to change");
    auto* markStore = marker->add_option("--store", store, "The store")->type_name("FILE");
    marker->add_option("--serial", serial, "Serial number of the meter")->required();
    marker->add_option("--archive", archive, "hourly, daily, monthly or changes")
        ->required()
        ->check(CLI::IsMember(ArchiveWords()));
    std::string markTo;
    bool clearMark = false;
    auto* markToOption = marker->add_option("--to", markTo, "Every record up to here is kept")
                             ->type_name("\"YYYY-MM-DD HH:MM\"");
    auto* clearOption = marker->add_flag("--clear", clearMark, "Forget the mark");
    // Both together already fail in the parse, so only the case of neither is left to refuse after
    // it.
    markToOption->excludes(clearOption);

    CLI::App* web = app.add_subcommand("web", "Serve the console over the list's store");
    web->add_option("LIST", o.list, "The meter list whose store to show")->required();
    web->add_option("--listen", o.webListen, "Where to listen instead of the list's web_listen")
        ->type_name("HOST:PORT");
    web->add_option("--add-user", o.addUser, "Add or replace a user; the password on stdin")
        ->type_name("NAME");

    // CallForHelp is itself a ParseError, so its handler has to stay first, or --help would end as
    // a UsageError. After a subcommand, as in "export --help", app.help() gives that subcommand's
    // help.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        o.mode = PollMode::Help;
        o.helpText = app.help();
        return o;
    } catch (const CLI::ParseError& error) {
        throw UsageError(error.what());
    }
    if (version) {
        o.mode = PollMode::Version;
        return o;
    }
    // An option of a subcommand that was not used has a count of 0, so all five can be asked. With
    // none given o.store stays unset, which the checks below rely on.
    if (storeOption->count() > 0 || exportStore->count() > 0 || listenStore->count() > 0 ||
        statusStore->count() > 0 || markStore->count() > 0)
        o.store = store;
    if (jobsOption->count() > 0 || listenJobs->count() > 0) o.jobs = jobs;
    if (firstDaysOption->count() > 0 || listenFirstDays->count() > 0) o.firstDays = firstDays;
    if (listener->parsed()) {
        o.mode = PollMode::Listen;
        return o;
    }
    if (web->parsed()) {
        o.mode = PollMode::Web;
        return o;
    }

    if (status->parsed()) {
        o.mode = PollMode::Status;
        // True for both and for neither: a LIST with a store gives false == false, none of them
        // true == true. Just one of the two makes the sides differ and passes.
        if (o.list.empty() == !o.store.has_value())
            throw UsageError("status takes either a LIST or --store FILE");
        return o;
    }
    if (marker->parsed()) {
        o.mode = PollMode::Mark;
        if (o.list.empty() == !o.store.has_value())
            throw UsageError("mark takes either a LIST or --store FILE");
        if (markToOption->count() == 0 && !clearMark)
            throw UsageError("mark takes --to \"YYYY-MM-DD HH:MM\" or --clear");
        o.serialNumber = serial;
        o.archive = ArchiveOfWord(archive).value_or(o.archive);
        // In this mode an unset markTo therefore means --clear. The mark is put at the start of
        // the minute: "2024-05-01 10:30" becomes "2024-05-01 10:30:00".
        if (markToOption->count() > 0) o.markTo = TimeKey("--to", markTo, ":00");
        return o;
    }
    if (exporter->parsed()) {
        o.mode = PollMode::Export;
        if (o.list.empty() == !o.store.has_value())
            throw UsageError("export takes either a LIST or --store FILE");
        o.serialNumber = serial;
        o.archive = ArchiveOfWord(archive).value_or(o.archive);
        // An empty text counts as not given. The range takes in both minutes whole: --to
        // "2024-05-01 10:30" becomes "2024-05-01 10:30:59", so a record of 10:30:40 is not cut
        // off.
        if (!from.empty()) o.from = TimeKey("--from", from, ":00");
        if (!to.empty()) o.to = TimeKey("--to", to, ":59");
        if (!output.empty()) o.output = output;
        return o;
    }
    if (listOption->count() == 0) throw UsageError("LIST is required: the meter list to read");
    return o;
}

}  // namespace trv4::poll
