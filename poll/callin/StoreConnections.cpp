/*
 * Keeps connections given back as a stack, so Take hands out the latest one first.
 */
#include "poll/callin/StoreConnections.h"

#include <utility>

namespace trv4::poll {

std::unique_ptr<ReadingStore> StoreConnections::Take() {
    {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            std::unique_ptr<ReadingStore> store = std::move(free_.back());
            free_.pop_back();
            return store;
        }
    }
    // Opened outside the lock, so a slow opening does not hold up other threads.
    return open_();
}

void StoreConnections::GiveBack(std::unique_ptr<ReadingStore> store) {
    if (!store) return;
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(store));
}

}  // namespace trv4::poll
