/*
 * Finds a General MIDI SoundFont on disk. Candidate paths are built from the data folders and a
 * fixed list of relative names, ordered by name first and folder second. Each candidate is checked
 * by reading only its RIFF chunk heads rather than loading it. FindSoundFonts keeps the ones that
 * pass, in their given order, and FindSoundFont takes the first.
 */
#include "platform/audio/SoundFont.h"

#include "platform/settings/XdgDirs.h"

#include <QFile>
#include <QFileInfo>

#include <cstdint>

namespace platform {

QStringList SoundFontDataDirs()
{
    // /usr/share is appended only when absent, after the XDG folders, so they keep their order
    // ahead of it and it is never listed twice.
    QStringList dirs = XdgDataDirs();
    const QString shared = QStringLiteral("/usr/share");
    if (!dirs.contains(shared))
        dirs << shared;
    return dirs;
}

QStringList SoundFontCandidates(const QStringList &dataDirs)
{
    // Debian's packages point default-GM at the GM SoundFont installed; the
    // rest are names other systems and packages use for the same.
    static const char *const preferred[] = {"sounds/sf2/default-GM.sf2", "sounds/sf3/default-GM.sf3"};
    static const char *const others[] = {
        "soundfonts/default.sf2",     "soundfonts/default-GM.sf2",   "sounds/sf2/FluidR3_GM.sf2",
        "soundfonts/FluidR3_GM.sf2",  "sounds/sf3/FluidR3_GM.sf3",   "soundfonts/FluidR3_GM.sf3",
        "sounds/sf2/TimGM6mb.sf2",    "soundfonts/TimGM6mb.sf2",
    };
    QStringList candidates;
    // The name is the outer loop, so default-GM in any folder beats every other name in the first
    // folder: with dirs [a, b] the list starts a/sounds/sf2/default-GM.sf2,
    // b/sounds/sf2/default-GM.sf2, then the .sf3 pair.
    for (const char *name : preferred)
        for (const QString &dir : dataDirs)
            candidates << dir + QLatin1Char('/') + QLatin1String(name);
    for (const char *name : others)
        for (const QString &dir : dataDirs)
            candidates << dir + QLatin1Char('/') + QLatin1String(name);
    return candidates;
}

namespace {

// Assembles a little-endian 32-bit value byte by byte, whatever the host's byte order or the
// pointer's alignment.
uint32_t Le32(const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

} // namespace

bool LooksLikeSoundFont(const QString &path)
{
    // FluidSynth's own check reports every other file as an error on stderr,
    // and one cut short may load and then play nothing.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const QByteArray head = file.read(12);
    if (head.size() != 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "sfbk")
        return false;
    // The RIFF length counts from after its 8-byte head; a file shorter than the form claims is
    // refused.
    const qint64 end = 8 + qint64(Le32(head.constData() + 4));
    if (end > size)
        return false;
    bool info = false, sdta = false, pdta = false;
    qint64 pos = 12;
    // Walks the form's top-level chunks, each read as an 8-byte head plus a 4-byte list type; any
    // chunk running past the form fails the whole check.
    while (pos + 12 <= end) {
        if (!file.seek(pos))
            return false;
        const QByteArray chunk = file.read(12);
        if (chunk.size() != 12)
            return false;
        const qint64 length = qint64(Le32(chunk.constData() + 4));
        if (pos + 8 + length > end)
            return false;
        if (chunk.startsWith("LIST")) {
            const QByteArray type = chunk.mid(8, 4);
            info = info || type == "INFO";
            sdta = sdta || type == "sdta";
            pdta = pdta || type == "pdta";
        }
        // Odd-length chunks are padded to an even size: a 5-byte chunk moves pos on by 8 + 5 + 1 =
        // 14.
        pos += 8 + length + (length & 1);
    }
    return info && sdta && pdta;
}

QStringList FindSoundFonts(const QStringList &candidates)
{
    QStringList found;
    for (const QString &path : candidates) {
        if (LooksLikeSoundFont(path))
            found << path;
    }
    return found;
}

QString FindSoundFont(const QStringList &candidates)
{
    const QStringList found = FindSoundFonts(candidates);
    return found.isEmpty() ? QString() : found.first();
}

} // namespace platform
