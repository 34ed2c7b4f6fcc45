#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "store/ReadingStore.h"

namespace trv4::poll {

// Store connections for readings that run on a pool of threads: a reading takes one (opened
// when none is free) and gives it back, so there are as many as readings at once. They are
// closed with this object, on the thread that owns it, and never by a pool thread as it ends:
// on Windows a thread's own destructors may run when the runtime can no longer serve them.
class StoreConnections {
public:
    using Opener = std::function<std::unique_ptr<ReadingStore>()>;

    explicit StoreConnections(Opener open) : open_(std::move(open)) {}

    // A free connection, or a new one. Throws what opening throws.
    std::unique_ptr<ReadingStore> Take();
    // For the next reading; a connection that failed is not given back, but dropped.
    void GiveBack(std::unique_ptr<ReadingStore> store);

private:
    const Opener open_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<ReadingStore>> free_;
};

}  // namespace trv4::poll
