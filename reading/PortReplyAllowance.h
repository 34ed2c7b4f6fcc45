#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/ReplyAllowance.h"

namespace trv4 {

// The reply allowance a port starts with: the one set (the meter list, --reply-allowance),
// else the one its network address gives ("?allowance=MS"), else measured on a network port
// and on a call through a modem (dialUp), and none on a local serial port, whose time-outs were
// made for the cable.
ReplyAllowance PortReplyAllowance(const std::string& portName, std::optional<std::int32_t> setMs,
                                  bool dialUp = false);

// The reply allowance of a connection a meter's modem made to us: the one set, else measured,
// as on any network port.
ReplyAllowance AcceptedConnectionReplyAllowance(std::optional<std::int32_t> setMs);

}  // namespace trv4
