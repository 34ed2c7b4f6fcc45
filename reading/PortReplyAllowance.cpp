/*
 * Picks the reply allowance by the first rule that matches, so a set value wins over dialling and
 * over the address. A set 0 counts as set, because the test is for presence.
 */
#include "reading/PortReplyAllowance.h"

#include "link/net/PortAddress.h"

namespace trv4 {

ReplyAllowance PortReplyAllowance(const std::string& portName, std::optional<std::int32_t> setMs,
                                  bool dialUp) {
    if (setMs) return ReplyAllowance::Fixed(*setMs);
    if (dialUp) return ReplyAllowance::Measured();
    if (!IsNetworkPortName(portName)) return ReplyAllowance::Fixed(0);
    std::string ignored;
    // An address that does not parse ends up measured, like one without an allowance.
    const auto address = ParseNetworkAddress(portName, ignored);
    if (address && address->ReplyAllowanceMs)
        return ReplyAllowance::Fixed(*address->ReplyAllowanceMs);
    return ReplyAllowance::Measured();
}

ReplyAllowance AcceptedConnectionReplyAllowance(std::optional<std::int32_t> setMs) {
    return setMs ? ReplyAllowance::Fixed(*setMs) : ReplyAllowance::Measured();
}

}  // namespace trv4
