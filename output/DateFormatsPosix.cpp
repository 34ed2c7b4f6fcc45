#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "output/DateFormats.h"

namespace trv4 {

namespace {

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

DateTimeFormats LocaleDateTimeFormats() {
    DateTimeFormats formats;
    // glibc guards its locale data with a lock of its own, which ThreadSanitizer does not see:
    // readings starting at once on several threads take their turns here instead.
    static std::mutex turns;
    const std::lock_guard lock(turns);
    // A locale object of its own, so the process's global locale stays as it is.
    const locale_t locale = newlocale(LC_CTYPE_MASK | LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return formats;

    // The program's texts are UTF-8: a pattern in another encoding would come out garbled.
    const std::string_view codeset = nl_langinfo_l(CODESET, locale);
    const bool utf8 = codeset == "UTF-8" || codeset == "utf8";
    auto take = [&](nl_item item, std::string& pattern) {
        const char* value = nl_langinfo_l(item, locale);
        if (value == nullptr || *value == '\0') return;
        if (!utf8 && !IsAscii(value)) return;
        pattern = value;
    };
    take(D_FMT, formats.shortDate);
    take(T_FMT, formats.longTime);
    freelocale(locale);
    return formats;
}

}  // namespace trv4
