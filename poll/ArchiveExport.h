#pragma once

#include <vector>

#include "output/CsvFile.h"
#include "store/MeterReading.h"

namespace trv4::poll {

// An archive as the store returned it, as the rows trv4-poll export writes (and the console
// serves): trv4-read --csv's rows, without the abnormal situations' texts of the meter.
std::vector<CsvRow> ExportCsvRows(const StoredArchive& stored);

}  // namespace trv4::poll
