/*
 * Tests the percussion catalogue, whose raw entries in PercussionSounds are read back by position
 * through PercussionKey and PercussionName. The checks cover the whole list in its fixed order,
 * chosen single entries, and out-of-range positions. They also check that the keys cover each of
 * 35 to 81 exactly once, and that each entry's key and name rebuild the raw entry.
 */
#include "Catalogue.h"

#include <QtTest>

#include <algorithm>
#include <numeric>

class CatalogueTest : public QObject {
    Q_OBJECT
private slots:
    void wholeListInOrder();
    void entry_data();
    void entry();
    void keysAreThePercussionKeys();
    void everyEntryReadsBackWhole();
};

// The settings keep a position in this list, so its order is for good: a
// sound moved is another user's sound changed.
void CatalogueTest::wholeListInOrder()
{
    const QStringList expected = {
        "38 Acoustic Snare",  "35 Acoustic Bass Drum", "36 Bass Drum 1",     "69 Cabasa",
        "52 Chinese Cymbal",  "75 Claves",             "42 Closed High Hat", "56 Cowbell",
        "49 Crash Cymbal 1",  "57 Crash Cymbal 2",     "40 Electric snare",  "39 Hand Clap",
        "50 High Tom",        "60 High Bongo",         "67 High Agogo",      "65 High Timbale",
        "43 High Floor Tom",  "76 High Wood Block",    "48 High-Mid Tom",    "74 Long Guiro",
        "72 Long Whistle",    "68 Low Agogo",          "61 Low Bongo",       "64 Low Conga",
        "41 Low Floor Tom",   "45 Low Tom",            "66 Low Timbale",     "77 Low Wood Block",
        "47 Low-Mid Tom",     "70 Maracas",            "78 Mute Cuica",      "80 Mute Triangle",
        "62 Mute High Conga", "79 Open Cuica",         "81 Open Triangle",   "46 Open High Hat",
        "63 Open High Conga", "44 Pedal High Hat",     "53 Ride Bell",       "59 Ride Cymbal 2",
        "51 Ride Cymbal 1",   "73 Short Guiro",        "71 Short Whistle",   "37 Side Stick",
        "55 Splash Cymbal",   "54 Tambourine",         "58 Vibraslap",
    };
    QStringList actual;
    // Each line is rebuilt as "key name" from the two accessors, so a wrong split and a moved
    // entry both fail the one comparison.
    for (int pos = 0; pos < int(PercussionSounds.size()); ++pos)
        actual << QStringLiteral("%1 %2").arg(PercussionKey(pos)).arg(PercussionName(pos));
    QCOMPARE(actual, expected);
}

void CatalogueTest::entry_data()
{
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("name");

    // Rows pick the ends of the list, the lowest and highest keys, and names whose lower-case
    // letter or hyphen must survive unchanged.
    QTest::newRow("first") << 0 << 38 << "Acoustic Snare";
    QTest::newRow("lowest key") << 1 << 35 << "Acoustic Bass Drum";
    QTest::newRow("the default") << 5 << 75 << "Claves";
    QTest::newRow("small s") << 10 << 40 << "Electric snare";
    QTest::newRow("hyphen") << 18 << 48 << "High-Mid Tom";
    QTest::newRow("highest key") << 34 << 81 << "Open Triangle";
    QTest::newRow("last") << 46 << 58 << "Vibraslap";
    // Position -1 and position 47, one past the 47 entries, must both give key 0 and an empty
    // name.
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
    // 47 values counted up from 35 give 35 to 81; equal to the sorted keys only when every key
    // appears once, with no gap or duplicate.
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
        // The failure message shows the raw entry itself, so a bad split names its sound.
        QVERIFY2(!name.isEmpty() && name.size() <= 64 && !name.front().isSpace(), PercussionSounds[size_t(pos)]);
        QCOMPARE(QStringLiteral("%1 %2").arg(PercussionKey(pos)).arg(name),
                 QString::fromLatin1(PercussionSounds[size_t(pos)]));
    }
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(CatalogueTest)
#include "tst_catalogue.moc"
