#pragma once

#include <QString>
#include <QWidget>

namespace trv4 {

struct ArchiveTable;

// The chart window as the main window sees it. The program is built with it where Qt Charts
// is at hand; elsewhere (a Qt without the Charts module) the main window leaves the chart out.
// GUI thread only.
class ChartWindow : public QWidget {
public:
    using QWidget::QWidget;

    // Shows an archive; false, after a message, for one the chart cannot show.
    virtual bool ShowArchive(const ArchiveTable& table, int serialNumber,
                             const QString& source) = 0;
    // Reads a result file and shows it; false, after a message naming the file, otherwise.
    virtual bool OpenFile(const QString& path) = 0;
};

// Whether this build has the chart window.
bool ChartWindowAvailable();
// A new, hidden chart window owned by parent; null in a build without it.
ChartWindow* CreateChartWindow(QWidget* parent);

}  // namespace trv4
