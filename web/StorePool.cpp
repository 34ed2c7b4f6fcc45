/*
 * Lends out idle connections, last returned first, and opens a new one when none is idle.
 */
#include "web/StorePool.h"

namespace trv4::web {

StorePool::Lease StorePool::Take() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto source = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(source));
        }
    }
    // Opened outside the lock, so a slow open holds up no other request.
    return Lease(*this, OpenSqlSource(store_));
}

void StorePool::GiveBack(std::unique_ptr<SqlSource> source, bool failed) {
    if (!source || failed) return;
    std::lock_guard lock(mutex_);
    // Past 16 idle ones, the connection is closed instead.
    if (idle_.size() < 16) idle_.push_back(std::move(source));
}

}  // namespace trv4::web
