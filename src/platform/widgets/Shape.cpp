/*
 * Keeps a fill colour and a marked flag and paints both. Every mouse press becomes the MouseDown
 * signal, including the press that completes a double click.
 */
#include "platform/widgets/Shape.h"

#include <QMouseEvent>
#include <QPainter>

TShape::TShape(QWidget *parent) : QWidget(parent)
{
    // paintEvent fills the whole rect, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TShape::SetBrushColor(const QColor &colour)
{
    if (brush_ == colour)
        return;
    brush_ = colour;
    repaint();
}

void TShape::SetMarked(bool marked)
{
    if (marked_ == marked)
        return;
    marked_ = marked;
    // Unlike the fill, the outline waits for the event loop's next pass.
    update();
}

void TShape::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), brush_);
    const int width = marked_ ? 3 : 1;
    for (int i = 0; i < width; ++i) {
        painter.setPen(QPen(Qt::black, 1));
        // Each pass draws a one-pixel rectangle inset one pixel more, so i = 0..2 gives three
        // pixels. The -1 keeps the right and bottom edges inside the widget.
        painter.drawRect(rect().adjusted(i, i, -1 - i, -1 - i));
    }
}

void TShape::mousePressEvent(QMouseEvent *event)
{
    emit MouseDown(event->button());
}

void TShape::mouseDoubleClickEvent(QMouseEvent *event)
{
    emit MouseDown(event->button());
}
