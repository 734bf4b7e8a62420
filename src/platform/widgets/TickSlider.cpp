/*
 * Keeps extra tick values in ticks_ and merges them with the two ends in Marks. It paints the
 * groove and handle through the style, then draws each mark at the x that MarkX derives from the
 * style's own handle geometry.
 */
#include "platform/widgets/TickSlider.h"

#include <QStyleOptionSlider>
#include <QStylePainter>

#include <algorithm>

TTickSlider::TTickSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    // Reserve room for marks above and below; they are painted here, not by the style.
    setTickPosition(QSlider::TicksBothSides);
}

void TTickSlider::SetTick(int value)
{
    // Ends and repeats are refused: the ends are already in Marks, and a value outside the range
    // has no place on the groove.
    if (value <= minimum() || value >= maximum() || ticks_.contains(value))
        return;
    ticks_.append(value);
    update();
}

QVector<int> TTickSlider::Marks() const
{
    QVector<int> marks = ticks_;
    marks << minimum() << maximum();
    // Sorted so the marks run from left to right whatever order SetTick received them in.
    std::sort(marks.begin(), marks.end());
    return marks;
}

int TTickSlider::MarkX(int value) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // The handle's centre travels over the groove width minus one handle, shifted by half a
    // handle. With groove x 0 and width 110, a handle of 10, and value 50 of 0..100, this gives 0
    // + 50 + 5 = 55.
    return groove.x()
        + QStyle::sliderPositionFromValue(minimum(), maximum(), value, groove.width() - handle.width(), opt.upsideDown)
        + handle.width() / 2;
}

void TTickSlider::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    painter.drawComplexControl(QStyle::CC_Slider, opt);

    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    painter.setPen(palette().color(QPalette::WindowText));
    // Marks start two pixels clear of the handle, held inside the widget; each end mark is one
    // pixel longer than the others.
    const int above = std::max(handle.top() - 2, 1);
    const int below = std::min(handle.bottom() + 2, height() - 2);
    for (int value : Marks()) {
        const int x = MarkX(value);
        const int length = (value == minimum() || value == maximum()) ? 4 : 3;
        painter.drawLine(x, above, x, std::max(above - length, 0));
        painter.drawLine(x, below, x, std::min(below + length, height() - 1));
    }
}
