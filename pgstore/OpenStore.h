#pragma once

#include <memory>
#include <string>

#include "publish/PublishQueue.h"
#include "store/CallInStatus.h"
#include "store/ReadingStore.h"

namespace trv4 {

// The store the meter list names: a PostgreSQL connection string ("postgresql://...") or the
// path of an SQLite file. Throws StoreError.
std::unique_ptr<ReadingStore> OpenReadingStore(const std::string& store);

// The call-in status tables of that store. Throws StoreError.
std::unique_ptr<CallInStatusStore> OpenCallInStatusStore(const std::string& store);

// The publishing queue kept in that store (set up on first use).
std::unique_ptr<PublishQueue> OpenPublishQueue(const std::string& store);

}  // namespace trv4
