/*
 * Shows a code page 1251 text file in a modal, read-only window whose single text view fills it.
 * LoadFromFile reads the file by its native path, turns the bytes into UTF-8 lines with
 * TextFromCp1251Lines and replaces the view's text. A file that cannot be opened ends in
 * ThrowOpenError, so the view keeps its former text.
 */
#include "ui/InfoWindow.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/Utf8Path.h"
#include "protocol/Cp1251.h"

namespace trv4 {

namespace {

[[noreturn]] void ThrowOpenError(const QString& path, int error) {
    std::error_code ec;
    const std::filesystem::path absolute =
        std::filesystem::absolute(PathFromUtf8(path.toStdString()), ec);
    throw std::runtime_error("Cannot open file \"" +
                             (ec ? path.toStdString() : Utf8FromPath(absolute)) + "\". " +
                             std::strerror(error));
}

}  // namespace

InfoWindow::InfoWindow(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("infoWindow"));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8("Информация о программе"));
    setModal(true);
    setSizeGripEnabled(false);

    textView = new QPlainTextEdit(this);
    textView->setObjectName(QStringLiteral("textView"));
    textView->setReadOnly(true);
    textView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Lucida Console"));
    font.setPixelSize(11);  // 8 pt at 96 dpi
    font.setStyleHint(QFont::TypeWriter);
    textView->setFont(font);
    QPalette palette = textView->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    textView->setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textView);
    resize(kClientWidth, kClientHeight);
}

void InfoWindow::LoadFromFile(const QString& path) {
    // Through the path's native form: on Windows a narrow name would lose Cyrillic folders.
    const std::filesystem::path native = PathFromUtf8(path.toStdString());
    // ec only keeps the check from throwing. If the check fails it answers false, and the open
    // below finds the reason.
    std::error_code ec;
    if (std::filesystem::is_directory(native, ec)) ThrowOpenError(path, EISDIR);
    // The C++ standard does not promise that a stream sets errno, so it is cleared first; a value
    // other than 0 after the open is then no leftover, and 0 falls back to ENOENT.
    errno = 0;
    std::ifstream file(native, std::ios::binary);
    if (!file) ThrowOpenError(path, errno != 0 ? errno : ENOENT);
    // The extra parentheses around the first iterator make this a variable; without them it would
    // declare a function.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) ThrowOpenError(path, errno != 0 ? errno : EIO);
    textView->setPlainText(TextFromCp1251Lines(bytes));
}

QString TextFromCp1251Lines(const std::string& bytes) {
    std::string text = Cp1251ToUtf8(bytes);
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            joined += '\n';
        } else {
            joined += text[i];
        }
    }
    // One final break is dropped, not all: the text "a", LF, LF keeps its first LF and shows an
    // empty second line.
    if (!joined.empty() && joined.back() == '\n') joined.pop_back();
    return QString::fromStdString(joined);
}

}  // namespace trv4
