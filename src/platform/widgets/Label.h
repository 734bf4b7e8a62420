#pragma once
// A label whose access key is underlined although it leads nowhere: it hands
// the focus to no control and registers no shortcut, so it never competes
// with a control that shares the key.

#include <QLabel>

class TLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};
