#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "web/SqlSource.h"

namespace trv4::web {

// Read-only connections to the store, kept between requests and lent one to a request at a
// time; a connection that failed is dropped, the next request opens another. Any thread.
class StorePool {
public:
    explicit StorePool(std::string store) : store_(std::move(store)) {}

    // A connection, given back when the lease ends; throws StoreUnavailable.
    class Lease {
    public:
        Lease(StorePool& pool, std::unique_ptr<SqlSource> source)
            : pool_(pool), source_(std::move(source)) {}
        ~Lease() { pool_.GiveBack(std::move(source_), failed_); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        SqlSource& operator*() { return *source_; }
        // The connection is not to be used again (its query failed).
        void Failed() { failed_ = true; }

    private:
        StorePool& pool_;
        std::unique_ptr<SqlSource> source_;
        bool failed_ = false;
    };
    Lease Take();

    // Store failures since the start (/metrics).
    long long Errors() const { return errors_.load(); }
    void CountError() { ++errors_; }

private:
    void GiveBack(std::unique_ptr<SqlSource> source, bool failed);

    std::string store_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<SqlSource>> idle_;
    std::atomic<long long> errors_{0};
};

}  // namespace trv4::web
