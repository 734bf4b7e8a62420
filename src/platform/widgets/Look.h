#pragma once
// The windows' common look.

#include <QFont>
#include <QPoint>
#include <QSize>

class QWidget;

namespace platform {

// An 11-pixel sans serif of narrow metrics, so captions laid out for the
// classic dialog font show whole; a wider family that stands in for it is
// made smaller until it takes no more room.
QFont DialogFont();

// A dialog-style window: title bar with the system menu and close box only,
// the dialog font, a fixed client area, and its first place on the screen.
void SetUpDialogWindow(QWidget *window, QSize clientArea, QPoint position);

} // namespace platform
