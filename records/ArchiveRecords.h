#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "records/StatusTables.h"

namespace trv4 {

extern const std::vector<std::uint8_t> HourlyColumnWidths;   // 12 entries
extern const std::vector<std::uint8_t> DailyColumnWidths;    // 7 entries
extern const std::vector<std::uint8_t> ChangesColumnWidths;  // 7 entries

// The whole end-of-archive block: STX "(CRC Ok)" ETX 'T'.
extern const std::string ArchiveEndBlock;

// Field k (from 1) of a reply: ExtractField on FrameToText of the raw reply bytes.
std::string ReplyField(const std::string& replyBytes, int k);
// Fields 1 to count of a reply, in order.
std::vector<std::string> ReplyFields(const std::string& replyBytes, std::size_t count);

// The width table of archive 0 hourly, 1 daily, 2 monthly or 3 parameter changes.
const std::vector<std::uint8_t>& ArchiveColumnWidths(int archive);

// Aligned line of the first widths.size() fields of the reply: each field preceded by one
// blank and right-aligned to its width (in characters); longer fields stay whole.
std::string FormatArchiveLine(const std::string& replyBytes, std::span<const std::uint8_t> widths);
// The same line from fields already taken out of a reply; missing fields count as empty.
std::string AlignedArchiveLine(const std::vector<std::string>& fields,
                               std::span<const std::uint8_t> widths);

// Examines an hourly record; appends "%-19s %s" situation lines to list; returns how many.
int CheckAbnormalSituations(const std::string& replyBytes, const StatusTables& tables,
                            std::vector<std::string>& list);

// Lines 1-4 of the abnormal-situations report.
std::vector<std::string> AbnormalReportOpening(int serialNumber, const std::string& rangeFrom,
                                               const std::string& rangeTo);
// The no-situations line: CR + text + CR inside one line.
std::string NoAbnormalSituationsLine();

}  // namespace trv4
