#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "link/DialSettings.h"
#include "reading/ReadingChoice.h"
#include "reading/StartCommand.h"

namespace trv4::cli {

enum class Mode { Read, ListPorts, FindMeter, Help, Version };

struct Options {
    Mode mode = Mode::Read;
    std::string port;
    std::string serialNumber;  // as typed; checked like the window's Start
    MeterIdentity meter;
    std::string dir = ".";
    std::optional<PeriodMoment> from;  // both or neither
    std::optional<PeriodMoment> to;
    bool csv = false;
    bool quiet = false;
    // --verify-block-check: a reply whose block check is wrong counts as none (or
    // TRV4_BLOCK_CHECK=verify).
    bool verifyBlockCheck = false;
    // --reply-allowance: what every reply time-out gets on a slow link; nothing: the port's.
    std::optional<std::int32_t> replyAllowanceMs;
    // --dial, --modem-init, --dial-timeout, --hangup: a modem on the port calls the meter. No
    // number: none.
    DialSettings dial;
    ReadingChoice what = ReadingChoice::Current();
    std::string helpText;  // Mode::Help
};

// Arguments that cannot be used; what() says why, for the user.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses and checks the whole command line; throws UsageError. currentYear is the last year of
// manufacture accepted.
Options ParseCommandLine(int argc, const char* const* argv, int currentYear);

// The synopsis, shown with every usage error.
std::string UsageText();

}  // namespace trv4::cli
