#pragma once

// Text and error codes of the Windows API, for the Win32 backends. Windows only.

#include <string>
#include <string_view>
#include <system_error>

namespace trv4 {

// UTF-8 (the program's own text) to the UTF-16 that the ...W calls take, and back. Invalid
// sequences become U+FFFD.
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

// The system's text for a GetLastError code, in UTF-8 without the trailing line end
// ("Access is denied." or the user's language).
std::string WindowsErrorText(unsigned long code);
// The same without its closing period, as a reason inside a sentence of the program's own
// ("Access is denied"), where POSIX gives strerror's text.
std::string WindowsErrorReason(unsigned long code);

// An error category whose messages are WindowsErrorText, so std::system_error keeps both
// the code and the system's reason.
const std::error_category& WindowsCategory();

inline std::error_code WindowsError(unsigned long code) {
    return {static_cast<int>(code), WindowsCategory()};
}

}  // namespace trv4
