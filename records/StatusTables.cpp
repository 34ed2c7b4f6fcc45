/*
 * Builds the three status tables and looks up texts in them. An entry keeps code and text in one
 * string, and StatusText splits it only while searching. Codes are compared as text, not as
 * numbers, so "0" does not find "00".
 */
#include "records/StatusTables.h"

namespace trv4 {

// The texts below are the meter maker's wording, kept byte for byte: two blanks before the
// interval bounds, a Cyrillic "Р" in "Р.ВПП"/"Р.НПП" and Latin "P"/"T" everywhere else.

StatusTable MakePressureStatusList() {
    return {
        "0=Давление в норме",
        "1=Значение давления находится в интервале  Р.ВПП - Pmax",
        "2=Значение давления больше Pmax",
        "3=Значение давления находится в интервале  Pmin - Р.НПП",
        "4=Значение давления меньше Pmin",
    };
}

StatusTable MakeTemperatureStatusList() {
    return {
        "0=Температура в норме",
        "1=Значение температуры находится в интервале  T.ВПП - Tmax",
        "2=Значение температуры больше Tmax",
        "3=Значение температуры находится в интервале  Tmin - T.НПП",
        "4=Значение температуры меньше Tmin",
    };
}

StatusTable MakeSystemStatusList() {
    // The codes are distinct, so the place of an entry, such as "81" at the end, does not affect
    // what a lookup finds.
    return {
        "00=Аварийных и нештатных ситуаций нет",
        "80=Есть аварийная или нештатная ситуация",
        "82=Произошел сброс процессора по сторожевому таймеру WDT",
        "83=Произошел сброс процессора по переполнению стека",
        "85=Произошел сброс процессора в момент записи во внутр. EEPROM",
        "86=Отказ основного тактового генератора и переключение на внутренний",
        "81=Произошел сброс процессора.",
    };
}

std::string StatusText(const StatusTable& table, std::string_view code) {
    for (const std::string& entry : table) {
        const std::size_t eq = entry.find('=');
        // An entry without '=' has no code and cannot match.
        if (eq == std::string::npos) continue;
        // The view compares the code without copying it. Only the first '=' separates, so a later
        // one would stay part of the text.
        if (std::string_view(entry).substr(0, eq) == code) return entry.substr(eq + 1);
    }
    return {};
}

}  // namespace trv4
