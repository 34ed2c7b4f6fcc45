#pragma once

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>

#include "publish/MqttSettings.h"

struct mosquitto;
struct mqtt5__property;

namespace trv4 {

// The broker cannot be reached, refused the login, or closed the connection: nothing more can
// be published in this connection. The text names the broker and the reason.
class PublishError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The broker refused one message (too large, not allowed on the topic); the connection stays.
class MessageRefused : public PublishError {
public:
    using PublishError::PublishError;
};

// One connection to an MQTT broker (MQTT 5, so that the broker's size limit and its reasons for
// refusing a message are known), driven by libmosquitto in the calling thread: every call
// returns when the broker has answered or the time-out has run out. Used by one thread at a
// time.
class MqttClient {
public:
    explicit MqttClient(MqttSettings settings,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Connects (with TLS and the login when set) and waits for the broker's CONNACK.
    void Connect();
    bool Connected() const { return connected_; }

    // Publishes with QoS 1 and waits for the broker's PUBACK. Throws MessageRefused for a
    // message the broker will not take, PublishError when the connection is gone.
    void Publish(const std::string& topic, const std::string& payload, bool retained);

    void Disconnect();

    const MqttSettings& Settings() const { return settings_; }

private:
    [[noreturn]] void Fail(const std::string& why);
    // Runs libmosquitto's loop until done() or the time-out; throws PublishError when the
    // connection ends or time runs out, naming what was awaited.
    template <typename Done>
    void LoopUntil(Done done, const std::string& awaited);

    static void OnConnect(mosquitto*, void* self, int reason, int flags,
                          const mqtt5__property* properties);
    static void OnDisconnect(mosquitto*, void* self, int reason, const mqtt5__property* properties);
    static void OnPublish(mosquitto*, void* self, int messageId, int reason,
                          const mqtt5__property* properties);

    MqttSettings settings_;
    std::chrono::milliseconds timeout_;
    mosquitto* client_ = nullptr;
    bool connected_ = false;
    int connectReason_ = -1;           // CONNACK's reason, -1 before it came
    int disconnectReason_ = -1;        // set when the connection ended
    std::map<int, int> acknowledged_;  // message id -> PUBACK reason
};

}  // namespace trv4
