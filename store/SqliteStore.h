#pragma once

#include <string>
#include <vector>

#include "store/ReadingStore.h"
#include "store/SqliteDatabase.h"
#include "store/SqliteOwnSchema.h"

namespace trv4 {

// The reading store in one SQLite file (WAL mode). The schema is the interface other tools
// read; README.md describes it. Opening makes the schema when the file is new or empty,
// upgrades an older one, and refuses a newer one or another program's database before
// writing anything to it. Several programs may open one new file at once.
class SqliteStore : public ReadingStore {
public:
    explicit SqliteStore(const std::string& path);

    std::optional<std::string> CompleteUpTo(int serialNumber, int archive) override;
    bool SetCompleteUpTo(int serialNumber, int archive,
                         const std::optional<std::string>& mark) override;
    SaveSummary SaveReading(const MeterReading& reading) override;
    StoredArchive ArchiveRecords(int serialNumber, int archive, const std::string& from,
                                 const std::string& to) override;

    SqliteDatabase& Database() { return db_; }

private:
    void UpgradeSchema();
    void UpgradeToV2();
    void UpgradeToV3();
    void UpgradeToV4();
    // The statements that make the triggers on a table (gone with it when it is made anew).
    std::vector<std::string> TriggersOn(const std::string& table);
    // Throws when an upgrade left rows that refer to rows that are gone.
    void CheckForeignKeys();
    void SaveCalls(long long runId, const std::vector<StoredCall>& calls);

    SqliteDatabase db_;
};

}  // namespace trv4
