#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "records/ArchiveTable.h"

namespace trv4 {

// Why a file could not be read back, for the person: the file, the line (from 1) and the
// reason, in Russian like every text of the program.
struct ArchiveFileError {
    std::string fileName;
    std::size_t line = 0;
    std::string reason;

    // "Файл «<name>», строка <n>: <reason>."
    std::string Text() const;
};

// An archive listing read back from a result file.
struct ArchiveFile {
    int serialNumber = 0;  // from "Счётчик ТРВ4, №%3.3d."
    ArchiveTable table;    // names and units are empty when the reading ended before them
};

using ArchiveFileResult = std::variant<ArchiveFile, ArchiveFileError>;

// Reads back the listing of an archive result file ("_h", "_d", "_m", "_c") as FinishRead
// writes it: code page 1251, every line ended by CR LF (a lone LF is taken too); the heading
// lines, the column lines cut by the archive's width table, then the closing lines ending with
// "Дата считывания: ...". Which archive it holds comes from its name line, which the reader
// wrote for the archive it read. Anything else (another kind of file, a file cut short, a line
// that does not fit the columns) gives an error naming the line. Pure: no I/O; fileName only
// names the file in the error.
ArchiveFileResult ParseArchiveFile(std::string_view bytes, std::string_view fileName);

}  // namespace trv4
