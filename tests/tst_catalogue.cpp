#include "Catalogue.h"

#include <QtTest>

#include <algorithm>
#include <numeric>

class CatalogueTest : public QObject {
    Q_OBJECT
private slots:
    void entry_data();
    void entry();
    void keysAreThePercussionKeys();
    void everyEntryReadsBackWhole();
};

void CatalogueTest::entry_data()
{
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("name");

    QTest::newRow("first") << 0 << 38 << "Acoustic Snare";
    QTest::newRow("lowest key") << 1 << 35 << "Acoustic Bass Drum";
    QTest::newRow("the default") << 5 << 75 << "Claves";
    QTest::newRow("small s") << 10 << 40 << "Electric snare";
    QTest::newRow("hyphen") << 18 << 48 << "High-Mid Tom";
    QTest::newRow("highest key") << 34 << 81 << "Open Triangle";
    QTest::newRow("last") << 46 << 58 << "Vibraslap";
    QTest::newRow("before the list") << -1 << 0 << "";
    QTest::newRow("past the list") << 47 << 0 << "";
}

void CatalogueTest::entry()
{
    QFETCH(int, pos);
    QFETCH(int, key);
    QFETCH(QString, name);
    QCOMPARE(int(PercussionKey(pos)), key);
    QCOMPARE(PercussionName(pos), name);
}

void CatalogueTest::keysAreThePercussionKeys()
{
    std::vector<int> keys;
    for (int pos = 0; pos < int(PercussionSounds.size()); ++pos)
        keys.push_back(PercussionKey(pos));
    std::sort(keys.begin(), keys.end());
    std::vector<int> expected(47);
    std::iota(expected.begin(), expected.end(), 35);
    QCOMPARE(keys, expected);
}

void CatalogueTest::everyEntryReadsBackWhole()
{
    // Key and name together give the entry again: no character lost or kept
    // twice at the seam, and the list shows the name without its key.
    for (int pos = 0; pos < int(PercussionSounds.size()); ++pos) {
        const QString name = PercussionName(pos);
        QVERIFY2(!name.isEmpty() && name.size() <= 64 && !name.front().isSpace(), PercussionSounds[size_t(pos)]);
        QCOMPARE(QStringLiteral("%1 %2").arg(PercussionKey(pos)).arg(name),
                 QString::fromLatin1(PercussionSounds[size_t(pos)]));
    }
}

QTEST_GUILESS_MAIN(CatalogueTest)
#include "tst_catalogue.moc"
