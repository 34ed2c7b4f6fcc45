#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/DateFormats.h"
#include "platform/ValueTexts.h"
#include "records/ArchiveKinds.h"
#include "records/IntegerText.h"

namespace trv4 {

// What a result file holds: the current data, an archive, or the hourly archive's abnormal
// situations.
enum class ResultKind { Current, Hourly, Daily, Monthly, Changes, Abnormal };
// The suffix of each kind's file names, and the archive (see ArchiveKinds.h) it holds.
struct ResultKindRow {
    ResultKind value;
    std::string_view stored;
    std::optional<int> archive;
};
inline constexpr std::array<ResultKindRow, 6> kResultKinds{{
    {ResultKind::Current, "_curr", std::nullopt},
    {ResultKind::Hourly, "_h", kHourlyArchive},
    {ResultKind::Daily, "_d", kDailyArchive},
    {ResultKind::Monthly, "_m", kMonthlyArchive},
    {ResultKind::Changes, "_c", kChangesArchive},
    {ResultKind::Abnormal, "_ae", std::nullopt},
}};
static_assert(RowsInValueOrder(kResultKinds));
const char* KindSuffix(ResultKind kind);
// The kind of an archive's file (any number that is no archive: hourly).
ResultKind ArchiveResultKind(int archive);

// A result file written, and what it holds: known from its writer, never from its name.
struct WrittenFile {
    std::string path;
    ResultKind kind = ResultKind::Current;
};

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
