#include "store/CallInStatus.h"

#include <array>

namespace trv4 {
namespace {

constexpr std::array kStates{CallInState::Disconnected, CallInState::Waiting, CallInState::Reading,
                             CallInState::Idle};
constexpr std::array kKinds{StrangerKind::Unknown, StrangerKind::Silent, StrangerKind::Garbage,
                            StrangerKind::OverCap};

}  // namespace

const char* CallInStateText(CallInState state) {
    switch (state) {
        case CallInState::Disconnected:
            return "disconnected";
        case CallInState::Waiting:
            return "waiting";
        case CallInState::Reading:
            return "reading";
        case CallInState::Idle:
            return "idle";
    }
    return "disconnected";
}

std::optional<CallInState> CallInStateOf(const std::string& text) {
    for (const CallInState state : kStates)
        if (text == CallInStateText(state)) return state;
    return std::nullopt;
}

const char* StrangerKindText(StrangerKind kind) {
    switch (kind) {
        case StrangerKind::Unknown:
            return "unknown";
        case StrangerKind::Silent:
            return "silent";
        case StrangerKind::Garbage:
            return "garbage";
        case StrangerKind::OverCap:
            return "over-cap";
    }
    return "unknown";
}

std::optional<StrangerKind> StrangerKindOf(const std::string& text) {
    for (const StrangerKind kind : kKinds)
        if (text == StrangerKindText(kind)) return kind;
    return std::nullopt;
}

}  // namespace trv4
