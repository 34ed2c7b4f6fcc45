#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace trv4 {

// Test seams: when set, they answer in place of the real dialogs. GUI thread only.
extern std::function<void(const QString& caption, const QString& text)> ErrorBoxHook;
extern std::function<std::optional<QString>(const QString& caption, const QString& prompt)>
    InputBoxHook;
// Answer the file dialogs: the chosen path, or nothing for Cancel.
extern std::function<std::optional<QString>(const QString& caption, const QString& folder)>
    OpenFileHook;
extern std::function<std::optional<QString>(const QString& caption, const QString& suggested)>
    SaveFileHook;

// Modal message box with an error icon and an OK button.
void ShowErrorBox(QWidget* parent, const QString& caption, const QString& text);
// Modal input box with an empty field, OK and Cancel; nothing when cancelled.
std::optional<QString> ShowInputBox(QWidget* parent, const QString& caption, const QString& prompt);
// File dialogs: pick an existing file starting in folder (filter as QFileDialog takes it), or a
// name to save under starting from suggested; nothing when cancelled.
std::optional<QString> ShowOpenFileDialog(QWidget* parent, const QString& caption,
                                          const QString& folder, const QString& filter);
std::optional<QString> ShowSaveFileDialog(QWidget* parent, const QString& caption,
                                          const QString& suggested, const QString& filter);

// Makes the window fonts (Tahoma, Arial, Courier New, Lucida Console) resolve to the given
// family or a metric-compatible one this system has. Idempotent; needs the application.
void InstallFontSubstitutes();

}  // namespace trv4
