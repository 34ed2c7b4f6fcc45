#pragma once

#include <optional>
#include <string>

namespace trv4::poll {

enum class PollMode { Poll, Export, Listen, Status, Mark, Web, Help, Version };

struct PollOptions {
    PollMode mode = PollMode::Poll;
    std::string list;  // the meter list (poll, listen; export may take the store from it)
    std::optional<std::string> store;  // instead of the list's
    std::optional<int> jobs;           // instead of the list's
    std::optional<int> firstDays;
    bool quiet = false;
    // export
    int serialNumber = 0;
    int archive = 0;
    std::string from;  // time keys "YYYY-MM-DD hh:mm:ss"; empty: open end
    std::string to;
    std::optional<std::string> output;  // none: standard output
    // mark (with serialNumber and archive): the time key to set; none: the mark is forgotten
    std::optional<std::string> markTo;
    // status
    bool csv = false;
    // web: where to listen instead of the list's; the user to add (none: serve)
    std::optional<std::string> webListen;
    std::optional<std::string> addUser;
    std::string helpText;
};

// Parses the command line; throws cli::UsageError (what() says why).
PollOptions ParsePollCommandLine(int argc, const char* const* argv);

std::string PollUsageText();

}  // namespace trv4::poll
