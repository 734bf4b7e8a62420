#pragma once
// Pictures of windows for a reader to look at: saved as PNG files into the
// folder TAKTOLO_SHOTS names, and not at all when it is unset.

#include <QString>

class QWidget;

namespace Shots {

// Saves what `widget` shows as <folder>/<name>.png; false only when asked
// for and not saved.
bool Save(QWidget *widget, const QString &name);

} // namespace Shots
