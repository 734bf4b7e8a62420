#pragma once
// Where the desktop's bell sound is: the user's sound theme, the themes it
// inherits, then freedesktop's, along the XDG data folders.

#include <QString>
#include <QStringList>

namespace platform {

// The user's sound theme from GTK's settings.ini under `configHome`, if it
// names one plainly; else empty.
QString UserSoundTheme(const QString &configHome);
// The themes to look in: the user's, those it inherits, then freedesktop.
QStringList SoundThemes(const QString &userTheme, const QStringList &dataDirs);
// The first bell sound file of those themes in those data folders, or empty.
QString FindBellSound(const QStringList &themes, const QStringList &dataDirs);

} // namespace platform
