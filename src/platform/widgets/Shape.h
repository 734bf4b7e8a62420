#pragma once
// A filled rectangle with a one-pixel black outline that reports mouse presses.

#include <QColor>
#include <QWidget>

class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget *parent = nullptr);
    QColor BrushColor() const { return brush_; }
    // Paints the new fill at once, not at the event loop's next pass: a
    // light shows its beat when it is told.
    void SetBrushColor(const QColor &colour);
    // A marked shape has a three-pixel outline, as a light that begins a group.
    bool Marked() const { return marked_; }
    void SetMarked(bool marked);

signals:
    // Every press of any button, the second press of a double click included.
    void MouseDown(Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QColor brush_ = Qt::white;
    bool marked_ = false;
};
