/*
 * Provides the store and broker functions for a build with SQLite alone. One prefix test sorts the
 * store names: a PostgreSQL name is refused, with BackendError from the checks and StoreError from
 * the open functions, and any other text is opened as an SQLite file.
 */
#include "poll/list/PollBackends.h"
#include "store/HiddenPasswords.h"
#include "store/SqliteCallInStatus.h"
#include "store/SqliteStore.h"

namespace trv4::poll {
namespace {

// The names the PostgreSQL store takes where it is built: a URI, or libpq keywords after
// "postgresql:". Anything else is an SQLite file.
bool NamesPostgres(const std::string& store) {
    return store.starts_with("postgres://") || store.starts_with("postgresql:");
}

std::string NotAvailable(const std::string& store) {
    // A store's name can carry a password, so the message goes through HidePasswords before it
    // lands in an exception.
    return HidePasswords("the PostgreSQL store '" + store +
                             "' is not available in this build of trv4-poll: name an SQLite file",
                         store);
}

}  // namespace

bool NamesServerStore(const std::string& store) {
    return NamesPostgres(store);
}

void CheckStoreAddress(const std::string& store) {
    if (NamesPostgres(store)) throw BackendError(NotAvailable(store));
}

void CheckBrokerAddress(const MeterList& list) {
    if (!list.mqtt.empty())
        throw BackendError(HidePasswords("publishing to the MQTT broker '" + list.mqtt +
                                             "' is not available in this build of trv4-poll",
                                         list.mqtt));
}

std::unique_ptr<ReadingStore> OpenStore(const std::string& store) {
    if (NamesPostgres(store)) throw StoreError(NotAvailable(store));
    return std::make_unique<SqliteStore>(store);
}

std::unique_ptr<CallInStatusStore> OpenCallInStatus(const std::string& store) {
    if (NamesPostgres(store)) throw StoreError(NotAvailable(store));
    return std::make_unique<SqliteCallInStatus>(store);
}

std::unique_ptr<RunPublishing> PublishingFor(const MeterList& list) {
    CheckBrokerAddress(list);
    // Reached only when no broker is named; callers must expect the null.
    return nullptr;
}

}  // namespace trv4::poll
