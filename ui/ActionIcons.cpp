/*
 * Paints the requested picture with vector calls on a transparent 32 x 32 pixmap and wraps it in
 * an icon. Each case sets its own pen and brush, so the pictures share nothing but the antialiased
 * painter. Coordinates are pixels from the top left corner, with y growing downwards.
 */
#include "ui/ActionIcons.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace trv4 {

QIcon DrawActionIcon(ActionIcon icon) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (icon) {
        case ActionIcon::Start: {
            QPainterPath triangle;
            triangle.moveTo(9, 5);
            // The tip lies at y 16, halfway between the corners at 5 and 27, so the triangle
            // points straight right.
            triangle.lineTo(27, 16);
            triangle.lineTo(9, 27);
            triangle.closeSubpath();
            p.setPen(QPen(QColor(0, 100, 0), 1.5));
            p.setBrush(QColor(40, 170, 60));
            p.drawPath(triangle);
            break;
        }
        case ActionIcon::Stop:
            p.setPen(QPen(QColor(130, 0, 0), 1.5));
            p.setBrush(QColor(210, 40, 40));
            // From 7 to 25 both ways, which centres the square on 16, 16.
            p.drawRoundedRect(QRectF(7, 7, 18, 18), 3, 3);
            break;
        case ActionIcon::Exit:
            p.setPen(QPen(QColor(90, 60, 30), 1.5));
            p.setBrush(QColor(190, 140, 80));
            p.drawRect(QRectF(5, 4, 14, 24));
            p.setBrush(QColor(90, 60, 30));
            p.drawEllipse(QPointF(16, 16), 1.2, 1.2);
            // The red pen replaces the brown one for the arrow, whose shaft and two head strokes
            // all end at 28, 16.
            p.setPen(QPen(QColor(200, 30, 30), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawLine(QPointF(15, 16), QPointF(28, 16));
            p.drawLine(QPointF(23, 11), QPointF(28, 16));
            p.drawLine(QPointF(23, 21), QPointF(28, 16));
            break;
        case ActionIcon::Chart:
            p.setPen(QPen(QColor(60, 60, 60), 2));
            p.drawLine(QPointF(5, 4), QPointF(5, 27));
            p.drawLine(QPointF(5, 27), QPointF(28, 27));
            p.setPen(QPen(QColor(31, 119, 180), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(7, 22), QPointF(12, 14), QPointF(17, 18),
                                      QPointF(21, 8), QPointF(27, 12)}));
            // Without a pen the dot keeps its exact radius; it sits on the fourth point of the
            // curve, the highest one.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(214, 39, 40));
            p.drawEllipse(QPointF(21, 8), 2.5, 2.5);
            break;
        case ActionIcon::Info:
            p.setPen(QPen(QColor(0, 50, 140), 1.5));
            p.setBrush(QColor(40, 110, 210));
            p.drawEllipse(QRectF(4, 4, 24, 24));
            // An outline in the circle's blue would eat into the white letter, so the dot and stem
            // are filled only.
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(16, 10), 2, 2);
            p.drawRoundedRect(QRectF(14, 14, 4, 10), 1, 1);
            break;
    }
    return QIcon(pixmap);
}

}  // namespace trv4
