#pragma once

#include <functional>
#include <memory>
#include <string>

#include "link/PortOpenError.h"
#include "link/SerialDevice.h"

namespace trv4 {

// Opens the device a port name names: a serial device server for "tcp://HOST:PORT" and
// "rfc2217://HOST:PORT", a local serial device for anything else. keepWaiting (may be empty)
// is asked every few ms while a network connection is awaited; false gives up. Null, with
// the kind and the reason in error, when the device cannot be opened.
std::unique_ptr<SerialDevice> OpenDevice(const std::string& name,
                                         const std::function<bool()>& keepWaiting,
                                         PortOpenError& error);

}  // namespace trv4
