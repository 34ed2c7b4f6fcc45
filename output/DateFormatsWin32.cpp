#include <windows.h>

#include "output/DateFormats.h"
#include "platform/WindowsText.h"

namespace trv4 {

namespace {

// One picture of the user's regional settings; empty when it cannot be had.
std::string UserPicture(LCTYPE item) {
    wchar_t picture[128] = {};
    const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, picture, 128);
    if (length <= 1) return {};
    return Utf8FromWide(std::wstring_view(picture, static_cast<std::size_t>(length - 1)));
}

}  // namespace

DateTimeFormats LocaleDateTimeFormats() {
    DateTimeFormats formats;
    const std::string date = StrftimeFromWindowsPicture(UserPicture(LOCALE_SSHORTDATE));
    const std::string time = StrftimeFromWindowsPicture(UserPicture(LOCALE_STIMEFORMAT));
    if (!date.empty()) formats.shortDate = date;
    if (!time.empty()) formats.longTime = time;
    return formats;
}

}  // namespace trv4
