#pragma once
// The XDG base directories where installed data (SoundFonts, sound themes)
// and the user's settings are found.

#include <QString>
#include <QStringList>

namespace platform {

// $HOME, or the user database's home folder when HOME is unset.
QString HomeFolder();
// $XDG_DATA_HOME, then each of $XDG_DATA_DIRS, with XDG's
// defaults where unset; most important first, without duplicates.
QStringList XdgDataDirs();
// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute (which the
// XDG rules say to ignore).
QString XdgConfigHome();

} // namespace platform
