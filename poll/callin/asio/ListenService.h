// trv4-poll listen: the connections of modems that call in, and their readings, on asio's event
// loop (one thread): each reading runs on a fiber of the loop (FiberLoop), so that a reading
// waiting for its meter holds no thread. Store writes, which may take long, go to a small pool
// of threads of their own. A connection is only ever read by one side at a time: asio while it
// waits for the identifier or idles between readings, the reading (over a duplicate of its
// socket, watched by the loop) meanwhile.
#pragma once

#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "poll/batch/MeterPoll.h"
#include "poll/callin/CallInIdReader.h"
#include "poll/callin/CallInTrust.h"
#include "poll/callin/StoreConnections.h"
#include "poll/callin/StrangerLog.h"
#include "poll/callin/asio/FiberLoop.h"
#include "poll/callin/asio/PassedSockets.h"
#include "poll/callin/asio/ProxyAdmission.h"
#include "poll/callin/asio/TlsAcceptor.h"
#include "poll/list/AddressBlocks.h"
#include "poll/list/CallInCertificate.h"
#include "poll/list/MeterList.h"
#include "poll/list/PollBackends.h"
#include "poll/status/CallInStatusBoard.h"
#include "store/CallInStatus.h"
#include "store/ReadingStore.h"

namespace trv4::poll {

// The service trv4-poll listen runs: its sockets, its connections and their readings, on one loop.
class ListenService {
    using tcp = asio::ip::tcp;
    using Clock = std::chrono::steady_clock;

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

public:
    ListenService(const MeterList& list, PollSettings settings, RunPublishing* publishing);

    // Takes the sockets the service manager passed, or else opens every listening address of
    // the list; false after telling which cannot be opened.
    bool Listen(const std::vector<PassedSocket>& passed);

    // Where it listens, for the status tables: "ADDRESS:PORT, ...".
    const std::string& ListeningText() const { return listening_; }

    // From here on the connections and readings are told to the status board.
    void ShowOn(CallInStatusBoard& board) { board_ = &board; }

    void Run();

private:
    struct Listener {
        explicit Listener(asio::io_context& io) : acceptor(io), retry(io) {}
        tcp::acceptor acceptor;
        asio::steady_timer retry;
        bool tls = false;  // its connections are secured before they are taken
    };

    // Listening, stopping, and what the status board is told.
    bool Open(const std::string& text, bool tls);
    bool Adopt(const std::vector<PassedSocket>& passed);
    void Listening(Listener& listener, const char* how);
    void ShowMeter(std::size_t meter);
    void ShowConnections();
    void ShowStranger(StrangerKind kind, const std::string& identifier, const std::string& host);

    // The signal handlers only set a flag: it is looked at here, on the loop's own thread.
    void WatchForStop();

    // Taking connections and learning which meter each is.
    void Accept(Listener& listener);

    // The calls waiting in the backlog, up to a burst, without going round the loop for each: a
    // turn of the loop runs the handlers of every reading, and one accept a turn would leave
    // calls to overflow the backlog (their modems' connects dropped and retried seconds later)
    // while a thousand readings run.
    void TakeWaiting(Listener& listener);
    // A connection taken on listener, to its admission: TLS first, or PROXY and identification.
    void Admit(Listener& listener, tcp::socket s);

    // Without making an entry: sources that were turned away leave nothing behind.
    static int CountOf(const std::map<std::string, int>& counts, const std::string& host);

    const std::vector<AddressBlock>& Allowed() const;

    // Whether the list lets calls in from the peer; told when not.
    bool FromAllowedSource(const tcp::endpoint& peer);

    // A TLS connection from an allowed source is secured before it is taken; one from
    // elsewhere is closed before its handshake is read.
    void Secure(tcp::socket s, const tcp::endpoint& peer);

    // A connection to identify: plain, or the plaintext of a TLS one. Its peer is the modem's
    // own address, which a load balancer's header may have told.
    void Accepted(AcceptedConnection connection);

    void ReadIdentifier(const CallPtr& call);

    // A PROXY protocol header from a source that is no balancer of listen_proxy_from: refused
    // as such rather than taken for an identifier. True when it was one (and is closed).
    bool SentProxyHeader(const CallPtr& call);

    void Identified(const CallPtr& call);

    // A stranger turned away: kept among the strangers, and told under its kind.
    void Refused(StrangerKind kind, const std::string& host, const std::string& tellKind,
                 const std::string& why);

    // Problems of the network, each kind from each source told once an hour, within a rate.
    void Tell(const std::string& kind, const std::string& host, const std::string& text);

    void SummariseStrangers();

    // Reading identified connections, and closing them.
    std::chrono::seconds Interval(std::size_t meter) const;
    Clock::time_point DueAt(std::size_t meter) const;

    // The connection its meter is read over: read now, kept until the meter is due, or closed.
    void Settle(const CallPtr& call);

    // Between readings: what the modem sends (its keep-alive bytes) is dropped; the connection
    // is read again when its meter is due.
    void Idle(const CallPtr& call, Clock::time_point due);

    void DropWhileIdle(const CallPtr& call, unsigned generation);
    void StartReading(const CallPtr& call);

    // As many readings at once as the list's jobs; the others wait, in the order they came.
    void StartQueued();

    // On a fiber of the loop.
    void Read(const CallPtr& call, const MeterEntry& meter, std::uintptr_t handle);

    // Where each archive of a reading begins: one quick question to the store, asked on the loop
    // (a write is never asked here).
    ReadingStore& LoopStore();

    // The reading kept in the store and published by a keeper thread, while the fiber waits.
    MeterOutcome Keep(MeterAttempt attempt, Waiter& waiter);

    void ReadingDone(const CallPtr& call, const MeterEntry& meter, const MeterOutcome& outcome);

    // By value: the caller's pointer may be the slot's own, which this resets.
    void Close(CallPtr call);

    unsigned NextPhase(Call& call, Phase phase);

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

}  // namespace trv4::poll
