// trv4-chart-screenshot: reads a month of the simulated meter's hourly archive through the
// main window, opens the chart with the window's button and saves a picture of it. Run by
// tools/screenshot.sh in a scratch working folder (the reading writes TXT/ there).
//
// Usage: trv4-chart-screenshot OUTPUT.png [records]   (default 744: December, hour by hour)

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "sim/SimMeter.h"
#include "ui/ArchiveChartWindow.h"
#include "ui/Dialogs.h"
#include "ui/MainWindow.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [records]\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const long records = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 744;
    if (records < 2 || records > 100000) {
        std::fprintf(stderr, "records: 2 to 100000\n");
        return 2;
    }

    QApplication app(argc, argv);
    trv4::InstallFontSubstitutes();
    try {
        trv4::sim::MeterConfig config;
        config.lineSpeed = 0;
        config.replyDelayMs = 0;
        config.recordCounts = {static_cast<std::size_t>(records), 1, 1, 1};
        config.abnormalShare = 0.01;
        config.archiveEnd = "2026-12-31,23:00:00";
        trv4::sim::SimMeter meter(config);

        trv4::MainWindow window;
        window.show();
        window.portCombo->setEditText(QString::fromStdString(meter.DevicePath()));
        window.serialNumberEdit->setText(QStringLiteral("1"));
        window.yearEdit->setText(QStringLiteral("2020"));
        window.pages->setCurrentIndex(1);
        window.archiveCombo->setCurrentIndex(0);
        window.wholeArchiveCheck->setChecked(true);
        window.UpdateActions();
        std::fprintf(stderr, "reading %ld hourly records from %s...\n", records,
                     meter.DevicePath().c_str());
        window.StartReading();  // returns when the reading has ended
        const auto& last = window.Context().Result.archive;
        if (!last || last->records.size() != static_cast<std::size_t>(records)) {
            std::fprintf(stderr, "the reading did not bring all records: %s\n",
                         window.PanelText(2).c_str());
            return 1;
        }

        window.UpdateActions();
        window.chartButton->click();
        auto* chart = dynamic_cast<trv4::ArchiveChartWindow*>(window.OpenedChartWindow());
        if (chart == nullptr) {
            std::fprintf(stderr, "no chart window\n");
            return 1;
        }
        // The simulated meter draws pressure and temperature afresh every hour; the volumes
        // since the start of the month show the shape of the month.
        chart->SeriesBoxes[trv4::ArchiveChartWindow::StandardVolume]->setChecked(true);
        chart->SeriesBoxes[trv4::ArchiveChartWindow::Pressure]->setChecked(false);
        chart->SeriesBoxes[trv4::ArchiveChartWindow::Temperature]->setChecked(false);
        chart->TotalBox->setChecked(true);
        chart->resize(960, 600);
        int status = 1;
        QTimer::singleShot(500, chart, [&] {
            status = chart->grab().save(output, "PNG") ? 0 : 1;
            QCoreApplication::quit();
        });
        QApplication::exec();
        if (status == 0) std::printf("%s\n", output.toLocal8Bit().constData());
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
