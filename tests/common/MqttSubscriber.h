/*
 * Runs an MQTT client whose callbacks, on the library's network thread, fill a list that the test
 * thread reads under one mutex. The constructor returns only after the broker has acknowledged the
 * subscription, so a message published after it is not missed. From then on each arrival is copied
 * into the list, which is never emptied, and readers get copies of it.
 */
#pragma once

// A subscriber played by the test: takes every message on a topic filter from a broker on
// 127.0.0.1, in libmosquitto's own network thread, and keeps them in order of arrival.

#include <mosquitto.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Eventually.h"

namespace trv4::test {

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    // Set when the broker delivers a message it had stored before the subscription; a live one
    // arrives without the flag, even if published as retained.
    bool retained = false;
    int qos = 0;
};

class MqttSubscriber {
public:
    MqttSubscriber(int port, const std::string& filter, const std::string& user = {},
                   const std::string& password = {})
        : filter_(filter) {
        mosquitto_lib_init();
        // A null id lets the library make one up, which it allows only with a clean session
        // (true).
        client_ = mosquitto_new(nullptr, true, this);
        if (!user.empty()) mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
        mosquitto_connect_callback_set(client_, [](mosquitto* m, void* self, int rc) {
            auto* s = static_cast<MqttSubscriber*>(self);
            // Asks for QoS 1 at most: a message published with QoS 2 arrives with qos 1, one with
            // 0 stays 0. A refused login never subscribes, so the constructor's wait below runs
            // out.
            if (rc == 0) mosquitto_subscribe(m, nullptr, s->filter_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<MqttSubscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->subscribed_ = true;
        });
        mosquitto_message_callback_set(
            client_, [](mosquitto*, void* self, const mosquitto_message* message) {
                auto* s = static_cast<MqttSubscriber*>(self);
                std::lock_guard lock(s->mutex_);
                // The library frees the message after the callback, hence the copies; the explicit
                // length keeps zero bytes in the payload.
                s->messages_.push_back({message->topic,
                                        std::string(static_cast<const char*>(message->payload),
                                                    static_cast<std::size_t>(message->payloadlen)),
                                        message->retain, message->qos});
            });
        if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(client_);
            throw std::runtime_error("the subscriber cannot connect");
        }
        if (!Eventually([this] {
                std::lock_guard lock(mutex_);
                return subscribed_;
            })) {
            throw std::runtime_error("the subscriber got no SUBACK");
        }
    }
    ~MqttSubscriber() {
        mosquitto_disconnect(client_);
        // Joins the network thread before the client is freed, since its callbacks use both.
        mosquitto_loop_stop(client_, true);
        mosquitto_destroy(client_);
        mosquitto_lib_cleanup();
    }
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    std::vector<ReceivedMessage> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    // Waits until at least count messages have come; all of them.
    std::vector<ReceivedMessage> WaitFor(
        std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // The count covers everything since construction: with 2 messages already there, 3 waits
        // for one more. On time-out the caller gets fewer than count, so it must check the size.
        Eventually(
            [&] {
                std::lock_guard lock(mutex_);
                return messages_.size() >= count;
            },
            limit);
        return Messages();
    }

private:
    // Read by the network thread without the lock, so it must not change after construction.
    std::string filter_;
    mosquitto* client_ = nullptr;
    mutable std::mutex mutex_;
    bool subscribed_ = false;
    std::vector<ReceivedMessage> messages_;
};

}  // namespace trv4::test
