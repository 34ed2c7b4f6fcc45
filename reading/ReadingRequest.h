#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/DialSettings.h"
#include "protocol/Settings.h"
#include "reading/StartCommand.h"

namespace trv4 {

class Waiter;

// The range operands of an archive request ("YYYY-MM-DD,hh:mm:00"); both empty: the whole
// archive.
struct ReadingPeriod {
    std::string from;
    std::string to;
};

// What ReadingEngine::Read reads, from which meter, over what, and how it may be stopped.
struct ReadingRequest {
    // The port as typed (a device, or a network address); with a connection it only names it.
    std::string port;
    // A TCP connection a meter's modem made to us (the system's socket handle), used instead
    // of opening the port; the caller keeps it.
    std::optional<std::uintptr_t> connection;
    // A modem on the port and the number it calls; no number: a direct line.
    DialSettings dial;

    MeterIdentity meter;
    // The serial number as typed (it names the files and heads the listings); empty: the
    // meter's number.
    std::string serialNumberText;
    // Which codes the session may try after the default and the derived one: this one, where
    // a person would type one; nothing: the observer is asked (AccessCodeAsked).
    std::optional<std::string> accessCode;
    // When not empty, no code may be given over this connection: a reading that would need
    // one fails with this text.
    std::string codeWithheld;

    // Current data first when asked, then the archives in this order (0 hourly .. 3 changes).
    bool readCurrent = false;
    std::vector<int> archives;
    ReadingPeriod period;
    // When set, gives each archive's period as its turn comes (from where a store's mark
    // stands), in place of period.
    std::function<ReadingPeriod(int archive)> periodOf;

    // The reply allowance in ms; nothing: measured on a network port or a call, none on a
    // local port (unless the address sets one).
    std::optional<std::int32_t> replyAllowanceMs;
    BlockCheckRule blockChecks = BlockCheckRule::Unverified;
    // Keep one connection (one call) for all the readings; nothing: as a window's Start would
    // (a network port or a call is kept).
    std::optional<bool> holdPort;
    // A reading that fails ends the rest (one with nothing in its period does not); otherwise
    // each archive asked is tried.
    bool endAtFailure = false;

    // Asked as each reading begins, between the engine's actions and while it waits; true
    // stops the readings as the window's Stop does. ReadingEngine::StopFlag stops them too.
    std::function<bool()> stop;

    // Where the result files (TXT/ below it) and the exchange log file go; nothing: neither
    // is written.
    std::optional<std::string> resultFolder;
    // Gets the text of each failure to store a log line.
    std::function<void(const std::string&)> logFailed;

    // How the port and the engine wait; null: the calling thread blocks.
    Waiter* waits = nullptr;
};

}  // namespace trv4
