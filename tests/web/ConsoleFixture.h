#pragma once

// The real trv4-poll web over a store made by real polls of simulated meters, asked through a
// real HTTP client on loopback.

#include <httplib.h>

#include <regex>
#include <string>
#include <vector>

#include "common/Eventually.h"
#include "platform/LocalTime.h"
#include "poll/PollFixture.h"

namespace trv4::test {

class ConsoleTest : public PollTest {
protected:
    static constexpr const char* kUser = "anna";
    static constexpr const char* kPassword = "ключ-Secret-1";

    void TearDown() override { StopConsole(); }

    // Yesterday by the local clock, "YYYY-MM-DD": the simulated archives end there at 13:00,
    // inside the console's last 31 days whenever the test runs.
    static std::string Yesterday() {
        const std::tm tm = LocalTm(std::time(nullptr) - 86400);
        char text[48];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday);
        return text;
    }

    static sim::MeterConfig RecentMeter(sim::Transport transport, std::uint32_t seed) {
        sim::MeterConfig config = SmallMeter(transport, seed);
        config.archiveEnd = Yesterday() + ",13:00:00";
        return config;
    }

    // Two meters polled once into the list's store (meter 7 labelled, meter 8 on TCP); extra
    // lines go to the top of the list.
    void PollTwoMeters(const std::string& extra = "") {
        sim::SimMeter& first = AddMeter(RecentMeter(sim::Transport::Pty, 1));
        sim::SimMeter& second = AddMeter(RecentMeter(sim::Transport::Tcp, 2));
        firstPort_ = first.DevicePath();
        listText_ = extra + MeterTable(7, first.DevicePath(), "label = \"котельная\"") +
                    MeterTable(8, second.DevicePath());
        WriteList(listText_);
        auto poll = Poll();
        ASSERT_EQ(poll->Wait(), 0) << poll->Out() << poll->Err();
    }

    // Meter 7's port: a pseudo-terminal's path, whose number is the system's choice.
    const std::string& FirstPort() const { return firstPort_; }

    std::string ListPath() const { return (dir.path() / "meters.toml").string(); }

    std::unique_ptr<ChildProcess> Run(const std::vector<std::string>& args,
                                      ChildProcess::Options options = {}) {
        for (const std::string& variable : environment_) options.environment.push_back(variable);
        return std::make_unique<ChildProcess>(kTrv4Poll, args, options);
    }

    void AddUser(const std::string& name, const std::string& password) {
        ChildProcess::Options options;
        options.input = password + "\n";
        auto add = Run({"web", ListPath(), "--add-user", name}, options);
        ASSERT_EQ(add->Wait(), 0) << add->Err();
    }

    // Starts the console on a free port and waits until it says where it listens.
    void StartConsole() {
        console_ = Run({"web", ListPath(), "--listen", "127.0.0.1:0"});
        static const std::regex listening(R"(listens on https?://127\.0\.0\.1:(\d+)/)");
        std::smatch found;
        ASSERT_TRUE(Eventually(
            [&] {
                const std::string err = console_->Err();
                if (!std::regex_search(err, found, listening)) return false;
                port_ = std::stoi(found[1].str());
                return true;
            },
            std::chrono::seconds(20)))
            << console_->Err();
    }

    // Stopped by SIGTERM, it ends cleanly (under the sanitizers: without a report).
    void StopConsole() {
        if (!console_) return;
        console_->Signal(SIGTERM);
        EXPECT_EQ(console_->Wait(std::chrono::seconds(10)), 0) << console_->Err();
        console_.reset();
    }

    httplib::Client Client() const {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(5);
        client.set_read_timeout(30);
        return client;
    }

    // Logs in: the session cookie's "trv4_session=..." for the next requests.
    std::string Login(const std::string& user = kUser, const std::string& password = kPassword) {
        auto client = Client();
        const auto answer = client.Post(
            "/login", httplib::Params{{"user", user}, {"password", password}, {"next", "/"}});
        if (!answer || answer->status != 303) return "";
        const std::string cookie = answer->get_header_value("Set-Cookie");
        return cookie.substr(0, cookie.find(';'));
    }

    // GET with the session.
    httplib::Result Get(const std::string& path, const std::string& cookie) const {
        auto client = Client();
        return client.Get(path.c_str(), httplib::Headers{{"Cookie", cookie}});
    }

    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1))
            ++n;
        return n;
    }

    std::string listText_;
    std::string firstPort_;
    std::vector<std::string> environment_;
    std::unique_ptr<ChildProcess> console_;
    int port_ = 0;
};

}  // namespace trv4::test
