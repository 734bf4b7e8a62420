#pragma once
// A slider whose tick marks stand at given positions (plus its two ends) on
// both sides, where Qt's own slider only knows regular intervals.

#include <QSlider>
#include <QVector>

class TTickSlider : public QSlider {
    Q_OBJECT
public:
    explicit TTickSlider(QWidget *parent = nullptr);
    void SetTick(int value);
    // Every mark drawn, the end marks included, in ascending order.
    QVector<int> Marks() const;
    // Horizontal pixel centre of the mark for a value.
    int MarkX(int value) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVector<int> ticks_;
};
