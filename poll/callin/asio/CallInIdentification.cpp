// How trv4-poll listen takes a connection: accepted from an allowed source, within the caps,
// until it says its identifier and so which meter it is; the strangers it turns away, told.

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ValueTexts.h"
#include "poll/callin/CallInIdReader.h"
#include "poll/callin/CallInTrust.h"
#include "poll/callin/ProxyHeaderReader.h"
#include "poll/callin/asio/ListenService.h"
#include "poll/callin/asio/PeerAddress.h"
#include "poll/callin/asio/TcpKeepAlive.h"
#include "poll/list/AddressBlocks.h"
#include "poll/list/CallInCertificate.h"
#include "poll/list/MeterList.h"
#include "store/CallInStatus.h"

namespace trv4::poll {
namespace {

constexpr auto kAcceptRetry = std::chrono::milliseconds(200);
// Bounds how many connections TakeWaiting accepts in a row before other handlers get their turn.
constexpr int kAcceptBurst = 256;
constexpr auto kStrangerSummaryEvery = std::chrono::minutes(1);

}  // namespace

// Keeps itself going: each handler admits its connection, takes those already waiting and starts
// the next accept, or starts it from the retry timer after an error. The listener is captured by
// reference and must outlive these handlers.
void ListenService::Accept(Listener& listener) {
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
        Admit(listener, std::move(s));
        TakeWaiting(listener);
        Accept(listener);
    });
}

void ListenService::Admit(Listener& listener, tcp::socket s) {
    (listener.tls ? tlsAdmission_ : admission_).Admit(std::move(s));
}

// Needs an acceptor in non-blocking mode: otherwise accept would wait here once no connection is
// left, and hold up everything else on this thread.
void ListenService::TakeWaiting(Listener& listener) {
    for (int taken = 0; taken < kAcceptBurst && !stopping_; ++taken) {
        asio::error_code error;
        tcp::socket s(io_);
        listener.acceptor.accept(s, error);
        if (error) return;  // none waiting; a failure is told by the next async accept
        Admit(listener, std::move(s));
    }
}

int ListenService::CountOf(const std::map<std::string, int>& counts, const std::string& host) {
    // Uses find and not operator[], so that asking about a host leaves no entry of zero behind.
    const auto found = counts.find(host);
    return found == counts.end() ? 0 : found->second;
}

const std::vector<AddressBlock>& ListenService::Allowed() const {
    // The list's own blocks replace the local ones and do not add to them.
    return list_.listen.allow ? *list_.listen.allow : LocalAddressBlocks();
}

// Records and tells the refusal itself, so a caller only has to return and let the socket close as
// it goes out of scope.
bool ListenService::FromAllowedSource(const tcp::endpoint& peer) {
    const asio::ip::address source = Unmapped(peer.address());
    if (AnyBlockHolds(Allowed(), IpOf(source))) return true;
    ShowStranger(StrangerKind::OutsideAllow, "", source.to_string());
    Tell("outside", source.to_string(),
         list_.listen.allow ? "not in listen_allow: closed"
                            : "not a loopback, private or link-local address, and the "
                              "list has no listen_allow: closed");
    return false;
}

void ListenService::Secure(tcp::socket s, const tcp::endpoint& peer) {
    // Checked before the socket goes to tls_, so a refused source costs no TLS work. Accepted
    // checks again, for every connection that reaches it.
    if (!FromAllowedSource(peer)) return;
    tls_->Secure(std::move(s), peer, [this](AcceptedConnection connection) {
        if (!stopping_) Accepted(std::move(connection));
    });
}

// Turns a connection away by source, then by the cap of its address, and makes room under the cap
// for all, before it creates a Call. Up to there a plain return is enough, as the socket closes
// with the parameter. Once the Call is in calls_, perHost_, identifying_ and queue_, it has to
// leave through Close.
void ListenService::Accepted(AcceptedConnection connection) {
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
        // The new connection is not in the count yet, so with a cap of 3 it is the fourth that is
        // closed.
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
    // The error is taken only to keep the call from throwing: a socket that refuses the option is
    // read all the same.
    s.set_option(tcp::no_delay(true), error);
    // s is moved from here, so options on the socket have to be set above.
    auto call = std::make_shared<Call>(std::move(s), list_.listen.idForm);
    call->verifiedClientCert = connection.verifiedClientCert;
    call->certificate = std::move(connection.certificate);
    call->host = host;
    call->address = EndpointText(source, peer.port());
    call->ip = ip;
    calls_.insert(call);
    ++perHost_[host];
    ++identifying_;
    // The position is kept so that the Call can be taken out of the middle of queue_ without a
    // search.
    call->queued = queue_.insert(queue_.end(), call);
    ShowConnections();
    // A timer's handler may already be queued when the timer is cancelled or set anew, and then
    // runs without an error. Comparing the generation keeps it from closing a Call that has moved
    // on.
    const unsigned generation = call->generation;
    call->timer.expires_after(std::chrono::seconds(list_.listen.idTimeoutS));
    call->timer.async_wait([this, call, generation](asio::error_code e) {
        if (e || call->generation != generation) return;
        ShowStranger(StrangerKind::Silent, "", call->host);
        // Two kinds give two keys in the log, so one does not silence the other for the hour. Line
        // ends alone count as bytes seen and so as "partial".
        Tell(call->bytesSeen == 0 ? "silent" : "partial", call->host,
             call->bytesSeen == 0 ? "sent no identifier within " +
                                        std::to_string(list_.listen.idTimeoutS) + " s: closed"
                                  : "sent no whole identifier within " +
                                        std::to_string(list_.listen.idTimeoutS) + " s: closed");
        Close(call);
    });
    ReadIdentifier(call);
}

// Reads again for as long as the reader needs more; the timer set in Accepted bounds the whole
// wait, not each read. The handler's copy of call keeps the socket and the buffer alive while a
// read is pending.
void ListenService::ReadIdentifier(const CallPtr& call) {
    call->socket.async_read_some(
        asio::buffer(call->buffer), [this, call](asio::error_code error, std::size_t count) {
            // Tested before the error: a Call that left this phase during the read has been dealt
            // with elsewhere and must not be closed from here.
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
                    // Asked first, so that a balancer missing from listen_proxy_from is told as
                    // such and not as garbage.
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

bool ListenService::SentProxyHeader(const CallPtr& call) {
    // First() and not Id(): in the text form the reader skips line ends before the identifier, and
    // the version 2 signature begins with them.
    if (!ProxyHeaderReader::BeginsHeader(call->reader.First())) return false;
    Refused(StrangerKind::ProxyRefused, call->host, "proxy",
            "sent a PROXY protocol header, but is no load balancer of listen_proxy_from: "
            "closed");
    Close(call);
    return true;
}

// Checks in turn the identifier, the meter's call_in_allow, its certificate, whether its place is
// taken, and the caps. Nothing is added to identified_ before all have passed, so a refusal needs
// only Close. A call that passes becomes the slot's active one, or waits for the end of a reading.
void ListenService::Identified(const CallPtr& call) {
    NextPhase(*call, Phase::Waiting);
    const std::string& id = call->reader.Id();  // printable ASCII, as the reader takes it
    const auto found = ids_.find(id);
    if (found == ids_.end()) {
        // A version 1 header is a line of printable text, which the reader can take for an
        // identifier; it then shows only here, where no meter matches.
        if (SentProxyHeader(call)) return;
        ShowStranger(StrangerKind::Unknown, id, call->host);
        Tell("unknown " + id, call->host,
             "identifier \"" + id + "\" names no meter of the list: closed");
        Close(call);
        return;
    }
    const MeterEntry& entry = list_.meters[found->second];
    const std::string meterText = "meter " + std::to_string(entry.serialNumber);
    // This narrows listen_allow and cannot widen it, since the source has passed FromAllowedSource
    // already.
    if (entry.callInAllow && !AnyBlockHolds(*entry.callInAllow, call->ip)) {
        ShowStranger(StrangerKind::NotAllowed, id, call->host);
        Tell("refused " + id, call->host,
             "identifier \"" + id + "\" of " + meterText +
                 " from outside its call_in_allow: closed");
        Close(call);
        return;
    }
    const std::optional<CertificateBinding>& bound = entry.callInCert;
    // False as well when the meter has no binding, so a certificate alone does not earn the right
    // to replace an open connection.
    const bool boundMatches =
        bound && call->certificate && CertificateMatches(*bound, *call->certificate);
    if (bound && !boundMatches) {
        Tell("certificate " + id, call->host,
             "identifier \"" + id + "\" came without the certificate of " + meterText +
                 " (call_in_cert): closed");
        Close(call);
        return;
    }
    // That the meter has the list is enough here: a call from outside it was closed above.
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
    // The caps hold for meters with no open connection. A replacement skips them, so a modem that
    // calls again gets in even when they are reached.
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
    // Marks on the Call that it is counted. While an older connection is still there its meter
    // counts twice, so identified_ can stand above the cap for a time.
    call->holdsPlace = true;
    ++identified_;
    ++identifiedPerHost_[call->host];
    std::cerr << "trv4-poll: " << call->address << ": \"" << id << "\" called in, " << meterText
              << std::endl;
    // A modem calls again when it has lost its connection, often before we see it go: the
    // newer connection takes the place of the older one, at once when that one is idle, and
    // after its reading when it is being read.
    if (slot.active && slot.active->phase == Phase::Reading) {
        // One call waits for each meter at most: a third caller displaces the waiting one and
        // leaves the reading undisturbed.
        if (slot.waiting) Close(slot.waiting);
        slot.waiting = call;
        return;
    }
    if (slot.active) Close(slot.active);
    slot.active = call;
    Settle(call);
}

void ListenService::Refused(StrangerKind kind, const std::string& host, const std::string& tellKind,
                            const std::string& why) {
    ShowStranger(kind, "", host);
    // The stored text of kind becomes part of the key, so the same tellKind has a separate hour
    // for each StrangerKind.
    Tell(tellKind + " " + std::string(StoredTextOf(kStrangerKinds, kind)), host, why);
}

// Kind and host together make the key that is told once an hour, so a kind with an identifier in
// it, such as "unknown 42", is told for each identifier. An empty host makes one key for all
// sources, as with the overall caps.
void ListenService::Tell(const std::string& kind, const std::string& host,
                         const std::string& text) {
    strangerLog_.Tell(kind + "\n" + host, (host.empty() ? "" : host + ": ") + text, Clock::now());
}

// Each run sets the timer for the next, so one call starts it and stopping_ or a cancelled timer
// ends it. It also renews the log's allowance of lines through Minute.
void ListenService::SummariseStrangers() {
    strangerSummary_.expires_after(kStrangerSummaryEvery);
    strangerSummary_.async_wait([this](asio::error_code e) {
        if (e || stopping_) return;
        strangerLog_.Minute();
        SummariseStrangers();
    });
}

}  // namespace trv4::poll
