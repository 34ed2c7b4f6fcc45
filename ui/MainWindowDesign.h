#pragma once

#include <QFont>
#include <QString>

#include "platform/ProgramName.h"
#include "ui/MainWindow.h"
#include "ui/QtText.h"

// What the parts of the main window share: the measures of its design, and the text
// conversions between the core and Qt (ui/QtText.h).
namespace trv4 {

inline constexpr const char* kAppTitle = kProgramName;
inline constexpr int kStatusBarHeight = 19;
inline constexpr int kExitButtonRightGap = MainWindow::kClientWidth - 620;

// Point sizes of the design, as pixels at 96 dpi, so the fixed layout fits on any screen.
inline QFont DesignFont(const char* family, int points) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize((points * 96 + 36) / 72);
    return font;
}

}  // namespace trv4
