#pragma once

#include <string>
#include <string_view>

namespace trv4::poll {

// Bytes a stranger sent, safe to print and to keep as text: printable ASCII as it is, a
// backslash doubled, every other byte as \xNN.
std::string EscapedBytes(std::string_view bytes);

}  // namespace trv4::poll
