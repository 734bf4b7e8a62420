/*
 * Measures and paints the text itself with mnemonic handling on, so an '&' becomes an underline
 * and adds no width, though no buddy is set.
 */
#include "platform/widgets/Label.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

QSize TLabel::sizeHint() const
{
    // QLabel would count the '&' it shows literally when it has no buddy.
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, QLabel::text());
    const QMargins margins = contentsMargins();
    return text + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void TLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOption opt;
    opt.initFrom(this);
    // Only the text is drawn, inside contentsRect and with the label's alignment; a disabled label
    // takes the style's disabled colours.
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextShowMnemonic, opt.palette,
                          isEnabled(), text(), foregroundRole());
}
