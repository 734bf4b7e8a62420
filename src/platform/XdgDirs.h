#pragma once
// The XDG base directories where installed data (SoundFonts, sound themes)
// and the user's desktop settings are found.

#include <QString>
#include <QStringList>

namespace platform {

// $XDG_DATA_HOME, then each of $XDG_DATA_DIRS, with XDG's
// defaults where unset; most important first, without duplicates.
QStringList XdgDataDirs();
// $XDG_CONFIG_HOME, or ~/.config.
QString XdgConfigHome();

} // namespace platform
