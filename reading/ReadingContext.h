#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/CallRecord.h"
#include "link/DialSettings.h"
#include "link/SerialPort.h"
#include "output/DateFormats.h"
#include "output/ResultFiles.h"
#include "protocol/MeterExchange.h"
#include "records/ReadingResult.h"
#include "records/StatusTables.h"

namespace trv4 {

// State the main window keeps for the readings. Owned by the thread that runs them; only
// Exchange.StopRequested may be set from elsewhere.
struct ReadingContext {
    // The session with the meter; it outlives the port, so a code found for one archive is
    // tried first for the next.
    MeterExchange Exchange;
    // Every call the ports placed through a modem, in order, each once it was over (appended,
    // never cleared by the readers). Declared before Port: a port closed as the context goes
    // tells its call here.
    std::vector<CallRecord> Calls;
    std::unique_ptr<SerialPort> Port;  // exists only while a reading runs, on Exchange.Received
    std::string DerivedAccessCode;
    // The code to send where a person would type one (a meter list's); nothing: asked.
    std::optional<std::string> ListedAccessCode;
    // When not empty, no code may be typed over this connection: a reading that would ask for
    // one fails, and the failure says this instead.
    std::string CodeWithheld;
    std::string RangeFrom;  // both empty: the whole archive
    std::string RangeTo;
    StatusTables Tables;
    DateTimeFormats Formats = LocaleDateTimeFormats();
    std::string WorkingFolder = ".";  // TXT/ lies below it
    // Whether the readings write their result files below WorkingFolder; a poll whose list keeps
    // no result folder has them only in its store, and writes none.
    bool WriteResultFiles = true;
    // Where network ports that connected are remembered for the port list; empty: nowhere.
    std::filesystem::path RecentAddressesFile;
    ReadingResult Result;  // what the readings found
    // After a reading the user stopped, send the break so the meter ends its session at once;
    // the window leaves the session to end by itself.
    bool BreakAfterStop = false;
    // Keep the port open from one reading to the next: the sessions of one meter over one
    // connection (a network port, a call), each ended by the break. Whoever sets it closes the
    // port at the end (ReadingProcedures::ReleasePort).
    bool HoldPort = false;
    // The reply allowance in ms for the ports opened from now on; nothing: measured on a
    // network port (unless its address sets one), none on a local one.
    std::optional<std::int32_t> ReplyAllowanceMs;
    // A modem on the port and the number it calls for the ports opened from now on; no
    // number: a direct line.
    DialSettings Dial;
    // A TCP connection accepted elsewhere (the system's socket handle) that the ports opened
    // from now on use instead of opening their name: a meter whose modem called in. Its reply
    // allowance is measured, as on a network port, unless ReplyAllowanceMs sets one.
    std::optional<std::uintptr_t> AcceptedSocket;
    // How the port and the engine wait (SerialPort::Waits); null: the calling thread blocks.
    Waiter* Waits = nullptr;
    // The meter's clock as the last session read it (its date-time field); empty before.
    std::string MeterClock;
    // The result files written, in order (appended, never cleared by the readers).
    std::vector<WrittenFile> WrittenFiles;
};

}  // namespace trv4
