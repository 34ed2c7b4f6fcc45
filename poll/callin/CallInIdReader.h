#pragma once

#include <string>
#include <string_view>

#include "poll/callin/ProxyHeaderReader.h"
#include "poll/list/MeterList.h"

namespace trv4::poll {

// Takes the first bytes of a connection that called in, as they arrive, until they make the
// modem's identifier in the list's form: a text line ended by CR or LF, or a fixed number of
// bytes. Bytes other than printable ASCII, or a line longer than a line may be, make the
// connection garbage.
class CallInIdReader {
public:
    enum class State { NeedMore, Done, Garbage };

    explicit CallInIdReader(CallInIdForm form) : form_(form) {}

    // Bytes after the identifier are left alone: the reading purges the line before asking.
    State Feed(std::string_view bytes);
    State Current() const { return state_; }
    const std::string& Id() const { return id_; }
    // The first bytes taken (the identifier, or what garbage began with), escaped for the log
    // and the store.
    std::string Shown() const;
    // The connection's first bytes as they came (line ends before the identifier too), up to
    // ProxyHeaderReader::kBeginning of them.
    const std::string& First() const { return first_; }

private:
    CallInIdForm form_;
    State state_ = State::NeedMore;
    std::string id_;
    std::string first_;
};

}  // namespace trv4::poll
