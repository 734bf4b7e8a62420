#pragma once
// The windows' common look: their font, and labels whose access key is shown
// though it leads nowhere.

#include <QFont>

class QLabel;

namespace platform {

// An 11-pixel sans serif of narrow metrics, so captions laid out for the
// classic dialog font show whole; the widest fallback still fits.
QFont DialogFont();

// Underlines the label's access key; pressing it does nothing, as the label
// has no control to hand the focus to.
void ShowAccessKeyWithoutTarget(QLabel *label);

} // namespace platform
