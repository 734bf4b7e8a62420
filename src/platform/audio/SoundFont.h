#pragma once
// Where the built-in synth looks for a General MIDI SoundFont.

#include <QString>
#include <QStringList>

namespace platform {

// Where a GM SoundFont is looked for, best first: Debian's default-GM.sf2
// (then .sf3) in each data folder's sounds/sf2, then other usual names.
QStringList SoundFontCandidates(const QStringList &dataDirs);
// The data folders searched: the XDG ones, and /usr/share in any case.
QStringList SoundFontDataDirs();
// Whether the file is laid out as a SoundFont: a RIFF form "sfbk" that fits
// its file and holds the INFO, sdta and pdta lists.
bool LooksLikeSoundFont(const QString &path);
// The candidates that look like SoundFonts, in order.
QStringList FindSoundFonts(const QStringList &candidates);
// The first of them, or empty.
QString FindSoundFont(const QStringList &candidates);

} // namespace platform
