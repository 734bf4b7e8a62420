/*
 * Builds two auto-repeating arrow buttons in a column and steps a position kept in position_. That
 * position is reread from the associated edit's text on each read and written back when it
 * changes. An event filter on the edit turns Up and Down keys into steps, and neither the spinner
 * nor its buttons take focus.
 */
#include "platform/widgets/UpDown.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

TUpDown::TUpDown(QWidget *parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this))
{
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QToolButton *button : {up_, down_}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button->setIconSize(QSize(7, 5));
        layout->addWidget(button);
    }
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDown::SetAssociate(QLineEdit *edit)
{
    // The filter leaves the old edit first, so its keys no longer step this spinner.
    if (edit_)
        edit_->removeEventFilter(this);
    edit_ = edit;
    filtered_ = edit;
    if (edit_)
        edit_->installEventFilter(this);
}

void TUpDown::SetRange(int min, int max)
{
    min_ = min;
    max_ = max;
    // Only position_ is clamped. The edit's text stays as it is, and Position rejects text that
    // falls outside the new range.
    position_ = std::clamp(position_, min_, max_);
}

int TUpDown::Position() const
{
    if (edit_) {
        bool ok = false;
        const int value = edit_->text().trimmed().toInt(&ok);
        // Text that is not a number or is out of range keeps the last valid position: "150" with
        // range 0..100 reads back as the previous value.
        if (ok && value >= min_ && value <= max_)
            position_ = value;
    }
    return position_;
}

void TUpDown::SetPosition(int position)
{
    position = std::clamp(position, min_, max_);
    // Compared with Position, which rereads the edit. If the edit shows 7 and the new position is
    // 7, nothing is written.
    if (position == Position())
        return;
    position_ = position;
    if (edit_)
        edit_->setText(QString::number(position));
}

void TUpDown::Step(int steps)
{
    // The arrows and the keys both pass through here, so a disabled spinner ignores both.
    if (!isEnabled())
        return;
    SetPosition(Position() + steps);
}

bool TUpDown::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == filtered_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? 1 : -1);
            // The key goes no further, neither to the edit nor to its parents.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
