#pragma once

// A Mosquitto broker of the test's own on a free port of 127.0.0.1, configured by the test
// (anonymous or with a password file, a packet size limit), as "nobody" when the tests run as
// root. It can be stopped and started again on the same port, as a broker that goes down and
// comes back.

#include <signal.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/ChildProcess.h"
#include "common/LoopbackServer.h"
#include "common/TempFolder.h"
#include "common/Unprivileged.h"

namespace trv4::test {

struct MosquittoOptions {
    std::string user;  // with a password: only this login is let in
    std::string password;
    int maxPacketSize = 0;  // 0: the broker's default

    static MosquittoOptions Login(std::string name, std::string secret) {
        MosquittoOptions options;
        options.user = std::move(name);
        options.password = std::move(secret);
        return options;
    }
    static MosquittoOptions PacketLimit(int bytes) {
        MosquittoOptions options;
        options.maxPacketSize = bytes;
        return options;
    }
};

class MosquittoBroker {
public:
    explicit MosquittoBroker(MosquittoOptions options = {}) : folder_("trv4-mqtt") {
        user_ = ServerUser::ForServers();
        user_.Own(folder_.path());
        std::string config = "persistence false\nlog_dest stderr\nlog_type all\n";
        if (options.user.empty()) {
            config += "allow_anonymous true\n";
        } else {
            const auto passwords = folder_.path() / "passwords";
            ChildProcess passwd("/usr/bin/mosquitto_passwd",
                                {"-b", "-c", passwords.string(), options.user, options.password});
            if (passwd.Wait(std::chrono::seconds(20)) != 0) {
                throw std::runtime_error("mosquitto_passwd failed: " + passwd.Err());
            }
            user_.Own(passwords);
            config += "allow_anonymous false\npassword_file " + passwords.string() + "\n";
        }
        if (options.maxPacketSize > 0) {
            config += "max_packet_size " + std::to_string(options.maxPacketSize) + "\n";
        }
        configBase_ = config;
        Start();
    }
    ~MosquittoBroker() { Stop(); }
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& scheme = "mqtt") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }

    // Starts the broker, on the port it had before if there was one.
    void Start() {
        const bool samePort = port_ != 0;
        for (int attempt = 0; attempt < (samePort ? 20 : 5); ++attempt) {
            if (!samePort) port_ = ClosedLoopbackPort();
            const auto config = folder_.path() / "mosquitto.conf";
            WriteBytes(config, configBase_ + "listener " + std::to_string(port_) + " 127.0.0.1\n");
            user_.Own(config);
            ChildProcess::Options options;
            options.beforeExec = user_.BeforeExec();
            broker_ = std::make_unique<ChildProcess>(
                "/usr/sbin/mosquitto", std::vector<std::string>{"-c", config.string()}, options);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (broker_->Running() && std::chrono::steady_clock::now() < deadline) {
                // Another test's broker may answer on the same port while ours, which found the
                // port taken, is on its way out: ours logs that it runs once it listens.
                if (broker_->Err().find(" running") != std::string::npos && Accepts()) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            log_ += broker_->Err();
            broker_.reset();
            if (samePort) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        throw std::runtime_error("Mosquitto did not start: " + log_);
    }

    void Stop() {
        if (!broker_) return;
        broker_->Signal(SIGTERM);
        broker_->Wait(std::chrono::seconds(10));
        log_ += broker_->Err();
        broker_.reset();
    }

    // What the broker logged so far (of runs that ended, and the current one).
    std::string Log() const { return log_ + (broker_ ? broker_->Err() : std::string()); }

private:
    bool Accepts() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }

    TempFolder folder_;
    ServerUser user_;
    std::string configBase_;
    std::string log_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> broker_;
};

}  // namespace trv4::test
