/*
 * Checks the command-line parser in-process and the built program as a child process. Each `_data`
 * slot builds QtTest rows and its twin fetches them. accepted, refused and answered call
 * ParseCommandLine on an argv whose first entry is a program path, then check the outcome, exit
 * status, message and parsed values. withoutADisplay and endedByTheDesktop start the binary named
 * by the TAKTOLO_BINARY macro with an edited environment and compare its exit status and output.
 * The signal test writes a settings key through SettingsFolder, sets its permissions, waits until
 * the process has installed its handlers, sends the signal, and then compares the key file byte
 * for byte.
 */
#include "CommandLine.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "SettingsFolder.h"

#include <csignal>

#include <sys/stat.h>
#include <sys/types.h>

// QtTest runs the private slots in declaration order and feeds each slot from the `_data` slot of
// the same name declared just before it.
class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before every test. The parser builds its version answer from these values, so the
    // -v and --version rows in answered_data expect exactly this name and "1.0".
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Taktolo"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    }
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void answered_data();
    void answered();
    void withoutADisplay_data();
    void withoutADisplay();
    void endedByTheDesktop_data();
    void endedByTheDesktop();
};

namespace {

// A mask of signals from the process's status: "SigCgt" caught, "SigIgn" ignored.
quint64 SignalMask(qint64 pid, const char *field)
{
    // The file is opened by pid. When it cannot be opened, for example because the process has
    // already ended, the result is 0, so a caller's bit test simply reads false.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The colon is part of the match, so a field named "SigCgt" cannot match a longer field that
    // starts with the same letters.
    const QByteArray name = QByteArray(field) + ':';
    // The field's value is a hexadecimal mask after the colon. For example
    // "SigCgt:\t0000000000004001" parses to 0x4001, which holds Bit(SIGHUP) and Bit(SIGTERM).
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
}

// The kernel's masks keep signal n at bit n - 1. SIGHUP (1) is therefore bit 0, value 0x1, and
// SIGTERM (15) is bit 14, value 0x4000. signo must be between 1 and 64 for the shift to be
// defined.
constexpr quint64 Bit(int signo)
{
    return quint64(1) << (signo - 1);
}

// Builds one line in the dword form the settings store reads, with the value in hex padded to
// eight digits. Dword("Tempo", 150) gives "\"Tempo\"=dword:00000096\n".
QByteArray Dword(const char *name, int value)
{
    return QByteArray("\"") + name + "\"=dword:" + QByteArray::number(value, 16).rightJustified(8, '0') + '\n';
}

} // namespace

// -1 stands for an option not given.
void CommandLineTest::accepted_data()
{
    // The tempo column is beats per minute. The beats column is a pattern's index, not its text.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("tempo");
    QTest::addColumn<int>("beats");
    QTest::addColumn<bool>("start");
    // With no options given, the run goes ahead with nothing set and start off.
    QTest::newRow("nothing") << QStringList() << -1 << -1 << false;
    QTest::newRow("tempo") << QStringList{"--tempo", "120"} << 120 << -1 << false;
    QTest::newRow("tempo=") << QStringList{"--tempo=132"} << 132 << -1 << false;
    // 40 and 208 are the inclusive bounds. refused_data shows that 39 and 209 are turned away.
    QTest::newRow("slowest") << QStringList{"--tempo", "40"} << 40 << -1 << false;
    QTest::newRow("fastest") << QStringList{"--tempo", "208"} << 208 << -1 << false;
    // A single leading zero is allowed. The seven-character "0000096" in refused_data is refused,
    // as are signs, blanks and hex.
    QTest::newRow("leading zero") << QStringList{"--tempo", "096"} << 96 << -1 << false;
    // The patterns map to indices 0 to 8 in this order: 1/1, 2/4, 3/4, 4/4, 5/4, 6/8, 7/8, 9/8,
    // 12/8. Any other fraction, such as 8/8 or 5/8, is refused.
    QTest::newRow("1/1") << QStringList{"--beats", "1/1"} << -1 << 0 << false;
    QTest::newRow("2/4") << QStringList{"--beats", "2/4"} << -1 << 1 << false;
    QTest::newRow("3/4") << QStringList{"--beats=3/4"} << -1 << 2 << false;
    QTest::newRow("4/4") << QStringList{"--beats", "4/4"} << -1 << 3 << false;
    QTest::newRow("5/4") << QStringList{"--beats", "5/4"} << -1 << 4 << false;
    QTest::newRow("6/8") << QStringList{"--beats=6/8"} << -1 << 5 << false;
    QTest::newRow("7/8") << QStringList{"--beats", "7/8"} << -1 << 6 << false;
    QTest::newRow("9/8") << QStringList{"--beats", "9/8"} << -1 << 7 << false;
    QTest::newRow("12/8") << QStringList{"--beats", "12/8"} << -1 << 8 << false;
    // --start only sets a flag and takes no value; refused_data checks that "--start=yes" is
    // refused.
    QTest::newRow("start") << QStringList{"--start"} << -1 << -1 << true;
    // Options may come in any order and combine freely.
    QTest::newRow("all three") << QStringList{"--start", "--beats", "3/4", "--tempo", "60"} << 60 << 2 << true;
    // A repeated option is not an error; the later value replaces the earlier one.
    QTest::newRow("last tempo counts") << QStringList{"--tempo", "100", "--tempo", "150"} << 150 << -1 << false;
    // Qt's GUI application takes its own options; the program passes them over.
    QTest::newRow("Qt's -platform") << QStringList{"-platform", "offscreen", "--tempo", "72"} << 72 << -1 << false;
    // The double-dash spelling of a Qt option and a Qt flag without a value are passed over in the
    // same way.
    QTest::newRow("Qt's --platform, -reverse")
        << QStringList{"--start", "--platform", "xcb", "-reverse"} << -1 << -1 << true;
    // The attached "=value" form of a Qt option is skipped as one argument.
    QTest::newRow("Qt's -style=") << QStringList{"-style=Fusion", "--beats", "2/4"} << -1 << 1 << false;
    // -qwindowtitle takes the next argument as its value, so "--start" is swallowed as the title
    // and start stays false.
    QTest::newRow("Qt's value is Qt's") << QStringList{"-qwindowtitle", "--start"} << -1 << -1 << false;
}

// The same path is prepended to every row's arguments because the parser treats the first entry as
// the program, not as an option.
void CommandLineTest::accepted()
{
    QFETCH(QStringList, args);
    QFETCH(int, tempo);
    QFETCH(int, beats);
    QFETCH(bool, start);
    const CommandLine line = ParseCommandLine(QStringList{"/usr/bin/taktolo"} + args);
    // A line that is accepted never carries a message. Any text here would mean it was partly
    // refused.
    QCOMPARE(line.outcome, CommandLine::Run);
    QCOMPARE(line.message, QString());
    // value_or(-1) turns an absent optional into the -1 that the rows use for an option that was
    // not given.
    QCOMPARE(line.tempo.value_or(-1), tempo);
    QCOMPARE(line.beats.value_or(-1), beats);
    QCOMPARE(line.start, start);
}

void CommandLineTest::refused_data()
{
    // Each row is a single fault. The names column is the part of the message that identifies the
    // fault: the bad value in single quotes, the option's name, or a fixed phrase.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("names"); // what the message must quote
    // Values outside 40 to 208 are quoted exactly as they were typed.
    QTest::newRow("tempo too slow") << QStringList{"--tempo", "39"} << "'39'";
    QTest::newRow("tempo too fast") << QStringList{"--tempo", "209"} << "'209'";
    QTest::newRow("tempo zero") << QStringList{"--tempo", "0"} << "'0'";
    // The attached form hands "-96" over as the value, so it is refused as a tempo rather than
    // read as an option.
    QTest::newRow("tempo negative") << QStringList{"--tempo=-96"} << "'-96'";
    QTest::newRow("tempo signed") << QStringList{"--tempo", "+96"} << "'+96'";
    QTest::newRow("tempo fraction") << QStringList{"--tempo", "96.5"} << "'96.5'";
    // A leading blank is not trimmed. The quotes in the message keep it visible.
    QTest::newRow("tempo blank") << QStringList{"--tempo", " 96"} << "' 96'";
    QTest::newRow("tempo hex") << QStringList{"--tempo", "0x60"} << "'0x60'";
    QTest::newRow("tempo word") << QStringList{"--tempo", "fast"} << "'fast'";
    // An empty attached value is refused and quoted as ''.
    QTest::newRow("tempo empty") << QStringList{"--tempo="} << "''";
    QTest::newRow("tempo long") << QStringList{"--tempo", "0000096"} << "'0000096'";
    // With no value left after the option, the message names the option itself instead of a quoted
    // value.
    QTest::newRow("tempo missing") << QStringList{"--tempo"} << "--tempo";
    QTest::newRow("beats unknown") << QStringList{"--beats", "5/8"} << "'5/8'";
    // A bare number is not a pattern; only the listed fractions are accepted.
    QTest::newRow("beats bare number") << QStringList{"--beats", "3"} << "'3'";
    QTest::newRow("beats 8/8") << QStringList{"--beats", "8/8"} << "'8/8'";
    QTest::newRow("beats 12/4") << QStringList{"--beats", "12/4"} << "'12/4'";
    QTest::newRow("beats missing") << QStringList{"--beats"} << "--beats";
    // Unknown options are named without their dashes.
    QTest::newRow("unknown option") << QStringList{"--loud"} << "loud";
    QTest::newRow("start takes no value") << QStringList{"--start=yes"} << "start";
    // Only --help and -h are answered (see answered_data); --help-all is refused like any unknown
    // option.
    QTest::newRow("Qt's --help-all") << QStringList{"--help-all"} << "help-all";
    // Positional arguments are not accepted; the number is quoted back as it was typed.
    QTest::newRow("stray argument") << QStringList{"120"} << "'120'";
    // A single bad value refuses the whole line. refused() then checks that none of the good
    // options were applied.
    QTest::newRow("bad among good") << QStringList{"--start", "--beats", "2/4", "--tempo", "300"} << "'300'";
    // Skipping a Qt option does not hide a bad value that comes after it.
    QTest::newRow("bad among Qt's") << QStringList{"-platform", "xcb", "--tempo", "300"} << "'300'";
    // An argument that only begins like a Qt option is not skipped.
    QTest::newRow("not Qt's either") << QStringList{"-platformx", "xcb"} << "Unknown options";
}

// Refusals share one shape: exit status 2 and a single line on standard error.
void CommandLineTest::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, names);
    const CommandLine line = ParseCommandLine(QStringList{"/usr/bin/taktolo"} + args);
    // Exit with status 2 is the usage-error status that withoutADisplay also expects from the real
    // process.
    QCOMPARE(line.outcome, CommandLine::Exit);
    QCOMPARE(line.exitStatus, 2);
    // The message begins with the program's short name, so it reads like any command-line tool's
    // complaint.
    QVERIFY2(line.message.startsWith(QStringLiteral("taktolo: ")), qPrintable(line.message));
    QVERIFY2(line.message.contains(names), qPrintable(line.message));
    // One line, ended.
    QCOMPARE(line.message.count(QLatin1Char('\n')), 1);
    QVERIFY(line.message.endsWith(QLatin1Char('\n')));
    // A refused line leaves every parsed value empty, so no half-read settings can reach the
    // program.
    QVERIFY(!line.start && !line.tempo && !line.beats);
}

void CommandLineTest::answered_data()
{
    // contains lists fragments that must appear somewhere in the message. Order and layout are not
    // checked.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("contains");
    // The help has to show the value names, the tempo range and sample patterns, not just the
    // option names.
    const QStringList help = {"--tempo <bpm>", "--beats <pattern>", "--start", "--version", "40 to 208", "3/4", "12/8"};
    QTest::newRow("--help") << QStringList{"--help"} << help;
    QTest::newRow("-h") << QStringList{"-h"} << help;
    // Help is answered even when an earlier value is bad, so the parser cannot stop at the first
    // fault.
    QTest::newRow("help wins over a bad value") << QStringList{"--tempo", "5", "--help"} << help;
    // The version text is built from the name and version set in initTestCase, plus a newline.
    QTest::newRow("--version") << QStringList{"--version"} << QStringList{"Taktolo 1.0\n"};
    QTest::newRow("-v") << QStringList{"-v"} << QStringList{"Taktolo 1.0\n"};
}

// Help and version end the program with status 0, and their text is in message.
void CommandLineTest::answered()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, contains);
    const CommandLine line = ParseCommandLine(QStringList{"/usr/bin/taktolo"} + args);
    QCOMPARE(line.outcome, CommandLine::Exit);
    QCOMPARE(line.exitStatus, 0);
    for (const QString &text : contains)
        QVERIFY2(line.message.contains(text), qPrintable(text + QStringLiteral(" not in:\n") + line.message));
}

void CommandLineTest::withoutADisplay_data()
{
    // Runs the real binary, so the check covers the whole path from main to the exit status, not
    // only the parser.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");         // standard output begins with it
    QTest::addColumn<QStringList>("contains"); // and holds these
    QTest::addColumn<QString>("err");         // standard error, whole
    // TAKTOLO_BINARY and TAKTOLO_VERSION are string-literal macros, which is why they can be
    // pasted straight into literals.
    const QString binary = QStringLiteral(TAKTOLO_BINARY);
    const QString version = QStringLiteral("Taktolo " TAKTOLO_VERSION "\n");
    const QStringList help = {"--tempo <bpm>", "--beats <pattern>", "--start", "--version", "--help"};
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QStringList() << QString();
    // The usage line repeats the binary's path exactly as it was started, which is why the path
    // comes from the same macro.
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: " + binary + " [options]\n" << help
                            << QString();
    QTest::newRow("--tempo 300") << QStringList{"--tempo", "300"} << 2 << QString() << QStringList()
                                 << "taktolo: --tempo takes a whole number from 40 to 208, not '300'. (see --help)\n";
    QTest::newRow("unknown option") << QStringList{"--loud"} << 2 << QString() << QStringList()
                                    << "taktolo: Unknown option 'loud'. (see --help)\n";
    // Even with -platform xcb and no display, the version is answered before any platform is
    // loaded, so the missing display never causes an error.
    QTest::newRow("--version after Qt's -platform") << QStringList{"-platform", "xcb", "--version"} << 0 << version
                                                    << QStringList() << QString();
}

// The program itself, where no display can be reached (over ssh, in a build
// script): help, version and refusals answer with their status and text
// before any window system is asked for. The process's output is compared
// whole, so a Qt complaint about the display would show.
void CommandLineTest::withoutADisplay()
{
    // Each row runs the binary once with every display route removed from its environment.
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QStringList, contains);
    QFETCH(QString, err);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These are the variables through which Qt would find an X11 or Wayland display or a forced
    // platform plugin.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_SOCKET"})
        env.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(TAKTOLO_BINARY), args);
    // A 60-second limit keeps a hung process from stalling the suite. If the wait fails, the
    // process error text is printed.
    QVERIFY2(program.waitForFinished(60000), qPrintable(program.errorString()));
    const QString stdOut = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
    // A crash, such as an abort over a missing display, fails here with the process's standard
    // error shown.
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(stdErr));
    // Standard error is compared whole, so any extra line fails the row.
    QCOMPARE(stdErr, err);
    QCOMPARE(program.exitCode(), status);
    QVERIFY2(stdOut.startsWith(out), qPrintable(stdOut));
    // startsWith with an empty prefix always passes, so rows that expect no output need this exact
    // check that standard output is empty.
    if (out.isEmpty())
        QCOMPARE(stdOut, QString());
    for (const QString &text : contains)
        QVERIFY2(stdOut.contains(text), qPrintable(text + QStringLiteral(" not in:\n") + stdOut));
}

void CommandLineTest::endedByTheDesktop_data()
{
    // fileMode and folderMode are octal permission bits applied with chmod before the program
    // starts.
    QTest::addColumn<int>("signo");
    QTest::addColumn<bool>("nohup");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<QString>("logged"); // the settings' line; <file> and <folder> standing for the key's
    // An empty logged text means no "Settings:" line may appear and the key must be rewritten.
    const QString none;
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << 0644 << 0755 << none;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false << 0644 << 0755 << none;
    // Only SIGTERM is sent under nohup, because nohup leaves SIGHUP ignored and the program must
    // not catch it.
    QTest::newRow("SIGTERM under nohup") << int(SIGTERM) << true << 0644 << 0755 << none;
    // 0444 lets the key be read but not written, so the new tempo is not saved and one line
    // explains why.
    QTest::newRow("SIGTERM, read-only file") << int(SIGTERM) << false << 0444 << 0755
                                             << "Settings: changes cannot be saved: cannot write to <file>: Permission denied";
    // 0555 keeps the folder from taking new files, and the message then names the folder instead
    // of the file.
    QTest::newRow("SIGHUP, read-only folder")
        << int(SIGHUP) << false << 0644 << 0555
        << "Settings: changes cannot be saved: cannot write in the folder <folder>: Permission denied";
}

// The program itself, ended as the desktop ends it at logout or shutdown
// (SIGTERM, with SIGHUP from a session's scope or a closed terminal): it
// quits as Exit does, keeping the tempo and bar pattern from its command
// line. A key that cannot be saved is loaded, said so once, and left as
// it was. Under nohup SIGHUP stays ignored.
void CommandLineTest::endedByTheDesktop()
{
    // Each row starts a fresh process on its own temporary config and ends it with a single
    // signal.
    QFETCH(int, signo);
    QFETCH(bool, nohup);
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(QString, logged);
    // SettingsFolder gives the config root for XDG_CONFIG_HOME and the paths of the key's folder
    // and file.
    SettingsFolder settings;
    QVERIFY(settings.isValid());
    // Tempo 80 and Beats 1 are stored here. The command line asks for 150 and 3/4 (index 2), so a
    // rewritten key shows which values the program kept.
    const QByteArray stored = "; Taktolo settings\n" + Dword("MidiChannel", 9) + Dword("MidiDevice", 0)
        + Dword("MidiSound", 5) + Dword("SoundType", 2) + Dword("Subdivision", 3) + Dword("TrainerStep", 2)
        + Dword("Tempo", 80) + Dword("Beats", 1);
    QVERIFY(settings.writeKey(stored));
    const QByteArray file = QFile::encodeName(settings.keyFile());
    const QByteArray folder = QFile::encodeName(settings.keyFolder());
    // Permissions are set before the process starts, so the program sees them when it loads the
    // key and logs at most once.
    QCOMPARE(chmod(file.constData(), mode_t(fileMode)), 0);
    QCOMPARE(chmod(folder.constData(), mode_t(folderMode)), 0);
    // The program logs the resolved path. Using the canonical path lets the expected text match
    // even when the temporary folder is reached through a symlink.
    const QString canonical = QFileInfo(settings.keyFolder()).canonicalFilePath();
    logged.replace(QStringLiteral("<file>"), canonical + QStringLiteral("/Taktolo.reg"))
        .replace(QStringLiteral("<folder>"), canonical);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the program at the temporary settings, so the user's real settings are never touched.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), settings.config());
    // The offscreen platform lets the main window come up with no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(env);
    const QStringList args = {QStringLiteral("--tempo"), QStringLiteral("150"), QStringLiteral("--beats"),
                              QStringLiteral("3/4")};
    // nohup replaces itself with the program, so processId below is the program's own pid and
    // SIGHUP arrives already ignored.
    if (nohup)
        program.start(QStringLiteral("nohup"), QStringList{QStringLiteral(TAKTOLO_BINARY)} + args);
    else
        program.start(QStringLiteral(TAKTOLO_BINARY), args);
    QVERIFY2(program.waitForStarted(60000), qPrintable(program.errorString()));
    const qint64 pid = program.processId();
    // It catches the signals once its window is up, with the command line's tempo.
    QTRY_VERIFY_WITH_TIMEOUT((SignalMask(pid, "SigCgt") & Bit(SIGTERM)) != 0, 60000);
    // Without nohup, SIGHUP is caught alongside SIGTERM. Under nohup it must stay in the ignored
    // mask and never be caught.
    QCOMPARE((SignalMask(pid, "SigCgt") & Bit(SIGHUP)) != 0, !nohup);
    QCOMPARE((SignalMask(pid, "SigIgn") & Bit(SIGHUP)) != 0, nohup);
    // kill returns 0 when the signal was delivered to the pid.
    QCOMPARE(kill(pid_t(pid), signo), 0);
    QVERIFY2(program.waitForFinished(60000), "the program did not end");
    const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
    // A normal exit with code 0 shows that the handler led to an orderly quit instead of death by
    // the signal.
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(stdErr));
    QCOMPARE(program.exitCode(), 0);
    QStringList said;
    // Only the settings' own lines are compared, so other warnings on standard error do not
    // matter.
    for (const QString &line : stdErr.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Settings:")))
            said << line;
    }
    // Expects no settings line when the key was writable, otherwise exactly one.
    QCOMPARE(said, logged.isEmpty() ? QStringList() : QStringList{logged});

    // Write permission is restored so the key can be read and the temporary folder removed
    // afterwards.
    QCOMPARE(chmod(folder.constData(), 0755), 0);
    QCOMPARE(chmod(file.constData(), 0644), 0);
    QFile key(settings.keyFile());
    QVERIFY(key.open(QIODevice::ReadOnly));
    QByteArray expected = stored;
    // Only a writable key gets the command line's tempo 150 and pattern 2. A key that cannot be
    // saved stays exactly as it was written.
    if (logged.isEmpty())
        expected.replace(Dword("Tempo", 80), Dword("Tempo", 150)).replace(Dword("Beats", 1), Dword("Beats", 2));
    QCOMPARE(key.readAll(), expected);
    // The hidden entries are listed too, so any leftover temporary file from a write would show
    // up.
    QCOMPARE(QDir(settings.keyFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Taktolo.reg")});
}

// The guiless main creates only a QCoreApplication. The parser tests need no display, and the
// window exists only in the child processes.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
