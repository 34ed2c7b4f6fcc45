#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/PortOpenError.h"
#include "link/SerialDevice.h"
#include "link/Waiter.h"

namespace trv4 {

// Opens the device a port name names: a serial device server for "tcp://HOST:PORT" and
// "rfc2217://HOST:PORT", a local serial device for anything else. keepWaiting (may be empty)
// is asked every few ms while a network connection is awaited; false gives up. Null, with
// the kind and the reason in error, when the device cannot be opened.
std::unique_ptr<SerialDevice> OpenDevice(const std::string& name,
                                         const std::function<bool()>& keepWaiting,
                                         PortOpenError& error);

// A device over a TCP connection accepted elsewhere in the program (handle is the system's socket
// handle): raw bytes, as a tcp:// port. The device works on a duplicate, so closing it leaves
// the connection to the handle's owner. With a watch, the device waits for the connection through
// it. Null, with the reason in error, when it cannot be made.
std::unique_ptr<SerialDevice> AdoptConnection(std::uintptr_t handle,
                                              const std::function<bool()>& keepWaiting,
                                              PortOpenError& error,
                                              ConnectionWatch* watch = nullptr);

}  // namespace trv4
