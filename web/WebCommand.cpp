/*
 * Runs the console command from start to stop. RunWebCommand loads the meter list first, since the
 * users file, store and TLS paths come from it, then either adds one user and returns or builds a
 * server, binds it and serves on the calling thread. A second thread watches a stop flag and ends
 * the serving. Messages go to standard error, and the outcome is handed back as an exit status.
 */
#include "web/WebCommand.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "cli/Terminal.h"
#include "platform/LocalTime.h"
#include "poll/MeterList.h"
#include "poll/StartFailure.h"
#include "poll/Trv4Poll.h"
#include "web/UsersFile.h"
#include "web/WebServer.h"

namespace trv4::web {
namespace {

// The password: asked twice at a terminal, without echo; else the first line of the input.
std::optional<std::string> ReadPassword(const std::string& name) {
    // Piped input is read once, with no second asking, so a script can supply the password as one
    // line.
    if (!cli::IsTerminal(cli::StandardStream::Input)) return cli::ReadInputLine(1024);
    const auto first = cli::ReadHiddenLine("Password for " + name + ": ");
    if (!first) return std::nullopt;
    const auto second = cli::ReadHiddenLine("The same again: ");
    if (!second) return std::nullopt;
    if (*first != *second) {
        std::cerr << "trv4-poll: the two passwords differ; nothing was changed\n";
        return std::nullopt;
    }
    return first;
}

int AddUserCommand(const std::string& usersFile, const std::string& name) {
    if (!IsUserName(name)) {
        std::cerr << "trv4-poll: a user name is 1 to 64 letters, digits, '.', '_' or '-'\n";
        return poll::kExitBadList;
    }
    const auto password = ReadPassword(name);
    // No value covers both an ended input and two differing entries, the latter having printed its
    // own line already. An empty password is refused here, before the users file is touched.
    if (!password || password->empty()) {
        std::cerr << "trv4-poll: no password given; nothing was changed\n";
        return poll::kExitBadList;
    }
    try {
        AddUser(usersFile, name, *password);
    } catch (const UsersFileError& error) {
        std::cerr << "trv4-poll: " << usersFile << ": " << error.what() << "\n";
        return poll::kExitSomeFailed;
    }
    std::cerr << "trv4-poll: user " << name << " written to " << usersFile << "\n";
    return poll::kExitAllCompleted;
}

// Each meter's link as its page shows it.
MeterLinks LinksOf(const poll::MeterList& list) {
    MeterLinks links;
    for (const poll::MeterEntry& meter : list.meters) {
        // Port "COM3" alone gives "COM3"; with dial "555" it gives "555 via COM3", and with
        // call-in id "7" as well "555 via COM3, id 7". A meter with only an id shows "id 7".
        std::string link = meter.port;
        if (!meter.dial.empty())
            link = meter.dial + (meter.port.empty() ? "" : " via " + meter.port);
        if (meter.callInId) link = (link.empty() ? "" : link + ", ") + "id " + *meter.callInId;
        links[meter.serialNumber] = link;
    }
    return links;
}

}  // namespace

int RunWebCommand(const poll::PollOptions& options) {
    poll::MeterList list;
    std::optional<std::pair<std::string, std::uint16_t>> address;
    // The address is checked inside the same guard as the list, so a malformed one ends the
    // command the way a bad list does. The option on the command line wins over the list's own
    // setting.
    const auto notStarted = poll::ExitIfFails([&] {
        list = poll::LoadMeterList(options.list, CurrentYear());
        const std::string listen = options.webListen.value_or(list.web.listen);
        address = poll::SplitListenAddress(listen);
        if (!address)
            throw poll::MeterListError("--listen must be HOST:PORT or [V6]:PORT, not " + listen);
    });
    if (notStarted) return *notStarted;
    if (options.addUser) return AddUserCommand(list.web.users, *options.addUser);

    std::unique_ptr<WebServer> server;
    int port = 0;
    try {
        // Construction loads the certificate and Bind takes the port, so a failure of either ends
        // the command before anything is announced. Bind's result is kept because a requested port
        // of 0 is replaced by the one really bound.
        server = std::make_unique<WebServer>(ConsoleSettings{
            list.store, list.web.users, list.web.tlsCert, list.web.tlsKey, LinksOf(list)});
        port = server->Bind(address->first, address->second);
    } catch (const std::exception& error) {
        std::cerr << "trv4-poll: " << error.what() << "\n";
        return poll::kExitSomeFailed;
    }
    // Only a warning: the users file is read again at each login, so a user added later can log in
    // without a restart.
    if (!AnyUser(list.web.users))
        std::cerr << "trv4-poll: " << list.web.users
                  << " names no user: add one with trv4-poll web " << options.list
                  << " --add-user NAME\n";
    // A colon within the host means an IPv6 literal, which a URL needs in brackets: "::1" is
    // printed as "[::1]".
    const bool v6 = address->first.find(':') != std::string::npos;
    std::cerr << "trv4-poll: the console listens on "
              << (list.web.tlsCert.empty() ? "http://" : "https://")
              << (v6 ? "[" + address->first + "]" : address->first) << ":" << port << "/\n"
              << std::flush;

    // Static, so the flag stays valid after this function returns.
    static std::atomic<bool> stopSignal{false};
    cli::InstallStopSignals(stopSignal);
    // Run blocks the calling thread, so Stop has to come from another one. The flag is polled, so
    // a signal is noticed within about 100 ms.
    std::thread watcher([&] {
        while (!stopSignal.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server->Stop();
    });
    server->Run();
    stopSignal = true;  // the server may have ended by itself: the watcher ends too
    // The watcher uses the server and this frame's variables, so it must finish before they go;
    // destroying a joinable std::thread would also end the process.
    watcher.join();
    std::cerr << "trv4-poll: the console stopped\n";
    return poll::kExitAllCompleted;
}

}  // namespace trv4::web
