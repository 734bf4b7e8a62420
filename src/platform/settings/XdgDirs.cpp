/*
 * Works out the XDG folders from the environment. HomeFolder falls back from $HOME to the user
 * database. XdgDataDirs and XdgConfigHome build on it, replacing unset or relative variables with
 * XDG's defaults and cleaning each path.
 */
#include "platform/settings/XdgDirs.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace platform {
namespace {

// XDG takes only absolute folders; relative entries are ignored.
void AddDir(QStringList &dirs, const QString &dir)
{
    if (dir.isEmpty() || QDir::isRelativePath(dir))
        return;
    // Cleaned before the duplicate check, so "/usr/share/" coming after "/usr/share" is added only
    // once.
    const QString clean = QDir::cleanPath(dir);
    if (!dirs.contains(clean))
        dirs << clean;
}

} // namespace

QString HomeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    // Not the root folder, where QDir::homePath() would fall back.
    const struct passwd *user = getpwuid(geteuid());
    return user && user->pw_dir ? QFile::decodeName(user->pw_dir) : QString();
}

QStringList XdgDataDirs()
{
    QStringList dirs;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    // The user's folder is added first, so it ranks above every system one.
    AddDir(dirs, home.isEmpty() || QDir::isRelativePath(home) ? HomeFolder() + QStringLiteral("/.local/share") : home);
    QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    if (system.isEmpty())
        system = QStringLiteral("/usr/local/share:/usr/share");
    // Empty parts, as in "a::b", are skipped here, and AddDir drops relative ones.
    for (const QString &dir : system.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        AddDir(dirs, dir);
    return dirs;
}

QString XdgConfigHome()
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!config.isEmpty() && !QDir::isRelativePath(config))
        return QDir::cleanPath(config);
    return QDir::cleanPath(HomeFolder() + QStringLiteral("/.config"));
}

} // namespace platform
