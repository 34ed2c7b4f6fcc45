#include <QApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>

#include "ui/Dialogs.h"
#include "ui/MainForm.h"

namespace {

// TRV4_SCREENSHOT=file.png saves a picture of the window once it is shown and quits;
// TRV4_SCREENSHOT_PAGE picks the page (0 current data, 1 archives).
void ScheduleScreenshot(trv4::TfmMainForm& window) {
    const char* path = std::getenv("TRV4_SCREENSHOT");
    if (path == nullptr || *path == '\0') return;
    const char* page = std::getenv("TRV4_SCREENSHOT_PAGE");
    if (page != nullptr) window.PageControl1->setCurrentIndex(std::atoi(page));
    const QString file = QString::fromLocal8Bit(path);
    QTimer::singleShot(500, &window, [&window, file] {
        const bool saved = window.grab().save(file);
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TRV4_Monitor"));
    trv4::InstallFontSubstitutes();

    trv4::TfmMainForm fmMainForm;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = fmMainForm.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        fmMainForm.move(frame.topLeft());
    }
    fmMainForm.show();
    ScheduleScreenshot(fmMainForm);
    return QApplication::exec();
}
