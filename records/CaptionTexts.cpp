#include "records/CaptionTexts.h"

namespace trv4 {

const std::array<const char*, 7> kCurrentDataCaptions = {
    "Дата и время:",       "Версия ПО:", "Текущее давление, кПа:", "Текущая температура, °С:",
    "Текущий расход, м3:", "Объём, м3:", "Приведенный объём, м3:"};

const std::array<const char*, kArchiveCount> kArchiveNames = {
    "Месячный почасовой архив", "Месячный посуточный архив", "Годовой помесячный архив",
    "Архив изменений параметров"};

}  // namespace trv4
