#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/TempFolder.h"
#include "common/TextLines.h"
#include "sim/SimMeter.h"

namespace trv4::test {

inline const std::string kTrv4Poll = TRV4_POLL_PATH;
inline const std::string kTrv4ReadForPoll = TRV4_READ_PATH;

// The real trv4-poll against simulated meters, in a fresh folder with its list and store.
class PollTest : public ::testing::Test {
protected:
    // Small archives answered as fast as the line allows; the newest hourly record at
    // 2026-12-15 13:00.
    static sim::MeterConfig SmallMeter(sim::Transport transport = sim::Transport::Pty,
                                       std::uint32_t seed = 1) {
        sim::MeterConfig config;
        config.transport = transport;
        config.lineSpeed = 0;
        config.replyDelayMs = 2;
        config.recordCounts = {12, 5, 3, 4};
        config.abnormalShare = 0.3;
        config.archiveEnd = "2026-12-15,13:00:00";
        config.seed = seed;
        return config;
    }

    // The meters are held by pointer, so a returned reference stays valid when a later call makes
    // the vector grow.
    sim::SimMeter& AddMeter(const sim::MeterConfig& config) {
        meters_.push_back(std::make_unique<sim::SimMeter>(config));
        return *meters_.back();
    }

    // A [[meter]] table; extra lines as they are.
    static std::string MeterTable(int serial, const std::string& port,
                                  const std::string& extra = "") {
        return "[[meter]]\nserial = " + std::to_string(serial) + "\nyear = 2020\nport = \"" + port +
               "\"\n" + extra + "\n";
    }

    std::string WriteList(const std::string& text, mode_t mode = 0600) {
        const std::string path = (dir.path() / "meters.toml").string();
        // The store key must come before the text, since in TOML a key after a [[meter]] header
        // belongs to that meter.
        std::ofstream(path) << "store = \"readings.sqlite\"\n" << text;
        ::chmod(path.c_str(), mode);
        return path;
    }

    // Returns while the poller is still running, so a test can signal it midway; extra arguments
    // go before the list's path.
    std::unique_ptr<ChildProcess> Poll(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = extra;
        args.push_back((dir.path() / "meters.toml").string());
        return std::make_unique<ChildProcess>(kTrv4Poll, args);
    }

    std::filesystem::path StorePath() const { return dir.path() / "readings.sqlite"; }

    // The first value of an SQL query on the store, as text.
    std::string Query(const std::string& sql) const { return QueryStore(StorePath(), sql); }

    // The same on any store file.
    static std::string QueryStore(const std::filesystem::path& store, const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        std::string out = "<error>";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            out = "<none>";
            if (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(statement, 0);
                out = text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
            }
        } else {
            out = std::string("<error: ") + sqlite3_errmsg(db) + ">";
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return out;
    }

    // Records kept of a meter's archive.
    int Kept(int serial, int archive) const {
        // count(*) gives a row even when nothing matches, so no records come back as 0, while an
        // error text makes stoi throw.
        return std::stoi(
            Query("SELECT count(*) FROM archive_records JOIN meters USING (meter_id) "
                  "WHERE serial_number = " +
                  std::to_string(serial) + " AND archive = " + std::to_string(archive)));
    }

    // The meter's archive requests (count and records) as sent, e.g. "0:V.A(3;;;1)".
    static std::vector<std::string> ArchiveRequests(const sim::SimMeter& meter) {
        std::vector<std::string> found;
        for (const std::string& request : meter.Requests()) {
            const std::size_t at = request.find(":V.");
            // The archive digit stands before the colon; with at 0 there is none, and at - 1 would
            // wrap around.
            if (at == std::string::npos || at == 0) continue;
            const char what = request[at + 3];
            if (what != 'A' && what != '0') continue;
            const std::size_t end = request.find(')', at);
            // For "0:V.A(3;;;1)" at is 1 and end is 11, so 12 characters are taken from 0: the
            // archive digit through the closing bracket.
            found.push_back(request.substr(at - 1, end - at + 2));
        }
        return found;
    }

    // Blocks of records the meter sent: ACKs it received after a records request.
    static int AcksSeen(const sim::SimMeter& meter) {
        int acks = 0;
        for (const std::string& request : meter.Requests())
            if (request == "\x06") ++acks;
        return acks;
    }

    static std::vector<std::string> Lines(const std::string& text) { return test::TextLines(text); }

    TempFolder dir{"trv4-poll-test"};
    std::vector<std::unique_ptr<sim::SimMeter>> meters_;
};

}  // namespace trv4::test
