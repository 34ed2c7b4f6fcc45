/*
 * Keeps a row of sunken labels placed by hand rather than by QStatusBar's layout. The requested
 * widths live in widths_, index for index with the labels, and a changed width or a resized bar
 * recomputes the geometry of the whole row from them. Setters ignore an index outside the row.
 */
#include "ui/StatusBar.h"

#include <QLabel>
#include <QResizeEvent>
#include <QSizeGrip>
#include <algorithm>

namespace trv4 {

namespace {
constexpr int kPanelTop = 2;
}

StatusBar::StatusBar(QWidget* parent, const std::vector<int>& widths)
    : QStatusBar(parent), widths_(widths) {
    for (std::size_t i = 0; i < widths_.size(); ++i) {
        auto* panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
        panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        panels_.push_back(panel);
    }
    // The grip was created with the bar, below the panels; keep it on top of the last one.
    if (auto* grip = findChild<QSizeGrip*>()) grip->raise();
    ArrangePanels();
}

int StatusBar::PanelWidth(int panel) const {
    return Valid(panel) ? widths_[panel] : 0;
}

void StatusBar::SetPanelWidth(int panel, int width) {
    if (!Valid(panel)) return;
    widths_[panel] = std::max(0, width);
    ArrangePanels();
}

int StatusBar::PanelLeft(int panel) const {
    int left = 0;
    // With widths 50 and 30, panel 2 starts at 51 + 31 = 82. An index past the end stops after the
    // last panel, and a negative one gives 0.
    for (int i = 0; i < panel && i < PanelCount(); ++i) left += widths_[i] + 1;
    return left;
}

QString StatusBar::PanelText(int panel) const {
    return Valid(panel) ? panels_[panel]->text() : QString();
}

void StatusBar::SetPanelText(int panel, const QString& text) {
    if (Valid(panel)) panels_[panel]->setText(text);
}

void StatusBar::SetPanelAlignment(int panel, Qt::Alignment alignment) {
    if (Valid(panel)) panels_[panel]->setAlignment(alignment | Qt::AlignVCenter);
}

QLabel* StatusBar::Panel(int panel) const {
    return Valid(panel) ? panels_[panel] : nullptr;
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    ArrangePanels();
}

void StatusBar::ArrangePanels() {
    const int height = std::max(0, this->height() - kPanelTop);
    for (int i = 0; i < PanelCount(); ++i) {
        const int left = PanelLeft(i);
        int width = widths_[i];
        // Only the drawn width grows: in a bar 300 wide, a last panel at 82 gets at least 218,
        // while widths_ and PanelWidth keep the requested value.
        if (i == PanelCount() - 1) width = std::max(width, this->width() - left);
        panels_[i]->setGeometry(left, kPanelTop, width, height);
    }
}

}  // namespace trv4
