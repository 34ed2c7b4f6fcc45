#pragma once

#include <string>

namespace trv4 {

// Why a port could not be opened, kept apart from any wording: the program decides on the kind,
// the person reads the system's reason. Every backend (tty, Windows COM, network) reports
// through this.
enum class PortOpenErrorKind {
    NoDevice,         // no such device: unplugged, or a wrong name
    NoPermission,     // the user may not open it; Group names who may
    Busy,             // in use by another program, or held exclusively
    NotSerialDevice,  // it exists but is no serial port
    CallFailed,       // the modem on it did not connect the call; Reason says why (UTF-8)
    Other,
};

struct PortOpenError {
    PortOpenErrorKind Kind = PortOpenErrorKind::Other;
    std::string Reason;  // the system's own text, e.g. "Permission denied"
    std::string Group;   // NoPermission: the group that owns the device, when known
};

}  // namespace trv4
