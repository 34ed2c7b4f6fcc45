#include "output/DateFormats.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <ctime>
#include <string_view>

namespace trv4 {

namespace {

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

DateTimeFormats LocaleDateTimeFormats() {
    DateTimeFormats formats;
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

namespace {

std::string FormatTm(const std::string& pattern, const std::tm& tm) {
    if (pattern.empty()) return {};
    // strftime gives 0 both for "too small" and for an empty result; grow a few times.
    for (std::size_t size = 64; size <= 4096; size *= 4) {
        std::string out(size, '\0');
        const std::size_t n = std::strftime(out.data(), out.size(), pattern.c_str(), &tm);
        if (n > 0) {
            out.resize(n);
            return out;
        }
    }
    return {};
}

}  // namespace

std::string ReadingDate(std::chrono::system_clock::time_point when,
                        const DateTimeFormats& formats) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    if (localtime_r(&seconds, &tm) == nullptr) return {};
    std::string text = FormatTm(formats.shortDate, tm);
    if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0)
        text += " " + FormatTm(formats.longTime, tm);
    return text;
}

}  // namespace trv4
