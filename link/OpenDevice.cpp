/*
 * Picks the backend for a device: network names are parsed and opened over the network, other
 * names go to the serial backend, and an accepted connection is adopted with the same kind of
 * options.
 */
#include "link/OpenDevice.h"

#include "link/net/NetworkDevice.h"
#include "link/net/PortAddress.h"

namespace trv4 {

std::unique_ptr<SerialDevice> OpenDevice(const std::string& name,
                                         const std::function<bool()>& keepWaiting,
                                         PortOpenError& error) {
    if (!IsNetworkPortName(name)) return OpenSerialDevice(name, error);
    const auto address = ParseNetworkAddress(name, error.Reason);
    if (!address) {
        // The parser is handed only the reason, so the kind is set here; otherwise the caller's
        // earlier value would stay.
        error.Kind = PortOpenErrorKind::NoDevice;  // a wrong name
        return nullptr;
    }
    NetworkOpenOptions options;
    options.KeepWaiting = keepWaiting;
    return OpenNetworkDevice(*address, options, error);
}

std::unique_ptr<SerialDevice> AdoptConnection(std::uintptr_t handle,
                                              const std::function<bool()>& keepWaiting,
                                              PortOpenError& error, ConnectionWatch* watch) {
    NetworkOpenOptions options;
    options.KeepWaiting = keepWaiting;
    options.Watch = watch;
    return AdoptNetworkConnection(handle, options, error);
}

}  // namespace trv4
