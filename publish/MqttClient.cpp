/*
 * Makes libmosquitto's callback interface synchronous for one broker connection. Connect and
 * Publish start an operation, then LoopUntil runs the network loop until a callback has stored the
 * awaited answer in connectReason_ or acknowledged_, or OnDisconnect has stored why the connection
 * ended. The callbacks run on the calling thread inside library calls, so these fields need no
 * lock. Fail destroys the handle before it throws, so the next Publish connects anew;
 * MessageRefused is thrown without Fail and keeps the connection.
 */
#include "publish/MqttClient.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace trv4 {
namespace {

constexpr int kKeepAliveSeconds = 60;

// The library's global set-up must come before the first mosquitto_new and is shared by all
// clients of the process, hence the once flag.
void InitialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// libmosquitto's result as a person reads it; errno's text where the system gave the reason.
std::string ResultText(int result, int savedErrno) {
    // errno comes in as a parameter because calls made since the failure may have overwritten it.
    if (result == MOSQ_ERR_ERRNO) return std::strerror(savedErrno);
    if (result == MOSQ_ERR_CONN_LOST) return "the broker closed the connection";
    return mosquitto_strerror(result);
}

}  // namespace

MqttClient::MqttClient(MqttSettings settings, std::chrono::milliseconds timeout)
    : settings_(std::move(settings)), timeout_(timeout) {}

MqttClient::~MqttClient() {
    Disconnect();
}

// Also works before a handle exists, as when mosquitto_new fails. Must not be called from a
// callback: it would free the client while the library is still using it and throw through C code.
void MqttClient::Fail(const std::string& why) {
    connected_ = false;
    if (client_ != nullptr) {
        mosquitto_destroy(client_);
        client_ = nullptr;
    }
    throw PublishError("MQTT broker " + settings_.url + ": " + why);
}

// done() is tested before the disconnect reason and the clock, so an answer that arrives together
// with the end of the connection still counts.
template <typename Done>
void MqttClient::LoopUntil(Done done, const std::string& awaited) {
    // One deadline for the whole wait; other traffic does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (!done()) {
        if (disconnectReason_ >= 0) {
            const std::string reason =
                disconnectReason_ == 0 || disconnectReason_ == MOSQ_ERR_CONN_LOST
                    ? "the broker closed the connection"
                    : ResultText(disconnectReason_, 0);
            Fail(reason + " (waiting for the " + awaited + ")");
        }
        // The cast cuts fractions off, so 0.9 ms left becomes 0 and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            Fail("no " + awaited + " within " +
                 (timeout_.count() % 1000 == 0 ? std::to_string(timeout_.count() / 1000) + " s"
                                               : std::to_string(timeout_.count()) + " ms"));
        }
        errno = 0;
        // Waits at most 100 ms a round, and less near the deadline: with 40 ms left it waits 40.
        const int result =
            mosquitto_loop(client_, static_cast<int>(std::min<long long>(left.count(), 100)), 1);
        const int savedErrno = errno;
        // A loop error is ignored when the answer came in the same round; otherwise it ends the
        // wait.
        if (result != MOSQ_ERR_SUCCESS && !done()) {
            Fail(ResultText(result, savedErrno) + " (waiting for the " + awaited + ")");
        }
    }
}

void MqttClient::Connect() {
    if (connected_) return;
    InitialiseLibrary();
    // With a null id and a clean session the library makes up a client id. The callbacks get this
    // as self, which stays valid because the class can be neither copied nor moved.
    client_ = mosquitto_new(nullptr, true, this);
    if (client_ == nullptr) Fail("cannot make a client: " + std::string(std::strerror(errno)));
    // The version must be set before connecting; MQTT 5 is what gives the callbacks below their
    // reason codes.
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(client_, &MqttClient::OnConnect);
    mosquitto_disconnect_v5_callback_set(client_, &MqttClient::OnDisconnect);
    mosquitto_publish_v5_callback_set(client_, &MqttClient::OnPublish);
    if (!settings_.user.empty() &&
        mosquitto_username_pw_set(
            client_, settings_.user.c_str(),
            settings_.password.empty() ? nullptr : settings_.password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
        Fail("the user name is not valid UTF-8");
    }
    if (settings_.tls) {
        // Without a CA file the system's certificates are trusted.
        const int result = settings_.caFile.empty()
                               ? mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                               : mosquitto_tls_set(client_, settings_.caFile.c_str(), nullptr,
                                                   nullptr, nullptr, nullptr);
        if (result != MOSQ_ERR_SUCCESS) {
            Fail("cannot use the CA file " + settings_.caFile + ": " + ResultText(result, errno));
        }
    }
    // Left over from an earlier connection, a disconnect reason would end the new wait at once,
    // and an old message id could pass for a new acknowledgement.
    connectReason_ = -1;
    disconnectReason_ = -1;
    acknowledged_.clear();
    errno = 0;
    const int result = mosquitto_connect_bind_async(client_, settings_.host.c_str(), settings_.port,
                                                    kKeepAliveSeconds, nullptr);
    if (result != MOSQ_ERR_SUCCESS) Fail("cannot connect: " + ResultText(result, errno));
    // Success so far means only that connecting has begun. A refusal ends this wait too, with a
    // reason above 0, and is sorted out below.
    LoopUntil([this] { return connectReason_ >= 0; }, "answer to the connection");
    if (connectReason_ != 0) {
        const int reason = connectReason_;
        const bool login =
            reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reason == MQTT_RC_NOT_AUTHORIZED;
        Fail(std::string(login ? "the broker refused the login: " : "the broker refused: ") +
             mosquitto_reason_string(reason) +
             (login ? " (check " + std::string(kMqttUserVariable) + " and " +
                          kMqttPasswordVariable + ")"
                    : std::string()));
    }
    connected_ = true;
}

void MqttClient::Publish(const std::string& topic, const std::string& payload, bool retained) {
    if (!connected_) Connect();
    int messageId = 0;
    errno = 0;
    const int result =
        mosquitto_publish_v5(client_, &messageId, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retained, nullptr);
    // The library itself turns these down before sending, so no acknowledgement is awaited and the
    // connection can carry the next message.
    if (result == MOSQ_ERR_OVERSIZE_PACKET || result == MOSQ_ERR_PAYLOAD_SIZE) {
        throw MessageRefused("MQTT broker " + settings_.url + ": the message on " + topic + " (" +
                             std::to_string(payload.size()) +
                             " bytes) is larger than the broker takes");
    }
    if (result == MOSQ_ERR_INVAL || result == MOSQ_ERR_MALFORMED_UTF8) {
        throw MessageRefused("MQTT broker " + settings_.url + ": " + topic +
                             " is no valid topic name");
    }
    if (result != MOSQ_ERR_SUCCESS)
        Fail("cannot publish on " + topic + ": " + ResultText(result, errno));
    // The library filled in messageId, and the broker's PUBACK carries the same number.
    LoopUntil([&] { return acknowledged_.count(messageId) != 0; },
              "acknowledgement of the message on " + topic);
    const int reason = acknowledged_[messageId];
    // Ids are 16 bits wide and come round again; an entry left here would acknowledge a later
    // message at once.
    acknowledged_.erase(messageId);
    // In MQTT 5, reasons from 0x80 up are failures. Lower ones are success, such as 0x10, which
    // says that nobody subscribes to the topic.
    if (reason >= 0x80) {
        throw MessageRefused("MQTT broker " + settings_.url + ": the message on " + topic + " (" +
                             std::to_string(payload.size()) +
                             " bytes) was refused: " + mosquitto_reason_string(reason));
    }
}

void MqttClient::Disconnect() {
    if (client_ == nullptr) return;
    // Waits five rounds of at most 20 ms, about 100 ms in all, and ignores errors, since the
    // destructor comes through here and must not throw.
    if (connected_) {
        mosquitto_disconnect(client_);
        // Sends the DISCONNECT; the broker then closes the connection.
        for (int i = 0; i < 5 && disconnectReason_ < 0; ++i) mosquitto_loop(client_, 20, 1);
    }
    connected_ = false;
    mosquitto_destroy(client_);
    client_ = nullptr;
}

// The callbacks only record what came; LoopUntil and its callers act on it once the library has
// returned.
void MqttClient::OnConnect(mosquitto*, void* self, int reason, int, const mqtt5__property*) {
    static_cast<MqttClient*>(self)->connectReason_ = reason;
}

void MqttClient::OnDisconnect(mosquitto*, void* self, int reason, const mqtt5__property*) {
    auto* client = static_cast<MqttClient*>(self);
    client->disconnectReason_ = reason;
    client->connected_ = false;
}

void MqttClient::OnPublish(mosquitto*, void* self, int messageId, int reason,
                           const mqtt5__property*) {
    static_cast<MqttClient*>(self)->acknowledged_[messageId] = reason;
}

}  // namespace trv4
