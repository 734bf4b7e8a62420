#pragma once
// The windows' common look.

#include <QFont>

namespace platform {

// An 11-pixel sans serif of narrow metrics, so captions laid out for the
// classic dialog font show whole; the widest fallback still fits.
QFont DialogFont();

} // namespace platform
