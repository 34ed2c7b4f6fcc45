#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/MeterReading.h"

namespace trv4 {

// Where polled readings are kept. One implementation per kind of store (SQLite here; others may
// keep or publish the same readings elsewhere). A store is used by one thread at a time; each
// polling thread opens its own. Every failure throws StoreError with a text for the user.
class ReadingStore {
public:
    virtual ~ReadingStore() = default;

    // The time key up to which the store holds every record of the meter's archive: where the
    // next poll asks from. Moved only by a complete read (StoredArchive::completeUpTo), never
    // back. Nothing before the first complete read.
    virtual std::optional<std::string> CompleteUpTo(int serialNumber, int archive) = 0;

    // Sets the meter's archive's complete-up-to mark to mark (a time key), back as well as
    // forward, or forgets it (nothing: the next poll reads the archive as the first does): the
    // mending of a mark that a wrong record set. False when the store knows no such meter.
    virtual bool SetCompleteUpTo(int serialNumber, int archive,
                                 const std::optional<std::string>& mark) = 0;

    // Keeps one reading in one transaction: the meter (made or updated), a run row, the current
    // values, and the archive records whose key is not kept yet (records already kept are left
    // as they are). Either all of it is kept or nothing.
    virtual SaveSummary SaveReading(const MeterReading& reading) = 0;

    // The meter's archive over [from, to] (time keys; empty: open end), oldest first, with the
    // column names and units of the reading that kept the newest of them. No names and no
    // records when nothing is kept.
    virtual StoredArchive ArchiveRecords(int serialNumber, int archive, const std::string& from,
                                         const std::string& to) = 0;
};

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace trv4
