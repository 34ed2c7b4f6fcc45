// Opening an hourly archive file in the chart window and drawing it, offscreen.
//
// The file is what the program saves for a reading of the simulated meter's hourly archive
// (the program's own writer, code page 1251, CR LF). Each run opens it in a fresh chart window
// (read, parse, series, axes) and draws the chart into an image; the first run is reported on
// its own, as it pays for fonts and caches once.
//
// Usage: chart_bench [records] [--runs n]   (default 10000 records, 7 runs)

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "output/ArchiveFileParser.h"
#include "output/ResultFiles.h"
#include "protocol/Cp1251.h"
#include "records/ArchiveRecords.h"
#include "sim/SimMeter.h"
#include "ui/ArchiveChartView.h"
#include "ui/ArchiveChartWindow.h"
#include "ui/Dialogs.h"

namespace {

// Compared with the slowest single run, open plus draw, and the test is strict: exactly 200.0 ms
// counts as missed. A missed goal changes only the printed word, not the exit code.
constexpr double kGoalMs = 200.0;

struct Options {
    std::size_t records = 10000;
    int runs = 7;
};

// Anything that is not --runs with a value after it is read as a record count, and a later count
// replaces an earlier one. So "5000 --runs 3" gives 5000 records and 3 runs, while "12x" fails
// because strtol stops at the x. A trailing --runs fails the same way, stopping at its first dash.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        char* end = nullptr;
        if (arg == "--runs" && i + 1 < argc) {
            options.runs = static_cast<int>(std::strtol(argv[++i], &end, 10));
            if (*end != '\0' || options.runs < 1 || options.runs > 1000) return false;
        } else {
            const long records = std::strtol(argv[i], &end, 10);
            if (*end != '\0' || records < 2 || records > 1000000) return false;
            options.records = static_cast<std::size_t>(records);
        }
    }
    return true;
}

// The listing FinishRead saves for a whole hourly archive read from the simulated meter.
std::string WriteHourlyFile(const std::filesystem::path& folder, std::size_t records) {
    const trv4::sim::ArchiveData data =
        trv4::sim::GenerateArchive(0, records, 1, 0.02, "2026-12-31,23:00:00");
    // Fields arrive in code page 1251 and are converted before being aligned, so they match the
    // UTF-8 heading and closing lines. Column names, units and records all pass through here and
    // share the same widths.
    const auto line = [](const std::vector<std::string>& cp1251) {
        std::vector<std::string> utf8;
        for (const auto& field : cp1251) utf8.push_back(trv4::Cp1251ToUtf8(field));
        return trv4::AlignedArchiveLine(utf8, trv4::HourlyColumnWidths);
    };
    // Five heading lines go before the records and two closing lines after them, so the file has
    // seven lines more than data.records.
    std::vector<std::string> lines = {"Счётчик ТРВ4, №001.", "Месячный почасовой архив.",
                                      "Все записи архива.", line(data.header), line(data.units)};
    for (const auto& record : data.records) lines.push_back(line(record));
    lines.push_back("Архив прочитан (00:27:13).");
    lines.push_back("Дата считывания: 31.12.2026 23:05:00.");
    const std::string path = (folder / "001_h_261231_230500.txt").string();
    trv4::WriteResultFile(path, lines);
    return path;
}

// Sorts its own copy, so the caller's values stay in run order. An even count gives the upper of
// the two middle values: for six, index 3, the fourth smallest. The list must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [records 2..1000000] [--runs n]\n", argv[0]);
        return 2;
    }
    // Has to come before QApplication is constructed, which is when Qt picks its platform plugin.
    // A value already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    trv4::InstallFontSubstitutes();
    trv4::ErrorBoxHook = [](const QString&, const QString& text) {
        std::fprintf(stderr, "error: %s\n", text.toUtf8().constData());
    };

    // mkdtemp replaces the six X characters in this string in place, so folder holds the real name
    // afterwards.
    std::string folder = (std::filesystem::temp_directory_path() / "trv4-chart-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string path = WriteHourlyFile(folder, options.records);
    const auto fileBytes = std::filesystem::file_size(path);

    std::vector<double> parseMs, openMs, drawMs;
    int status = 0;
    // A failed run ends the loop through status; the folder is still removed before the error
    // exit.
    for (int run = 0; run < options.runs && status == 0; ++run) {
        // The parser alone, on the bytes already read.
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) return 2;
        const QByteArray bytes = file.readAll();
        QElapsedTimer timer;
        timer.start();
        // The view borrows from bytes, which stays alive until the end of this run.
        const auto parsed = trv4::ParseArchiveFile(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), path);
        parseMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (!std::holds_alternative<trv4::ArchiveFile>(parsed)) status = 1;

        trv4::ArchiveChartWindow form;
        form.resize(960, 600);
        form.show();
        // Handles the events that show() queued before the clock restarts, so they don't count as
        // opening time.
        QCoreApplication::processEvents();

        timer.restart();
        if (!form.OpenFile(QString::fromStdString(path))) status = 1;
        openMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);

        timer.restart();
        // Creating the image and filling it white count as drawing time, as does ending the
        // painter.
        QImage image(form.ChartView()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        form.ChartView()->render(&painter);
        painter.end();
        drawMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (status != 0) {
        std::fprintf(stderr, "the file did not open\n");
        return 1;
    }

    // Summed run by run, so the median total need not equal the two medians added. Opens of 10,
    // 20, 30 with draws of 5, 1, 3 total 15, 21, 33: the median is 21, not 20 + 3.
    std::vector<double> totalMs;
    for (std::size_t i = 0; i < openMs.size(); ++i) totalMs.push_back(openMs[i] + drawMs[i]);
    std::printf("chart_bench: hourly archive file of %zu records (%ju bytes), %d runs, %s\n",
                options.records, static_cast<std::uintmax_t>(fileBytes), options.runs,
                QGuiApplication::platformName().toUtf8().constData());
    std::printf("first run       open %.1f ms + draw %.1f ms = %.1f ms\n", openMs[0], drawMs[0],
                totalMs[0]);
    // With a single run nothing is left after the first, and Median can't take an empty list.
    if (options.runs > 1) {
        const std::vector<double> later(totalMs.begin() + 1, totalMs.end());
        const std::vector<double> laterOpen(openMs.begin() + 1, openMs.end());
        const std::vector<double> laterDraw(drawMs.begin() + 1, drawMs.end());
        std::printf("median of rest  open %.1f ms + draw %.1f ms = %.1f ms\n", Median(laterOpen),
                    Median(laterDraw), Median(later));
    }
    std::printf("parser alone    %.1f ms (median)\n", Median(parseMs));
    // Includes the first run, so its one-time costs count towards the goal.
    const double worst = *std::max_element(totalMs.begin(), totalMs.end());
    std::printf("slowest run     %.1f ms (goal: under %.0f ms: %s)\n", worst, kGoalMs,
                worst < kGoalMs ? "met" : "missed");
    return 0;
}
