#include "CommandLine.h"

#include <QtTest>

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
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
};

// -1 stands for an option not given.
void CommandLineTest::accepted_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("tempo");
    QTest::addColumn<int>("beats");
    QTest::addColumn<bool>("start");
    QTest::newRow("nothing") << QStringList() << -1 << -1 << false;
    QTest::newRow("tempo") << QStringList{"--tempo", "120"} << 120 << -1 << false;
    QTest::newRow("tempo=") << QStringList{"--tempo=132"} << 132 << -1 << false;
    QTest::newRow("slowest") << QStringList{"--tempo", "40"} << 40 << -1 << false;
    QTest::newRow("fastest") << QStringList{"--tempo", "208"} << 208 << -1 << false;
    QTest::newRow("leading zero") << QStringList{"--tempo", "096"} << 96 << -1 << false;
    QTest::newRow("1/1") << QStringList{"--beats", "1/1"} << -1 << 0 << false;
    QTest::newRow("2/4") << QStringList{"--beats", "2/4"} << -1 << 1 << false;
    QTest::newRow("3/4") << QStringList{"--beats=3/4"} << -1 << 2 << false;
    QTest::newRow("4/4") << QStringList{"--beats", "4/4"} << -1 << 3 << false;
    QTest::newRow("start") << QStringList{"--start"} << -1 << -1 << true;
    QTest::newRow("all three") << QStringList{"--start", "--beats", "3/4", "--tempo", "60"} << 60 << 2 << true;
    QTest::newRow("last tempo counts") << QStringList{"--tempo", "100", "--tempo", "150"} << 150 << -1 << false;
}

void CommandLineTest::accepted()
{
    QFETCH(QStringList, args);
    QFETCH(int, tempo);
    QFETCH(int, beats);
    QFETCH(bool, start);
    const CommandLine line = ParseCommandLine(QStringList{"/usr/bin/taktolo"} + args);
    QCOMPARE(line.outcome, CommandLine::Run);
    QCOMPARE(line.message, QString());
    QCOMPARE(line.tempo.value_or(-1), tempo);
    QCOMPARE(line.beats.value_or(-1), beats);
    QCOMPARE(line.start, start);
}

void CommandLineTest::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("names"); // what the message must quote
    QTest::newRow("tempo too slow") << QStringList{"--tempo", "39"} << "'39'";
    QTest::newRow("tempo too fast") << QStringList{"--tempo", "209"} << "'209'";
    QTest::newRow("tempo zero") << QStringList{"--tempo", "0"} << "'0'";
    QTest::newRow("tempo negative") << QStringList{"--tempo=-96"} << "'-96'";
    QTest::newRow("tempo signed") << QStringList{"--tempo", "+96"} << "'+96'";
    QTest::newRow("tempo fraction") << QStringList{"--tempo", "96.5"} << "'96.5'";
    QTest::newRow("tempo blank") << QStringList{"--tempo", " 96"} << "' 96'";
    QTest::newRow("tempo hex") << QStringList{"--tempo", "0x60"} << "'0x60'";
    QTest::newRow("tempo word") << QStringList{"--tempo", "fast"} << "'fast'";
    QTest::newRow("tempo empty") << QStringList{"--tempo="} << "''";
    QTest::newRow("tempo long") << QStringList{"--tempo", "0000096"} << "'0000096'";
    QTest::newRow("tempo missing") << QStringList{"--tempo"} << "--tempo";
    QTest::newRow("beats unknown") << QStringList{"--beats", "5/4"} << "'5/4'";
    QTest::newRow("beats bare number") << QStringList{"--beats", "3"} << "'3'";
    QTest::newRow("beats missing") << QStringList{"--beats"} << "--beats";
    QTest::newRow("unknown option") << QStringList{"--loud"} << "loud";
    QTest::newRow("start takes no value") << QStringList{"--start=yes"} << "start";
    QTest::newRow("Qt's --help-all") << QStringList{"--help-all"} << "help-all";
    QTest::newRow("stray argument") << QStringList{"120"} << "'120'";
    QTest::newRow("bad among good") << QStringList{"--start", "--beats", "2/4", "--tempo", "300"} << "'300'";
}

void CommandLineTest::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, names);
    const CommandLine line = ParseCommandLine(QStringList{"/usr/bin/taktolo"} + args);
    QCOMPARE(line.outcome, CommandLine::Exit);
    QCOMPARE(line.exitStatus, 2);
    QVERIFY2(line.message.startsWith(QStringLiteral("taktolo: ")), qPrintable(line.message));
    QVERIFY2(line.message.contains(names), qPrintable(line.message));
    // One line, ended.
    QCOMPARE(line.message.count(QLatin1Char('\n')), 1);
    QVERIFY(line.message.endsWith(QLatin1Char('\n')));
    QVERIFY(!line.start && !line.tempo && !line.beats);
}

void CommandLineTest::answered_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("contains");
    const QStringList help = {"--tempo <bpm>", "--beats <pattern>", "--start", "--version", "40 to 208", "3/4"};
    QTest::newRow("--help") << QStringList{"--help"} << help;
    QTest::newRow("-h") << QStringList{"-h"} << help;
    QTest::newRow("help wins over a bad value") << QStringList{"--tempo", "5", "--help"} << help;
    QTest::newRow("--version") << QStringList{"--version"} << QStringList{"Taktolo 1.0\n"};
    QTest::newRow("-v") << QStringList{"-v"} << QStringList{"Taktolo 1.0\n"};
}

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

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
