/*
 * Paints a single line of text either the way QLabel does or, with the shadow on, entirely by
 * itself.
 */
#include "ui/ShadowLabel.h"

#include <QPainter>
#include <QStyle>

namespace trv4 {

ShadowLabel::ShadowLabel(QWidget* parent) : QLabel(parent) {}

void ShadowLabel::SetShadow(bool shadow) {
    shadow_ = shadow;
    update();
}

void ShadowLabel::paintEvent(QPaintEvent* event) {
    if (!shadow_) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // An unset indent is -1 and counts as 0. The right and bottom edges give up one pixel to leave
    // room for the shifted copy.
    const QRect area = contentsRect().adjusted(indent() > 0 ? indent() : 0, 0, -1, -1);
    const int flags = static_cast<int>(alignment()) | Qt::TextSingleLine;
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawText(area.translated(1, 1), flags, text());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, flags, text());
}

}  // namespace trv4
