#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trv4::poll {

// Takes the PROXY protocol header (version 1, text, or version 2, binary) that a TCP load
// balancer sends first on a connection it passes on, as the bytes arrive, and tells the address
// of the peer the balancer was called by. Bytes after the header are left to the caller.
class ProxyHeaderReader {
public:
    enum class State { NeedMore, Done, Invalid };

    // Longest header taken: version 1's own limit is 107 bytes; version 2 may carry extensions
    // (TLVs), which are skipped, up to this much in all.
    static constexpr std::size_t kLongestHeader = 4096;

    // How many of the bytes given were the header's is Used() once Done.
    State Feed(std::string_view bytes);
    State Current() const { return state_; }
    // While NeedMore: how many bytes may be read next without reading past the header's end
    // (so a socket's later bytes stay in it for whoever reads them next); at least 1.
    std::size_t Wanted() const;
    std::size_t Used() const { return used_; }

    // Once Done: whether the header names a peer. A health check (version 2's LOCAL, version
    // 1's UNKNOWN) or a family other than TCP over IPv4 or IPv6 names none; the connection's
    // own address then stands.
    bool NamesPeer() const { return namesPeer_; }
    // The peer's address in the text asio reads (dotted IPv4, or IPv6 in eight groups), and
    // its port.
    const std::string& PeerHost() const { return peerHost_; }
    std::uint16_t PeerPort() const { return peerPort_; }
    // Once Invalid: what was wrong, for the log.
    const std::string& Error() const { return error_; }

    // Whether a connection's first bytes are the start of a header of either version (at least
    // its first 6 bytes; fewer are no start of one).
    static bool BeginsHeader(std::string_view first);
    static constexpr std::size_t kBeginning = 12;  // bytes BeginsHeader looks at, at most

private:
    State FeedVersion1();
    State FeedVersion2();
    State Fail(std::string why);

    State state_ = State::NeedMore;
    std::string header_;
    std::size_t used_ = 0;
    bool namesPeer_ = false;
    std::string peerHost_;
    std::uint16_t peerPort_ = 0;
    std::string error_;
};

}  // namespace trv4::poll
