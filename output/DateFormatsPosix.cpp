#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "output/DateFormats.h"

namespace trv4 {

namespace {

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The variables newlocale's "" is resolved from: while they stay, so do the formats.
std::string LocaleEnvironment() {
    std::string names;
    for (const char* variable : {"LC_ALL", "LC_TIME", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        names += value != nullptr ? value : "";
        names += '\0';
    }
    return names;
}

}  // namespace

DateTimeFormats LocaleDateTimeFormats() {
    // trv4-poll's threads each start readings: they take turns loading the locale, whose data
    // glibc shares between locale objects under locks of its own that ThreadSanitizer does not
    // see (it reported the frees of one thread against the loads of another).
    static std::mutex loading;
    const std::lock_guard lock(loading);
    // Loading maps and unmaps the locale's files: every reading of a poll asks, and each
    // unmapping stops all the process's threads for a flush of their address translations.
    static std::optional<std::string> loadedFor;
    static DateTimeFormats loaded;
    std::string environment = LocaleEnvironment();
    if (environment == loadedFor) return loaded;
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
    loadedFor = std::move(environment);
    loaded = formats;
    return formats;
}

}  // namespace trv4
