/*
 * Saves a widget's grabbed image as a PNG, but only when the TAKTOLO_SHOTS folder is set.
 */
#include "Shots.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace Shots {

bool Save(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("TAKTOLO_SHOTS");
    // Not asked for counts as success.
    if (folder.isEmpty())
        return true;
    return QDir().mkpath(folder) && widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace Shots
