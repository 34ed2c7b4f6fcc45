// Result files written by the archive readers read back by ParseArchiveFile: the same records
// as the reading kept, and clear errors for files that are cut short or not ours.
#include <variant>

#include "ReadingTestSupport.h"
#include "output/ArchiveFileParser.h"
#include "output/ResultFiles.h"
#include "protocol/Cp1251.h"

namespace trv4::test {
namespace {

using Fields = std::vector<std::string>;

Fields Cp(std::initializer_list<const char*> utf8) {
    Fields fields;
    for (const char* text : utf8) fields.push_back(sim::ToCp1251(text));
    return fields;
}

const ArchiveFile* Parsed(const ArchiveFileResult& result) {
    if (const auto* error = std::get_if<ArchiveFileError>(&result))
        ADD_FAILURE() << "not read back: " << error->Text();
    return std::get_if<ArchiveFile>(&result);
}

void ExpectSameTable(const ArchiveTable& read, const ArchiveTable& kept) {
    EXPECT_EQ(read.archive, kept.archive);
    EXPECT_EQ(read.names, kept.names);
    EXPECT_EQ(read.units, kept.units);
    EXPECT_EQ(read.records, kept.records);
}

struct KindCase {
    const char* name;
    int archive;
    const char* suffix;
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTripTest : public ReadingTest, public ::testing::WithParamInterface<KindCase> {};

// Each kind of archive file, as the reader wrote it, gives back what the reading kept.
TEST_P(RoundTripTest, FileGivesBackTheRecordsRead) {
    const KindCase& c = GetParam();
    sim::MeterConfig config = SmallArchives();
    config.recordCounts = {6, 4, 3, 3};
    config.abnormalShare = 0.5;
    StartMeter(config);
    window.page = 1;
    window.archiveIndex = c.archive;

    procedures.ReadArchive(c.archive);

    ASSERT_TRUE(window.errors.empty()) << window.errors.front();
    ASSERT_TRUE(context.Result.archive.has_value());
    ASSERT_FALSE(context.Result.archive->records.empty());
    const std::filesystem::path path = ResultFile(c.suffix);
    const ArchiveFileResult result = ParseArchiveFile(ReadBytes(path), path.string());
    const ArchiveFile* file = Parsed(result);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->serialNumber, kSerial);
    ExpectSameTable(file->table, *context.Result.archive);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RoundTripTest,
                         ::testing::Values(KindCase{"Hourly", 0, "_h"}, KindCase{"Daily", 1, "_d"},
                                           KindCase{"Monthly", 2, "_m"},
                                           KindCase{"Changes", 3, "_c"}),
                         [](const auto& p) { return std::string(p.param.name); });

class ArchiveFileTest : public ReadingTest {
protected:
    // An hourly archive whose header and units are the meter's own Cyrillic, with empty fields,
    // a field wider than its column and records with abnormal situations.
    void StartOddHourly() {
        auto& sim = StartMeter(SmallArchives());
        sim::ArchiveData data;
        data.header =
            Cp({"№", "Vр", "Vс", "P", "T", "Kкор", "Дата", "К1", "К2", "СтP", "СтT", "Сист"});
        data.units = Cp({"", "м3", "м3", "кПа", "°C", "", "", "", "", "", "", ""});
        data.records = {
            Cp({"1", "12345678901.125", "98.1", "101.50", "-3.25", "1.020", "2026-12-15,11:00:00",
                "0", "0", "0", "0", "00"}),
            Cp({"2", "12345678901.625", "98.6", "", "-3.50", "1.020", "2026-12-15,12:00:00", "1",
                "0", "1", "0", "82"}),
            Cp({"3", "12345678902.125", "99.1", "101.75", "-4.00", "1.020", "2026-12-15,13:00:00",
                "0", "0", "0", "0", "00"}),
        };
        sim.SetArchive(0, data);
        sim.SetValue("1:400.0", {"2026-12-15,13:05:00"});
        window.page = 1;
        window.archiveIndex = 0;
    }

    std::string HourlyFileBytes() {
        StartOddHourly();
        procedures.ReadHourlyArchive();
        EXPECT_TRUE(window.errors.empty());
        return ReadBytes(ResultFile("_h"));
    }
};

TEST_F(ArchiveFileTest, CyrillicHeaderAndFieldsWiderThanTheirColumn) {
    const std::string bytes = HourlyFileBytes();
    // The wide volume pushes its line to the right: cutting at runs of blanks would not do.
    ASSERT_NE(bytes.find(sim::ToCp1251("          1 12345678901.125    98.1")), std::string::npos);

    const ArchiveFileResult result = ParseArchiveFile(bytes, "007_h.txt");
    const ArchiveFile* file = Parsed(result);
    ASSERT_NE(file, nullptr);
    ExpectSameTable(file->table, *context.Result.archive);
    EXPECT_EQ(file->table.names[0], "№");
    EXPECT_EQ(file->table.units[4], "°C");
    EXPECT_EQ(file->table.records[1][3], "");  // no pressure
}

// A reading stopped by the user: the file ends with its stop line, and reads back as far as
// it went. Line ends of a lone LF (a file copied through a tool that converted them) are
// taken too.
TEST_F(ArchiveFileTest, StoppedReadingAndLoneLineFeeds) {
    StartOddHourly();
    context.Exchange.PumpMessagesDuringWait = true;
    onProcessMessages = [this] {
        if (window.memo.size() >= 7)
            context.Exchange.StopRequested = true;  // heading and two records shown
    };
    procedures.ReadHourlyArchive();
    std::string bytes = ReadBytes(ResultFile("_h"));
    ASSERT_NE(bytes.find(sim::ToCp1251("\r\nЧтение прервано (")), std::string::npos);

    for (const bool loneLineFeeds : {false, true}) {
        SCOPED_TRACE(loneLineFeeds ? "LF" : "CR LF");
        if (loneLineFeeds) std::erase(bytes, '\r');
        const ArchiveFileResult result = ParseArchiveFile(bytes, "007_h.txt");
        const ArchiveFile* file = Parsed(result);
        ASSERT_NE(file, nullptr);
        ExpectSameTable(file->table, *context.Result.archive);
    }
}

// A period without records: the file holds no column lines at all.
TEST_F(ArchiveFileTest, PeriodWithoutRecords) {
    StartOddHourly();
    context.RangeFrom = "2026-12-16,10:00:00";
    context.RangeTo = "2026-12-16,10:59:00";
    procedures.ReadHourlyArchive();

    const ArchiveFileResult result = ParseArchiveFile(ReadBytes(ResultFile("_h")), "007_h.txt");
    const ArchiveFile* file = Parsed(result);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->table.archive, 0);
    EXPECT_TRUE(file->table.names.empty());
    EXPECT_TRUE(file->table.records.empty());
}

struct BrokenCase {
    const char* name;
    std::function<std::string(const std::vector<std::string>& lines)> make;  // from the lines
    std::size_t line;
    const char* reason;  // a part of the reason
};

std::string Joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::string bytes;
    for (std::size_t i = from; i < to && i < lines.size(); ++i) bytes += lines[i] + "\r\n";
    return bytes;
}

// Files cut short or not ours, made from a file the reader wrote: every one gets a message
// naming the file and the line.
TEST_F(ArchiveFileTest, FilesCutShortOrNotOurs) {
    const std::string bytes = HourlyFileBytes();
    std::vector<std::string> lines;  // without their CR LF
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find("\r\n", at);
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    // Heading (3), header, units, three records, "Архив прочитан", reading date.
    ASSERT_EQ(lines.size(), 10u);
    const std::string abnormalReport = ReadBytes(ResultFile("_ae"));
    const std::string currentData = ResultFileBytes(
        CurrentDataLines(7, std::vector<std::string>(kCaptions.begin(), kCaptions.end()),
                         std::vector<std::string>(7, "1"), "15.12.2026 14:00:00"));

    const std::vector<BrokenCase> cases = {
        {"Empty", [](const auto&) { return std::string(); }, 1, "файл пуст"},
        {"CutInARecord", [](const auto& l) { return Joined(l, 0, 6) + l[6].substr(0, 40); }, 7,
         "файл обрезан: последняя строка не закончена"},
        {"CutAfterTheRecords", [](const auto& l) { return Joined(l, 0, 8); }, 9,
         "файл обрезан: ожидалась завершающая строка «Дата считывания: …»"},
        {"CutAfterTheFirstLine", [](const auto& l) { return Joined(l, 0, 1); }, 2,
         "файл обрезан: ожидалась строка с названием архива"},
        {"RecordWithoutItsLastColumns",
         [](const auto& l) {
             return Joined(l, 0, 6) + l[6].substr(0, l[6].size() - 9) + "\r\n" + Joined(l, 7, 10);
         },
         7, "строка короче колонок архива: обрывается в колонке 11 из 12"},
        {"LineAfterTheReadingDate", [](const auto& l) { return Joined(l, 0, 10) + "x\r\n"; }, 11,
         "лишняя строка"},
        {"ForeignLineAmongTheRecords",
         [](const auto& l) { return Joined(l, 0, 6) + "Итого: 3\r\n" + Joined(l, 6, 10); }, 7,
         "неожиданная строка"},
        {"Csv", [](const auto&) { return std::string("N;Vr;Vs\r\n1;2.5;3.5\r\n"); }, 1,
         "это не файл результатов ТРВ-4"},
        {"Utf8", [](const auto& l) { return Cp1251ToUtf8(Joined(l, 0, 10)); }, 1,
         "это не файл результатов ТРВ-4"},
        {"Picture", [](const auto&) { return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); }, 1,
         "это не файл результатов ТРВ-4"},
        {"AbnormalReport", [&](const auto&) { return abnormalReport; }, 2,
         "это отчёт о нештатных ситуациях"},
        {"CurrentData", [&](const auto&) { return currentData; }, 2, "это файл текущих данных"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveFileResult result = ParseArchiveFile(c.make(lines), "TXT/007_h.txt");
        const auto* error = std::get_if<ArchiveFileError>(&result);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->line, c.line);
        EXPECT_NE(error->reason.find(c.reason), std::string::npos) << error->reason;
        EXPECT_TRUE(error->Text().starts_with("Файл «TXT/007_h.txt», строка " +
                                              std::to_string(c.line) + ": "))
            << error->Text();
    }
}

}  // namespace
}  // namespace trv4::test
