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

// Modal message box with an error icon and an OK button.
void ShowErrorBox(QWidget* parent, const QString& caption, const QString& text);
// Modal input box with an empty field, OK and Cancel; nothing when cancelled.
std::optional<QString> ShowInputBox(QWidget* parent, const QString& caption, const QString& prompt);

// Makes the window fonts (Tahoma, Arial, Courier New, Lucida Console) resolve to the given
// family or a metric-compatible one this system has. Idempotent; needs the application.
void InstallFontSubstitutes();

}  // namespace trv4
