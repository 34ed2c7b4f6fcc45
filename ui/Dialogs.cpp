/*
 * Shows the modal message, input and file dialogs, and fills in for missing font families. Each
 * dialog function first looks at its hook: a hook that is set answers in place of the dialog, so
 * no window opens and nothing waits for the user. The functions that ask for something return
 * nullopt when the user cancels. The font setup stands apart from the dialogs and needs a running
 * QApplication, since it queries the font database.
 */
#include "ui/Dialogs.h"

#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace trv4 {

// An empty hook means the real dialog. Hooks receive neither the parent nor the file filter.
std::function<void(const QString&, const QString&)> ErrorBoxHook;
std::function<std::optional<QString>(const QString&, const QString&)> InputBoxHook;
std::function<std::optional<QString>(const QString&, const QString&)> OpenFileHook;
std::function<std::optional<QString>(const QString&, const QString&)> SaveFileHook;

void ShowErrorBox(QWidget* parent, const QString& caption, const QString& text) {
    if (ErrorBoxHook) {
        ErrorBoxHook(caption, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

std::optional<QString> ShowInputBox(QWidget* parent, const QString& caption,
                                    const QString& prompt) {
    if (InputBoxHook) return InputBoxHook(caption, prompt);
    QInputDialog dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(QString());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // Accepting an empty field gives an empty string, which callers can tell from the nullopt of a
    // cancel.
    return dialog.textValue();
}

std::optional<QString> ShowOpenFileDialog(QWidget* parent, const QString& caption,
                                          const QString& folder, const QString& filter) {
    if (OpenFileHook) return OpenFileHook(caption, folder);
    const QString path = QFileDialog::getOpenFileName(parent, caption, folder, filter);
    // Qt reports a cancelled file dialog as an empty path.
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> ShowSaveFileDialog(QWidget* parent, const QString& caption,
                                          const QString& suggested, const QString& filter) {
    if (SaveFileHook) return SaveFileHook(caption, suggested);
    const QString path = QFileDialog::getSaveFileName(parent, caption, suggested, filter);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

void InstallFontSubstitutes() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // Wine ships a Tahoma of the same metrics; it lives outside the fontconfig folders.
    if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahomabd.ttf"));
    }
    const struct {
        const char* family;
        const char* standIn;
    } kStandIns[] = {
        {"Tahoma", "DejaVu Sans"},
        {"Arial", "Liberation Sans"},
        {"Courier New", "Liberation Mono"},
        {"Lucida Console", "DejaVu Sans Mono"},
    };
    // Must run after the Tahoma files are loaded, or Tahoma would be substituted needlessly. A
    // family that is present keeps its own font.
    for (const auto& s : kStandIns) {
        const QString family = QString::fromLatin1(s.family);
        if (!QFontDatabase::hasFamily(family)) {
            QFont::insertSubstitution(family, QString::fromLatin1(s.standIn));
        }
    }
}

}  // namespace trv4
