// The frame of trv4-poll listen: its listening sockets, opened or passed by the service manager,
// the loop it runs until told to stop, what the status board is told, and ListenForCalls.

#include "poll/callin/CallInService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/LocalTime.h"
#include "platform/StopSignals.h"
#include "poll/callin/asio/ListenService.h"
#include "poll/callin/asio/OpenFileLimit.h"
#include "poll/callin/asio/PassedSockets.h"
#include "poll/callin/asio/PeerAddress.h"
#include "poll/command/PollExitStatus.h"
#include "poll/command/StartFailure.h"
#include "poll/list/MeterList.h"
#include "poll/list/PollBackends.h"
#include "poll/status/CallInServiceName.h"
#include "poll/status/CallInStatusBoard.h"
#include "poll/status/CallInStatusWriter.h"

namespace trv4::poll {
namespace {

constexpr auto kStopCheck = std::chrono::milliseconds(200);
// Threads that keep readings in the store (and publish them): a store has one writer at a time
// anyway, and a reading waits for its turn without a thread.
constexpr std::size_t kKeepers = 2;

}  // namespace

ListenService::ListenService(const MeterList& list, PollSettings settings,
                             RunPublishing* publishing)
    : list_(list),
      settings_(std::move(settings)),
      publishing_(publishing),
      stores_([&list] { return OpenStore(list.store); }),
      jobs_(std::max(list.jobs, 1)),
      fibers_(io_),
      keepers_(kKeepers),
      stopCheck_(io_),
      admission_(
          list.listen.proxyFrom, std::chrono::seconds(list.listen.idTimeoutS),
          [this](tcp::socket s, const tcp::endpoint& peer) {
              Accepted({std::move(s), peer, false, std::nullopt});
          },
          [this](StrangerKind kind, const std::string& host, const std::string& why) {
              Refused(kind, host, "proxy", why);
          }),
      tlsAdmission_(
          list.listen.proxyFrom, std::chrono::seconds(list.listen.idTimeoutS),
          [this](tcp::socket s, const tcp::endpoint& peer) { Secure(std::move(s), peer); },
          [this](StrangerKind kind, const std::string& host, const std::string& why) {
              Refused(kind, host, "proxy", why);
          }),
      slots_(list.meters.size()),
      strangerSummary_(io_),
      strangerLog_(std::cerr) {
    for (std::size_t i = 0; i < list.meters.size(); ++i)
        if (list.meters[i].callInId) ids_.emplace(*list.meters[i].callInId, i);
}

bool ListenService::Listen(const std::vector<PassedSocket>& passed) {
    if (!passed.empty()) return Adopt(passed);
    if (!list_.listen.tlsAddresses.empty()) {
        try {
            tls_ = std::make_unique<TlsAcceptor>(
                io_, list_.listen,
                [this](std::optional<StrangerKind> kind, const std::string& tellKind,
                       const std::string& host, const std::string& text) {
                    if (kind) ShowStranger(*kind, "", host);
                    Tell(tellKind, host, text);
                });
        } catch (const std::runtime_error& error) {
            std::cerr << "trv4-poll: " << error.what() << "\n";
            return false;
        }
    }
    for (const std::string& text : list_.listen.addresses)
        if (!Open(text, false)) return false;
    for (const std::string& text : list_.listen.tlsAddresses)
        if (!Open(text, true)) return false;
    return true;
}

void ListenService::Run() {
    for (auto& listener : listeners_) Accept(*listener);
    WatchForStop();
    SummariseStrangers();
    io_.run();
    keepers_.join();
}

bool ListenService::Open(const std::string& text, bool tls) {
    const auto parts = SplitListenAddress(text);
    asio::error_code error;
    const asio::ip::address address = asio::ip::make_address(parts->first, error);
    if (error) {
        std::cerr << "trv4-poll: cannot listen on " << text << ": the host must be an IP address\n";
        return false;
    }
    auto& listener = listeners_.emplace_back(std::make_unique<Listener>(io_));
    listener->tls = tls;
    const tcp::endpoint endpoint(address, parts->second);
    listener->acceptor.open(endpoint.protocol(), error);
    // "[::]" beside "0.0.0.0" on the same port: each takes its own family.
    if (!error && address.is_v6()) listener->acceptor.set_option(asio::ip::v6_only(true), error);
    if (!error) listener->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) listener->acceptor.bind(endpoint, error);
    if (!error) listener->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        std::cerr << "trv4-poll: cannot listen on " << text << ": " << error.message() << "\n";
        return false;
    }
    Listening(*listener, tls ? " (TLS)" : "");
    return true;
}

bool ListenService::Adopt(const std::vector<PassedSocket>& passed) {
    for (const PassedSocket& socket : passed) {
        auto& listener = listeners_.emplace_back(std::make_unique<Listener>(io_));
        asio::error_code error;
        listener->acceptor.assign(socket.ipv6 ? tcp::v6() : tcp::v4(),
                                  static_cast<tcp::acceptor::native_handle_type>(socket.handle),
                                  error);
        if (error) {
            std::cerr << "trv4-poll: cannot take the socket passed by the service manager: "
                      << error.message() << "\n";
            return false;
        }
        Listening(*listener, " (passed by the service manager)");
    }
    if (!list_.listen.addresses.empty() || !list_.listen.tlsAddresses.empty())
        std::cerr << "trv4-poll: the list's listen addresses are left to the service "
                     "manager's sockets\n";
    return true;
}

void ListenService::Listening(Listener& listener, const char* how) {
    asio::error_code error;
    // Only for the accepts after the first of a turn (TakeWaiting), which must not block.
    listener.acceptor.non_blocking(true, error);
    const std::string where = EndpointText(listener.acceptor.local_endpoint(error));
    std::cerr << "trv4-poll: listening on " << where << how << "\n";
    listening_ += (listening_.empty() ? "" : ", ") + where;
}

void ListenService::ShowMeter(std::size_t meter) {
    if (board_ == nullptr) return;
    const CallPtr& call = slots_[meter].active;
    if (!call) return board_->SetMeter(meter, CallInState::Disconnected, "", std::nullopt);
    // A reading tells its own start, on its thread.
    if (call->phase == Phase::Reading) return;
    board_->SetMeter(meter, call->phase == Phase::Idle ? CallInState::Idle : CallInState::Waiting,
                     call->address, call->since);
}

void ListenService::ShowConnections() {
    if (board_ != nullptr) board_->SetConnections(static_cast<int>(calls_.size()), identifying_);
}

void ListenService::ShowStranger(StrangerKind kind, const std::string& identifier,
                                 const std::string& host) {
    if (board_ != nullptr)
        board_->AddStranger(kind, identifier, host, std::chrono::system_clock::now());
}

void ListenService::WatchForStop() {
    stopCheck_.expires_after(kStopCheck);
    stopCheck_.async_wait([this](asio::error_code e) {
        if (e) return;
        if (!StopSignalled()) return WatchForStop();
        stopping_ = true;
        strangerSummary_.cancel();
        strangerLog_.Minute();  // what was not told yet
        asio::error_code ignored;
        for (auto& listener : listeners_) {
            listener->acceptor.close(ignored);
            listener->retry.cancel();
        }
        admission_.Stop();
        tlsAdmission_.Stop();
        // Readings end by themselves, told by the same signal.
        const std::vector<CallPtr> open(calls_.begin(), calls_.end());
        for (const CallPtr& call : open)
            if (call->phase != Phase::Reading) Close(call);
        if (readings_ == 0) io_.stop();
    });
}

int ListenForCalls(const PollOptions& options) {
    MeterList list;
    std::unique_ptr<RunPublishing> publishing;
    std::vector<PassedSocket> passed;
    const auto notStarted = ExitIfFails([&] {
        passed = TakePassedSockets();
        list = LoadMeterList(options.list, CurrentYear());
        if (options.store) {
            CheckStoreAddress(*options.store);
            list.store = *options.store;
        }
        if (options.jobs) list.jobs = *options.jobs;
        if (list.listen.addresses.empty() && list.listen.tlsAddresses.empty() && passed.empty())
            throw MeterListError(options.list + ": listen names no address to listen on");
        const bool anyCallIn =
            std::any_of(list.meters.begin(), list.meters.end(),
                        [](const MeterEntry& m) { return m.callInId.has_value(); });
        if (!anyCallIn) throw MeterListError(options.list + ": no meter has a call_in_id");
        OpenStore(list.store);  // the schema made or upgraded before any reading
        publishing = PublishingFor(list);
    });
    if (notStarted) return *notStarted;

    static std::atomic<bool> stopSignal{false};
    InstallStopSignals(stopSignal);
    RaiseOpenFileLimit();
    ListenService service(list, PollSettings{list.resultFolder, list.csv, options.firstDays},
                          publishing.get());
    if (!service.Listen(passed)) return kExitSomeFailed;
    if (!list.listen.allow)
        std::cerr << "trv4-poll: the list has no listen_allow: calls are taken from loopback, "
                     "private (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 100.64.0.0/10, "
                     "fc00::/7) and link-local addresses only (listen_allow = [\"0.0.0.0/0\", "
                     "\"::/0\"] takes them from anywhere)\n";
    CallInStatusBoard board(CallInServiceName(list), service.ListeningText(), list.meters,
                            std::chrono::system_clock::now());
    CallInStatusWriter writer(
        board, [&list] { return OpenCallInStatus(list.store); }, std::cerr);
    service.ShowOn(board);
    service.Run();
    board.SetStopped(std::chrono::system_clock::now());
    writer.Finish();
    if (publishing) {
        publishing->AfterRun();
        publishing->TellProblems(std::cerr);
    }
    return kExitAllCompleted;
}

}  // namespace trv4::poll
