// The fleet callin_bench reads: its meters' identifiers, split between simulator processes, the
// list the service reads, its store primed with a day-old reading of each meter, and the service
// and simulators started over it.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "WatchedChild.h"
#include "protocol/Cp1251.h"
#include "records/ArchiveKinds.h"
#include "sim/ArchiveGenerator.h"
#include "sim/SimMeter.h"
#include "store/MeterReading.h"
#include "store/SqliteStore.h"

namespace trv4::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kSpeed = 19200;
constexpr int kTurnaroundMs = 20;
// What each meter holds, and what the store kept of it a day before.
constexpr std::size_t kHeld[4] = {48, 3, 2, 2};
constexpr std::size_t kKept[4] = {24, 2, 2, 2};
constexpr int kFirstSerial = 10001;
constexpr std::uint32_t kFirstSeed = 1;

struct CallInBenchOptions {
    std::size_t meters = 1000;
    int jobs = 100;
    std::size_t alone = 3;
    int rampMs = 1000;
    bool flood = false;
    int floodSeconds = 60;
    int floodRate = 2000;
    bool tls = false;
    std::size_t segment = 16;  // bytes of a reply the simulator writes at once
};

// The meters one trv4-sim process plays: its pattern of identifiers, and the first one's place
// in the fleet (its seed follows from it).
struct SimGroup {
    std::string pattern;
    std::size_t first = 0;
    std::size_t count = 0;
};

// A simulator takes three open files a modem (sim/main.cpp), and a process may have 20,000 on
// the boxes this runs on: more meters than this are split between processes.
constexpr std::size_t kMetersPerSim = 5000;

struct Fleet {
    std::vector<std::string> ids;
    std::vector<SimGroup> sims;
    std::string archiveEnd;  // the newest hourly record of every meter
    fs::path folder;
    fs::path list;
    fs::path primed;
};

// A CA, the service's certificate for 127.0.0.1 and one client certificate for all the modems.
inline void MakeCertificates(const Fleet& fleet) {
    const std::string script = R"sh(set -e
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }
key ca; openssl req -x509 -new -key ca.key -subj "/CN=Bench CA" -days 2 -out ca.crt \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
for who in server client; do
  key $who; openssl req -new -key $who.key -subj "/CN=$who" -out $who.csr
done
echo "subjectAltName=IP:127.0.0.1" > server.ext; echo "extendedKeyUsage=clientAuth" > client.ext
for who in server client; do
  openssl x509 -req -in $who.csr -CA ca.crt -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
    -days 2 -extfile $who.ext -out $who.crt
done
)sh";
    std::ofstream(fleet.folder / "certificates.sh") << script;
    const std::string command =
        "cd '" + fleet.folder.string() + "' && sh certificates.sh > certificates.log 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "openssl could not make the certificates (see %s)\n",
                     (fleet.folder / "certificates.log").c_str());
        std::exit(2);
    }
}

inline void WriteList(const Fleet& fleet, const CallInBenchOptions& options,
                      const fs::path& store) {
    std::ofstream list(fleet.list);
    // The list's jobs (at most 256, as for a poll); the service is given more with --jobs.
    list << "store = \"" << store.string() << "\"\njobs = " << std::min(options.jobs, 256) << "\n";
    if (options.tls) {
        list << "listen_tls = \"127.0.0.1:0\"\nlisten_tls_cert = \"server.crt\"\n"
             << "listen_tls_key = \"server.key\"\nlisten_tls_ca = \"ca.crt\"\n";
    } else {
        list << "listen = \"127.0.0.1:0\"\n";
    }
    // Under a flood each call is read, its connection closed: a meter is read at every call.
    list << (options.flood ? "listen_keep = false\ninterval_s = 1\n" : "listen_keep = true\n")
         << "listen_max_connections = " << options.meters + 100
         << "\nlisten_max_per_address = " << options.meters + 100 << "\n";
    // Under a flood the strangers' budget is the service's own; else a thousand meters from one
    // address, all at once, may all be identifying.
    if (!options.flood)
        list << "listen_max_identifying = " << options.meters + 100
             << "\nlisten_max_identifying_per_address = " << options.meters + 100 << "\n";
    for (std::size_t i = 0; i < fleet.ids.size(); ++i)
        list << "[[meter]]\nserial = " << kFirstSerial + static_cast<int>(i)
             << "\nyear = 2020\ncall_in_id = \"" << fleet.ids[i] << "\"\n";
}

// What a reading of the meter a day ago kept: the older part of each archive, complete.
inline trv4::MeterReading DayOldReading(const Fleet& fleet, std::size_t i) {
    const double abnormalShare = trv4::sim::MeterConfig{}.abnormalShare;
    trv4::MeterReading reading;
    reading.meter = {kFirstSerial + static_cast<int>(i), 2020, ""};
    reading.port = "call-in://primed";
    reading.ended = std::chrono::system_clock::now() - 24h;
    reading.started = reading.ended - 10s;
    reading.result = trv4::RunResult::Completed;
    for (int archive = 0; archive < trv4::kArchiveCount; ++archive) {
        const auto n = static_cast<std::size_t>(archive);
        const trv4::sim::ArchiveData data = trv4::sim::GenerateArchive(
            archive, kHeld[n], kFirstSeed + static_cast<std::uint32_t>(i), abnormalShare,
            fleet.archiveEnd);
        trv4::StoredArchive& stored = reading.archives.emplace_back();
        stored.archive = archive;
        for (const auto& name : data.header) stored.names.push_back(trv4::Cp1251ToUtf8(name));
        for (const auto& unit : data.units) stored.units.push_back(trv4::Cp1251ToUtf8(unit));
        for (std::size_t r = 0; r < kKept[n]; ++r) {
            trv4::StoredRecord& record = stored.records.emplace_back();
            record.fields = data.records[r];
            record.time = trv4::RecordTimeKey(record.fields, archive);
            record.number = trv4::RecordNumberKey(record.fields, archive);
        }
        stored.announced = static_cast<int>(kKept[n]);
        stored.completeUpTo = stored.records.back().time;
    }
    return reading;
}

inline void PrimeStore(const Fleet& fleet) {
    trv4::SqliteStore store(fleet.primed.string());
    for (std::size_t i = 0; i < fleet.ids.size(); ++i) store.SaveReading(DayOldReading(fleet, i));
}

inline fs::path FreshStore(const Fleet& fleet, const std::string& name) {
    const fs::path store = fleet.folder / name;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(store.string() + suffix);
    fs::copy_file(fleet.primed, store);
    return store;
}

inline std::unique_ptr<WatchedChild> StartService(const Fleet& fleet,
                                                  const CallInBenchOptions& options,
                                                  std::uint16_t& port) {
    auto service = std::make_unique<WatchedChild>(std::vector<std::string>{
        TRV4_POLL_PATH, "listen", "--jobs", std::to_string(options.jobs), fleet.list.string()});
    const auto listening = service->Err().WaitFor("listening on 127.0.0.1:", 30s);
    if (!listening) {
        std::fprintf(stderr, "trv4-poll listen did not start:\n%s", service->Err().Text().c_str());
        std::exit(2);
    }
    const std::string text = service->Err().Text();
    const std::size_t at = text.find("listening on 127.0.0.1:");
    port = static_cast<std::uint16_t>(std::atoi(text.c_str() + at + 23));
    return service;
}

inline std::vector<std::string> SimArgs(const Fleet& fleet, const CallInBenchOptions& options,
                                        std::uint16_t port) {
    std::vector<std::string> args{TRV4_SIM_PATH,
                                  "--call-in",
                                  "127.0.0.1:" + std::to_string(port),
                                  "--speed",
                                  std::to_string(kSpeed),
                                  "--delay",
                                  std::to_string(kTurnaroundMs),
                                  "--segment",
                                  std::to_string(options.segment),
                                  "--records",
                                  "48,3,2,2",
                                  "--archive-end",
                                  fleet.archiveEnd};
    if (options.tls) {
        const auto file = [&fleet](const char* name) { return (fleet.folder / name).string(); };
        args.insert(args.end(), {"--tls-ca", file("ca.crt"), "--tls-cert", file("client.crt"),
                                 "--tls-key", file("client.key")});
    }
    return args;
}

inline std::string SummaryStart(std::size_t i) {
    return std::to_string(kFirstSerial + static_cast<int>(i)) + " call-in://";
}

// The first value of a query, as a number.
inline long long QueryNumber(const fs::path& store, const std::string& sql) {
    sqlite3* db = nullptr;
    long long value = -1;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

inline const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

}  // namespace trv4::bench
