/*
 * Checks how a broker address, a CA file and a topic prefix become MQTT settings, and which inputs
 * are refused with which reason. ParseMqttSettings receives its variable lookup as a function. The
 * tests pass one backed by a map, so the variables of the real process play no part.
 */
#include <gtest/gtest.h>

#include <map>

#include "publish/MqttSettings.h"

namespace trv4 {
namespace {

// The lambda holds its own copy of the map, so it stays valid after the caller's temporary is
// gone. A name that is not in the map gives an empty string, which stands for an unset variable.
std::function<std::string(const char*)> Environment(std::map<std::string, std::string> values) {
    return [values](const char* name) {
        const auto found = values.find(name);
        return found != values.end() ? found->second : std::string();
    };
}

TEST(MqttSettings, ReadsAddressesAndTakesTheLoginFromTheEnvironment) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        bool tls;
    };
    // Without a port, mqtt gets 1883 and mqtts gets 8883. A lone slash at the end is accepted, and
    // an IPv6 host loses its brackets: "[::1]:2000" gives host "::1" and port 2000.
    for (const Case& c : {Case{"mqtt://broker.example.net", "broker.example.net", 1883, false},
                          Case{"mqtt://10.0.0.5:1884/", "10.0.0.5", 1884, false},
                          Case{"mqtts://broker", "broker", 8883, true},
                          Case{"mqtt://[::1]:2000", "::1", 2000, false}}) {
        const auto settings = ParseMqttSettings(
            c.url, "", "trv4/",
            Environment({{kMqttUserVariable, "box7"}, {kMqttPasswordVariable, "pw"}}));
        EXPECT_EQ(settings.host, c.host) << c.url;
        EXPECT_EQ(settings.port, c.port) << c.url;
        EXPECT_EQ(settings.tls, c.tls) << c.url;
        EXPECT_EQ(settings.user, "box7");
        EXPECT_EQ(settings.password, "pw");
        // The prefix went in as "trv4/", so the slash at its end is dropped.
        EXPECT_EQ(settings.topicPrefix, "trv4");
    }
    EXPECT_EQ(
        ParseMqttSettings("mqtts://b", "", "t", Environment({{kMqttCaFileVariable, "/ca.pem"}}))
            .caFile,
        "/ca.pem");
    // A CA file passed as an argument wins over the one in the environment.
    EXPECT_EQ(ParseMqttSettings("mqtts://b", "/list.pem", "t",
                                Environment({{kMqttCaFileVariable, "/ca.pem"}}))
                  .caFile,
              "/list.pem");
}

TEST(MqttSettings, RefusesWhatCannotBeRightWithTheReason) {
    struct Case {
        const char* url;
        const char* caFile;
        const char* prefix;
        const char* reason;
    };
    // Ports 0 and 99999 lie outside 1 to 65535. A colon with nothing after it is an error too and
    // does not fall back to the default port.
    for (const Case& c :
         {Case{"tcp://b:1883", "", "trv4", "unknown scheme"},
          Case{"mqtt://user:secret@b:1883", "", "trv4", "TRV4_MQTT_PASSWORD"},
          Case{"mqtt://b:0", "", "trv4", "bad port \"0\""},
          Case{"mqtt://b:99999", "", "trv4", "bad port"},
          Case{"mqtt://b:", "", "trv4", "bad port \"\""},
          Case{"mqtt://:1883", "", "trv4", "no host"},
          Case{"mqtt://b/topic", "", "trv4", "no path"},
          Case{"mqtt://b", "/ca.pem", "trv4", "needs mqtts://"},
          Case{"mqtt://b", "", "", "must not be empty"}, Case{"mqtt://b", "", "a/#", "'#'"}}) {
        try {
            ParseMqttSettings(c.url, c.caFile, c.prefix, Environment({}));
            ADD_FAILURE() << c.url << " was taken";
        } catch (const MqttSettingsError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.url << ": " << error.what();
            // A password written into the address must not be repeated in the error text.
            EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
        }
    }
    // A password without a user name is refused, not silently ignored.
    EXPECT_THROW(
        ParseMqttSettings("mqtt://b", "", "trv4", Environment({{kMqttPasswordVariable, "x"}})),
        MqttSettingsError);
}

}  // namespace
}  // namespace trv4
