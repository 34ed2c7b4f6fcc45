#pragma once

// A PostgreSQL 15 cluster of the test's own: initdb in a temporary folder, the server on a free
// port of 127.0.0.1 (its socket in that folder), as "nobody" when the tests run as root. Ended
// (fast shutdown) and removed with the object. Needs libpq.

#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProcess.h"
#include "common/LoopbackServer.h"
#include "common/TempFolder.h"
#include "common/Unprivileged.h"

namespace trv4::test {

class PostgresServer {
public:
    static constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
    static constexpr const char* kAdmin = "trv4admin";
    static constexpr const char* kAdminPassword = "admin-secret";

    // durable: fsync and synchronous commits as in production (benchmarks); the tests skip them.
    explicit PostgresServer(bool durable = false) : folder_("trv4-pg"), durable_(durable) {
        user_ = ServerUser::ForServers();
        user_.Own(folder_.path());
        data_ = folder_.path() / "data";
        std::filesystem::create_directory(data_);
        std::filesystem::permissions(data_, std::filesystem::perms::owner_all);
        user_.Own(data_);
        const auto passwordFile = folder_.path() / "admin-password";
        WriteBytes(passwordFile, std::string(kAdminPassword) + "\n");
        user_.Own(passwordFile);
        ChildProcess initdb(
            std::string(kBin) + "initdb",
            {"-D", data_.string(), "-U", kAdmin, "--pwfile=" + passwordFile.string(),
             "--auth-host=scram-sha-256", "--auth-local=trust", "--locale=C", "-E", "UTF8",
             "--no-sync", "--no-instructions"},
            Options());
        if (initdb.Wait(std::chrono::seconds(90)) != 0) {
            throw std::runtime_error("initdb failed: " + initdb.Err());
        }
        Start();
    }
    ~PostgresServer() { Stop(); }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    int Port() const { return port_; }

    // A URL for a user of the cluster; the password comes from the environment or a file.
    std::string Url(const std::string& database, const std::string& user = kAdmin) const {
        return "postgresql://" + user + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
    }

    // Runs SQL as the cluster's superuser; throws with the server's text when it fails.
    void Execute(const std::string& sql, const std::string& database = "postgres") const {
        const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port_) +
                                     " dbname=" + database + " user=" + kAdmin +
                                     " password=" + kAdminPassword + " connect_timeout=10";
        std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(conninfo.c_str()),
                                                                &PQfinish);
        if (PQstatus(connection.get()) != CONNECTION_OK) {
            throw std::runtime_error(std::string("cannot connect: ") +
                                     PQerrorMessage(connection.get()));
        }
        std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()),
                                                             &PQclear);
        const auto status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            throw std::runtime_error(sql + ": " + PQerrorMessage(connection.get()));
        }
    }

    // The first column of the first row of a query's result (empty when there is none).
    std::string Query(const std::string& sql, const std::string& database) const {
        const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port_) +
                                     " dbname=" + database + " user=" + kAdmin +
                                     " password=" + kAdminPassword + " connect_timeout=10";
        std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(conninfo.c_str()),
                                                                &PQfinish);
        std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()),
                                                             &PQclear);
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            throw std::runtime_error(sql + ": " + PQerrorMessage(connection.get()));
        }
        return PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "";
    }

    // A fresh, empty database owned by the superuser.
    std::string CreateDatabase() {
        static std::atomic<int> counter{0};
        const std::string name = "trv4_test_" + std::to_string(++counter);
        Execute("CREATE DATABASE " + name);
        return name;
    }

    // A file in libpq's password-file format that holds the superuser's password.
    std::filesystem::path WritePasswordFile(const std::string& user = kAdmin,
                                            const std::string& password = kAdminPassword) {
        const auto path = folder_.path() / ("pgpass-" + user);
        WriteBytes(path,
                   "127.0.0.1:" + std::to_string(port_) + ":*:" + user + ":" + password + "\n");
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return path;
    }

    void Stop() {
        if (!server_) return;
        server_->Signal(SIGINT);  // fast shutdown: ends the sessions, writes a checkpoint
        server_->Wait(std::chrono::seconds(20));
        server_.reset();
    }

    void Start() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = ClosedLoopbackPort();
            std::vector<std::string> args{
                "-D", data_.string(),          "-p", std::to_string(port_),
                "-k", folder_.path().string(), "-c", "listen_addresses=127.0.0.1",
                "-c", "max_connections=60"};
            if (!durable_) {
                for (const char* option :
                     {"fsync=off", "synchronous_commit=off", "full_page_writes=off"}) {
                    args.insert(args.end(), {"-c", option});
                }
            }
            server_ =
                std::make_unique<ChildProcess>(std::string(kBin) + "postgres", args, Options());
            const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port_) +
                                         " dbname=postgres connect_timeout=2";
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (server_->Running() && std::chrono::steady_clock::now() < deadline) {
                // Another test's cluster may answer on the same port while ours, which found
                // the port taken, is still on its way out: ours says it is ready in its own
                // folder first.
                if (Ready() && PQping(conninfo.c_str()) == PQPING_OK) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            const std::string log = server_->Err();
            server_.reset();
            if (log.find("could not bind") == std::string::npos &&
                log.find("in use") == std::string::npos) {
                throw std::runtime_error("PostgreSQL did not start: " + log);
            }
        }
        throw std::runtime_error("PostgreSQL found no free port");
    }

    const std::filesystem::path& Folder() const { return folder_.path(); }

private:
    // The server's lock file: its port on line 4 and "ready" on line 8 once it takes
    // connections on every address it was given.
    bool Ready() const {
        std::ifstream file(data_ / "postmaster.pid");
        std::string line;
        std::vector<std::string> lines;
        while (std::getline(file, line)) lines.push_back(line);
        return lines.size() >= 8 && lines[3] == std::to_string(port_) &&
               lines[7].find("ready") != std::string::npos;
    }

    ChildProcess::Options Options() const {
        ChildProcess::Options options;
        options.environment = {"LC_ALL=C"};
        options.beforeExec = user_.BeforeExec();
        return options;
    }

    TempFolder folder_;
    bool durable_;
    ServerUser user_;
    std::filesystem::path data_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> server_;
};

}  // namespace trv4::test
