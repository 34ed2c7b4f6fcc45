#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "output/DateFormats.h"
#include "records/IntegerText.h"

namespace trv4 {

enum class ResultKind { Current, Hourly, Daily, Monthly, Changes, Abnormal };
// "_curr", "_h", "_d", "_m", "_c", "_ae".
const char* KindSuffix(ResultKind kind);
// The kind of archive 0 hourly, 1 daily, 2 monthly, 3 parameter changes (any other: hourly).
ResultKind ArchiveResultKind(int archive);

// The folder under the working folder that holds every meter's result folder.
constexpr const char* kResultFolderName = "TXT";
// Makes base/TXT (and base, when missing) as a reader does before it starts; a failure shows
// when a result file is written.
void MakeResultFolder(const std::string& base);

// TXT/TRV-4_%3.3d/%3.3d<suffix>_yymmdd_hhnnss.txt under base (the working folder by
// default), with the platform's separator. Creates the meter's folder (one level) when
// missing; a failure there shows when the file is written.
std::string MakeResultFileName(int serialNumber, ResultKind kind,
                               std::chrono::system_clock::time_point when,
                               const std::string& base = ".");

// Writes the lines in code page 1251, each ended by CR LF, replacing any file of that name.
// Throws std::system_error with the system's reason; on failure no partial file is left
// behind under the final name.
void WriteResultFile(const std::string& path, const std::vector<std::string>& lines);

// Writes the lines as WriteResultFile does, but never over another file: a name that is taken
// gets "_2", "_3", ... before ".txt" (see WriteFileUnderNewName). Returns the path written.
// The readers write their results this way, so that two readings of one meter within the
// same second keep both files.
std::string WriteNewResultFile(const std::string& path, const std::vector<std::string>& lines);

// The twelve lines of the current-data file.
std::vector<std::string> CurrentDataLines(int serialNumber,
                                          const std::vector<std::string>& captions,
                                          const std::vector<std::string>& values,
                                          const std::string& readingDate);

}  // namespace trv4
