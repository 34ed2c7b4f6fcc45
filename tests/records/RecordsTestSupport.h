#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/TempFolder.h"
#include "output/ResultFiles.h"

namespace trv4::test {

// A moment given in local time, as the program's clock would report it.
inline std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour,
                                                       int minute, int second,
                                                       int milliseconds = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
           std::chrono::milliseconds(milliseconds);
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Expects WriteResultFile to fail with the given system error, its reason and the path in
// the text.
inline void ExpectWriteFails(const std::string& path, const std::vector<std::string>& lines,
                             std::error_code expected) {
    try {
        WriteResultFile(path, lines);
        ADD_FAILURE() << "no error writing " << path;
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), expected) << e.what();
        const std::string what = e.what();
        EXPECT_NE(what.find(path), std::string::npos) << what;
        EXPECT_NE(what.find(expected.message()), std::string::npos) << what;
    }
}

// The system's errors for a result file whose folder is missing, whose TXT folder is a file,
// and whose own name is taken by a folder (per platform).
std::error_code MissingFolderError();
std::error_code FolderIsAFileError();
std::error_code TargetIsAFolderError();

}  // namespace trv4::test
