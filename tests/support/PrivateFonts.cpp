/*
 * Sets up a private fontconfig configuration for tests. Install looks up Family() in the table and
 * finds each of its files under the data locations' fonts folders. It links them into one
 * temporary folder, writes a fonts.conf naming that folder and a cache beside it, and points
 * FONTCONFIG_FILE at it. Any missing piece ends the program through qFatal.
 */
#include "PrivateFonts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <vector>

namespace PrivateFonts {
namespace {

// One family the tests may use. The package name serves only in the message when a file is not
// found.
struct FontFamily {
    const char *name;
    const char *package;
    // Each file as one of its places below a fonts folder, the first found counting.
    std::vector<QStringList> files;
};

const std::vector<FontFamily> &Table()
{
    static const std::vector<FontFamily> table = {
        {"Liberation Sans", "fonts-liberation2",
         {{"truetype/liberation2/LiberationSans-Regular.ttf", "truetype/liberation/LiberationSans-Regular.ttf"},
          {"truetype/liberation2/LiberationSans-Bold.ttf", "truetype/liberation/LiberationSans-Bold.ttf"}}},
        // All a bare Debian has: fonts-dejavu-core, without the condensed faces.
        {"DejaVu Sans", "fonts-dejavu-core",
         {{"truetype/dejavu/DejaVuSans.ttf"}, {"truetype/dejavu/DejaVuSans-Bold.ttf"}}},
    };
    return table;
}

QString Find(const QStringList &places)
{
    // Data locations are tried in their standard order, and the places in table order within each.
    // A file in an earlier location therefore wins over a preferred place in a later one.
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        for (const QString &place : places) {
            const QString path = data + QStringLiteral("/fonts/") + place;
            if (QFile::exists(path))
                return path;
        }
    }
    // Empty when no location holds any of the places; Install then ends the program.
    return QString();
}

} // namespace

QStringList Families()
{
    QStringList names;
    for (const FontFamily &family : Table())
        names << QLatin1String(family.name);
    return names;
}

QString Family()
{
    const QString chosen = qEnvironmentVariable("TAKTOLO_TEST_FONT");
    // An empty variable counts as unset.
    return chosen.isEmpty() ? Families().first() : chosen;
}

void Install()
{
    const QString name = Family();
    const FontFamily *family = nullptr;
    // The names must match exactly, case included; an unknown name ends the program below.
    for (const FontFamily &f : Table()) {
        if (name == QLatin1String(f.name))
            family = &f;
    }
    if (!family)
        qFatal("TAKTOLO_TEST_FONT: no font family '%s' to test with", qPrintable(name));

    // Lives until the program ends, after the application.
    static QTemporaryDir dir;
    // The fonts subfolder must be new, and the directory is static. A second Install in the same
    // process therefore fails at mkdir and ends the program.
    if (!dir.isValid() || !QDir(dir.path()).mkdir(QStringLiteral("fonts")))
        qFatal("no temporary folder for the test's fonts");
    for (const QStringList &places : family->files) {
        const QString file = Find(places);
        if (file.isEmpty())
            qFatal("%s: no %s among the fonts (package %s)", family->name, qPrintable(places.first()), family->package);
        // fontconfig reads folders only: one of links to the chosen files.
        const QString link = dir.filePath(QStringLiteral("fonts/") + QFileInfo(file).fileName());
        if (!QFile::link(file, link))
            qFatal("cannot link %s", qPrintable(file));
    }

    const QString config = dir.filePath(QStringLiteral("fonts.conf"));
    QFile out(config);
    // Both paths are escaped for XML. fontconfig's cache also goes into the temporary folder,
    // beside the fonts.
    const QByteArray text = "<?xml version=\"1.0\"?>\n"
                            "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                            "<fontconfig>\n"
                            "  <dir>" + dir.filePath(QStringLiteral("fonts")).toHtmlEscaped().toUtf8() + "</dir>\n"
                            "  <cachedir>" + dir.filePath(QStringLiteral("cache")).toHtmlEscaped().toUtf8() + "</cachedir>\n"
                            "</fontconfig>\n";
    // A short write counts as a failure.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(config));
    out.close();
    // FONTCONFIG_FILE replaces the system configuration outright, so the system's font folders are
    // not read.
    qputenv("FONTCONFIG_FILE", QFile::encodeName(config));
    // A sysroot would be put in front of the paths above.
    qunsetenv("FONTCONFIG_SYSROOT");
}

} // namespace PrivateFonts
