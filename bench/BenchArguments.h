// The benchmarks' command lines, read with CLI11 (Debian's libcli11-dev) as trv4-read's and
// trv4-poll's are.
#pragma once

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

namespace trv4::bench {

// Parses the command line into app's options. Empty when the benchmark is to run; otherwise the
// status to exit with: 0 after --help, 2 after a bad argument (its reason and the help on
// standard error).
inline std::optional<int> ExitForArguments(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        std::cerr << app.get_name() << ": " << error.what() << "\n\n" << app.help();
        return 2;
    }
    return std::nullopt;
}

}  // namespace trv4::bench
