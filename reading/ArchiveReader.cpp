/*
 * Reads one archive of the meter over the serial port into a table, listing lines and, for the
 * hourly archive, a report of abnormal situations. ReadArchive only sets up hooks and passes them
 * to RunFrame; the read hook does the exchange in a fixed order: clock, count, header, units, then
 * records one by one. The hooks share ReadArchive's local variables by reference, so they are
 * valid only during that call. A failure leaves the read hook as an exception, a user's stop as a
 * plain return, and either way the records already in the table stay in the result.
 */
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <span>

#include "output/ResultFiles.h"
#include "platform/ProgramName.h"
#include "protocol/Cp1251.h"
#include "protocol/Frames.h"
#include "protocol/MeterExchange.h"
#include "protocol/ReplyEnd.h"
#include "reading/ArchiveGrowth.h"
#include "reading/ReadingFailure.h"
#include "reading/ReadingRunner.h"
#include "reading/ShownResult.h"
#include "records/ArchiveKinds.h"
#include "records/ArchiveRecords.h"
#include "records/IntegerText.h"

namespace trv4 {
namespace {

// What differs from one archive to another, so that one routine can read all of them. The rows of
// kArchives fill these fields by position: a field added here needs its value at the same place in
// each row.
struct ArchiveReaderInfo {
    std::uint32_t countStep, headerStep, unitsStep, recordsStep;
    const std::vector<std::uint8_t>* widths;
    bool nameEndsWithDot;
    char titleLetter;  // the window title while reading: "<letter>: read/total - program"
    const char* busy;
    const char* countFailed;
    const char* countInvalid;
    const char* headerFailed;
    const char* unitsFailed;
    const char* recordsFailed;
    const char* tooManyRecords;
    const char* stopped;
    const char* completed;
    const char* failed;
};

// Indexed by archive number, so the order of the rows matters: hourly, daily, monthly, parameter
// changes. The daily and monthly archives share their column widths.
const ArchiveReaderInfo kArchives[kArchiveCount] = {
    {14, 11, 12, 15, &HourlyColumnWidths, true, 'H',
     "Выполняется чтение месячного почасового архива...",
     "Ошибка чтения числа записей месячного почасового архива!",
     "Ошибочное число записей месячного почасового архива!",
     "Ошибка чтения заголовка месячного почасового архива!",
     "Ошибка чтения единиц измерения данных месячного почасового архива!",
     "Ошибка чтения записей месячного почасового архива!",
     "Записей месячного почасового архива больше объявленного числа!",
     "Чтение месячного почасового архива прервано пользователем.",
     "Чтение месячного почасового архива завершено.", "Ошибка чтения месячного почасового архива!"},
    {19, 16, 17, 20, &DailyColumnWidths, true, 'D',
     "Выполняется чтение месячного посуточного архива...",
     "Ошибка чтения числа записей месячного посуточного архива!",
     "Ошибочное число записей месячного посуточного архива!",
     "Ошибка чтения заголовка месячного посуточного архива!",
     "Ошибка чтения единиц измерения данных месячного посуточного архива!",
     "Ошибка чтения записей месячного посуточного архива!",
     "Записей месячного посуточного архива больше объявленного числа!",
     "Чтение месячного посуточного архива прервано пользователем.",
     "Чтение месячного посуточного архива завершено.",
     "Ошибка чтения месячного посуточного архива!"},
    {24, 21, 22, 25, &DailyColumnWidths, false, 'M',
     "Выполняется чтение годового помесячного архива...",
     "Ошибка чтения числа записей годового помесячного архива!",
     "Ошибочное число записей годового помесячного архива!",
     "Ошибка чтения заголовка годового помесячного архива!",
     "Ошибка чтения единиц измерения данных годового помесячного архива!",
     "Ошибка чтения записей годового помесячного архива!",
     "Записей годового помесячного архива больше объявленного числа!",
     "Чтение годового помесячного архива прервано пользователем.",
     "Чтение годового помесячного архива завершено.", "Ошибка чтения годового помесячного архива!"},
    {29, 26, 27, 30, &ChangesColumnWidths, true, 'C',
     "Выполняется чтение архива изменения параметров...",
     "Ошибка чтения числа записей архива изменения параметров!",
     "Ошибочное число записей архива изменения параметров!",
     "Ошибка чтения заголовка архива изменений параметров!",
     "Ошибка чтения единиц измерения данных архива изменений параметров!",
     "Ошибка чтения записей архива изменения параметров!",
     "Записей архива изменения параметров больше объявленного числа!",
     "Чтение архива изменения параметров прервано пользователем.",
     "Чтение архива изменения параметров завершено.", "Ошибка чтения архива изменения параметров!"},
};

// Text beyond 255 bytes is cut off, and Cyrillic letters take two bytes each in UTF-8. The
// arguments must match the format exactly, as for printf; a std::string cannot be passed.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// "Получено записей: 22 из 24.": what an archive read to its end lacks.
std::string ReceivedCountText(std::size_t received, std::int32_t announced) {
    return Format("Получено записей: %zu из %d.", received, announced);
}

// A note in the exchange log beside the bytes: "<port> --- <text>", code page 1251 like them.
void PostNote(SerialPort& port, const std::string& text) {
    const std::string line = port.PortName + " --- " + Utf8ToCp1251(text);
    port.PostLog(static_cast<std::int32_t>(line.size()), line.c_str());
}

std::string PeriodLine(const std::string& from, const std::string& to) {
    // Only when both bounds are empty is the period the whole archive.
    if (from.empty() && to.empty()) return "Все записи архива.";
    return "Период с " + from + " по " + to + ".";
}

}  // namespace

ReadingEnd ReadingRunner::ReadArchive(int archive) {
    // Must come before the table is indexed; a wrong number fails here, with nothing sent to the
    // meter.
    if (!IsArchive(archive)) return {ReadingEndKind::Failed, std::nullopt, {}, {}};
    const ArchiveReaderInfo& info = kArchives[archive];
    const bool hourly = archive == kHourlyArchive;
    const std::string n = std::to_string(archive);
    std::int32_t total = 0;
    std::int32_t read = 0;
    bool readToEnd = false;  // the end block, or a reply without the check mark, came
    int abnormal = 0;
    std::vector<std::string> abnormalList;  // the hourly archive's report
    const auto elapsed = [this] { return Elapsed(); };
    const auto fail = [](const char* text) { throw ReadingFailure(text); };
    const std::size_t fieldCount = info.widths->size();
    // Replaces any table left in the result. Records go straight into it through this reference,
    // so those read before a failure or a stop are kept.
    ArchiveTable& table = context_.Result.archive.emplace();
    table.archive = archive;
    // Read to its end with fewer records than the meter announced for the period.
    const auto cameShort = [&] {
        // A reading the user stopped is not short, as readToEnd is still false then. A negative
        // total is raised to 0 first, since as an unsigned number it would be huge and make any
        // table look short.
        return readToEnd && table.records.size() < static_cast<std::size_t>(std::max(total, 0));
    };

    FrameHooks hooks;
    hooks.prepare = [&] {
        AddListingLine(
            observer_, context_.Result,
            Format("Счётчик ТРВ4, №%3.3d.", SerialNumberOf(controls_.SerialNumberText())));
        AddListingLine(observer_, context_.Result,
                       controls_.ArchiveName() + (info.nameEndsWithDot ? "." : ""));
        AddListingLine(observer_, context_.Result,
                       PeriodLine(context_.RangeFrom, context_.RangeTo));
    };
    MeterExchange& exchange = context_.Exchange;
    // A reference, not a copy, so a stop requested during the reading is seen at the next test.
    const std::atomic<bool>& stopRequested = exchange.StopRequested;
    hooks.read = [&] {
        SerialPort* port = context_.Port.get();
        // Runs a single step by giving it as both ends of the range; true means it did not
        // succeed. After a success the reply is in exchange.Received until the next step replaces
        // it.
        const auto failed = [&](std::uint32_t step, std::int32_t tries) {
            return RunSteps(step, step, tries) != ExchangeResult::Ok;
        };
        // SOH "R1" STX text ETX BCC, for a dynamic step.
        const auto prepareRequest = [&](const std::string& text) {
            exchange.PrepareDynamicRequest(BuildCommandFrame("R1", text));
        };
        // The count and the records are asked for with the same operands, so the count belongs to
        // the period read. For archive 0 the count request is "0:V.A(3;from;to;1)"; with no bounds
        // given it is "0:V.A(3;;;1)".
        const std::string operands = "(3;" + context_.RangeFrom + ";" + context_.RangeTo + ";1)";

        if (failed(5, 3)) fail("Ошибка чтения даты-времени!");
        context_.MeterClock = ReplyField(exchange.Received.Text(), 1);

        prepareRequest(n + ":V.A" + operands);
        if (failed(info.countStep, 3)) fail(info.countFailed);
        // Taken right after the count's reply, because the allowance for new records grows from
        // this moment.
        const auto countedAt = std::chrono::steady_clock::now();
        const std::optional<std::int32_t> count =
            ParseInt32(ReplyField(exchange.Received.Text(), 1));
        // Fails on a reply that is not a number and on -1. Other negative counts pass, and later
        // comparisons treat them as 0.
        if (!count || *count == -1) fail(info.countInvalid);
        total = *count;
        table.announced = total;

        read = 0;
        SetPanel(1, Format("Прочитано: %d из %d", read, total));
        // An empty period is listed as read but leaves as a failure, before the header is asked
        // for, so the table keeps no names or units.
        if (total == 0) {
            AddListingLine(observer_, context_.Result,
                           "Архив прочитан (" + elapsed() + "). Записей нет.");
            fail("За данный период архивных записей нет!");
        }

        if (failed(info.headerStep, 3)) fail(info.headerFailed);
        const std::string header = exchange.Received.Text();
        AddListingLine(observer_, context_.Result, FormatArchiveLine(header, *info.widths));
        table.names = ReplyFields(header, fieldCount);
        if (failed(info.unitsStep, 3)) fail(info.unitsFailed);
        const std::string units = exchange.Received.Text();
        AddListingLine(observer_, context_.Result, FormatArchiveLine(units, *info.widths));
        table.units = ReplyFields(units, fieldCount);

        // The opening lines go in before any record is checked, so the situations found are listed
        // below them.
        if (hourly) {
            const auto opening = AbnormalReportOpening(SerialNumberOf(controls_.SerialNumberText()),
                                                       context_.RangeFrom, context_.RangeTo);
            abnormalList.insert(abnormalList.end(), opening.begin(), opening.end());
        }

        // The reply to this request is already the first record; the loop below therefore handles
        // a block first and sends the ACK at its end.
        prepareRequest(n + ":V.0" + operands);
        if (failed(info.recordsStep, 3)) fail(info.recordsFailed);

        // One record per block, stepped by ACK until the end block or a block without the check
        // mark; fewer records than announced make the reading incomplete, more than the bound
        // fail it. A block cut short or run
        // into the next one is no end of the archive: taken as one, it would end the reading
        // as completed with records missing. The records before it are kept; the reading fails.
        const auto damagedBlock = [&](const std::string& reply) {
            // The port's byte count may exceed the buffer, so the smaller of the two limits the
            // span.
            const auto bytes = exchange.Received.Bytes();
            const std::span<const std::uint8_t> received(
                bytes.data(), std::min<std::size_t>(port->BytesReceived.load(), bytes.size()));
            const bool marked = reply.find("(CRC Ok)") != std::string::npos;
            const bool framed = !received.empty() && (received[0] == SOH || received[0] == STX);
            // Damaged means that the reply looks like a block, by its mark or its first byte, but
            // does not hold as one whole checked frame. A reply with neither sign is not damaged;
            // the loop takes it as the end of the archive.
            return (marked || framed) && !IsCheckedFrame(received);
        };
        // A record the reading holds already (a block sent again, as some meters answer a
        // repeated ACK) is not a record more: dropped, and the log says so.
        std::set<std::string> held;
        // Counted apart from the records but held to the same bound, so a meter sending one block
        // for ever cannot keep the reading going.
        std::int64_t repeats = 0;
        // Past the count and what the meter may add meanwhile, the session is ended: the
        // records so far are kept, the reading fails and moves no mark.
        const auto checkBound = [&](std::int64_t blocks) {
            // Worked out anew for each block, as the time allowance grows. With 24 hourly records
            // announced and 90 minutes gone, the bound is 24 + 1 + 1 = 26, and block 27 ends the
            // reading.
            const std::int64_t most =
                MostRecordsWhileRead(archive, total, std::chrono::steady_clock::now() - countedAt);
            if (blocks <= most) return;
            // Sent before the throw, which skips the rest of the exchange.
            exchange.SendBreak(*port);
            throw TooManyRecordsFailure(info.tooManyRecords);
        };
        const auto countLine = [&] {
            if (cameShort())
                AddListingLine(observer_, context_.Result,
                               ReceivedCountText(table.records.size(), total));
        };
        for (std::string reply = exchange.Received.Text();; reply = exchange.Received.Text()) {
            // Has to be the first test: a damaged block may have lost its check mark, and the next
            // test would take it for the end of the archive.
            if (damagedBlock(reply)) fail(info.recordsFailed);
            if (reply.find("(CRC Ok)") == std::string::npos) {
                readToEnd = true;
                countLine();
                break;
            }
            // The end block carries the check mark as well, so it is recognised here, before its
            // text could be split and stored as a record.
            if (reply.find(ArchiveEndBlock) != std::string::npos) {
                readToEnd = true;
                AddListingLine(observer_, context_.Result, "Архив прочитан (" + elapsed() + ").");
                countLine();
                exchange.SendBreak(*port);
                return;
            }
            std::vector<std::string> fields = ReplyFields(reply, fieldCount);
            // The insert both tests and remembers: it reports false when the identity is already
            // in the set, and the block is then neither listed nor counted as read.
            if (!held.insert(RecordIdentity(fields, archive)).second) {
                // Sent again, at most once per record on the whole.
                checkBound(++repeats);
                PostNote(*port, "запись " + RecordTime(fields, archive) +
                                    " уже получена, повтор отброшен");
                // Tested before the ACK, so no further block is asked for after a stop.
                if (stopRequested) return;
                if (failed(99, 16)) fail("Ошибка команды ACK!");
                continue;
            }
            // The record in hand is counted before it is stored, so the one that breaks the bound
            // never enters the table.
            checkBound(static_cast<std::int64_t>(table.records.size()) + 1);
            AddListingLine(observer_, context_.Result, FormatArchiveLine(reply, *info.widths));
            table.records.push_back(std::move(fields));
            // Works on the raw reply, since the fields have been moved into the table. It adds its
            // lines to abnormalList and returns the number to add to the total.
            if (hourly) abnormal += CheckAbnormalSituations(reply, context_.Tables, abnormalList);
            ++read;
            if (hourly) {
                const std::string progress =
                    Format("Прочитано: %d из %d (%d)", read, total, abnormal);
                SetPanel(1, progress);
                observer_.PanelFitted(1, progress);
            } else {
                SetPanel(1, Format("Прочитано: %d из %d", read, total));
            }
            observer_.ArchiveProgress(archive, read, total);
            observer_.TitleText(
                Format("%c: %d/%d - %s", info.titleLetter, read, total, kProgramName));
            // Tested only after the record is stored and shown, so a stop does not lose a block
            // already received.
            if (stopRequested) return;
            // The ACK asks for the next block and gets up to 16 tries, against 3 for the requests.
            // When they run out the reading fails, but the records so far stay.
            if (failed(99, 16)) fail("Ошибка команды ACK!");
        }
    };
    if (hourly) {
        // Completes the abnormal situations report, also for a reading that was stopped: it then
        // has the interruption line first and, if nothing was found, the line saying so.
        hooks.closeBefore = [&] {
            if (stopRequested) abnormalList.push_back("Чтение прервано (" + elapsed() + ").");
            if (abnormal == 0) abnormalList.push_back(NoAbnormalSituationsLine());
            // One moment serves both the date in the report and the name of its file, so the two
            // agree.
            const auto now = std::chrono::system_clock::now();
            abnormalList.push_back("Дата считывания: " + ReadingDate(now, context_.Formats) + ".");
            if (!context_.WriteResultFiles) return;
            const std::string path =
                MakeResultFileName(SerialNumberOf(controls_.SerialNumberText()),
                                   ResultKind::Abnormal, now, context_.WorkingFolder);
            // Records what WriteNewResultFile returns, not the path it was asked to write.
            context_.WrittenFiles.push_back(
                {WriteNewResultFile(path, abnormalList), ResultKind::Abnormal});
        };
        // Adds the number found to the state text in the panel, for example " Нештатных 3."; with
        // none found, or after a stop, the panel is left as it is.
        hooks.afterFinish = [&] {
            if (!stopRequested && abnormal >= 1)
                SetPanel(2, stateText_ + Format(" Нештатных %d.", abnormal));
        };
    }
    // An empty result means that nothing is lacking. With 24 announced and 22 stored at the end of
    // the archive, the text names both numbers and is also shown in the panel.
    hooks.incomplete = [&]() -> std::optional<std::string> {
        if (!cameShort()) return std::nullopt;
        const std::string text = ReceivedCountText(table.records.size(), total);
        SetPanel(2, stateText_ + " " + text);
        return text;
    };
    // Puts the failure and the time it took into the listing, below the records already listed
    // there.
    hooks.onFailure = [&](const std::string& text) {
        AddListingLine(observer_, context_.Result, text + " (" + elapsed() + ").");
    };
    // closeBefore and afterFinish are set only for the hourly archive and stay empty for the
    // others.
    return RunFrame({info.busy, info.stopped, info.completed, info.failed}, hooks);
}

}  // namespace trv4
