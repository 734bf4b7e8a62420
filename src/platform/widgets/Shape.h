#pragma once
// A filled rectangle with a one-pixel black outline that reports mouse presses.
// Its fill may change before it is painted: a light changes with the beat but
// shows when the beat is heard.

#include <QColor>
#include <QWidget>

class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget *parent = nullptr);
    enum class Paint { Now, Later };
    QColor BrushColor() const { return brush_; }
    // With Paint::Later the fill changes, but what shows stays until ShowColor.
    void SetBrushColor(const QColor &colour, Paint paint = Paint::Now);
    QColor ShownColor() const { return shown_; }
    // Paints `colour` at once.
    void ShowColor(const QColor &colour);

signals:
    // Every press of any button, the second press of a double click included.
    void MouseDown(Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QColor brush_ = Qt::white;
    QColor shown_ = Qt::white;
};
