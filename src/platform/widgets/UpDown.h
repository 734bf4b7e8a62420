#pragma once
// A spinner attached to a one-line edit: it writes its position into the edit
// as text, derives its position back from the edit's text, and steps on its
// arrows or on the Up and Down keys in the edit.

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QToolButton;

class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget *parent = nullptr);

    void SetAssociate(QLineEdit *edit);
    void SetRange(int min, int max);

    // The edit's text when it is a whole number within range, else the last
    // valid position.
    int Position() const;
    // Writes the new position into the edit; an unchanged position writes nothing.
    void SetPosition(int position);
    void Step(int steps);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QLineEdit> edit_;
    // The edit as the event filter sees it: compared as a plain QObject, since
    // its events still come while it is being destroyed, when a QLineEdit
    // pointer to it may no longer be formed.
    const QObject *filtered_ = nullptr;
    QToolButton *up_;
    QToolButton *down_;
    int min_ = 0;
    int max_ = 100;
    mutable int position_ = 0;
};
