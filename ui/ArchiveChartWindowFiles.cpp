// The chart's files: result files opened or dropped on the window, and the chart saved as PNG.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QMimeData>
#include <QPixmap>
#include <QSaveFile>

#include "output/ArchiveFileParser.h"
#include "output/ResultFiles.h"
#include "records/IntegerText.h"
#include "ui/ArchiveChartView.h"
#include "ui/ArchiveChartWindow.h"
#include "ui/Dialogs.h"
#include "ui/QtText.h"

namespace trv4 {
namespace {

// Far beyond any archive the meter keeps (10 000 hourly records take about 1 MB).
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

}  // namespace

// Every check that fails shows its own message and returns false before ShowArchive is reached, so
// the chart, the table and sourcePath_ stay as they were.
bool ArchiveChartWindow::OpenFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        ShowError(QString::fromUtf8("Файл «%1» не найден.").arg(path));
        return false;
    }
    // Only a plain file: opening a pipe would wait for a writer, a device may never end.
    if (!info.isFile()) {
        ShowError(QString::fromUtf8("«%1» — не файл.").arg(path));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowError(
            QString::fromUtf8("Не удалось открыть файл «%1»: %2.").arg(path, file.errorString()));
        return false;
    }
    // One byte over the limit is requested: a file of exactly 64 MB gives 67108864 bytes and
    // passes, while a larger one gives 67108865 and is refused below without the rest being read
    // into memory.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    // An empty array comes back both from an empty file and from a failed read; only the error
    // state tells them apart.
    if (file.error() != QFileDevice::NoError) {
        ShowError(
            QString::fromUtf8("Не удалось прочитать файл «%1»: %2.").arg(path, file.errorString()));
        return false;
    }
    if (bytes.size() > kMaxFileBytes) {
        ShowError(QString::fromUtf8("Файл «%1» больше %2 МБ: это не файл архива.")
                      .arg(path)
                      .arg(kMaxFileBytes / (1024 * 1024)));
        return false;
    }
    // The view borrows the buffer of bytes, which therefore has to stay alive and unchanged while
    // the parser runs.
    const ArchiveFileResult result = ParseArchiveFile(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
        path.toStdString());
    if (const auto* error = std::get_if<ArchiveFileError>(&result)) {
        ShowError(Q(error->Text()));
        return false;
    }
    const ArchiveFile& archive = std::get<ArchiveFile>(result);
    if (!ShowArchive(archive.table, archive.serialNumber,
                     QString::fromUtf8("Файл «%1»").arg(info.fileName())))
        return false;
    // Set only now because ShowArchive clears sourcePath_. The absolute form still names the same
    // file if the working folder changes later.
    sourcePath_ = info.absoluteFilePath();
    return true;
}

void ArchiveChartWindow::ChooseFileToOpen() {
    // Starts in the folder of the file shown; for a reading sourcePath_ is empty, and the result
    // folder is used if it exists under the working folder, otherwise the working folder itself.
    QString folder = sourcePath_.isEmpty() ? QString() : QFileInfo(sourcePath_).absolutePath();
    if (folder.isEmpty()) {
        const QDir results(QString::fromLatin1(kResultFolderName));
        folder = results.exists() ? results.absolutePath() : QDir::currentPath();
    }
    const std::optional<QString> path =
        ShowOpenFileDialog(this, QString::fromUtf8("Открыть файл архива"), folder,
                           QString::fromUtf8("Архивы ТРВ-4 (*_h_*.txt *_d_*.txt *_m_*.txt);;"
                                             "Текстовые файлы (*.txt);;Все файлы (*)"));
    // No path means the dialog was cancelled. The result of OpenFile can be dropped, since it has
    // already told the user of a failure.
    if (path) OpenFile(*path);
}

QString ArchiveChartWindow::SuggestedPngName() const {
    if (!sourcePath_.isEmpty()) {
        const QFileInfo source(sourcePath_);
        // Only the last suffix is replaced, so a.b.txt suggests a.b.png in the same folder.
        return source.absoluteDir().filePath(source.completeBaseName() + QStringLiteral(".png"));
    }
    // A table whose archive cannot be charted takes the suffix of archive 0, the same fallback
    // Rebuild uses for the time format.
    const int archive = IsChartableArchive(table_.archive) ? table_.archive : 0;
    return QDir::current().filePath(Q(SerialText(serialNumber_)) +
                                    QString::fromLatin1(KindSuffix(ArchiveResultKind(archive))) +
                                    QStringLiteral("_chart.png"));
}

void ArchiveChartWindow::ChooseFileToSavePng() {
    std::optional<QString> path =
        ShowSaveFileDialog(this, QString::fromUtf8("Сохранить график"), SuggestedPngName(),
                           QString::fromUtf8("Рисунок PNG (*.png)"));
    if (!path) return;
    // A name typed as chart becomes chart.png, while chart.PNG is kept.
    if (!path->endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        *path += QStringLiteral(".png");
    SavePng(*path);
}

bool ArchiveChartWindow::SavePng(const QString& path) {
    HoverEnd();
    const QImage picture = chartView_->grab().toImage();
    // Written beside the target and renamed over it, so a failed write leaves an older file.
    QSaveFile file(path);
    QImageWriter writer(&file, "png");
    // The order matters: each step runs only if the one before succeeded, and the target is
    // replaced only by commit.
    if (!file.open(QIODevice::WriteOnly) || !writer.write(picture) || !file.commit()) {
        // An error of the file comes first; without one the failure lies in the encoding, which
        // the writer describes.
        const QString reason =
            file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        file.cancelWriting();
        ShowError(
            QString::fromUtf8("Не удалось сохранить рисунок в файл «%1»: %2.").arg(path, reason));
        return false;
    }
    return true;
}

// Qt delivers the drop only if the enter event was accepted. Just the first URL counts, so several
// files dropped together open the first one.
void ArchiveChartWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.front().isLocalFile()) event->acceptProposedAction();
}

void ArchiveChartWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile()) return;
    event->acceptProposedAction();
    OpenFile(urls.front().toLocalFile());
}

}  // namespace trv4
