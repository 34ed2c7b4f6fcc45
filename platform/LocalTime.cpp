#include "platform/LocalTime.h"

namespace trv4 {

int CurrentYear() {
    const std::tm local = LocalTm(std::time(nullptr));
    return local.tm_mday != 0 ? local.tm_year + 1900 : 0;  // a day of 0: not converted
}

}  // namespace trv4
