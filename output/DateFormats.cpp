/*
 * Formats a time point as local date and time text, and translates Windows pictures into the
 * patterns this formatting takes. Both halves share one pattern dialect: the translator emits
 * conversions such as "%-d", and FormatTm resolves these itself, handing strftime only the
 * standard ones. The functions keep no state between calls.
 */
#include "output/DateFormats.h"

#include <ctime>

#include "platform/LocalTime.h"

namespace trv4 {

namespace {

// strftime for one conversion or a run of plain text; 0 both for "too small" and for an
// empty result, so it grows a few times.
std::string Strftime(const std::string& pattern, const std::tm& tm) {
    // Tries 64, 256, 1024 and 4096 bytes. A result that is truly empty fails all four and ends as
    // the empty string below.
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

bool IsUnpaddable(char c) {
    return c == 'd' || c == 'm' || c == 'y' || c == 'H' || c == 'I' || c == 'M' || c == 'S';
}

// "%-x" is handled here, since not every C library knows it (the Windows one rejects it).
std::string FormatTm(const std::string& pattern, const std::tm& tm) {
    std::string out;
    std::string run;  // pattern text passed to strftime as it is
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 2 < pattern.size() && pattern[i + 1] == '-' &&
            IsUnpaddable(pattern[i + 2])) {
            // The text gathered so far must go out before the number to keep the pattern's order.
            // For "%-d.%m" on 5 March, "05" is stripped to "5", then the run ".%m" gives ".03".
            out += Strftime(run, tm);
            run.clear();
            // Stripping stops at one digit, so "00" becomes "0" and not nothing.
            std::string number = Strftime(std::string("%") + pattern[i + 2], tm);
            while (number.size() > 1 && number[0] == '0') number.erase(0, 1);
            out += number;
            i += 2;
            continue;
        }
        run += pattern[i];
        // Takes the character after '%' along with it, so in "%%-d" the second '%' cannot start a
        // conversion and the output is a literal "%-d".
        if (pattern[i] == '%' && i + 1 < pattern.size()) run += pattern[++i];
    }
    return out + Strftime(run, tm);
}

}  // namespace

std::string ReadingDate(std::chrono::system_clock::time_point when,
                        const DateTimeFormats& formats) {
    const std::tm tm = LocalTm(std::chrono::system_clock::to_time_t(when));
    std::string text = FormatTm(formats.shortDate, tm);
    if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0) {
        text += ' ';
        text += FormatTm(formats.longTime, tm);
    }
    return text;
}

std::string StrftimeFromWindowsPicture(std::string_view picture) {
    std::string pattern;
    bool formats = false;
    for (std::size_t i = 0; i < picture.size();) {
        const char c = picture[i];
        if (c == '\'') {
            // Quoted text; two quotes in a row stand for one.
            std::size_t j = i + 1;
            for (; j < picture.size(); ++j) {
                if (picture[j] != '\'') {
                    // A literal '%' is doubled, or strftime would read it as the start of a
                    // conversion.
                    pattern += picture[j] == '%' ? "%%" : std::string(1, picture[j]);
                } else if (j + 1 < picture.size() && picture[j + 1] == '\'') {
                    pattern += '\'';
                    ++j;
                } else {
                    break;
                }
            }
            // Steps past the closing quote. If the quote is never closed, j is at the end, the
            // rest counts as text and the outer loop stops.
            i = j + 1;
            continue;
        }
        // The length of a run of equal letters picks the form: "d.MM.yyyy" has runs of 1, 2 and 4
        // and becomes "%-d.%m.%Y".
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c) ++run;
        const char* conversion = nullptr;
        switch (c) {
            case 'd':
                conversion = run == 1 ? "%-d" : run == 2 ? "%d" : run == 3 ? "%a" : "%A";
                break;
            case 'M':
                conversion = run == 1 ? "%-m" : run == 2 ? "%m" : run == 3 ? "%b" : "%B";
                break;
            case 'y':
                conversion = run == 1 ? "%-y" : run == 2 ? "%y" : "%Y";
                break;
            case 'H':
                conversion = run == 1 ? "%-H" : "%H";
                break;
            case 'h':
                conversion = run == 1 ? "%-I" : "%I";
                break;
            case 'm':
                conversion = run == 1 ? "%-M" : "%M";
                break;
            case 's':
                conversion = run == 1 ? "%-S" : "%S";
                break;
            case 't':
                conversion = "%p";
                break;
            case 'g':
                // An empty conversion drops the letters, while a null one would copy them as text.
                conversion = "";  // the era: none in the Gregorian calendar
                break;
            default:
                break;
        }
        if (conversion != nullptr) {
            pattern += conversion;
            formats = formats || *conversion != '\0';
        } else {
            for (std::size_t k = 0; k < run; ++k) pattern += c == '%' ? "%%" : std::string(1, c);
        }
        i += run;
    }
    // The Windows LocaleDateTimeFormats relies on this empty result to keep its default pattern.
    return formats ? pattern : std::string();
}

}  // namespace trv4
