// The settings store over real files in a temporary XDG_CONFIG_HOME.

#include "AppIdentity.h"
#include "platform/settings/Store.h"
#include "platform/widgets/ErrorBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "SettingsFolder.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using platform::StoreError;
using platform::TKeyValues;
using platform::TRegistry;

namespace {

// A backslash-separated key path. As keyPath shows, the leading "Software" component is dropped,
// the middle components become folders under the config folder and the last becomes a .reg file,
// so this key lives at Quorvane/Taktolo.reg.
const QString kKey = QStringLiteral("Software\\Quorvane\\Taktolo");
// The four integer values. saveThenReadBack writes them in this order and expects their lines in
// the same order after the header, so reordering the list changes the expected file text.
const QStringList kNames = {QStringLiteral("MidiChannel"), QStringLiteral("MidiDevice"),
                            QStringLiteral("MidiSound"), QStringLiteral("SoundType")};
// 1 << 20 is 1048576 bytes. sizeLimit expects a key file of exactly this size to be read and one a
// single byte longer to be refused.
constexpr qint64 kMaxBytes = 1 << 20;

// Keeps embedded NULs.
template <size_t N>
QByteArray B(const char (&s)[N])
{
    // N counts the literal's terminating NUL, so N - 1 bytes are kept. For example, B("\x00a")
    // gives the two bytes 0x00 and 'a', where a plain const char * constructor would stop at the
    // first NUL and give an empty array.
    return QByteArray(s, N - 1);
}

QString Failed(const QString &name)
{
    // The exact message for a value that is absent or cannot be parsed. Tests compare whole
    // strings, so this wording must match the store's word for word.
    return QStringLiteral("Failed to get data for '%1'").arg(name);
}

QString Invalid(const QString &name)
{
    // The message for a value that is present but of another type. readValue_data shows it is
    // chosen only when that value takes four bytes or fewer.
    return QStringLiteral("Invalid data type for '%1'").arg(name);
}

// The number read, or the error's message.
QString Outcome(TRegistry &reg, const QString &name)
{
    // Both outcomes become one string, so a single QCOMPARE covers a number and an error alike.
    // Only StoreError is caught; any other exception leaves the test.
    try {
        return QString::number(reg.ReadInteger(name));
    } catch (const StoreError &e) {
        return e.message();
    }
}

// Empty when written, else the error's message.
QString WriteOutcome(TRegistry &reg, const QString &name, int32_t value)
{
    // An empty QString means the write returned without throwing. Callers compare with QString()
    // for success or with the "Failed to set data" text.
    try {
        reg.WriteInteger(name, value);
        return {};
    } catch (const StoreError &e) {
        return e.message();
    }
}

// Two processes of this test save at once: each writes the four values and
// one of its own, count times, and finds its own last value still there
// each time (no save of the other undid it).
int RunWriter(const QString &tag, int count)
{
    // Each round opens a fresh TRegistry, so every save starts from what the file holds at that
    // moment. The exit codes are 2 when the key does not open, 3 for a StoreError and 4 when this
    // writer's own tag was lost. concurrentSaves accepts only 0.
    for (int i = 0; i < count; ++i) {
        TRegistry reg;
        if (!reg.OpenKey(kKey, true))
            return 2;
        try {
            // In round i the tag must still read i - 1. For example, in round 5 "WriterA" must
            // read 4. A save by the other process built from an older reading would have dropped
            // it and made this check fail.
            if (i > 0 && reg.ReadInteger(tag) != i - 1)
                return 4;
            for (const QString &name : kNames)
                reg.WriteInteger(name, i);
            reg.WriteInteger(tag, i);
        } catch (const StoreError &) {
            return 3;
        }
        // The key is closed before the next round reopens it, so no handle carries over between
        // rounds.
        reg.CloseKey();
    }
    return 0;
}

// The four names plus three more. Each set-writer save and each SetOutcome check covers all seven
// at once.
const QStringList kSeven = kNames + QStringList{QStringLiteral("Accent"), QStringLiteral("AccentSound"),
                                                QStringLiteral("Volume")};

// A program pressing OK, count times once "go" comes on its standard input:
// each save writes the seven values, all equal to base + i, in one write,
// and "saved" follows on its standard output.
int RunSetWriter(int base, int count)
{
    // The writer blocks until one line arrives on standard input, so the parent can release both
    // writers together. A closed input makes fgets fail and the process exit with 5. Eight bytes
    // hold "go\n" with room to spare.
    char line[8];
    if (!fgets(line, sizeof line, stdin))
        return 5;
    for (int i = 0; i < count; ++i) {
        TRegistry reg;
        if (!reg.OpenKey(kKey, true))
            return 2;
        // All seven values get the same number, so a reader that finds two different numbers knows
        // the file mixes two saves. With base 2000 and i = 3, every value is 2003.
        std::vector<std::pair<QString, int32_t>> values;
        for (const QString &name : kSeven)
            values.emplace_back(name, base + i);
        try {
            // One WriteIntegers call per round, so each save is a single write of the whole set
            // rather than seven separate saves.
            reg.WriteIntegers(values);
        } catch (const StoreError &) {
            return 3;
        }
        // "saved" is printed only after WriteIntegers has returned. concurrentFullSets counts
        // these lines, and killedSaves uses them to decide when to kill the writer.
        printf("saved\n");
        fflush(stdout);
    }
    return 0;
}

// The seven as one read found them, or why they are not one set.
QString SetOutcome(TRegistry &reg)
{
    // ReadValues takes one snapshot of the file, so all seven numbers come from a single read
    // rather than seven reads that a save could fall between. After removeDuplicates, a whole set
    // gives one number such as "1042", a mixed file gives something like "1042/2017", and a
    // missing value gives the error message.
    if (!reg.OpenKey(kKey, false))
        return QStringLiteral("no key");
    const platform::TKeyValues values = reg.ReadValues();
    QStringList read;
    try {
        for (const QString &name : kSeven)
            read << QString::number(values.ReadInteger(name));
    } catch (const StoreError &e) {
        return e.message();
    }
    read.removeDuplicates();
    return read.join(QLatin1Char('/'));
}

// Another user for the cases that need one: files chowned to it stand for a
// second account on the machine.
constexpr uid_t kOther = 65534;
// build() writes this text into every file it makes, so reading "Volume" as 1 shows that one of
// those files was the one read.
const QByteArray kTargetText = "\"Volume\"=dword:00000001\n";

// Every entry under `root`, links not followed: kind, owner, mode, and what a
// file holds or a link names. What a save may change shows up here.
QStringList Snapshot(const QString &root)
{
    // lstat is used so links are described, not followed. An entry that disappears between listing
    // and lstat is recorded as "vanished" instead of failing.
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray native = QFile::encodeName(path);
        struct stat st;
        if (lstat(native.constData(), &st) != 0) {
            entries << path + QStringLiteral(" vanished");
            continue;
        }
        // Each entry has the form "relative/path uid N", followed by the link target, or by a
        // four-digit octal mode and, for regular files, the percent-encoded contents. A new
        // temporary file, a changed owner, mode or link, or changed bytes all make two snapshots
        // differ.
        QString what = QStringLiteral("%1 uid %2").arg(QDir(root).relativeFilePath(path)).arg(st.st_uid);
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink does not NUL-terminate its result, so n serves as the length. A failed
            // call, which returns -1, gives an empty target.
            const ssize_t n = readlink(native.constData(), target, sizeof target);
            what += QStringLiteral(" link -> ") + QFile::decodeName(QByteArray(target, n < 0 ? 0 : int(n)));
        } else {
            // Masking with 07777 keeps the setuid, setgid and sticky bits along with the
            // permission bits, and the number is padded to four octal digits, for example "0644".
            what += QStringLiteral(" mode %1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
            if (S_ISREG(st.st_mode)) {
                QFile file(path);
                what += QStringLiteral(" file ")
                    + QString::fromLatin1((file.open(QIODevice::ReadOnly) ? file.readAll() : "?").toPercentEncoding());
            }
        }
        entries << what;
    }
    // QDirIterator gives no fixed order, so the list is sorted before snapshots are compared.
    entries.sort();
    return entries;
}

} // namespace

// init() gives each test function, and each data row, a fresh SettingsFolder, and cleanup() drops
// it. The helpers below resolve every path through that folder. StoreTest takes no global state
// except the environment variables HOME and XDG_CONFIG_HOME.
class StoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFolder> folder_;

    QString config() const { return folder_->config(); }
    // HOME is pointed here in init(), so the fallback config folder becomes home/.config under the
    // temporary folder, as configFolder checks.
    QString home() const { return folder_->root() + QStringLiteral("/home"); }
    QString keyFolder() const { return folder_->keyFolder(); }
    QString keyFile() const { return folder_->keyFile(); }
    void writeKey(const QByteArray &bytes) { QVERIFY(folder_->writeKey(bytes)); }

    // The default limit of one byte past kMaxBytes lets an oversized file compare unequal to a
    // shorter one. A file that cannot be opened reads as an empty array, the same as an empty
    // file.
    QByteArray readKey(qint64 limit = kMaxBytes + 1) const
    {
        QFile file(keyFile());
        return file.open(QIODevice::ReadOnly) ? file.read(limit) : QByteArray();
    }

    // All entries, hidden ones included, so leftover ".Taktolo.reg.saving-" files show up. Many
    // tests expect exactly one entry, "Taktolo.reg".
    QStringList keyFolderEntries() const
    {
        return QDir(keyFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Builds files, folders and links under the temporary folder from lines
    // such as "folder dotfiles 0755", "file dotfiles/Taktolo.reg 0644 other",
    // "link config/Quorvane/Taktolo.reg ../../dotfiles/Taktolo.reg". A link's
    // target may start with <root>. Everything is made first; owners ("other"
    // for kOther) and modes are set after, in the order given, so a folder
    // can be made read-only once its contents exist.
    void build(const QStringList &lines)
    {
        // In "folder ro 0555", w[0] is the kind, w[1] is the path under the root and w[2] is the
        // mode, or for a link its target. An optional last word "other" hands the entry to kOther.
        const QString root = folder_->root();
        for (const QString &line : lines) {
            const QStringList w = line.split(QLatin1Char(' '));
            QVERIFY2(w.size() >= 3, qPrintable(line));
            const QString path = root + QLatin1Char('/') + w[1];
            // A folder line makes the folder itself. A file or link line makes only its parent, so
            // a line may name a path whose folders appear in no earlier line.
            QVERIFY2(QDir().mkpath(w[0] == QLatin1String("folder") ? path : QFileInfo(path).path()), qPrintable(line));
            if (w[0] == QLatin1String("file")) {
                QFile file(path);
                QVERIFY2(file.open(QIODevice::WriteOnly) && file.write(kTargetText) == kTargetText.size(), qPrintable(line));
            } else if (w[0] == QLatin1String("link")) {
                // Relative link targets are kept as given, so they resolve from the link's own
                // folder, as symlink(2) does. "<root>" alone becomes absolute.
                const QString target = QString(w[2]).replace(QStringLiteral("<root>"), root);
                QVERIFY2(symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0,
                         qPrintable(line));
            }
        }
        // The second pass runs in the given order. Repeating "folder ro 0555" after the files
        // inside ro makes ro read-only only once those files exist, while the first pass only
        // calls mkpath on it again.
        for (const QString &line : lines) {
            const QStringList w = line.split(QLatin1Char(' '));
            const QByteArray path = QFile::encodeName(root + QLatin1Char('/') + w[1]);
            // lchown changes the link itself when the entry is a link, so a link can belong to
            // another user while its target does not.
            if (w.last() == QLatin1String("other"))
                QVERIFY2(lchown(path.constData(), kOther, kOther) == 0, qPrintable(line));
            // Links get no chmod, since chmod would follow them and change the target. For links,
            // w[2] is a target, not a mode. Modes are parsed as octal, so "0555" gives 0555.
            if (w[0] != QLatin1String("link"))
                QVERIFY2(chmod(path.constData(), mode_t(w[2].toUInt(nullptr, 8))) == 0, qPrintable(line));
        }
    }

private slots:
    // Runs once before all tests, so every TRegistry and ErrorBox below sees the application
    // identity.
    void initTestCase() { SetUpAppIdentity(); }

    void init()
    {
        folder_ = std::make_unique<SettingsFolder>();
        QVERIFY(folder_->isValid());
        QVERIFY(QDir().mkpath(home()));
        // Every test starts with HOME inside the temporary folder, so no test can reach the real
        // home folder through the fallback.
        qputenv("HOME", QFile::encodeName(home()));
    }

    void cleanup() { folder_.reset(); }

    // With nothing on disk, opening for reading fails and no config folder is made.
    void firstLaunch()
    {
        TRegistry reg;
        QVERIFY(!reg.OpenKey(kKey, false));
        QVERIFY(!QFileInfo::exists(config()));  // reading creates nothing
    }

    void saveThenReadBack_data()
    {
        QTest::addColumn<QList<int>>("values");
        QTest::newRow("defaults") << QList<int>{9, 0, 5, 1};
        QTest::newRow("no device, no sound") << QList<int>{9, -1, -1, 2};
        // The extremes cover the sign bit: INT_MIN is stored as 80000000, INT_MAX as 7fffffff and
        // -2 as fffffffe.
        QTest::newRow("extremes") << QList<int>{INT_MIN, INT_MAX, 0, -2};
    }

    void saveThenReadBack()
    {
        QFETCH(QList<int>, values);
        {
            TRegistry reg;
            QVERIFY(reg.OpenKey(kKey, true));  // makes config/Quorvane as well
            for (int i = 0; i < kNames.size(); ++i)
                reg.WriteInteger(kNames[i], values[i]);
            reg.CloseKey();
            // After CloseKey both a write and a read on the same object fail with StoreError
            // instead of touching the file.
            QCOMPARE(WriteOutcome(reg, kNames[0], 1), QStringLiteral("Failed to set data for 'MidiChannel'"));
            QCOMPARE(Outcome(reg, kNames[0]), Failed(kNames[0]));
        }
        // A file the store creates starts with this header line. Each value follows as eight
        // lower-case hex digits of its unsigned 32-bit pattern, so -1 becomes "dword:ffffffff".
        QByteArray expected = "; Taktolo settings\n";
        for (int i = 0; i < kNames.size(); ++i)
            expected += QStringLiteral("\"%1\"=dword:%2\n").arg(kNames[i]).arg(uint32_t(values[i]), 8, 16, QLatin1Char('0')).toUtf8();
        QCOMPARE(readKey(), expected);

        TRegistry reg;
        // A fresh object reads the values back as signed numbers, so the file round-trips every
        // 32-bit value in the rows.
        QVERIFY(reg.OpenKey(kKey, false));
        for (int i = 0; i < kNames.size(); ++i)
            QCOMPARE(reg.ReadInteger(kNames[i]), values[i]);
    }

    // As in the registry, opening for writing makes the key at once, so a
    // save that fails at its first value still leaves an empty key.
    void openingForWritingCreatesEmptyKey()
    {
        TRegistry reg;
        QVERIFY(reg.OpenKey(kKey, true));
        reg.CloseKey();
        // The new key holds no values, so a read fails with Failed and not Invalid. The file that
        // was made must be writable by its owner.
        QVERIFY(reg.OpenKey(kKey, false));
        QCOMPARE(Outcome(reg, QStringLiteral("MidiDevice")), Failed(QStringLiteral("MidiDevice")));
        QCOMPARE(QFileInfo(keyFile()).permissions() & QFile::WriteOwner, QFile::WriteOwner);
    }

    // The rows come in groups: accepted spellings of a value, absent values, values of another
    // type (Invalid only when they take four bytes or fewer), duplicates, and broken lines. A
    // broken line fails only its own value.
    void readValue_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("outcome");
        const QString ch = QStringLiteral("MidiChannel");
        const QString dev = QStringLiteral("MidiDevice");
        const QString snd = QStringLiteral("MidiSound");
        const QByteArray threeValues = "; Taktolo settings\n\"MidiDevice\"=dword:00000001\n"
                                       "\"MidiSound\"=dword:00000005\n\"SoundType\"=dword:00000002\n";

        QTest::newRow("dword") << QByteArray("\"MidiChannel\"=dword:00000009\n") << ch << "9";
        QTest::newRow("dword all ones") << QByteArray("\"MidiDevice\"=dword:ffffffff\n") << dev << "-1";
        QTest::newRow("dword lowest") << QByteArray("\"MidiDevice\"=dword:80000000\n") << dev << "-2147483648";
        // A dword may have one to eight hex digits, and neither the type word nor the digits are
        // case sensitive, so "0000000A" gives 10.
        QTest::newRow("dword few digits") << QByteArray("\"MidiChannel\"=dword:9\n") << ch << "9";
        QTest::newRow("dword upper case") << QByteArray("\"MidiChannel\"=DWORD:0000000A\n") << ch << "10";
        // hex(4) bytes are little-endian: 05,01,00,00 is 0x00000105, which is 261.
        QTest::newRow("hex(4) is a dword") << QByteArray("\"MidiSound\"=hex(4):05,01,00,00\n") << snd << "261";
        // A trailing backslash continues the byte list on the next, indented line, giving
        // 05,00,00,00, which is 5.
        QTest::newRow("hex(4) continued") << QByteArray("\"MidiSound\"=hex(4):05,00,\\\n  00,00\n") << snd << "5";
        QTest::newRow("spaces around") << QByteArray("  \"MidiSound\" = dword:00000005  \n") << snd << "5";
        QTest::newRow("no final newline") << QByteArray("\"MidiSound\"=dword:00000005") << snd << "5";
        QTest::newRow("CR LF") << QByteArray("; Taktolo settings\r\n\"MidiChannel\"=dword:00000009\r\n") << ch << "9";
        QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF\"MidiChannel\"=dword:00000009\n") << ch << "9";
        {
            // The bytes come straight from QString::utf16(), so they are UTF-16 in the host's byte
            // order, beginning with the byte-order mark.
            const QString text = QStringLiteral("\xFEFF\"MidiChannel\"=dword:00000009\r\n");
            QTest::newRow("UTF-16 export")
                << QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2) << ch << "9";
        }
        QTest::newRow("section line") << QByteArray("[Software\\Quorvane\\Taktolo]\n\"MidiChannel\"=dword:9\n") << ch << "9";
        // Undecodable bytes on other lines do not stop the valid MidiChannel line from being read.
        QTest::newRow("binary around") << B("\x00\x01\xff\xfe\"\x00\n\"MidiChannel\"=dword:00000009\n\x00\x00\xff") << ch << "9";

        QTest::newRow("MidiChannel missing") << threeValues << ch << Failed(ch);
        QTest::newRow("empty file") << QByteArray() << dev << Failed(dev);
        QTest::newRow("header only") << QByteArray("; Taktolo settings\n") << dev << Failed(dev);

        // Text counts its UTF-16 bytes and terminator: one unit fits in 4 bytes.
        QTest::newRow("text one digit") << QByteArray("\"MidiDevice\"=\"1\"\n") << dev << Invalid(dev);
        QTest::newRow("text empty") << QByteArray("\"MidiDevice\"=\"\"\n") << dev << Invalid(dev);
        QTest::newRow("text accented") << QByteArray("\"MidiDevice\"=\"\xC3\xA9\"\n") << dev << Invalid(dev);
        QTest::newRow("text escaped quote") << QByteArray("\"MidiDevice\"=\"\\\"\"\n") << dev << Invalid(dev);
        // "12" with its terminator is three UTF-16 units, 6 bytes, which is more than four, so it
        // fails outright instead of being called the wrong type. The next two rows also reach 6
        // bytes with two units.
        QTest::newRow("text two digits") << QByteArray("\"MidiDevice\"=\"12\"\n") << dev << Failed(dev);
        QTest::newRow("text starting with U+FEFF") << QByteArray("\"MidiDevice\"=\"\xEF\xBB\xBF" "a\"\n") << dev << Failed(dev);
        QTest::newRow("text surrogate pair") << QByteArray("\"MidiDevice\"=\"\xF0\x9F\x98\x80\"\n") << dev << Failed(dev);
        // Other types follow the same size rule: hex(b) with 8 bytes fails, but with 4 bytes it is
        // Invalid. Binary with 0 or 4 bytes, hex(4) with 2 bytes, hex(5) and hex(7) with 4 bytes
        // are Invalid, while 5 or 6 bytes fail.
        QTest::newRow("8-byte integer") << QByteArray("\"MidiDevice\"=hex(b):01,00,00,00,00,00,00,00\n") << dev << Failed(dev);
        QTest::newRow("hex(b) of 4 bytes") << QByteArray("\"MidiDevice\"=hex(b):01,00,00,00\n") << dev << Invalid(dev);
        QTest::newRow("binary 4 bytes") << QByteArray("\"MidiDevice\"=hex:01,02,03,04\n") << dev << Invalid(dev);
        QTest::newRow("binary empty") << QByteArray("\"MidiDevice\"=hex:\n") << dev << Invalid(dev);
        QTest::newRow("binary 5 bytes") << QByteArray("\"MidiDevice\"=hex:01,02,03,04,05\n") << dev << Failed(dev);
        QTest::newRow("binary continued") << QByteArray("\"MidiDevice\"=hex:01,02,03,\\\n  04,05,06\n") << dev << Failed(dev);
        QTest::newRow("dword of 2 bytes") << QByteArray("\"MidiDevice\"=hex(4):09,00\n") << dev << Invalid(dev);
        QTest::newRow("dword of 5 bytes") << QByteArray("\"MidiDevice\"=hex(4):09,00,00,00,00\n") << dev << Failed(dev);
        QTest::newRow("big-endian dword") << QByteArray("\"MidiDevice\"=hex(5):00,00,00,09\n") << dev << Invalid(dev);
        QTest::newRow("multi-text 4 bytes") << QByteArray("\"MidiDevice\"=hex(7):00,00,00,00\n") << dev << Invalid(dev);

        // Names are compared without regard to case. Among several lines for one name the last
        // decides, even when it is text (Invalid) or unparsable (Failed), and a broken earlier
        // line does not matter.
        QTest::newRow("odd case name") << QByteArray("\"midiCHANNEL\"=dword:00000005\n") << ch << "5";
        QTest::newRow("duplicate, last wins")
            << QByteArray("\"MidiChannel\"=dword:00000001\n\"MIDICHANNEL\"=dword:00000002\n") << ch << "2";
        QTest::newRow("duplicate, last is text")
            << QByteArray("\"MidiDevice\"=dword:00000001\n\"mididevice\"=\"1\"\n") << dev << Invalid(dev);
        QTest::newRow("duplicate, last is broken")
            << QByteArray("\"MidiChannel\"=dword:00000001\n\"MidiChannel\"=dword:\n") << ch << Failed(ch);
        QTest::newRow("duplicate, broken one first")
            << QByteArray("\"MidiChannel\"=dword:\n\"MidiChannel\"=dword:00000003\n") << ch << "3";

        // Each row breaks the line of the value it asks for, so these are Failed, not Invalid.
        // Nine digits fail even with a leading zero, and so does a NUL inside the number.
        QTest::newRow("name not closed") << QByteArray("\"MidiChannel=dword:00000009\n") << ch << Failed(ch);
        QTest::newRow("escaped quote in name") << QByteArray("\"Midi\\\"Channel\"=dword:1\n") << ch << Failed(ch);
        QTest::newRow("text not closed") << QByteArray("\"MidiDevice\"=\"1\n") << dev << Failed(dev);
        QTest::newRow("unknown escape") << QByteArray("\"MidiDevice\"=\"\\q\"\n") << dev << Failed(dev);
        QTest::newRow("junk after value") << QByteArray("\"MidiChannel\"=dword:00000009 x\n") << ch << Failed(ch);
        QTest::newRow("quote after value") << QByteArray("\"MidiChannel\"=dword:00000009\"\n") << ch << Failed(ch);
        QTest::newRow("nine digits") << QByteArray("\"MidiChannel\"=dword:000000009\n") << ch << Failed(ch);
        QTest::newRow("not hex") << QByteArray("\"MidiChannel\"=dword:0000000g\n") << ch << Failed(ch);
        QTest::newRow("NUL in number") << B("\"MidiChannel\"=dword:000\x00" "0009\n") << ch << Failed(ch);
        QTest::newRow("no equals sign") << QByteArray("\"MidiChannel\"\n") << ch << Failed(ch);
        QTest::newRow("truncated") << QByteArray("\"MidiChannel\"=dwo") << ch << Failed(ch);
        QTest::newRow("deletion mark") << QByteArray("\"MidiChannel\"=-\n") << ch << Failed(ch);
        QTest::newRow("three-digit byte") << QByteArray("\"MidiDevice\"=hex:001,02\n") << dev << Failed(dev);
        QTest::newRow("unknown type") << QByteArray("\"MidiDevice\"=qword:1\n") << dev << Failed(dev);
        QTest::newRow("continuation at end") << QByteArray("\"MidiSound\"=hex(4):05,00,00,00,\\\n") << snd << Failed(snd);
        // The hex(4) value gets no indented continuation, so it is incomplete and fails. The
        // unindented "00,00" line is not taken into it, and the MidiChannel line after it is still
        // read as 3.
        const QByteArray unindented = "\"MidiSound\"=hex(4):05,00,\\\n00,00\n\"MidiChannel\"=dword:00000003\n";
        QTest::newRow("continuation not indented") << unindented << snd << Failed(snd);
        QTest::newRow("line after unindented continuation") << unindented << ch << "3";
    }

    void readValue()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        QFETCH(QString, outcome);
        writeKey(file);
        TRegistry reg;
        QVERIFY(reg.OpenKey(kKey, false));
        // Every row goes through a freshly written key file and a key opened for reading only.
        QCOMPARE(Outcome(reg, name), outcome);
    }

    // Saving needs full access by the permission bits, which also hold for
    // root; a key that may only be read is read all the same, and says why
    // it cannot be saved.
    void access_data()
    {
        // -1 in the first two columns means the file or the key's folder is not made at all, while
        // the config folder always exists. "why" is empty both for writable keys and for keys that
        // cannot be read.
        QTest::addColumn<int>("fileMode");    // -1: no file
        QTest::addColumn<int>("folderMode");  // the key's folder; -1: none
        QTest::addColumn<int>("configMode");
        QTest::addColumn<bool>("opensForReading");
        QTest::addColumn<bool>("opensForWriting");
        QTest::addColumn<QString>("why");     // WhyReadOnly, <file> and <folder> standing for the key's
        const QString file = QStringLiteral("cannot write to <file>: Permission denied");
        const QString folder = QStringLiteral("cannot write in the folder <folder>: Permission denied");
        // Writable means mode 0644 on the file and 0755 on both folders: the key opens both ways
        // and WhyReadOnly is empty.
        QTest::newRow("writable") << 0644 << 0755 << 0755 << true << true << "";
        QTest::newRow("read-only file") << 0444 << 0755 << 0755 << true << false << file;
        QTest::newRow("owner read-only, others may write") << 0466 << 0755 << 0755 << true << false << file;
        QTest::newRow("owner may only read, group nothing") << 0400 << 0755 << 0755 << true << false << file;
        // Saving reads the file first, so one that cannot be read is neither.
        QTest::newRow("write-only file") << 0200 << 0755 << 0755 << false << false << "";
        QTest::newRow("read-only folder") << 0644 << 0555 << 0755 << true << false << folder;
        QTest::newRow("read-only file and folder") << 0444 << 0555 << 0755 << true << false << folder;
        // A folder without the search bit hides the file itself, so nothing opens and no reason is
        // given.
        QTest::newRow("folder without search") << 0644 << 0644 << 0755 << false << false << "";
        QTest::newRow("read-only folder, no key") << -1 << 0555 << 0755 << false << false << folder;
        QTest::newRow("read-only config, no folder") << -1 << -1 << 0555 << false << false << "";
        // A read-only config folder does not matter once the key's folder exists and is writable,
        // since only the key's folder is written.
        QTest::newRow("read-only config, writable folder") << 0644 << 0755 << 0555 << true << true << "";
    }

    void access()
    {
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        QFETCH(int, configMode);
        QFETCH(bool, opensForReading);
        QFETCH(bool, opensForWriting);
        QFETCH(QString, why);
        const QByteArray before = "\"MidiChannel\"=dword:00000004\n";
        // The order matters: the file is written before its folder loses write permission, and the
        // folder is made before the config folder does, since each chmod would block the step
        // before it.
        QVERIFY(QDir().mkpath(config()));
        if (folderMode >= 0)
            QVERIFY(QDir().mkpath(keyFolder()));
        if (fileMode >= 0) {
            writeKey(before);
            QCOMPARE(chmod(QFile::encodeName(keyFile()).constData(), mode_t(fileMode)), 0);
        }
        if (folderMode >= 0)
            QCOMPARE(chmod(QFile::encodeName(keyFolder()).constData(), mode_t(folderMode)), 0);
        QCOMPARE(chmod(QFile::encodeName(config()).constData(), mode_t(configMode)), 0);

        TRegistry reg;
        // WhyReadOnly names resolved paths, so the expected text is built from the canonical path
        // of the temporary folder.
        const QString canonical = QFileInfo(folder_->root()).canonicalFilePath() + QStringLiteral("/config/Quorvane");
        QCOMPARE(reg.WhyReadOnly(kKey), QString(why).replace(QStringLiteral("<file>"), canonical + QStringLiteral("/Taktolo.reg"))
                                            .replace(QStringLiteral("<folder>"), canonical));
        QCOMPARE(reg.OpenKey(kKey, false), opensForReading);
        if (opensForReading) {
            // Refusing to save does not stop reading: the stored 4 is returned even when the key
            // cannot be written.
            QCOMPARE(Outcome(reg, QStringLiteral("MidiChannel")), QStringLiteral("4"));
            if (!opensForWriting)
                QCOMPARE(WriteOutcome(reg, QStringLiteral("MidiChannel"), 7),
                         QStringLiteral("Failed to set data for 'MidiChannel'"));
        }
        // The same object is reopened for writing after reading. A write happens only where
        // opening succeeds.
        QCOMPARE(reg.OpenKey(kKey, true), opensForWriting);
        if (opensForWriting)
            reg.WriteInteger(QStringLiteral("MidiChannel"), 7);

        // The modes are restored before checking, so readKey and the folder's cleanup can reach
        // everything whatever the row set.
        chmod(QFile::encodeName(config()).constData(), 0755);
        if (folderMode >= 0)
            chmod(QFile::encodeName(keyFolder()).constData(), 0755);
        if (fileMode >= 0)
            chmod(QFile::encodeName(keyFile()).constData(), 0644);
        if (opensForWriting) {
            // On success the saved 7 replaces the 4 on the same line. In every other case the old
            // bytes and a folder holding only Taktolo.reg show that nothing was written or left
            // behind.
            QCOMPARE(readKey(), QByteArray("\"MidiChannel\"=dword:00000007\n"));
        } else if (fileMode >= 0) {
            QCOMPARE(readKey(), before);
            QCOMPARE(keyFolderEntries(), QStringList{QStringLiteral("Taktolo.reg")});
        } else if (folderMode >= 0) {
            QVERIFY(keyFolderEntries().isEmpty());
        } else {
            QVERIFY(!QFileInfo::exists(keyFolder()));
        }
    }

    // Beyond the bits, the system may refuse the write (a read-only mount,
    // an immutable file): the key is read, not saved, and the system's
    // reason is given. Made immutable here, where the file system and the
    // test's rights allow it.
    void systemRefusesWriting()
    {
        // The immutable flag is set by reading the flags and then writing them back with
        // FS_IMMUTABLE_FL added. The comma expression runs the set only after the get has
        // succeeded.
        const QByteArray before = "\"MidiChannel\"=dword:00000004\n";
        writeKey(before);
        const int fd = open(QFile::encodeName(keyFile()).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        int flags = 0;
        const bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0
            && (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        // The destructor clears the flag and closes the descriptor on every way out, including
        // QSKIP and a failed QCOMPARE, which both return early. Otherwise the temporary folder
        // could not be removed.
        struct Mutable {
            int fd;
            ~Mutable()
            {
                int flags = 0;
                if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                    flags &= ~FS_IMMUTABLE_FL;
                    ioctl(fd, FS_IOC_SETFLAGS, &flags);
                }
                close(fd);
            }
        } again{fd};
        if (!immutable)
            QSKIP("the file cannot be made immutable here (needs CAP_LINUX_IMMUTABLE and a file system with the flag)");

        TRegistry reg;
        const QString canonical = QFileInfo(keyFile()).canonicalFilePath();
        // An immutable file gives the system's EPERM text, "Operation not permitted", not the
        // "Permission denied" that the bit tests expect.
        QCOMPARE(reg.WhyReadOnly(kKey), QStringLiteral("cannot write to %1: Operation not permitted").arg(canonical));
        QVERIFY(reg.OpenKey(kKey, false));
        QCOMPARE(Outcome(reg, QStringLiteral("MidiChannel")), QStringLiteral("4"));
        // Opening for writing fails, and the file and folder stay as they were.
        QVERIFY(!reg.OpenKey(kKey, true));
        QCOMPARE(readKey(), before);
        QCOMPARE(keyFolderEntries(), QStringList{QStringLiteral("Taktolo.reg")});
    }

    void notARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("pipe") << "pipe";  // would block a plain read
        QTest::newRow("dangling link") << "dangling link";
    }

    // A folder, a FIFO or a dangling link sits at the key's path. Neither kind of opening
    // succeeds, and the entry is neither replaced nor joined by anything else.
    void notARegularFile()
    {
        QFETCH(QString, kind);
        QVERIFY(QDir().mkpath(keyFolder()));
        const QByteArray path = QFile::encodeName(keyFile());
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(keyFile()));
        else if (kind == QLatin1String("pipe"))
            QCOMPARE(mkfifo(path.constData(), 0644), 0);
        else
            QCOMPARE(symlink("nowhere.reg", path.constData()), 0);
        TRegistry reg;
        QVERIFY(!reg.OpenKey(kKey, false));
        QVERIFY(!reg.OpenKey(kKey, true));
        QCOMPARE(keyFolderEntries(), QStringList{QStringLiteral("Taktolo.reg")});
    }

    // A key file linked from elsewhere (a dotfiles folder) is written where
    // it lives; the link stays.
    void linkedKeyFile()
    {
        // An existing file reached through a link keeps its contents and gets the new value
        // appended. It receives no header, since the store did not make it, and the link stays a
        // link.
        const QString target = folder_->root() + QStringLiteral("/dotfiles/Taktolo.reg");
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QVERIFY(QDir().mkpath(keyFolder()));
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("\"Volume\"=dword:00000001\n");
        }
        QVERIFY(QFile::link(target, keyFile()));
        TRegistry reg;
        QVERIFY(reg.OpenKey(kKey, true));
        reg.WriteInteger(QStringLiteral("MidiChannel"), 3);
        QVERIFY(QFileInfo(keyFile()).isSymLink());
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("\"Volume\"=dword:00000001\n\"MidiChannel\"=dword:00000003\n"));
    }

    // The key is read and saved only where the settings folder's owner could
    // write it themselves: through their own links, kept in folders they can
    // write, to a file of their own in a folder they can write; and only that
    // owner makes a key. Where only the bits keep them from writing (a
    // folder made read-only) the key is read, not saved, and the reason
    // named. Anything else is left alone without a word, for root too (run
    // with a user's settings folder, as sudo does).
    void onlyWhereTheOwnerCould_data()
    {
        // Each row is a build() setup plus the expected result: the file read, the file written
        // and the read-only reason, all as paths under the temporary folder. Rows with "other"
        // need root.
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("xdg");      // the config folder under the temporary one; empty: the usual
        QTest::addColumn<QString>("read");     // the file read; empty: the key does not open for reading
        QTest::addColumn<QString>("written");  // the file that takes the value; empty: the key does not open
        QTest::addColumn<QString>("why");      // WhyReadOnly, <root> standing for the temporary folder
        const QString key = QStringLiteral("config/Quorvane/Taktolo.reg");
        const QString dotfile = QStringLiteral("dotfiles/Taktolo.reg");
        const QStringList dotfiles = {QStringLiteral("folder config/Quorvane 0755"), QStringLiteral("folder dotfiles 0755")};
        const QString none;
        auto folder = [](const char *path) {
            return QStringLiteral("cannot write in the folder <root>/%1: Permission denied").arg(QLatin1String(path));
        };

        // A link into a folder of the owner's own, a chain of such links, or a linked folder all
        // lead to dotfiles/Taktolo.reg, which is both read and written.
        QTest::newRow("own file in a dotfiles folder")
            << dotfiles + QStringList{"file dotfiles/Taktolo.reg 0644", "link " + key + " ../../dotfiles/Taktolo.reg"}
            << none << dotfile << dotfile << none;
        QTest::newRow("chain of own links")
            << dotfiles + QStringList{"file dotfiles/Taktolo.reg 0644", "folder hops 0755", "link " + key + " <root>/hops/a",
                                      "link hops/a b", "link hops/b ../dotfiles/Taktolo.reg"}
            << none << dotfile << dotfile << none;
        QTest::newRow("through a linked folder")
            << dotfiles + QStringList{"file dotfiles/Taktolo.reg 0644", "link dots dotfiles", "link " + key + " ../../dots/Taktolo.reg"}
            << none << dotfile << dotfile << none;
        // When a folder on the way to the target is read-only for its owner, the target is still
        // read but not saved, and WhyReadOnly names that folder.
        QTest::newRow("target folder read-only")
            << dotfiles + QStringList{"file dotfiles/Taktolo.reg 0644", "link " + key + " ../../dotfiles/Taktolo.reg",
                                      "folder dotfiles 0555"}
            << none << dotfile << none << folder("dotfiles");
        QTest::newRow("settings folder read-only, holding the link")
            << dotfiles + QStringList{"file dotfiles/Taktolo.reg 0644", "link " + key + " ../../dotfiles/Taktolo.reg",
                                      "folder config/Quorvane 0555"}
            << none << dotfile << none << folder("config/Quorvane");
        QTest::newRow("chain through a folder the owner made read-only")
            << dotfiles + QStringList{"file dotfiles/Taktolo.reg 0644", "folder ro 0755", "link ro/hop ../dotfiles/Taktolo.reg",
                                      "link " + key + " ../../ro/hop", "folder ro 0555"}
            << none << dotfile << none << folder("ro");
        // Any piece owned by another user, whether the target, a link or a folder on the chain,
        // means the key neither opens nor gets a reason.
        QTest::newRow("target owned by another user")
            << dotfiles + QStringList{"file dotfiles/Taktolo.reg 0666 other", "link " + key + " ../../dotfiles/Taktolo.reg"}
            << none << none << none << none;
        QTest::newRow("link made by another user")
            << dotfiles + QStringList{"file dotfiles/Taktolo.reg 0644", "link " + key + " ../../dotfiles/Taktolo.reg other"}
            << none << none << none << none;
        QTest::newRow("chain through a folder of another user's")
            << dotfiles + QStringList{"file dotfiles/Taktolo.reg 0644", "folder theirs 0755", "link theirs/hop ../dotfiles/Taktolo.reg",
                                      "link " + key + " ../../theirs/hop", "folder theirs 0555 other"}
            << none << none << none << none;

        // The settings folder of another user, written by root: only where
        // that user could write.
        const QStringList theirs = {QStringLiteral("folder config 0755"), QStringLiteral("folder config/Quorvane 0777 other")};
        // Here the settings folder itself belongs to kOther: their own file in their own folder is
        // read and written even by root.
        QTest::newRow("their folder, their file")
            << theirs + QStringList{"file " + key + " 0666 other"} << none << key << key << none;
        // What root made there would be root's, and no longer theirs to save in.
        QTest::newRow("their folder, no key yet") << theirs << none << none << none << none;
        QTest::newRow("their config folder, nothing there yet")
            << QStringList{"folder config 0777 other"} << none << none << none << none;
        // A link of theirs that leads to a root-owned file, or into a root-owned folder, makes the
        // key open neither way.
        QTest::newRow("their folder, link to a system file")
            << theirs + QStringList{"folder sys 0755", "file sys/passwd 0644", "link " + key + " <root>/sys/passwd other"}
            << none << none << none << none;
        // Their own file, which they may read where it is, but not replace.
        QTest::newRow("their folder, their file in a folder they cannot write")
            << theirs + QStringList{"folder sys 0755", "file sys/Taktolo.reg 0666 other", "link " + key + " <root>/sys/Taktolo.reg other"}
            << none << QStringLiteral("sys/Taktolo.reg") << none << folder("sys");
        QTest::newRow("their file behind a folder they cannot enter")
            << theirs + QStringList{"folder vault 0700", "folder vault/inner 0777 other", "file vault/inner/Taktolo.reg 0666 other",
                                    "link " + key + " <root>/vault/inner/Taktolo.reg other"}
            << none << none << none << none;
        QTest::newRow("their settings folder is a link into a system folder")
            << QStringList{"folder config 0755 other", "folder sys 0755", "file sys/passwd 0644", "link config/Quorvane ../sys other"}
            << none << none << none << none;
        // XDG_CONFIG_HOME is pointed at their link into a root-owned folder, so there is no key to
        // read and none may be made.
        QTest::newRow("their config folder is a link into a system folder, nothing there yet")
            << QStringList{"folder home 0755 other", "folder sys 0755", "link home/.config ../sys other"}
            << QStringLiteral("home/.config") << none << none << none;
        // Links that only root can have made, such as /home -> var/home.
        QTest::newRow("system link on the way to their folder")
            << theirs + QStringList{"file " + key + " 0666 other", "folder sys 0755", "link sys/cfg ../config"}
            << QStringLiteral("sys/cfg") << key << key << none;
    }

    void onlyWhereTheOwnerCould()
    {
        QFETCH(QStringList, setup);
        QFETCH(QString, xdg);
        QFETCH(QString, read);
        QFETCH(QString, written);
        QFETCH(QString, why);
        // Making files of another user needs lchown rights, so without root only rows that lack "
        // other" run.
        if (geteuid() != 0 && setup.join(QLatin1Char('\n')).contains(QLatin1String(" other")))
            QSKIP("files of another user can only be made as root");
        const QString root = folder_->root();
        // Mode 0755 on the temporary folder lets another user pass through it, so only the entries
        // each row sets up decide the outcome.
        QCOMPARE(chmod(QFile::encodeName(root).constData(), 0755), 0);  // another user may pass
        build(setup);
        // A QVERIFY inside build() returns only from build(), so a failed setup is caught here
        // before the store runs.
        if (QTest::currentTestFailed())
            return;
        if (!xdg.isEmpty())
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QLatin1Char('/') + xdg));
        // The snapshot is taken after the environment is set and before any store call, so
        // anything the store makes or changes shows up at the end.
        QStringList expected = Snapshot(root);

        TRegistry reg;
        // <root> is replaced with the canonical path, matching the resolved paths WhyReadOnly
        // reports.
        QCOMPARE(reg.WhyReadOnly(kKey), QString(why).replace(QStringLiteral("<root>"), QFileInfo(root).canonicalFilePath()));
        QCOMPARE(reg.OpenKey(kKey, false), !read.isEmpty());
        if (!read.isEmpty()) {
            // What the file holds, wherever it lies.
            QCOMPARE(Outcome(reg, QStringLiteral("Volume")), QStringLiteral("1"));
            if (written.isEmpty())
                QCOMPARE(WriteOutcome(reg, QStringLiteral("MidiChannel"), 7),
                         QStringLiteral("Failed to set data for 'MidiChannel'"));
        }
        QCOMPARE(reg.OpenKey(kKey, true), !written.isEmpty());
        if (!written.isEmpty()) {
            // A key that opens for writing must be the same file that was read.
            QCOMPARE(read, written);
            QCOMPARE(WriteOutcome(reg, QStringLiteral("MidiChannel"), 7), QString());
            reg.CloseKey();
            // The saved key opens again, as its owner left it.
            QVERIFY(reg.OpenKey(kKey, false));
            QCOMPARE(Outcome(reg, QStringLiteral("MidiChannel")), QStringLiteral("7"));
            QCOMPARE(Outcome(reg, QStringLiteral("Volume")), QStringLiteral("1"));
            // Each snapshot line starts with the relative path and a space, so this finds the
            // written file's entry. The saved line is appended to its expected contents, since
            // kTargetText already ends with a newline.
            const QString was = QStringLiteral("%1 ").arg(written);
            const auto entry = std::find_if(expected.begin(), expected.end(),
                                            [&](const QString &e) { return e.startsWith(was); });
            QVERIFY(entry != expected.end());
            *entry += QString::fromLatin1(QByteArray("\"MidiChannel\"=dword:00000007\n").toPercentEncoding());
        }
        // Links stay links, owners and modes stay, and nothing else is written or made.
        QCOMPARE(Snapshot(root), expected);
    }

    // Each save judges the key anew: a link turned elsewhere after the key
    // opened is judged where it now leads.
    void linkChangedAfterOpening()
    {
        // The key opens for writing while its link leads into writable dotfiles. The link is then
        // swapped for one into ro, which is read-only.
        build({QStringLiteral("folder config/Quorvane 0755"), QStringLiteral("folder dotfiles 0755"),
               QStringLiteral("file dotfiles/Taktolo.reg 0644"), QStringLiteral("folder ro 0755"),
               QStringLiteral("file ro/Taktolo.reg 0644"),
               QStringLiteral("link config/Quorvane/Taktolo.reg ../../dotfiles/Taktolo.reg"),
               QStringLiteral("folder ro 0555")});
        TRegistry reg;
        QVERIFY(reg.OpenKey(kKey, true));
        QVERIFY(QFile::remove(keyFile()));
        QCOMPARE(symlink("../../ro/Taktolo.reg", QFile::encodeName(keyFile()).constData()), 0);
        const QStringList before = Snapshot(folder_->root());
        // The save checks the new target and refuses it. The unchanged snapshot shows that neither
        // ro nor the link was touched.
        QCOMPARE(WriteOutcome(reg, QStringLiteral("MidiChannel"), 7), QStringLiteral("Failed to set data for 'MidiChannel'"));
        QCOMPARE(Snapshot(folder_->root()), before);
    }

    void keyPath_data()
    {
        QTest::addColumn<QString>("key");
        // Acceptance needs "Software" plus at least one more component, each non-empty, neither
        // "." nor "..", and free of slashes and NUL. For example, "Software\\Taktolo" becomes
        // Taktolo.reg directly in the config folder.
        QTest::addColumn<QString>("file");  // under the config folder; empty: refused
        QTest::newRow("ours") << kKey << "Quorvane/Taktolo.reg";
        QTest::newRow("one level") << "Software\\Taktolo" << "Taktolo.reg";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("Software alone") << "Software" << "";
        QTest::newRow("trailing backslash") << "Software\\Quorvane\\" << "";
        QTest::newRow("empty component") << "Software\\\\Taktolo" << "";
        QTest::newRow("dot dot") << "Software\\..\\Taktolo" << "";
        QTest::newRow("dot") << "Software\\Quorvane\\." << "";
        QTest::newRow("slash") << "Software\\Quorvane/..\\Taktolo" << "";
        QTest::newRow("absolute slash") << "Software\\/etc/Taktolo" << "";
        QTest::newRow("NUL") << QStringLiteral("Software\\Quo") + QChar(0) + QStringLiteral("rvane\\Taktolo") << "";
        QTest::newRow("not under Software") << "Quorvane\\Taktolo" << "";
    }

    void keyPath()
    {
        QFETCH(QString, key);
        QFETCH(QString, file);
        TRegistry reg;
        QCOMPARE(reg.OpenKey(key, true), !file.isEmpty());
        QStringList made;
        // Every file under the temporary folder is listed, so a refused key must make no file
        // anywhere, and an accepted one must make exactly its own.
        QDirIterator it(folder_->root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            made << QDir(config()).relativeFilePath(it.next());
        QCOMPARE(made, file.isEmpty() ? QStringList() : QStringList{file});
    }

    void configFolder_data()
    {
        // A null array unsets the variable, while an empty one sets it to an empty string.
        QTest::addColumn<QByteArray>("xdg");  // null: unset
        QTest::addColumn<QString>("folder");  // relative to the temporary folder
        QTest::newRow("set") << QByteArray("<temp>/config") << "config";
        QTest::newRow("set with trailing slash") << QByteArray("<temp>/config/") << "config";
        QTest::newRow("unset") << QByteArray() << "home/.config";
        QTest::newRow("empty") << QByteArray("") << "home/.config";
        QTest::newRow("relative") << QByteArray("config") << "home/.config";
    }

    void configFolder()
    {
        QFETCH(QByteArray, xdg);
        QFETCH(QString, folder);
        // XDG_CONFIG_HOME is used only when it is set, non-empty and absolute, and a trailing
        // slash is fine. Otherwise the folder falls back to HOME/.config, which init() placed at
        // home/.config.
        if (xdg.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", QByteArray(xdg).replace("<temp>", QFile::encodeName(folder_->root())));
        TRegistry reg;
        QVERIFY(reg.OpenKey(kKey, true));
        reg.WriteInteger(QStringLiteral("SoundType"), 2);
        QVERIFY(QFileInfo(folder_->root() + QLatin1Char('/') + folder + QStringLiteral("/Quorvane/Taktolo.reg")).isFile());
    }

    // A save changes only the lines of the value it writes.
    void textValues_data()
    {
        // Volume is written as 50, which is 0x32, hence "dword:00000032" in every row.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("text");     // written as "Levels6"
        QTest::addColumn<QByteArray>("after");
        // A new file gets the header and the values in the order given. An existing file gets
        // none, and its lines are rewritten in place with the name spelled as given, even where
        // the old line was a dword.
        QTest::newRow("new") << QByteArray() << QStringLiteral("3232322")
                             << QByteArray("; Taktolo settings\n\"Levels6\"=\"3232322\"\n\"Volume\"=dword:00000032\n");
        QTest::newRow("written over, its name as given")
            << QByteArray("\"levels6\"=\"0\"\n\"Volume\"=dword:1\n") << QStringLiteral("22")
            << QByteArray("\"Levels6\"=\"22\"\n\"Volume\"=dword:00000032\n");
        QTest::newRow("a dword written over") << QByteArray("\"Levels6\"=dword:00000005\n") << QStringLiteral("1")
                                              << QByteArray("\"Levels6\"=\"1\"\n\"Volume\"=dword:00000032\n");
        QTest::newRow("empty") << QByteArray("\"Levels6\"=\"3\"\n") << QString()
                               << QByteArray("\"Levels6\"=\"\"\n\"Volume\"=dword:00000032\n");
        // Inside quotes, a quote becomes \" and a backslash becomes \\.
        QTest::newRow("quotes and backslashes escaped") << QByteArray() << QStringLiteral("a\"b\\c")
            << QByteArray("; Taktolo settings\n\"Levels6\"=\"a\\\"b\\\\c\"\n\"Volume\"=dword:00000032\n");
    }

    // Text values are written among the integers in the same one save, and
    // read back as written; an integer is not text, nor text an integer.
    void textValues()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, text);
        QFETCH(QByteArray, after);
        if (!before.isEmpty())
            writeKey(before);
        TRegistry reg;
        QVERIFY(reg.OpenKey(kKey, true));
        // One WriteValues call mixes a QString with an int32_t, so a single save writes both.
        reg.WriteValues({{QStringLiteral("Levels6"), text}, {QStringLiteral("Volume"), int32_t(50)}});
        reg.CloseKey();
        QCOMPARE(readKey(), after);
        QVERIFY(reg.OpenKey(kKey, false));
        // ReadText returns an empty optional both for an absent name and for an integer, while
        // ReadInteger on a text value throws. Lookup ignores case in both.
        const TKeyValues values = reg.ReadValues();
        QCOMPARE(values.ReadText(QStringLiteral("Levels6")).value_or(QStringLiteral("none")), text);
        QCOMPARE(values.ReadText(QStringLiteral("levels6")).value_or(QStringLiteral("none")), text);
        QVERIFY(!values.ReadText(QStringLiteral("Volume")));
        QVERIFY(!values.ReadText(QStringLiteral("Levels5")));
        QCOMPARE(values.ReadInteger(QStringLiteral("Volume")), 50);
        QVERIFY_THROWS_EXCEPTION(StoreError, values.ReadInteger(QStringLiteral("Levels6")));
    }

    // A text that would break its line is refused, and nothing of the set is saved.
    void textBreakingItsLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("newline") << QStringLiteral("32\n22");
        QTest::newRow("carriage return") << QStringLiteral("3\r");
        QTest::newRow("NUL") << QString(QChar(0));
    }

    void textBreakingItsLine()
    {
        QFETCH(QString, text);
        const QByteArray before("\"Volume\"=dword:00000001\n");
        writeKey(before);
        TRegistry reg;
        QVERIFY(reg.OpenKey(kKey, true));
        try {
            // The integer comes first in the set, yet nothing is written: the file stays byte for
            // byte, and the message names the text value.
            reg.WriteValues({{QStringLiteral("Volume"), int32_t(2)}, {QStringLiteral("Levels3"), text}});
            QFAIL("saved");
        } catch (const StoreError &e) {
            QCOMPARE(e.message(), QStringLiteral("Failed to set data for 'Levels3'"));
        }
        QCOMPARE(readKey(), before);
    }

    void writeKeepsOtherLines_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // Both MidiChannel lines, one of them text, are rewritten in place as dwords in the given
        // spelling. The section line, comment, continued Blob, garbage and binary bytes are kept
        // as they stand, and the new MidiSound goes at the end.
        QTest::newRow("mixed")
            << B("; Taktolo settings\n[Software\\Quorvane\\Taktolo]\n\"Volume\"=dword:00000064\n"
                 "\"midichannel\"=dword:00000001\n# not ours\n\"Blob\"=hex:01,02,\\\n  03,04\n\n"
                 "garbage \"line\n\"MidiChannel\"=\"text\"\n\x00\xff\x00\n")
            << B("; Taktolo settings\n[Software\\Quorvane\\Taktolo]\n\"Volume\"=dword:00000064\n"
                 "\"MidiChannel\"=dword:00000007\n# not ours\n\"Blob\"=hex:01,02,\\\n  03,04\n\n"
                 "garbage \"line\n\"MidiChannel\"=dword:00000007\n\x00\xff\x00\n"
                 "\"MidiSound\"=dword:00000005\n");
        // A file with CR LF gets CR LF on its new lines too, and its byte-order mark stays.
        QTest::newRow("CR LF and BOM")
            << QByteArray("\xEF\xBB\xBF; x\r\n\"MidiChannel\"=dword:00000001\r\n\"Volume\"=dword:1\r\n")
            << QByteArray("\xEF\xBB\xBF; x\r\n\"MidiChannel\"=dword:00000007\r\n\"Volume\"=dword:1\r\n"
                          "\"MidiSound\"=dword:00000005\r\n");
        // A newline is added before appending when the file lacks a final one.
        QTest::newRow("no final newline")
            << QByteArray("\"Volume\"=dword:1")
            << QByteArray("\"Volume\"=dword:1\n\"MidiChannel\"=dword:00000007\n\"MidiSound\"=dword:00000005\n");
        // The appended lines start a fresh line even though the last line ends in a backslash, and
        // since they are not indented they are not read as its continuation.
        QTest::newRow("dangling continuation last")
            << QByteArray("\"Blob\"=hex:01,\\")
            << QByteArray("\"Blob\"=hex:01,\\\n\"MidiChannel\"=dword:00000007\n\"MidiSound\"=dword:00000005\n");
        // The continued MidiChannel value is replaced as a whole, with its continuation line. The
        // indented Volume line after it does not continue anything and stays.
        QTest::newRow("continued value replaced")
            << QByteArray("\"MidiChannel\"=hex:01,02,\\\n  03,04,05\n  \"Volume\"=dword:1\n")
            << QByteArray("\"MidiChannel\"=dword:00000007\n  \"Volume\"=dword:1\n\"MidiSound\"=dword:00000005\n");
        // Dropping the second MidiChannel line would let Blob take in "  02".
        QTest::newRow("duplicate after a dangling continuation")
            << QByteArray("\"MidiChannel\"=dword:1\n\"Blob\"=hex:01,\\\n\"MidiChannel\"=dword:2\n  02\n")
            << QByteArray("\"MidiChannel\"=dword:00000007\n\"Blob\"=hex:01,\\\n\"MidiChannel\"=dword:00000007\n  02\n"
                          "\"MidiSound\"=dword:00000005\n");
        QTest::newRow("empty")
            << QByteArray()
            << QByteArray("; Taktolo settings\n\"MidiChannel\"=dword:00000007\n\"MidiSound\"=dword:00000005\n");
    }

    void writeKeepsOtherLines()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        writeKey(before);
        // Mode 0640 is set before saving, so the check below shows that a save keeps the file's
        // mode.
        QCOMPARE(chmod(QFile::encodeName(keyFile()).constData(), 0640), 0);
        const QStringList others = {QStringLiteral("Volume"), QStringLiteral("Blob")};
        TRegistry reg;
        QVERIFY(reg.OpenKey(kKey, true));
        QStringList othersBefore;
        // The unrelated values are recorded before the save, whether they read as numbers or as
        // errors, so any change to them shows.
        for (const QString &name : others)
            othersBefore << Outcome(reg, name);

        reg.WriteInteger(QStringLiteral("MidiChannel"), 7);
        reg.WriteInteger(QStringLiteral("MidiSound"), 5);

        QCOMPARE(readKey(), after);
        QCOMPARE(Outcome(reg, QStringLiteral("MidiChannel")), QStringLiteral("7"));
        QCOMPARE(Outcome(reg, QStringLiteral("MidiSound")), QStringLiteral("5"));
        for (int i = 0; i < others.size(); ++i)
            QCOMPARE(Outcome(reg, others[i]), othersBefore[i]);
        struct stat st;
        QCOMPARE(stat(QFile::encodeName(keyFile()).constData(), &st), 0);
        // A save keeps the mode as well as the other lines, and leaves no second entry beside the
        // file.
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QCOMPARE(keyFolderEntries(), QStringList{QStringLiteral("Taktolo.reg")});
    }

    // A write that fails part way (here: the file size limit, which binds
    // root too) leaves the file as the last good save made it, and no trace.
    void failedSaveLeavesOldFile()
    {
        // Here the file is 130 bytes after MidiChannel is saved as 3, so the soft file-size limit
        // below is 65 bytes, too small for a full rewrite.
        writeKey("; Taktolo settings\n\"MidiChannel\"=dword:00000009\n\"MidiDevice\"=dword:00000000\n"
                 "\"MidiSound\"=dword:00000005\n\"SoundType\"=dword:00000001\n");
        TRegistry reg;
        QVERIFY(reg.OpenKey(kKey, true));
        reg.WriteInteger(QStringLiteral("MidiChannel"), 3);
        const QByteArray saved = readKey();

        struct rlimit old;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        small.rlim_cur = rlim_t(saved.size() / 2);
        // SIGXFSZ is ignored, so passing the limit makes write fail with an error instead of
        // killing the test process.
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const QString outcome = WriteOutcome(reg, QStringLiteral("MidiDevice"), 1);
        // The limit and the handler are restored before any QCOMPARE, since a failing QCOMPARE
        // returns at once and would leave them set.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);

        QCOMPARE(outcome, QStringLiteral("Failed to set data for 'MidiDevice'"));
        QCOMPARE(readKey(), saved);
        QCOMPARE(keyFolderEntries(), QStringList{QStringLiteral("Taktolo.reg")});
        // The failed save changes neither the file nor what the object reads, and once the limit
        // is lifted the same write succeeds.
        QCOMPARE(Outcome(reg, QStringLiteral("MidiChannel")), QStringLiteral("3"));
        QCOMPARE(Outcome(reg, QStringLiteral("MidiDevice")), QStringLiteral("0"));
        QCOMPARE(WriteOutcome(reg, QStringLiteral("MidiDevice"), 1), QString());
    }

    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("readable");
        QTest::newRow("at the limit") << kMaxBytes << true;
        QTest::newRow("one byte over") << kMaxBytes + 1 << false;
        // 4 << 30 is 4294967296 bytes. truncate makes it sparse, so it takes almost no disk space.
        QTest::newRow("sparse 4 GiB") << (qint64(4) << 30) << false;
    }

    // Past the limit nothing is read, and nothing is replaced: a save would
    // lose what it could not read.
    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, readable);
        const QByteArray line = "\"MidiChannel\"=dword:00000009\n";
        // The contents add up to exactly min(size, kMaxBytes + 1) bytes: the value line, "; ", n -
        // line - 3 x's and a newline. truncate then extends the sparse row to 4 GiB.
        writeKey(line + "; " + QByteArray(int(qMin<qint64>(size, kMaxBytes + 1) - line.size() - 3), 'x') + '\n');
        QCOMPARE(truncate(QFile::encodeName(keyFile()).constData(), off_t(size)), 0);
        const QByteArray head = readKey();

        TRegistry reg;
        QVERIFY(reg.OpenKey(kKey, true));
        const QString ch = QStringLiteral("MidiChannel");
        QCOMPARE(Outcome(reg, ch), readable ? QStringLiteral("9") : Failed(ch));
        // Same length: fits. A new line would pass the limit.
        QCOMPARE(WriteOutcome(reg, ch, 3), readable ? QString() : QStringLiteral("Failed to set data for 'MidiChannel'"));
        QCOMPARE(WriteOutcome(reg, QStringLiteral("SoundType"), 1), QStringLiteral("Failed to set data for 'SoundType'"));
        // Neither outcome changes the file's size, and a file past the limit keeps its first
        // bytes.
        QCOMPARE(QFileInfo(keyFile()).size(), size);
        QCOMPARE(Outcome(reg, ch), readable ? QStringLiteral("3") : Failed(ch));
        if (!readable)
            QCOMPARE(readKey(), head);
        QCOMPARE(keyFolderEntries(), QStringList{QStringLiteral("Taktolo.reg")});
    }

    // Two programs save at once, again and again, while this one reads:
    // every read finds a whole file, and neither program's value is lost.
    void concurrentSaves()
    {
        {
            // The key is seeded with the four values before the writers start, so every read in
            // the loop should find it.
            TRegistry reg;
            QVERIFY(reg.OpenKey(kKey, true));
            for (const QString &name : kNames)
                reg.WriteInteger(name, 0);
        }
        const int count = 100;
        QProcess a, b;
        for (QProcess *p : {&a, &b}) {
            p->setProcessChannelMode(QProcess::ForwardedChannels);
            // The test binary starts itself again in --store-writer mode, once as WriterA and once
            // as WriterB. ForwardedChannels passes the children's output through.
            p->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--store-writer"), p == &a ? QStringLiteral("WriterA") : QStringLiteral("WriterB"),
                      QString::number(count)});
        }
        QVERIFY(a.waitForStarted());
        QVERIFY(b.waitForStarted());
        int reads = 0;
        QStringList broken;
        // Reads go on for as long as either writer runs. Any read that yields something other than
        // a number is collected as broken.
        while (a.state() != QProcess::NotRunning || b.state() != QProcess::NotRunning) {
            TRegistry reg;
            if (!reg.OpenKey(kKey, false)) {
                broken << QStringLiteral("key did not open");
            } else {
                for (const QString &name : kNames) {
                    const QString outcome = Outcome(reg, name);
                    bool isNumber = false;
                    outcome.toInt(&isNumber);
                    if (!isNumber)
                        broken << outcome;
                }
            }
            ++reads;
            // The 1 ms wait lets QProcess notice a child's exit without an event loop, so the loop
            // condition updates.
            a.waitForFinished(1);
            b.waitForFinished(1);
        }
        for (QProcess *p : {&a, &b}) {
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }
        QCOMPARE(broken, QStringList());
        qInfo("%d reads during the saves", reads);

        TRegistry reg;
        QVERIFY(reg.OpenKey(kKey, false));
        // Each writer's last round wrote count - 1, which is 99, and both values survive in the
        // final file.
        QCOMPARE(Outcome(reg, QStringLiteral("WriterA")), QString::number(count - 1));
        QCOMPARE(Outcome(reg, QStringLiteral("WriterB")), QString::number(count - 1));
        QCOMPARE(keyFolderEntries(), QStringList{QStringLiteral("Taktolo.reg")});
    }

    // Two programs pressing OK at once, each saving its whole set again and
    // again, while this one reads: every read finds one program's set, whole,
    // and the file ends with one program's last set.
    void concurrentFullSets()
    {
        {
            // All seven start at 0, so the key exists before the first read in the loop.
            TRegistry reg;
            QVERIFY(reg.OpenKey(kKey, true));
            std::vector<std::pair<QString, int32_t>> zeros;
            for (const QString &name : kSeven)
                zeros.emplace_back(name, 0);
            reg.WriteIntegers(zeros);
        }
        const int count = 100;
        QProcess a, b;
        for (QProcess *p : {&a, &b}) {
            // Output is kept separate and read from standard output, so the "saved" lines can be
            // counted afterwards.
            p->setProcessChannelMode(QProcess::SeparateChannels);
            p->setReadChannel(QProcess::StandardOutput);
            p->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--set-writer"), QString::number(p == &a ? 1000 : 2000), QString::number(count)});
        }
        QVERIFY(a.waitForStarted());
        QVERIFY(b.waitForStarted());
        // Both start saving on the same word.
        a.write("go\n");
        b.write("go\n");
        int reads = 0;
        QStringList mixed;
        while (a.state() != QProcess::NotRunning || b.state() != QProcess::NotRunning) {
            TRegistry reg;
            const QString outcome = SetOutcome(reg);
            bool one = false;
            outcome.toInt(&one);
            // A whole set reads as one number, and anything else ("1003/2001", "no key" or an
            // error message) is recorded.
            if (!one)
                mixed << outcome;
            ++reads;
            a.waitForFinished(1);
            b.waitForFinished(1);
        }
        for (QProcess *p : {&a, &b}) {
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
            // Each writer must have finished all 100 saves.
            QCOMPARE(p->readAllStandardOutput().count("saved\n"), count);
        }
        mixed.removeDuplicates();
        QCOMPARE(mixed, QStringList());
        qInfo("%d reads during the saves", reads);
        TRegistry reg;
        const QString last = SetOutcome(reg);
        // The final set is one writer's last, either 1099 or 2099.
        QVERIFY2(last == QString::number(1000 + count - 1) || last == QString::number(2000 + count - 1),
                 qPrintable(last));
        QCOMPARE(keyFolderEntries(), QStringList{QStringLiteral("Taktolo.reg")});
    }

    // A save that fails writes none of its values.
    void fullSetAllOrNothing()
    {
        const QByteArray stored = "; Taktolo settings\n\"MidiChannel\"=dword:00000009\n";
        writeKey(stored);
        TRegistry reg;
        QVERIFY(reg.OpenKey(kKey, true));
        std::vector<std::pair<QString, int32_t>> values;
        for (const QString &name : kSeven)
            values.emplace_back(name, 1);
        // A name containing a newline is refused before anything is written, even though seven
        // good values come before it.
        values.emplace_back(QStringLiteral("Bad\nName"), 1);
        try {
            reg.WriteIntegers(values);
            QFAIL("a name across two lines was written");
        } catch (const StoreError &e) {
            QCOMPARE(e.message(), QStringLiteral("Failed to set data for 'Bad\nName'"));
        }
        QCOMPARE(readKey(), stored);
        values.pop_back();
        struct rlimit old;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        // The stored file is 48 bytes, so the limit is 88 bytes. The save of all seven fails, with
        // the message naming the first value, MidiChannel.
        small.rlim_cur = rlim_t(stored.size() + 40);  // room for a value or two, not seven
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString outcome;
        try {
            reg.WriteIntegers(values);
        } catch (const StoreError &e) {
            outcome = e.message();
        }
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
        QCOMPARE(outcome, QStringLiteral("Failed to set data for 'MidiChannel'"));
        // Neither failure changes the file or leaves a temporary one.
        QCOMPARE(readKey(), stored);
        QCOMPARE(keyFolderEntries(), QStringList{QStringLiteral("Taktolo.reg")});
    }

    // What saves killed before their rename left behind goes with the next
    // save; files that only look alike stay.
    void saveRemovesLeftovers()
    {
        writeKey("; Taktolo settings\n\"MidiChannel\"=dword:00000009\n");
        // A folder and a link with leftover-like names are not regular files, and the expected
        // list shows they stay.
        QVERIFY(QDir().mkpath(keyFolder() + QStringLiteral("/.Taktolo.reg.saving-q1")));
        QVERIFY(QFile::link(keyFile(), keyFolder() + QStringLiteral("/.Taktolo.reg.saving-zz9")));
        // The two regular files whose suffixes match the store's temporary names are removed by
        // the next save. The kept list shows that an upper-case letter, eight digits, a missing
        // "saving-" or another base name keeps a file.
        const QStringList leftovers = {QStringLiteral(".Taktolo.reg.saving-1xk0d9q"),
                                       QStringLiteral(".Taktolo.reg.saving-a")};
        // A user's own copies beside the file stay, however they are named.
        const QStringList kept = {QStringLiteral(".Taktolo.reg.old-copy"), QStringLiteral(".Taktolo.reg.backup"),
                                  QStringLiteral(".Taktolo.reg.1xk0d9q"), QStringLiteral(".Taktolo.reg.saving-Q1"),
                                  QStringLiteral(".Taktolo.reg.saving-12345678"), QStringLiteral("Taktolo.reg.bak"),
                                  QStringLiteral(".Other.reg.saving-1xk0d9q")};
        for (const QString &name : leftovers + kept) {
            QFile file(keyFolder() + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("\"MidiChannel\"=dword:00000001\n") > 0);
        }
        TRegistry reg;
        QVERIFY(reg.OpenKey(kKey, true));
        QCOMPARE(WriteOutcome(reg, QStringLiteral("MidiChannel"), 3), QString());
        // After the save the folder holds the kept files, the key, and the folder and link named
        // like leftovers.
        QStringList expected = kept + QStringList{QStringLiteral("Taktolo.reg"), QStringLiteral(".Taktolo.reg.saving-q1"),
                                                  QStringLiteral(".Taktolo.reg.saving-zz9")};
        expected.sort();
        QStringList entries = keyFolderEntries();
        entries.sort();
        QCOMPARE(entries, expected);
        QCOMPARE(Outcome(reg, QStringLiteral("MidiChannel")), QStringLiteral("3"));
    }

    // A save killed at any moment (kill -9 while saving again and again)
    // leaves a whole file, and the next save leaves nothing else beside it.
    void killedSaves()
    {
        int left = 0;
        for (int trial = 0; trial < 10; ++trial) {
            QProcess writer;
            writer.setReadChannel(QProcess::StandardOutput);
            // The huge count means the writer never ends on its own. Its base, 1000 times the
            // trial, keeps every trial's values apart.
            writer.start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--set-writer"), QString::number(1000 * trial), QStringLiteral("1000000")});
            QVERIFY(writer.waitForStarted());
            writer.write("go\n");
            // Killed after a few saves, some way into the next one.
            int saved = 0;
            // The kill comes after trial + 1 "saved" lines, so each trial stops a few saves
            // further in. The 10 s wait keeps a stuck writer from holding the loop.
            while (saved <= trial && writer.waitForReadyRead(10000)) {
                while (writer.canReadLine())
                    saved += writer.readLine() == "saved\n";
            }
            // The writer must still be running, so the kill lands during a save and not after an
            // exit.
            QCOMPARE(writer.state(), QProcess::Running);
            kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished());
            // A second entry means the kill left a temporary file. This is only counted for the
            // final message, not asserted.
            if (keyFolderEntries().size() > 1)
                ++left;
            TRegistry reg;
            const QString outcome = SetOutcome(reg);
            bool whole = false;
            outcome.toInt(&whole);
            // Whatever the kill hit, the key reads as one whole set.
            QVERIFY2(whole, qPrintable(outcome));
            QVERIFY(reg.OpenKey(kKey, true));
            QCOMPARE(WriteOutcome(reg, QStringLiteral("MidiChannel"), trial), QString());
            // The next save removes what the killed one left, leaving only the key.
            QCOMPARE(keyFolderEntries(), QStringList{QStringLiteral("Taktolo.reg")});
        }
        qInfo("%d of 10 killed saves left a temporary file", left);
    }

    // While another save holds the lock, this one gives up after a while:
    // it writes nothing and removes nothing, not even what looks left over.
    void busyLock()
    {
        const QByteArray stored = "; Taktolo settings\n\"MidiChannel\"=dword:00000009\n";
        writeKey(stored);
        const QString live = keyFolder() + QStringLiteral("/.Taktolo.reg.saving-live12");
        {
            QFile file(live);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        TRegistry reg;
        QVERIFY(reg.OpenKey(kKey, true));
        // An exclusive flock on the key folder's own descriptor stands in for another save in
        // progress. LOCK_NB makes taking it fail at once instead of waiting.
        const int held = open(QFile::encodeName(keyFolder()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(held >= 0);
        QCOMPARE(flock(held, LOCK_EX | LOCK_NB), 0);
        const QString outcome = WriteOutcome(reg, QStringLiteral("MidiChannel"), 3);
        close(held);
        QCOMPARE(outcome, QStringLiteral("Failed to set data for 'MidiChannel'"));
        QCOMPARE(readKey(), stored);
        // The save that gave up left the live-looking temporary file alone, while the save after
        // the release removes it.
        QVERIFY(QFile::exists(live));
        QCOMPARE(WriteOutcome(reg, QStringLiteral("MidiChannel"), 3), QString());
        QVERIFY(!QFile::exists(live));
    }

    // Randomly mangled files (fixed seed): reading gives a number or one of
    // the two read errors, and a save then changes that value alone.
    void mangledFiles()
    {
        const QByteArray base = "; Taktolo settings\n\"MidiChannel\"=dword:00000009\n\"MidiDevice\"=dword:00000001\n"
                                "\"MidiSound\"=\"x\"\n\"SoundType\"=hex(b):02,00,00,00,00,00,00,00\n"
                                "\"Other\"=hex:01,02,\\\n  03,04\n";
        // Fragments that make broken quotes, escapes, line breaks, NULs, extra types, duplicates
        // in another case and continuations.
        const QList<QByteArray> tokens = {"\"", "\\", "\n", "\r", B("\x00"), "=", ":", ",", "dword:", "hex(4):",
                                          " ", "\xff", "\"MidiChannel\"=", "\"mididevice\"=dword:2\n", "\\\n  "};
        // A fixed seed makes every run produce the same 300 files, so a failing round can be run
        // again.
        QRandomGenerator random(20261215);
        const int rounds = 300;
        for (int round = 0; round < rounds; ++round) {
            QByteArray bytes = base;
            const int edits = 1 + random.bounded(4);
            for (int e = 0; e < edits; ++e) {
                const int at = random.bounded(bytes.size() + 1);
                // The six edits are: replace a byte, insert a token, delete up to 11 bytes, cut
                // the rest, repeat a line, or swap the case of up to 8 ASCII letters.
                switch (random.bounded(6)) {
                case 0:
                    if (at < bytes.size())
                        bytes[at] = char(random.bounded(256));
                    break;
                case 1:
                    bytes.insert(at, tokens[random.bounded(tokens.size())]);
                    break;
                case 2:
                    bytes.remove(at, random.bounded(12));
                    break;
                case 3:
                    bytes.truncate(at);
                    break;
                case 4: {  // a line twice
                    // Finds the start of the line holding "at". With no earlier newline,
                    // lastIndexOf returns -1 and the start becomes 0.
                    const int start = at == 0 ? 0 : bytes.lastIndexOf('\n', at - 1) + 1;
                    const int end = bytes.indexOf('\n', start);
                    // A copied last line without a newline gets one, so the copy stays a separate
                    // line before the original.
                    bytes.insert(start, end < 0 ? bytes.mid(start) + '\n' : bytes.mid(start, end - start + 1));
                    break;
                }
                default:
                    for (int i = at; i < qMin(bytes.size(), at + 8); ++i) {
                        const char c = bytes[i];
                        // Adding or subtracting 32 swaps ASCII case, so "MidiChannel" can become
                        // "mIDIcHANNEL". Other bytes stay.
                        bytes[i] = c >= 'a' && c <= 'z' ? char(c - 32) : c >= 'A' && c <= 'Z' ? char(c + 32) : c;
                    }
                    break;
                }
            }
            writeKey(bytes);
            // The percent-encoded bytes in the failure message show exactly which file broke the
            // rule.
            const QString where = QStringLiteral("round %1: %2").arg(round).arg(QString::fromLatin1(bytes.toPercentEncoding()));

            TRegistry reg;
            // A mangled file still exists, is regular and is small, so it must always open for
            // reading.
            QVERIFY2(reg.OpenKey(kKey, false), qPrintable(where));
            QStringList outcomes;
            for (const QString &name : kNames) {
                const QString outcome = Outcome(reg, name);
                bool isNumber = false;
                outcome.toInt(&isNumber);
                QVERIFY2(isNumber || outcome == Failed(name) || outcome == Invalid(name), qPrintable(where));
                outcomes << outcome;
            }
            const int target = random.bounded(kNames.size());
            // generate() gives any 32-bit pattern, negative values included.
            const int32_t value = int32_t(random.generate());
            QVERIFY2(reg.OpenKey(kKey, true), qPrintable(where));
            QCOMPARE(WriteOutcome(reg, kNames[target], value), QString());
            for (int i = 0; i < kNames.size(); ++i) {
                // Only the written value may change. Every other value must read exactly as
                // before, even an error.
                const QString expected = i == target ? QString::number(value) : outcomes[i];
                QVERIFY2(Outcome(reg, kNames[i]) == expected, qPrintable(where + QStringLiteral(", ") + kNames[i]));
            }
        }
    }

    // The standard error box as a handler shows a store error: the handler
    // ends at the failing value, and the box is answered here.
    void errorBoxShowsStoreError()
    {
        writeKey("\"MidiDevice\"=dword:00000001\n");
        platform::ErrorBox errorBox;
        QString title, text, informative;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        int polls = 0;
        QTimer answer;
        // Every 10 ms the timer looks for the modal message box that the guarded call raises.
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) {
                // After 500 polls, about 5 s, the timer stops and closes whatever modal widget
                // exists, so a missing box fails the checks instead of hanging.
                if (++polls > 500) {  // never leave the test waiting
                    answer.stop();
                    if (QWidget *modal = QApplication::activeModalWidget())
                        modal->close();
                }
                return;
            }
            answer.stop();
            title = box->windowTitle();
            text = box->text();
            informative = box->informativeText() + box->detailedText();
            icon = box->icon();
            for (QAbstractButton *button : box->buttons())
                buttons << QString::number(box->standardButton(button), 16);
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->close();
        });
        answer.start();

        int device = -2;
        bool handlerWentOn = false;
        // The first read returns 1, and the second throws for the missing MidiChannel. guarded
        // shows that error through errorBox, and the rest of the lambda does not run.
        platform::guarded(errorBox, [&] {
            TRegistry reg;
            if (!reg.OpenKey(kKey, false))
                return;
            device = reg.ReadInteger(QStringLiteral("MidiDevice"));
            reg.ReadInteger(QStringLiteral("MidiChannel"));
            handlerWentOn = true;
        });
        answer.stop();

        QCOMPARE(device, 1);
        QVERIFY(!handlerWentOn);
        QCOMPARE(title, QStringLiteral("Taktolo"));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(text, QStringLiteral("Failed to get data for 'MidiChannel'"));
        // The box carries only the store's message: no informative or detailed text, a critical
        // icon and a single OK button.
        QCOMPARE(informative, QString());
        QCOMPARE(buttons, QStringList{QString::number(QMessageBox::Ok, 16)});
    }
};

int main(int argc, char *argv[])
{
    // With exactly the two extra arguments, the binary acts as one of the writer children and
    // returns before any QApplication or test runs.
    if (argc == 4 && std::strcmp(argv[1], "--set-writer") == 0)
        return RunSetWriter(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--store-writer") == 0)
        return RunWriter(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    // Built only for the test run, since errorBoxShowsStoreError needs widgets.
    QApplication app(argc, argv);
    StoreTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store.moc"
