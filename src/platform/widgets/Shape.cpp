#include "platform/widgets/Shape.h"

#include <QMouseEvent>
#include <QPainter>

TShape::TShape(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TShape::SetBrushColor(const QColor &colour)
{
    if (brush_ == colour)
        return;
    brush_ = colour;
    repaint();
}

void TShape::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), brush_);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TShape::mousePressEvent(QMouseEvent *event)
{
    emit MouseDown(event->button());
}

void TShape::mouseDoubleClickEvent(QMouseEvent *event)
{
    emit MouseDown(event->button());
}
