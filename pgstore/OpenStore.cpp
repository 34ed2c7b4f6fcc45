/*
 * Chooses the PostgreSQL or SQLite implementation of each storage interface from the form of the
 * store text alone. The functions share one test, so the same text leads to the same kind of
 * database in each.
 */
#include "pgstore/OpenStore.h"

#include "pgstore/PostgresCallInStatus.h"
#include "pgstore/PostgresPublishQueue.h"
#include "pgstore/PostgresStore.h"
#include "publish/SqlitePublishQueue.h"
#include "store/SqliteCallInStatus.h"
#include "store/SqliteStore.h"

namespace trv4 {

std::unique_ptr<ReadingStore> OpenReadingStore(const std::string& store) {
    if (IsPostgresAddress(store)) return std::make_unique<PostgresStore>(store);
    // Text that is not recognised as an address is taken as a file path, "postgresql:name" without
    // "=" included.
    return std::make_unique<SqliteStore>(store);
}

std::unique_ptr<CallInStatusStore> OpenCallInStatusStore(const std::string& store) {
    if (IsPostgresAddress(store)) return std::make_unique<PostgresCallInStatus>(store);
    return std::make_unique<SqliteCallInStatus>(store);
}

std::unique_ptr<PublishQueue> OpenPublishQueue(const std::string& store) {
    if (IsPostgresAddress(store)) return std::make_unique<PostgresPublishQueue>(store);
    return std::make_unique<SqlitePublishQueue>(store);
}

}  // namespace trv4
