/*
 * Shows a code page 1251 text file in a modal, read-only dialog. The constructor builds one text
 * field that fills the window; LoadFromFile then reads a whole file and passes it through
 * TextFromCp1251Lines before showing it. Failures to open or read leave LoadFromFile as a
 * std::runtime_error built by ThrowOpenError.
 */
#include "ui/InfoForm.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "protocol/Cp1251.h"

namespace trv4 {

namespace {

// error is an errno value passed in by the caller, because the calls made here can change errno
// themselves.
[[noreturn]] void ThrowOpenError(const QString& path, int error) {
    std::error_code ec;
    // A relative path is made absolute so that the message names the folder that was searched. If
    // that fails, ec is set and the path appears as it was given.
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::path(path.toStdString()), ec);
    throw std::runtime_error("Cannot open file \"" + (ec ? path.toStdString() : absolute.string()) +
                             "\". " + std::strerror(error));
}

}  // namespace

TfmInfoForm::TfmInfoForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("fmInfoForm"));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8("Информация о программе"));
    setModal(true);
    setSizeGripEnabled(false);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Lucida Console"));
    font.setPixelSize(11);  // 8 pt at 96 dpi
    font.setStyleHint(QFont::TypeWriter);
    Memo1->setFont(font);
    QPalette palette = Memo1->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    Memo1->setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
    resize(kClientWidth, kClientHeight);
}

void TfmInfoForm::LoadFromFile(const QString& path) {
    std::FILE* file = std::fopen(path.toStdString().c_str(), "rb");
    if (file == nullptr) ThrowOpenError(path, errno);
    std::string bytes;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    // fread returns 0 both at the end of the file and on an error, and ferror tells the two apart.
    // errno is saved before fclose can change it.
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) ThrowOpenError(path, error);
    Memo1->setPlainText(TextFromCp1251Lines(bytes));
}

QString TextFromCp1251Lines(const std::string& bytes) {
    std::string text = Cp1251ToUtf8(bytes);
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // CR LF counts as one break, so its LF is skipped here; a lone LF passes through the
            // other branch.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            joined += '\n';
        } else {
            joined += text[i];
        }
    }
    if (!joined.empty() && joined.back() == '\n') joined.pop_back();
    return QString::fromStdString(joined);
}

}  // namespace trv4
