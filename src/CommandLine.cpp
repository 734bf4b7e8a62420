#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

const QStringList kPatterns = {QStringLiteral("1/1"),  QStringLiteral("2/4"), QStringLiteral("3/4"),
                               QStringLiteral("4/4"),  QStringLiteral("5/4"), QStringLiteral("6/8"),
                               QStringLiteral("7/8"),  QStringLiteral("9/8"), QStringLiteral("12/8")};

// The options Qt's GUI application takes out of the command line before the
// program sees it (QGuiApplication's and QApplication's, the X11 ones
// included), with one dash or two; those in kQtValued take the next
// argument as their value.
const QStringList kQtValued = {
    QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"), QStringLiteral("session"), QStringLiteral("display"),
    QStringLiteral("geometry"), QStringLiteral("title"), QStringLiteral("icon"), QStringLiteral("name"),
    QStringLiteral("style"), QStringLiteral("stylesheet"), QStringLiteral("qmljsdebugger")};
const QStringList kQtFlags = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                              QStringLiteral("testability"), QStringLiteral("nograb"), QStringLiteral("dograb")};
// These also come as -style=NAME.
const QStringList kQtJoined = {QStringLiteral("style="), QStringLiteral("stylesheet="),
                               QStringLiteral("qmljsdebugger=")};

// The arguments without Qt's own, which the GUI application takes later:
// parsed before it exists, they would otherwise be refused as unknown.
QStringList WithoutQtOptions(const QStringList &arguments)
{
    QStringList kept;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (i == 0 || !arg.startsWith(QLatin1Char('-'))) {
            kept << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            kept << arguments.mid(i);
            break;
        }
        const QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        if (kQtValued.contains(name))
            ++i;
        else if (!kQtFlags.contains(name)
                 && std::none_of(kQtJoined.begin(), kQtJoined.end(),
                                 [&](const QString &prefix) { return name.startsWith(prefix); }))
            kept << arg;
    }
    return kept;
}

CommandLine Refuse(const QStringList &arguments, const QString &why)
{
    CommandLine line;
    line.outcome = CommandLine::Exit;
    line.exitStatus = 2;
    const QString program = QFileInfo(arguments.value(0, QStringLiteral("taktolo"))).fileName();
    line.message = program + QStringLiteral(": ") + why + QStringLiteral(" (see --help)\n");
    return line;
}

CommandLine Answer(const QString &text)
{
    CommandLine line;
    line.outcome = CommandLine::Exit;
    line.message = text;
    return line;
}

} // namespace

CommandLine ParseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A steady beat at a chosen tempo."));
    // Qt's own help option would bring --help-all, whose list of Qt's options
    // only Qt can print, ending the process.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption tempo(QStringLiteral("tempo"), QStringLiteral("Set the tempo to <bpm>, 40 to 208."),
                                   QStringLiteral("bpm"));
    const QCommandLineOption beats(QStringLiteral("beats"),
                                   QStringLiteral("Set the bar pattern to 1/1, 2/4, 3/4, 4/4, 5/4, 6/8, 7/8, 9/8 or 12/8."),
                                   QStringLiteral("pattern"));
    const QCommandLineOption start(QStringLiteral("start"), QStringLiteral("Start the beat at once."));
    parser.addOptions({tempo, beats, start});

    if (!parser.parse(WithoutQtOptions(arguments)))
        return Refuse(arguments, parser.errorText().trimmed());
    if (parser.isSet(help))
        return Answer(parser.helpText());
    if (parser.isSet(version))
        return Answer(QCoreApplication::applicationName() + QLatin1Char(' ')
                      + QCoreApplication::applicationVersion() + QLatin1Char('\n'));
    if (!parser.positionalArguments().isEmpty())
        return Refuse(arguments, QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));

    CommandLine line;
    if (parser.isSet(tempo)) {
        const QString text = parser.value(tempo);
        // Digits only: no sign, no blanks, no other base.
        const bool digits = !text.isEmpty() && text.size() <= 3
                            && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        const int value = digits ? text.toInt() : 0;
        if (value < 40 || value > 208)
            return Refuse(arguments, QStringLiteral("--tempo takes a whole number from 40 to 208, not '%1'.").arg(text));
        line.tempo = value;
    }
    if (parser.isSet(beats)) {
        const QString text = parser.value(beats);
        const int index = kPatterns.indexOf(text);
        if (index < 0)
            return Refuse(arguments, QStringLiteral("--beats takes 1/1, 2/4, 3/4, 4/4, 5/4, 6/8, 7/8, 9/8 or 12/8, not '%1'.").arg(text));
        line.beats = index;
    }
    line.start = parser.isSet(start);
    return line;
}

CommandLine ReadCommandLine(int argc, char *argv[])
{
    // The application gets copies: QCoreApplication takes out arguments of
    // its own, which the GUI application after it must still see.
    int count = argc;
    std::vector<char *> copy(argv, argv + argc);
    copy.push_back(nullptr);
    const QCoreApplication parsing(count, copy.data());
    return ParseCommandLine(QCoreApplication::arguments());
}
