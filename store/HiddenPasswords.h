#pragma once

#include <string>

namespace trv4 {

// The message with every password that address holds shown as "***": the user:password@ of a
// URI (parseable or not) and keyword values (password=...), so that no error text quoting a
// store or broker address shows its secret.
std::string HidePasswords(const std::string& message, const std::string& address);

}  // namespace trv4
