#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace trv4 {

// Where and how readings are published: the broker's address from the meter list
// (mqtt://host[:port], mqtts://host[:port]), the login from the environment, never from the
// list, so the list can be shared and shown without a secret in it.
struct MqttSettings {
    std::string url;  // as given, for messages (it holds no secret)
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string caFile;  // mqtts: the CA that signed the broker's certificate (system CAs if empty)
    std::string user;
    std::string password;
    std::string topicPrefix = "trv4";
};

class MqttSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The environment variables that carry the login and the CA file.
inline constexpr const char* kMqttUserVariable = "TRV4_MQTT_USER";
inline constexpr const char* kMqttPasswordVariable = "TRV4_MQTT_PASSWORD";
inline constexpr const char* kMqttCaFileVariable = "TRV4_MQTT_CA_FILE";

// Reads the address and takes the login (and a CA file not given in the list) from
// environment(name), which returns "" for a variable that is not set. Throws
// MqttSettingsError for a malformed address, a login inside it, or an empty topic prefix.
MqttSettings ParseMqttSettings(const std::string& url, const std::string& caFile,
                               const std::string& topicPrefix,
                               const std::function<std::string(const char*)>& environment);

// The process environment, for ParseMqttSettings.
std::string ProcessEnvironment(const char* name);

}  // namespace trv4
