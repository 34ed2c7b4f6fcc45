/*
 * Runs the MQTT client against a Mosquitto broker on the loopback address, through delivery,
 * refused logins, time-outs, a lost broker and an oversized message. Publish connects by itself
 * when needed; tests call Connect directly where the connection failure is the subject. Failures
 * of the connection arrive as PublishError, while a message over the broker's limit gives
 * MessageRefused and leaves the connection usable. Subscribers for plain messages must be there
 * before the publish, because the broker keeps only retained messages for latecomers.
 */
#include <gtest/gtest.h>

#include "common/LoopbackServer.h"
#include "common/MosquittoBroker.h"
#include "common/MqttSubscriber.h"
#include "publish/MqttClient.h"

namespace trv4 {
namespace {

using test::MosquittoBroker;
using test::MqttSubscriber;

MqttSettings SettingsFor(int port, const std::string& user = {}, const std::string& password = {}) {
    MqttSettings settings;
    settings.url = "mqtt://127.0.0.1:" + std::to_string(port);
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.user = user;
    settings.password = password;
    return settings;
}

// Catches PublishError only, so another exception type escapes and fails the test. When nothing is
// thrown, the returned text contains none of the searched phrases and shows up in the failure
// output.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PublishError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(MqttClient, PublishesRetainedAndPlainMessagesWithAcknowledgement) {
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker.Port(), "trv4/#");
    MqttClient client(SettingsFor(broker.Port()));
    client.Publish("trv4/7/status", R"({"result":"completed"})", true);
    client.Publish("trv4/7/hourly", std::string(20000, 'x'), false);
    const auto messages = subscriber.WaitFor(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].topic, "trv4/7/status");
    EXPECT_EQ(messages[0].payload, R"({"result":"completed"})");
    EXPECT_EQ(messages[1].payload.size(), 20000u);
    // QoS 1 means that the receiver acknowledges each message.
    EXPECT_EQ(messages[1].qos, 1);
    client.Disconnect();

    // A subscriber that comes later gets the retained message only.
    MqttSubscriber late(broker.Port(), "trv4/#");
    const auto retained = late.WaitFor(1);
    ASSERT_EQ(retained.size(), 1u);
    EXPECT_TRUE(retained[0].retained);
    EXPECT_EQ(retained[0].topic, "trv4/7/status");
}

TEST(MqttClient, LogsInWithTheGivenUserAndTellsARefusedLogin) {
    MosquittoBroker broker(test::MosquittoOptions::Login("box7", "right"));
    MqttClient good(SettingsFor(broker.Port(), "box7", "right"));
    EXPECT_NO_THROW(good.Publish("trv4/7/status", "{}", true));

    // A wrong password, no login at all, and an unknown user with a password that is valid for
    // box7.
    for (const auto& [user, password] :
         {std::pair<std::string, std::string>{"box7", "wrong"}, {"", ""}, {"other", "right"}}) {
        MqttClient client(SettingsFor(broker.Port(), user, password));
        const std::string error = ErrorOf([&] { client.Connect(); });
        EXPECT_NE(error.find("refused the login"), std::string::npos) << user << ": " << error;
        EXPECT_NE(error.find("TRV4_MQTT_PASSWORD"), std::string::npos) << error;
        // The password in the first case is the word "wrong" itself, so finding it would mean that
        // the error text gives the password away. The message should name the variable to correct,
        // not its value.
        EXPECT_EQ(error.find("wrong"), std::string::npos) << "the password shows: " << error;
        EXPECT_FALSE(client.Connected());
    }
}

TEST(MqttClient, ABrokerThatIsDownOrSilentFailsWithinTheTimeOut) {
    const int closed = test::ClosedLoopbackPort();
    MqttClient down(SettingsFor(closed));
    const std::string refused = ErrorOf([&] { down.Connect(); });
    EXPECT_NE(refused.find("mqtt://127.0.0.1:" + std::to_string(closed)), std::string::npos);
    EXPECT_NE(refused.find("Connection refused"), std::string::npos) << refused;

    // Something listens but never answers the CONNECT.
    test::LoopbackServer silent;
    MqttClient client(SettingsFor(silent.Port()), std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    const std::string timedOut = ErrorOf([&] { client.Connect(); });
    // The bound is well above the 500 ms time-out to leave room for a slow machine, yet still
    // proves that the wait ends.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_NE(timedOut.find("no answer to the connection within 500 ms"), std::string::npos)
        << timedOut;
}

TEST(MqttClient, ABrokerThatGoesAwayMidRunFailsTheNextPublish) {
    MosquittoBroker broker;
    MqttClient client(SettingsFor(broker.Port()));
    client.Publish("trv4/7/current", "{}", true);
    broker.Stop();
    // Either publish may be the one that notices the loss. The first exception leaves the lambda,
    // so the second call runs only if the first went through.
    const std::string error = ErrorOf([&] {
        client.Publish("trv4/7/hourly", "{}", false);
        client.Publish("trv4/7/hourly", "{}", false);
    });
    EXPECT_NE(error.find("mqtt://127.0.0.1:"), std::string::npos) << error;
    EXPECT_FALSE(client.Connected());

    // Back again: the same client connects anew.
    broker.Start();
    // The client still holds the port it was built with, so the publish below can succeed only if
    // the restarted broker listens on the same one.
    MqttSubscriber subscriber(broker.Port(), "trv4/#");
    EXPECT_NO_THROW(client.Publish("trv4/7/status", "{\"again\":true}", true));
    EXPECT_EQ(subscriber.WaitFor(1).size(), 1u);
}

TEST(MqttClient, AMessageOverTheBrokersLimitIsRefusedAloneAndTheConnectionStays) {
    MosquittoBroker broker(test::MosquittoOptions::PacketLimit(2000));
    MqttSubscriber subscriber(broker.Port(), "trv4/#");
    MqttClient client(SettingsFor(broker.Port()));
    try {
        client.Publish("trv4/7/hourly", std::string(5000, 'x'), false);
        ADD_FAILURE() << "the large message was taken";
    } catch (const MessageRefused& refused) {
        const std::string text = refused.what();
        EXPECT_NE(text.find("trv4/7/hourly"), std::string::npos) << text;
        EXPECT_NE(text.find("5000 bytes"), std::string::npos) << text;
    }
    EXPECT_NO_THROW(client.Publish("trv4/7/status", "{}", true));
    const auto messages = subscriber.WaitFor(1);
    // The first message to arrive must be the status. An hourly one here would mean that the
    // refused payload was delivered after all.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].topic, "trv4/7/status");
}

}  // namespace
}  // namespace trv4
