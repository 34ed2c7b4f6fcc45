#pragma once

#include <exception>
#include <iostream>
#include <optional>

#include "poll/command/PollExitStatus.h"
#include "store/ReadingStore.h"

namespace trv4::poll {

// Runs what must hold before anything is read (the list, the store, the broker); the exit
// status when it does not, with the reason on standard error: a store that cannot be opened
// (the server down, the file's folder missing) is not a bad list.
template <typename Step>
std::optional<int> ExitIfFails(Step&& step) {
    try {
        step();
        return std::nullopt;
    } catch (const StoreError& error) {
        std::cerr << "trv4-poll: " << error.what() << "\n";
        return kExitStoreUnavailable;
    } catch (const std::exception& error) {
        std::cerr << "trv4-poll: " << error.what() << "\n";
        return kExitBadList;
    }
}

}  // namespace trv4::poll
