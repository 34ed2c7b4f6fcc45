/*
 * Forwards the store and broker functions to the PostgreSQL and MQTT code. The two checks parse an
 * address only to see whether it holds, drop the result and turn the parser's own error into
 * BackendError, so a caller has one type to catch.
 */
#include "pgstore/OpenStore.h"
#include "pgstore/PostgresAddress.h"
#include "poll/list/PollBackends.h"
#include "poll/list/backends/with-postgres-mqtt/ReadingsPublishing.h"
#include "publish/MqttSettings.h"

namespace trv4::poll {

bool NamesServerStore(const std::string& store) {
    return IsPostgresAddress(store);
}

void CheckStoreAddress(const std::string& store) {
    // Any other name is an SQLite file, which has no address to parse.
    if (!IsPostgresAddress(store)) return;
    try {
        ParsePostgresAddress(store);
    } catch (const StoreError& error) {
        throw BackendError(error.what());
    }
}

void CheckBrokerAddress(const MeterList& list) {
    if (list.mqtt.empty()) return;
    // The address only: the login comes from the environment when the run starts.
    try {
        // Every lookup answers with an empty string, so the check gives the same result whatever
        // the environment holds.
        ParseMqttSettings(list.mqtt, list.mqttCaFile, list.mqttTopicPrefix,
                          [](const char*) { return std::string(); });
    } catch (const MqttSettingsError& error) {
        throw BackendError(error.what());
    }
}

std::unique_ptr<ReadingStore> OpenStore(const std::string& store) {
    return OpenReadingStore(store);
}

std::unique_ptr<CallInStatusStore> OpenCallInStatus(const std::string& store) {
    return OpenCallInStatusStore(store);
}

std::unique_ptr<RunPublishing> PublishingFor(const MeterList& list) {
    return ReadingsPublishing::For(list);
}

}  // namespace trv4::poll
