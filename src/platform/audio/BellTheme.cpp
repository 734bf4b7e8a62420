/*
 * Finds the sound theme's bell file: reads the user's theme name from the GTK settings, lists that
 * theme and the themes it inherits, with freedesktop last, and searches them for a stereo bell. A
 * name that is not plain is dropped, so with no usable user theme only freedesktop and its parents
 * are searched.
 */
#include "platform/audio/BellTheme.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace platform {

namespace {

// A theme name becomes part of a path: only plain names are taken.
bool PlainName(const QString &name)
{
    // Empty names are refused too, so an unset user theme adds nothing to the list.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QLatin1String("..")) && !name.contains(QChar(0));
}

// The value of `key` in `section` of a desktop-style ini file, or empty.
QString IniValue(const QString &path, const QString &section, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    bool inSection = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Each header switches the state, so a section that appears twice is read in both
            // places.
            inSection = line == QLatin1Char('[') + section + QLatin1Char(']');
            continue;
        }
        if (!inSection)
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).trimmed() != key)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // Quotes are stripped only when they stand at both ends: "x" gives x, while a lone quote
        // is kept.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return QString();
}

const QString Freedesktop = QStringLiteral("freedesktop");

void AddTheme(QStringList &themes, const QString &theme, const QStringList &dataDirs, int depth)
{
    // The contains check and the depth limit of 5 stop inheritance cycles; parents follow their
    // child depth-first.
    if (!PlainName(theme) || themes.contains(theme) || depth > 5)
        return;
    themes << theme;
    for (const QString &dir : dataDirs) {
        const QString index = dir + QStringLiteral("/sounds/") + theme + QStringLiteral("/index.theme");
        if (!QFileInfo::exists(index))
            continue;
        const QString inherits = IniValue(index, QStringLiteral("Sound Theme"), QStringLiteral("Inherits"));
        for (const QString &parent : inherits.split(QLatin1Char(','), Qt::SkipEmptyParts))
            AddTheme(themes, parent.trimmed(), dataDirs, depth + 1);
        // Only the first data directory holding the theme's index.theme is read, so it shadows the
        // later ones.
        break;
    }
}

} // namespace

QString UserSoundTheme(const QString &configHome)
{
    const QString theme = IniValue(configHome + QStringLiteral("/gtk-3.0/settings.ini"), QStringLiteral("Settings"),
                                   QStringLiteral("gtk-sound-theme-name"));
    return PlainName(theme) ? theme : QString();
}

QStringList SoundThemes(const QString &userTheme, const QStringList &dataDirs)
{
    QStringList themes;
    AddTheme(themes, userTheme, dataDirs, 0);
    // If an inherited theme already named freedesktop, this call adds nothing.
    AddTheme(themes, Freedesktop, dataDirs, 0);
    return themes;
}

QString FindBellSound(const QStringList &themes, const QStringList &dataDirs)
{
    static const char *const extensions[] = {"oga", "ogg", "wav"};
    // Theme order comes first: a child theme's bell in any directory or format wins over a
    // parent's.
    for (const QString &theme : themes) {
        for (const QString &dir : dataDirs) {
            for (const char *ext : extensions) {
                const QString path = dir + QStringLiteral("/sounds/") + theme + QStringLiteral("/stereo/bell.")
                                     + QLatin1String(ext);
                if (QFileInfo(path).isFile())
                    return path;
            }
        }
    }
    return QString();
}

} // namespace platform
