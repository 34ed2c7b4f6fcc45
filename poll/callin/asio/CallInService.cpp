// trv4-poll listen: the connections of modems that call in, and their readings, on asio's event
// loop (one thread): each reading runs on a fiber of the loop (FiberLoop), so that a reading
// waiting for its meter holds no thread. Store writes, which may take long, go to a small pool
// of threads of their own. A connection is only ever read by one side at a time: asio while it
// waits for the identifier or idles between readings, the reading (over a duplicate of its
// socket, watched by the loop) meanwhile.

#include "poll/callin/CallInService.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/LocalTime.h"
#include "platform/StopSignals.h"
#include "poll/batch/MeterPoll.h"
#include "poll/batch/PollSummary.h"
#include "poll/callin/CallInIdReader.h"
#include "poll/callin/CallInTrust.h"
#include "poll/callin/StoreConnections.h"
#include "poll/callin/StrangerLog.h"
#include "poll/callin/asio/FiberLoop.h"
#include "poll/callin/asio/OpenFileLimit.h"
#include "poll/callin/asio/PassedSockets.h"
#include "poll/callin/asio/ProxyAdmission.h"
#include "poll/callin/asio/TcpKeepAlive.h"
#include "poll/callin/asio/TlsAcceptor.h"
#include "poll/command/PollExitStatus.h"
#include "poll/command/StartFailure.h"
#include "poll/list/AddressBlocks.h"
#include "poll/list/MeterList.h"
#include "poll/list/PollBackends.h"
#include "poll/status/CallInServiceName.h"
#include "poll/status/CallInStatusBoard.h"
#include "poll/status/CallInStatusWriter.h"
#include "store/ReadingStore.h"

namespace trv4::poll {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kStopCheck = std::chrono::milliseconds(200);
constexpr auto kAcceptRetry = std::chrono::milliseconds(200);
constexpr int kAcceptBurst = 256;
constexpr auto kStrangerSummaryEvery = std::chrono::minutes(1);
// A meter whose reading failed is not read again sooner than this (nor than its interval), so a
// modem that calls back at once does not keep the line busy with a meter that cannot be read.
constexpr auto kRetryGapLimit = std::chrono::minutes(5);
// Threads that keep readings in the store (and publish them): a store has one writer at a time
// anyway, and a reading waits for its turn without a thread.
constexpr std::size_t kKeepers = 2;

// An IPv4-mapped IPv6 address as the IPv4 address it is, so that blocks and caps see one source.
asio::ip::address Unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

IpAddress IpOf(const asio::ip::address& address) {
    IpAddress ip;
    ip.v4 = address.is_v4();
    if (ip.v4) {
        const auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), ip.bytes.begin());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), ip.bytes.begin());
    }
    return ip;
}

std::string EndpointText(const asio::ip::address& address, unsigned short port) {
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(port);
}

std::string EndpointText(const tcp::endpoint& endpoint) {
    return EndpointText(endpoint.address(), endpoint.port());
}

enum class Phase { Identifying, Waiting, Reading, Idle, Closed };

struct Call {
    Call(tcp::socket s, CallInIdForm form)
        : socket(std::move(s)), timer(socket.get_executor()), reader(form) {}
    tcp::socket socket;
    asio::steady_timer timer;
    CallInIdReader reader;
    std::string host;     // the source address, for the caps and the log
    std::string address;  // host and port
    IpAddress ip;
    CallInTrust trust;
    bool holdsPlace = false;  // identified: counts in the caps of identified connections
    std::list<std::shared_ptr<Call>>::iterator queued;  // while identifying: its place by age
    // Came over TLS with a client certificate that chains to listen_tls_ca.
    bool verifiedClientCert = false;
    std::optional<PeerCertificate> certificate;  // what that certificate says of its holder
    WallTime since = std::chrono::system_clock::now();
    std::size_t meter = 0;
    Phase phase = Phase::Identifying;
    unsigned generation = 0;  // handlers of an earlier phase find it changed and do nothing
    std::size_t bytesSeen = 0;
    std::array<char, 256> buffer{};
};
using CallPtr = std::shared_ptr<Call>;

// What is known of one meter of the list.
struct Slot {
    CallPtr active;   // the connection it is read over
    CallPtr waiting;  // a newer one, taken when the reading of the active one ends
    std::optional<Clock::time_point> lastComplete;
    std::optional<Clock::time_point> lastFailed;
};

class Service {
public:
    Service(const MeterList& list, PollSettings settings, RunPublishing* publishing)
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

    // Takes the sockets the service manager passed, or else opens every listening address of
    // the list; false after telling which cannot be opened.
    bool Listen(const std::vector<PassedSocket>& passed) {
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

    // Where it listens, for the status tables: "ADDRESS:PORT, ...".
    const std::string& ListeningText() const { return listening_; }

    // From here on the connections and readings are told to the status board.
    void ShowOn(CallInStatusBoard& board) { board_ = &board; }

    void Run() {
        for (auto& listener : listeners_) Accept(*listener);
        WatchForStop();
        SummariseStrangers();
        io_.run();
        keepers_.join();
    }

private:
    struct Listener {
        explicit Listener(asio::io_context& io) : acceptor(io), retry(io) {}
        tcp::acceptor acceptor;
        asio::steady_timer retry;
        bool tls = false;  // its connections are secured before they are taken
    };

    bool Open(const std::string& text, bool tls) {
        const auto parts = SplitListenAddress(text);
        asio::error_code error;
        const asio::ip::address address = asio::ip::make_address(parts->first, error);
        if (error) {
            std::cerr << "trv4-poll: cannot listen on " << text
                      << ": the host must be an IP address\n";
            return false;
        }
        auto& listener = listeners_.emplace_back(std::make_unique<Listener>(io_));
        listener->tls = tls;
        const tcp::endpoint endpoint(address, parts->second);
        listener->acceptor.open(endpoint.protocol(), error);
        // "[::]" beside "0.0.0.0" on the same port: each takes its own family.
        if (!error && address.is_v6())
            listener->acceptor.set_option(asio::ip::v6_only(true), error);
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

    bool Adopt(const std::vector<PassedSocket>& passed) {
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

    void Listening(Listener& listener, const char* how) {
        asio::error_code error;
        // Only for the accepts after the first of a turn (TakeWaiting), which must not block.
        listener.acceptor.non_blocking(true, error);
        const std::string where = EndpointText(listener.acceptor.local_endpoint(error));
        std::cerr << "trv4-poll: listening on " << where << how << "\n";
        listening_ += (listening_.empty() ? "" : ", ") + where;
    }

    void ShowMeter(std::size_t meter) {
        if (board_ == nullptr) return;
        const CallPtr& call = slots_[meter].active;
        if (!call) return board_->SetMeter(meter, CallInState::Disconnected, "", std::nullopt);
        // A reading tells its own start, on its thread.
        if (call->phase == Phase::Reading) return;
        board_->SetMeter(meter,
                         call->phase == Phase::Idle ? CallInState::Idle : CallInState::Waiting,
                         call->address, call->since);
    }

    void ShowConnections() {
        if (board_ != nullptr)
            board_->SetConnections(static_cast<int>(calls_.size()), identifying_);
    }

    void ShowStranger(StrangerKind kind, const std::string& identifier, const std::string& host) {
        if (board_ != nullptr)
            board_->AddStranger(kind, identifier, host, std::chrono::system_clock::now());
    }

    void Accept(Listener& listener) {
        listener.acceptor.async_accept([this, &listener](asio::error_code error, tcp::socket s) {
            if (stopping_) return;
            if (error) {
                // Out of descriptors, most likely: wait a moment instead of spinning.
                Tell("accept", "", "cannot take a connection: " + error.message());
                listener.retry.expires_after(kAcceptRetry);
                listener.retry.async_wait([this, &listener](asio::error_code e) {
                    if (!e && !stopping_) Accept(listener);
                });
                return;
            }
            (listener.tls ? tlsAdmission_ : admission_).Admit(std::move(s));
            TakeWaiting(listener);
            Accept(listener);
        });
    }

    // The calls waiting in the backlog, up to a burst, without going round the loop for each: a
    // turn of the loop runs the handlers of every reading, and one accept a turn would leave
    // calls to overflow the backlog (their modems' connects dropped and retried seconds later)
    // while a thousand readings run.
    void TakeWaiting(Listener& listener) {
        for (int taken = 0; taken < kAcceptBurst && !stopping_; ++taken) {
            asio::error_code error;
            tcp::socket s(io_);
            listener.acceptor.accept(s, error);
            if (error) return;  // none waiting; a failure is told by the next async accept
            (listener.tls ? tlsAdmission_ : admission_).Admit(std::move(s));
        }
    }

    // Without making an entry: sources that were turned away leave nothing behind.
    static int CountOf(const std::map<std::string, int>& counts, const std::string& host) {
        const auto found = counts.find(host);
        return found == counts.end() ? 0 : found->second;
    }

    const std::vector<AddressBlock>& Allowed() const {
        return list_.listen.allow ? *list_.listen.allow : LocalAddressBlocks();
    }

    // Whether the list lets calls in from the peer; told when not.
    bool FromAllowedSource(const tcp::endpoint& peer) {
        const asio::ip::address source = Unmapped(peer.address());
        if (AnyBlockHolds(Allowed(), IpOf(source))) return true;
        ShowStranger(StrangerKind::OutsideAllow, "", source.to_string());
        Tell("outside", source.to_string(),
             list_.listen.allow ? "not in listen_allow: closed"
                                : "not a loopback, private or link-local address, and the "
                                  "list has no listen_allow: closed");
        return false;
    }

    // A TLS connection from an allowed source is secured before it is taken; one from
    // elsewhere is closed before its handshake is read.
    void Secure(tcp::socket s, const tcp::endpoint& peer) {
        if (!FromAllowedSource(peer)) return;
        tls_->Secure(std::move(s), peer, [this](AcceptedConnection connection) {
            if (!stopping_) Accepted(std::move(connection));
        });
    }

    // A connection to identify: plain, or the plaintext of a TLS one. Its peer is the modem's
    // own address, which a load balancer's header may have told.
    void Accepted(AcceptedConnection connection) {
        asio::error_code error;
        tcp::socket& s = connection.socket;
        const tcp::endpoint& peer = connection.peer;
        const asio::ip::address source = Unmapped(peer.address());
        const std::string host = source.to_string();
        const IpAddress ip = IpOf(source);
        // Closed unread: nothing of what it sends is looked at.
        if (!FromAllowedSource(peer)) {
            return;
        }
        // Strangers have a budget of their own: an identified meter always finds a place.
        if (CountOf(perHost_, host) >= list_.listen.maxIdentifyingPerAddress) {
            ShowStranger(StrangerKind::OverCap, "", host);
            Tell("cap-identifying", host,
                 "listen_max_identifying_per_address (" +
                     std::to_string(list_.listen.maxIdentifyingPerAddress) +
                     ") reached: new connections from it are closed until they say who they are");
            return;
        }
        if (identifying_ >= list_.listen.maxIdentifying) {
            // The one that has had the longest to say who it is makes room: a modem says it at
            // once, so strangers that hold their connections cannot keep it out.
            const CallPtr oldest = queue_.front();
            ShowStranger(StrangerKind::OverCap, "", oldest->host);
            Tell("cap-identifying", "",
                 "listen_max_identifying (" + std::to_string(list_.listen.maxIdentifying) +
                     ") reached: the connection waiting longest for its identifier is closed");
            Close(oldest);
        }
        KeepConnectionAlive(static_cast<std::uintptr_t>(s.native_handle()));
        s.set_option(tcp::no_delay(true), error);
        auto call = std::make_shared<Call>(std::move(s), list_.listen.idForm);
        call->verifiedClientCert = connection.verifiedClientCert;
        call->certificate = std::move(connection.certificate);
        call->host = host;
        call->address = EndpointText(source, peer.port());
        call->ip = ip;
        calls_.insert(call);
        ++perHost_[host];
        ++identifying_;
        call->queued = queue_.insert(queue_.end(), call);
        ShowConnections();
        const unsigned generation = call->generation;
        call->timer.expires_after(std::chrono::seconds(list_.listen.idTimeoutS));
        call->timer.async_wait([this, call, generation](asio::error_code e) {
            if (e || call->generation != generation) return;
            ShowStranger(StrangerKind::Silent, "", call->host);
            Tell(call->bytesSeen == 0 ? "silent" : "partial", call->host,
                 call->bytesSeen == 0 ? "sent no identifier within " +
                                            std::to_string(list_.listen.idTimeoutS) + " s: closed"
                                      : "sent no whole identifier within " +
                                            std::to_string(list_.listen.idTimeoutS) + " s: closed");
            Close(call);
        });
        ReadIdentifier(call);
    }

    void ReadIdentifier(const CallPtr& call) {
        call->socket.async_read_some(
            asio::buffer(call->buffer), [this, call](asio::error_code error, std::size_t count) {
                if (call->phase != Phase::Identifying) return;
                if (error) {
                    Close(call);  // gone before it said who it is: nothing to tell
                    return;
                }
                call->bytesSeen += count;
                switch (call->reader.Feed({call->buffer.data(), count})) {
                    case CallInIdReader::State::NeedMore:
                        ReadIdentifier(call);
                        return;
                    case CallInIdReader::State::Garbage:
                        if (SentProxyHeader(call)) return;
                        ShowStranger(StrangerKind::Garbage, "", call->host);
                        Tell("garbage", call->host,
                             "sent no identifier but other bytes (\"" + call->reader.Shown() +
                                 "\"): closed");
                        Close(call);
                        return;
                    case CallInIdReader::State::Done:
                        Identified(call);
                        return;
                }
            });
    }

    // A PROXY protocol header from a source that is no balancer of listen_proxy_from: refused
    // as such rather than taken for an identifier. True when it was one (and is closed).
    bool SentProxyHeader(const CallPtr& call) {
        if (!ProxyHeaderReader::BeginsHeader(call->reader.First())) return false;
        Refused(StrangerKind::ProxyRefused, call->host, "proxy",
                "sent a PROXY protocol header, but is no load balancer of listen_proxy_from: "
                "closed");
        Close(call);
        return true;
    }

    void Identified(const CallPtr& call) {
        NextPhase(*call, Phase::Waiting);
        const std::string& id = call->reader.Id();  // printable ASCII, as the reader takes it
        const auto found = ids_.find(id);
        if (found == ids_.end()) {
            if (SentProxyHeader(call)) return;
            ShowStranger(StrangerKind::Unknown, id, call->host);
            Tell("unknown " + id, call->host,
                 "identifier \"" + id + "\" names no meter of the list: closed");
            Close(call);
            return;
        }
        const MeterEntry& entry = list_.meters[found->second];
        const std::string meterText = "meter " + std::to_string(entry.serialNumber);
        if (entry.callInAllow && !AnyBlockHolds(*entry.callInAllow, call->ip)) {
            ShowStranger(StrangerKind::NotAllowed, id, call->host);
            Tell("refused " + id, call->host,
                 "identifier \"" + id + "\" of " + meterText +
                     " from outside its call_in_allow: closed");
            Close(call);
            return;
        }
        const std::optional<CertificateBinding>& bound = entry.callInCert;
        const bool boundMatches =
            bound && call->certificate && CertificateMatches(*bound, *call->certificate);
        if (bound && !boundMatches) {
            Tell("certificate " + id, call->host,
                 "identifier \"" + id + "\" came without the certificate of " + meterText +
                     " (call_in_cert): closed");
            Close(call);
            return;
        }
        call->trust.inMeterAllow = entry.callInAllow.has_value();
        call->trust.clientCertificate = call->verifiedClientCert;
        call->trust.boundCertificate = boundMatches;
        call->meter = found->second;
        Slot& slot = slots_[call->meter];
        if (slot.active && !MayReplaceOpenConnection(call->trust)) {
            // Anyone may send an identifier: without the meter's call_in_allow, a second caller
            // does not close the connection that is there.
            Tell("second " + id, call->host,
                 "\"" + id + "\" called in while " + meterText + "'s connection from " +
                     slot.active->address +
                     " is open: closed (with call_in_allow a newer call takes its place)");
            Close(call);
            return;
        }
        if (!slot.active) {
            if (identified_ >= list_.listen.maxConnections) {
                ShowStranger(StrangerKind::OverCap, "", call->host);
                Tell("cap", "",
                     "listen_max_connections (" + std::to_string(list_.listen.maxConnections) +
                         ") reached: new meters' connections are closed");
                Close(call);
                return;
            }
            if (CountOf(identifiedPerHost_, call->host) >= list_.listen.maxPerAddress) {
                ShowStranger(StrangerKind::OverCap, "", call->host);
                Tell("cap", call->host,
                     "listen_max_per_address (" + std::to_string(list_.listen.maxPerAddress) +
                         ") reached: new meters' connections from it are closed");
                Close(call);
                return;
            }
        }
        call->holdsPlace = true;
        ++identified_;
        ++identifiedPerHost_[call->host];
        std::cerr << "trv4-poll: " << call->address << ": \"" << id << "\" called in, " << meterText
                  << std::endl;
        // A modem calls again when it has lost its connection, often before we see it go: the
        // newer connection takes the place of the older one, at once when that one is idle, and
        // after its reading when it is being read.
        if (slot.active && slot.active->phase == Phase::Reading) {
            if (slot.waiting) Close(slot.waiting);
            slot.waiting = call;
            return;
        }
        if (slot.active) Close(slot.active);
        slot.active = call;
        Settle(call);
    }

    std::chrono::seconds Interval(std::size_t meter) const {
        return std::chrono::seconds(list_.meters[meter].intervalS.value_or(list_.listen.intervalS));
    }

    Clock::time_point DueAt(std::size_t meter) const {
        const Slot& slot = slots_[meter];
        Clock::time_point due = Clock::time_point::min();
        if (slot.lastComplete) due = *slot.lastComplete + Interval(meter);
        if (slot.lastFailed) {
            const auto gap = std::min<Clock::duration>(Interval(meter), kRetryGapLimit);
            due = std::max(due, *slot.lastFailed + gap);
        }
        return due;
    }

    // The connection its meter is read over: read now, kept until the meter is due, or closed.
    void Settle(const CallPtr& call) {
        if (stopping_) return Close(call);
        const Clock::time_point due = DueAt(call->meter);
        if (due <= Clock::now()) return StartReading(call);
        if (!list_.listen.keep) return Close(call);  // read within its interval already
        Idle(call, due);
    }

    // Between readings: what the modem sends (its keep-alive bytes) is dropped; the connection
    // is read again when its meter is due.
    void Idle(const CallPtr& call, Clock::time_point due) {
        const unsigned generation = NextPhase(*call, Phase::Idle);
        ShowMeter(call->meter);
        call->timer.expires_at(due);
        call->timer.async_wait([this, call, generation](asio::error_code e) {
            if (e || call->generation != generation) return;
            asio::error_code ignored;
            call->socket.cancel(ignored);  // asio lets go of the socket before the reading
            StartReading(call);
        });
        DropWhileIdle(call, generation);
    }

    void DropWhileIdle(const CallPtr& call, unsigned generation) {
        call->socket.async_read_some(asio::buffer(call->buffer),
                                     [this, call, generation](asio::error_code e, std::size_t) {
                                         if (call->generation != generation) return;
                                         if (e) return Close(call);  // the modem hung up
                                         DropWhileIdle(call, generation);
                                     });
    }

    void StartReading(const CallPtr& call) {
        NextPhase(*call, Phase::Reading);
        ++readings_;
        if (board_ != nullptr)  // until a place among the readings is free
            board_->SetMeter(call->meter, CallInState::Waiting, call->address, call->since);
        MeterEntry meter = list_.meters[call->meter];
        meter.port = "call-in://" + *meter.callInId + "@" + call->address;
        if (meter.accessCode) meter.accessCodeWithheld = AccessCodeWithheld(call->trust);
        const std::uintptr_t handle = static_cast<std::uintptr_t>(call->socket.native_handle());
        queued_.push_back([this, call, meter = std::move(meter), handle] {
            fibers_.Spawn([this, call, meter, handle] { Read(call, meter, handle); });
        });
        StartQueued();
    }

    // As many readings at once as the list's jobs; the others wait, in the order they came.
    void StartQueued() {
        while (running_ < jobs_ && !queued_.empty()) {
            ++running_;
            const std::function<void()> start = std::move(queued_.front());
            queued_.pop_front();
            start();
        }
    }

    // On a fiber of the loop.
    void Read(const CallPtr& call, const MeterEntry& meter, std::uintptr_t handle) {
        MeterOutcome outcome;
        if (board_ != nullptr)
            board_->SetMeter(call->meter, CallInState::Reading, call->address, call->since);
        const std::unique_ptr<Waiter> waiter = fibers_.WaiterFor(&call->socket);
        std::optional<MeterAttempt> attempt;
        try {
            attempt = ReadMeterOverConnection(meter, handle, settings_, LoopStore(), *waiter);
        } catch (const std::exception& error) {
            // A store that failed may have lost its connection: the next reading opens one anew.
            loopStore_.reset();
            outcome.result = RunResult::Failed;
            outcome.storeError = error.what();
        }
        if (attempt) outcome = Keep(std::move(*attempt), *waiter);
        asio::post(io_, [this, call, meter, outcome = std::move(outcome)] {
            --running_;
            ReadingDone(call, meter, outcome);
            StartQueued();
        });
    }

    // Where each archive of a reading begins: one quick question to the store, asked on the loop
    // (a write is never asked here).
    ReadingStore& LoopStore() {
        if (!loopStore_) loopStore_ = stores_.Take();
        return *loopStore_;
    }

    // The reading kept in the store and published by a keeper thread, while the fiber waits.
    MeterOutcome Keep(MeterAttempt attempt, Waiter& waiter) {
        struct Keeping {
            MeterAttempt attempt;
            MeterOutcome outcome;
            ManualResetEvent done;
        };
        // Shared: the keeper may still be setting the event when the fiber has gone on.
        auto keeping = std::make_shared<Keeping>();
        keeping->attempt = std::move(attempt);
        asio::post(keepers_, [this, keeping] {
            std::unique_ptr<ReadingStore> store;
            try {
                store = stores_.Take();
                keeping->outcome = KeepReading(std::move(keeping->attempt), *store);
            } catch (const std::exception& error) {
                keeping->outcome = std::move(keeping->attempt.outcome);
                keeping->outcome.storeError = error.what();
            }
            if (store && keeping->outcome.storeError.empty()) stores_.GiveBack(std::move(store));
            if (publishing_ != nullptr) publishing_->AfterMeter();
            keeping->done.Set();
        });
        waiter.WaitFor(keeping->done, -1);
        return std::move(keeping->outcome);
    }

    void ReadingDone(const CallPtr& call, const MeterEntry& meter, const MeterOutcome& outcome) {
        --readings_;
        std::cout << SummaryLine(meter, outcome) << std::endl;
        Slot& slot = slots_[call->meter];
        const bool completed = Completed(outcome);
        if (completed) {
            slot.lastComplete = Clock::now();
            slot.lastFailed.reset();
        } else {
            slot.lastFailed = Clock::now();
        }
        if (stopping_) {
            Close(call);
            if (readings_ == 0) io_.stop();
            return;
        }
        if (slot.waiting) {
            Close(call);
            const CallPtr next = std::move(slot.waiting);
            slot.waiting.reset();
            slot.active = next;
            return Settle(next);
        }
        // A reading that failed leaves the line in doubt: the modem calls again.
        if (!completed || !list_.listen.keep) return Close(call);
        Idle(call, DueAt(call->meter));
    }

    // By value: the caller's pointer may be the slot's own, which this resets.
    void Close(CallPtr call) {
        if (call->phase == Phase::Closed) return;
        NextPhase(*call, Phase::Closed);
        asio::error_code ignored;
        call->timer.cancel();
        call->socket.shutdown(tcp::socket::shutdown_both, ignored);
        call->socket.close(ignored);
        calls_.erase(call);
        ShowConnections();
        if (call->holdsPlace) {
            call->holdsPlace = false;
            --identified_;
            if (--identifiedPerHost_[call->host] == 0) identifiedPerHost_.erase(call->host);
        }
        if (call->reader.Current() == CallInIdReader::State::Done &&
            ids_.count(call->reader.Id()) > 0) {
            Slot& slot = slots_[call->meter];
            if (slot.active == call) {
                slot.active.reset();
                ShowMeter(call->meter);
            }
            if (slot.waiting == call) slot.waiting.reset();
        }
    }

    unsigned NextPhase(Call& call, Phase phase) {
        if (call.phase == Phase::Identifying && phase != Phase::Identifying) {
            --identifying_;
            queue_.erase(call.queued);
            if (--perHost_[call.host] == 0) perHost_.erase(call.host);
            ShowConnections();
        }
        call.phase = phase;
        return ++call.generation;
    }

    // A stranger turned away: kept among the strangers, and told under its kind.
    void Refused(StrangerKind kind, const std::string& host, const std::string& tellKind,
                 const std::string& why) {
        ShowStranger(kind, "", host);
        Tell(tellKind + " " + std::string(StoredTextOf(kStrangerKinds, kind)), host, why);
    }

    // Problems of the network, each kind from each source told once an hour, within a rate.
    void Tell(const std::string& kind, const std::string& host, const std::string& text) {
        strangerLog_.Tell(kind + "\n" + host, (host.empty() ? "" : host + ": ") + text,
                          Clock::now());
    }

    void SummariseStrangers() {
        strangerSummary_.expires_after(kStrangerSummaryEvery);
        strangerSummary_.async_wait([this](asio::error_code e) {
            if (e || stopping_) return;
            strangerLog_.Minute();
            SummariseStrangers();
        });
    }

    // The signal handlers only set a flag: it is looked at here, on the loop's own thread.
    void WatchForStop() {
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

    const MeterList& list_;
    const PollSettings settings_;
    RunPublishing* publishing_;
    asio::io_context io_;
    StoreConnections stores_;  // closed after the keepers have ended
    const int jobs_;
    FiberLoop fibers_;
    asio::thread_pool keepers_;
    std::unique_ptr<ReadingStore> loopStore_;   // the readings' own, on the loop
    std::deque<std::function<void()>> queued_;  // readings waiting for a place
    int running_ = 0;
    asio::steady_timer stopCheck_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    ProxyAdmission admission_;          // plain connections: from a balancer, its header first
    ProxyAdmission tlsAdmission_;       // the same, for connections to be secured
    std::unique_ptr<TlsAcceptor> tls_;  // with listen_tls
    std::map<std::string, std::size_t> ids_;  // call_in_id -> meter
    std::vector<Slot> slots_;
    std::set<CallPtr> calls_;
    std::list<CallPtr> queue_;            // identifying, oldest first
    std::map<std::string, int> perHost_;  // identifying, per source address
    std::map<std::string, int> identifiedPerHost_;
    asio::steady_timer strangerSummary_;
    StrangerLog strangerLog_;
    CallInStatusBoard* board_ = nullptr;
    std::string listening_;
    int identifying_ = 0;
    int identified_ = 0;
    int readings_ = 0;
    bool stopping_ = false;
};

}  // namespace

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
    Service service(list, PollSettings{list.resultFolder, list.csv, options.firstDays},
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
