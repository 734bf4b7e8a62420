/*
 * Reads the XDG environment variables to give the data folders and the configuration folder, using
 * the home-based defaults where they are unset.
 */
#include "platform/XdgDirs.h"

#include <QDir>

namespace platform {
namespace {

// XDG takes only absolute folders; relative entries are ignored.
void AddDir(QStringList &dirs, const QString &dir)
{
    if (dir.isEmpty() || QDir::isRelativePath(dir))
        return;
    // cleanPath makes "/usr/share/" and "/usr/share" equal, so a duplicate is dropped and the
    // first position is kept.
    const QString clean = QDir::cleanPath(dir);
    if (!dirs.contains(clean))
        dirs << clean;
}

} // namespace

QStringList XdgDataDirs()
{
    QStringList dirs;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    AddDir(dirs, home.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : home);
    QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    if (system.isEmpty())
        system = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString &dir : system.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        AddDir(dirs, dir);
    return dirs;
}

QString XdgConfigHome()
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, just like an unset one.
    if (!config.isEmpty() && !QDir::isRelativePath(config))
        return QDir::cleanPath(config);
    return QDir::homePath() + QStringLiteral("/.config");
}

} // namespace platform
