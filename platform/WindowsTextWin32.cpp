#include <windows.h>

#include <climits>

#include "platform/WindowsText.h"

namespace trv4 {

std::wstring WideFromUtf8(std::string_view utf8) {
    // The API takes int lengths and rejects zero, so empty or longer text gives an empty result.
    if (utf8.empty() || utf8.size() > INT_MAX) return {};
    const int size = static_cast<int>(utf8.size());
    // With an explicit size no terminating null is counted: the two bytes of "é" give length 1.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8FromWide(std::wstring_view wide) {
    if (wide.empty() || wide.size() > INT_MAX) return {};
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string WindowsErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, hence the cast of its address and the LocalFree below.
    // Inserts stay unexpanded because no arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    // A code the system has no text for still gives a message: 99999 would read "Windows error
    // 99999".
    if (text.empty()) return "Windows error " + std::to_string(code);
    return Utf8FromWide(text);
}

std::string WindowsErrorReason(unsigned long code) {
    std::string text = WindowsErrorText(code);
    if (text.ends_with('.')) text.pop_back();
    return text;
}

namespace {

class WindowsErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override {
        // The cast undoes the one in WindowsError, so codes above INT_MAX survive the trip through
        // int.
        return WindowsErrorText(static_cast<unsigned long>(code));
    }
};

}  // namespace

const std::error_category& WindowsCategory() {
    // Error codes compare categories by address, so there must be just one instance.
    static const WindowsErrorCategory category;
    return category;
}

}  // namespace trv4
