#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ProgramName.h"
#include "platform/UserFilesParent.h"
#include "ui/Dialogs.h"
#include "ui/MainWindow.h"
#include "ui/UserFolder.h"

namespace {

// TRV4_SCREENSHOT=file.png saves a picture of the window once it is shown and quits;
// TRV4_SCREENSHOT_PAGE picks the page (0 current data, 1 archives).
void ScheduleScreenshot(trv4::MainWindow& window) {
    const char* path = std::getenv("TRV4_SCREENSHOT");
    if (path == nullptr || *path == '\0') return;
    const char* page = std::getenv("TRV4_SCREENSHOT_PAGE");
    if (page != nullptr) window.pages->setCurrentIndex(std::atoi(page));
    const QString file = QString::fromLocal8Bit(path);
    QTimer::singleShot(500, &window, [&window, file] {
        const bool saved = window.grab().save(file);
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

// The desktop entry and the Start menu shortcut start the program with kUserFolderOption; any
// other start keeps its working folder. An empty string when all went well, else what went wrong.
std::string ChooseWorkingFolder() {
    if (!QCoreApplication::arguments().contains(QLatin1String(trv4::kUserFolderOption))) return {};
    const auto local = [](const QString& path) {
        return std::filesystem::path(QFile::encodeName(path).toStdString());
    };
    const std::string error =
        trv4::EnterUserFolder(trv4::UserFilesParent(),
                              trv4::BundledReadme(local(QCoreApplication::applicationDirPath())));
    if (error.empty()) return {};
    std::error_code ec;
    const std::u8string here = std::filesystem::current_path(ec).u8string();
    return error + ".\nПрограмма работает в папке \"" + std::string(here.begin(), here.end()) +
           "\".";
}

// The first argument that is not an option names an archive file to open in the chart window,
// as a file dropped on the window does: Explorer's "Open with" and a file dropped on the
// program's icon pass it so. Made absolute before the working folder changes.
QString FileToOpen() {
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QLatin1String("--")))
            return QFileInfo(argument).absoluteFilePath();
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(trv4::kProgramName));
    QGuiApplication::setDesktopFileName(QStringLiteral(TRV4_APP_ID));
    trv4::InstallFontSubstitutes();
    const QString fileToOpen = FileToOpen();
    const std::string folderError = ChooseWorkingFolder();  // before the window makes TXT/

    trv4::MainWindow mainWindow;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = mainWindow.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        mainWindow.move(frame.topLeft());
    }
    mainWindow.show();
    if (!folderError.empty()) {
        QTimer::singleShot(0, &mainWindow,
                           [&mainWindow, folderError] { mainWindow.ShowError(folderError); });
    }
    if (!fileToOpen.isEmpty()) {
        QTimer::singleShot(0, &mainWindow,
                           [&mainWindow, fileToOpen] { mainWindow.OpenChartFile(fileToOpen); });
    }
    ScheduleScreenshot(mainWindow);
    return QApplication::exec();
}
