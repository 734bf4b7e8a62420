// The sound settings dialog, offscreen, over recorded MIDI devices, a counted
// system sound and a settings file in a temporary XDG_CONFIG_HOME.

#include "Config.h"
#include "CountingSystemSound.h"
#include "RecordingMidi.h"
#include "Recorders.h"
#include "platform/settings/Store.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include "SettingsFolder.h"

#include <functional>
#include <memory>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

using Call = RecordingMidi::Call;

namespace {

const QString kKey = QStringLiteral("Software\\Quorvane\\Taktolo");

struct Stored {
    int channel, device, sound, type;
};

QByteArray KeyText(const Stored &s, bool withChannel = true)
{
    QByteArray text = "; Taktolo settings\n";
    auto line = [&](const char *name, int value) {
        text += QByteArray("\"") + name + "\"=dword:"
              + QByteArray::number(quint32(value), 16).rightJustified(8, '0') + '\n';
    };
    if (withChannel)
        line("MidiChannel", s.channel);
    line("MidiDevice", s.device);
    line("MidiSound", s.sound);
    line("SoundType", s.type);
    return text;
}

// Note-on and note-off of `key` on `channel`, as the player sends them.
std::vector<uint32_t> NotePair(int key, int channel)
{
    const uint32_t m = (uint32_t(key) << 8) | 0x7F0000u | uint32_t(channel);
    return {m | 0x90, m | 0x80};
}

} // namespace

class ConfigDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFolder> folder_;
    CountingSystemSound sound_;
    RecordingOutput output_;
    RecordingErrorBox errorBox_;
    QStringList &errors_ = errorBox_.messages;
    std::unique_ptr<platform::TRegistry> store_;

    QString config() const { return folder_->config(); }
    QString keyFolder() const { return folder_->keyFolder(); }
    QString keyFile() const { return folder_->keyFile(); }
    void writeKey(const QByteArray &bytes) { QVERIFY(folder_->writeKey(bytes)); }

    // The four values as stored, channel/device/sound/type, or the store's error.
    QString readBack() const
    {
        platform::TRegistry reg;
        if (!reg.OpenKey(kKey, false))
            return QStringLiteral("no key");
        try {
            QStringList values;
            for (const char *name : {"MidiChannel", "MidiDevice", "MidiSound", "SoundType"})
                values << QString::number(reg.ReadInteger(QLatin1String(name)));
            return values.join(QLatin1Char('/'));
        } catch (const platform::StoreError &e) {
            return e.message();
        }
    }

    template <class T>
    static T *get(TformConfig &dlg, const char *name)
    {
        T *child = dlg.findChild<T *>(QLatin1String(name));
        if (!child)
            qFatal("no control %s", name);
        return child;
    }
    static QComboBox *combo(TformConfig &dlg, const char *name) { return get<QComboBox>(dlg, name); }
    static QRadioButton *option(TformConfig &dlg, const char *name) { return get<QRadioButton>(dlg, name); }
    static QPushButton *button(TformConfig &dlg, const char *name) { return get<QPushButton>(dlg, name); }

    static QString checkedOption(TformConfig &dlg)
    {
        QStringList checked;
        for (const char *name : {"optNoSound", "optSystemBeep", "optMidi"}) {
            if (option(dlg, name)->isChecked())
                checked << QLatin1String(name);
        }
        return checked.join(QLatin1Char('+'));
    }

    // Shows the dialog modally as Setup does, runs `whileShown` inside its
    // loop, and returns the result it closed with (-1 when it did not close).
    static int runModal(TformConfig &dlg, const std::function<void()> &whileShown)
    {
        QTimer::singleShot(0, &dlg, [&dlg, whileShown] {
            if (!QTest::qWaitForWindowExposed(&dlg))
                qWarning("dialog not exposed");
            whileShown();
            if (dlg.isVisible())
                dlg.done(-1);
        });
        return dlg.exec();
    }

private slots:
    void initTestCase()
    {
        QApplication::setApplicationDisplayName(QStringLiteral("Taktolo"));
    }

    void init()
    {
        folder_ = std::make_unique<SettingsFolder>();
        QVERIFY(folder_->isValid());
        store_ = std::make_unique<platform::TRegistry>(folder_->config());
        sound_.beeps = 0;
        errors_.clear();
    }

    void cleanup()
    {
        store_.reset();
        folder_.reset();
    }

    void firstLaunch();
    void noDevice_data();
    void noDevice();
    void layout();
    void testBeepsOrSoundsNothing_data();
    void testBeepsOrSoundsNothing();
    void testTwiceClosesFirstPlayer();
    void testPlayerReleasedOnHide();
    void cancelRestores_data();
    void cancelRestores();
    void okWritesAllFour_data();
    void okWritesAllFour();
    void okWhenSavingFails_data();
    void okWhenSavingFails();
    void okWhenWriteFailsAfterOpening();
    void keys_data();
    void keys();
    void storedSoundTypeOutOfRange();
    void storedDeviceOutOfRange();
    void storedSoundOutOfRange();
    void keyWithoutChannel();
};

void ConfigDialogTest::firstLaunch()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    QCOMPARE(checkedOption(dlg), QStringLiteral("optSystemBeep"));
    QCOMPARE(dlg.SoundType(), 1);
    QCOMPARE(dlg.MidiDeviceIndex(), 0);
    QCOMPARE(combo(dlg, "cboMidiDevice")->count(), 2);
    QCOMPARE(combo(dlg, "cboMidiDevice")->itemText(0), QStringLiteral("Synth A"));
    QCOMPARE(combo(dlg, "cboMidiDevice")->itemText(1), QStringLiteral("Port B"));
    QComboBox *sounds = combo(dlg, "cboMidiSound");
    QCOMPARE(sounds->count(), 47);
    QCOMPARE(sounds->itemText(0), QStringLiteral("Acoustic Snare"));
    QCOMPARE(sounds->itemText(46), QStringLiteral("Vibraslap"));
    QCOMPARE(sounds->currentIndex(), 5);
    QCOMPARE(sounds->currentText(), QStringLiteral("Claves"));
    QCOMPARE(int(dlg.GetMidiNote()), 75);
    QCOMPARE(dlg.GetMidiChannel(), 9);
    QVERIFY(!dlg.TestTick);
    QVERIFY(!dlg.isVisible());
    QVERIFY(option(dlg, "optMidi")->isEnabled());
    QVERIFY(get<QGroupBox>(dlg, "grpMidi")->isEnabled());
    QCOMPARE(errors_, QStringList());
    QVERIFY(!QFile::exists(config()));  // loading creates nothing
    QVERIFY(midi.calls().empty());
}

void ConfigDialogTest::noDevice_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<int>("beeps");
    QTest::newRow("first launch") << QByteArray() << "optSystemBeep" << 1;
    // A stored MIDI choice applies although its option is disabled; its
    // player finds no device and stays silent.
    QTest::newRow("stored MIDI") << KeyText({9, 0, 5, 2}) << "optMidi" << 0;
}

void ConfigDialogTest::noDevice()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, checked);
    QFETCH(int, beeps);
    RecordingMidi midi;
    if (!key.isEmpty())
        writeKey(key);
    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    for (const char *name : {"optMidi", "grpMidi", "lblMidiDevice", "lblMidiSound"})
        QVERIFY2(!get<QWidget>(dlg, name)->isEnabled(), name);
    QVERIFY(option(dlg, "optNoSound")->isEnabled());
    QVERIFY(option(dlg, "optSystemBeep")->isEnabled());
    QCOMPARE(combo(dlg, "cboMidiDevice")->count(), 0);
    QCOMPARE(dlg.MidiDeviceIndex(), -1);
    QCOMPARE(checkedOption(dlg), checked);

    const int result = runModal(dlg, [&] { QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton); });
    QCOMPARE(result, -1);
    QCOMPARE(sound_.beeps, beeps);
    QVERIFY2(midi.messages().empty(), qPrintable(midi.transcript()));
    for (const Call &open : midi.calls(Call::Open)) {
        QCOMPARE(open.device, -1);
        QVERIFY(!open.opened());
    }
    QCOMPARE(int(midi.calls(Call::Open).size()), beeps ? 0 : 1);
    QCOMPARE(errors_, QStringList());
}

void ConfigDialogTest::layout()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Configure"));
    QCOMPARE(dlg.size(), QSize(378, 131));
    QCOMPARE(dlg.minimumSize(), QSize(378, 131));
    QCOMPARE(dlg.maximumSize(), QSize(378, 131));
    const Qt::WindowFlags flags = dlg.windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(dlg.isModal());

    // Every caption shows whole in its control.
    const auto buttons = dlg.findChildren<QAbstractButton *>();
    QCOMPARE(buttons.size(), 6);
    for (QAbstractButton *b : buttons) {
        const QString what = b->objectName();
        const QFontMetrics metrics(b->font());
        const int text = metrics.horizontalAdvance(QString(b->text()).remove(QLatin1Char('&')));
        if (qobject_cast<QPushButton *>(b)) {
            QVERIFY2(text + 8 <= b->width(), qPrintable(what));
        } else {
            QVERIFY2(b->sizeHint().width() <= b->width(),
                     qPrintable(what + QStringLiteral(" needs %1").arg(b->sizeHint().width())));
            QVERIFY2(metrics.height() <= b->height(), qPrintable(what));
        }
    }
    const auto labels = dlg.findChildren<QLabel *>();
    QCOMPARE(labels.size(), 2);
    for (QLabel *label : labels) {
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->objectName()));
        QVERIFY2(label->sizeHint().height() <= label->height(), qPrintable(label->objectName()));
        // and its text stays clear of the list it names
        QVERIFY2(label->x() + label->sizeHint().width() < combo(dlg, "cboMidiDevice")->x(),
                 qPrintable(label->objectName()));
        QCOMPARE(label->x(), 8);
    }
    QCOMPARE(get<QLabel>(dlg, "lblMidiDevice")->pos(), QPoint(8, 20));
    QCOMPARE(get<QLabel>(dlg, "lblMidiSound")->pos(), QPoint(8, 52));
    // A group's title stays clear of its frame's right edge.
    for (QGroupBox *group : dlg.findChildren<QGroupBox *>()) {
        const QFontMetrics metrics(group->font());
        QVERIFY2(metrics.horizontalAdvance(QString(group->title()).remove(QLatin1Char('&'))) + 16 <= group->width(),
                 qPrintable(group->objectName()));
    }
    // The lists are wide enough for the longest sound name.
    QComboBox *sounds = combo(dlg, "cboMidiSound");
    QVERIFY2(sounds->sizeHint().width() <= sounds->width(),
             qPrintable(QStringLiteral("needs %1").arg(sounds->sizeHint().width())));
}

void ConfigDialogTest::testBeepsOrSoundsNothing_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("beeps");
    QTest::newRow("system beep") << "optSystemBeep" << 1;
    QTest::newRow("no sound") << "optNoSound" << 0;
}

void ConfigDialogTest::testBeepsOrSoundsNothing()
{
    QFETCH(QString, choice);
    QFETCH(int, beeps);
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    runModal(dlg, [&] {
        QTest::mouseClick(option(dlg, qPrintable(choice)), Qt::LeftButton);
        QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton);
        QVERIFY(!dlg.TestTick);
    });
    QCOMPARE(sound_.beeps, beeps);
    QVERIFY2(midi.calls().empty(), qPrintable(midi.transcript()));
    QCOMPARE(errors_, QStringList());
}

void ConfigDialogTest::testTwiceClosesFirstPlayer()
{
    RecordingMidi midi({{QStringLiteral("Only one"), true}, {QStringLiteral("Synth B"), true}});
    writeKey(KeyText({4, 1, 13, 2}));  // Synth B, High Bongo (60), channel 4
    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    QCOMPARE(checkedOption(dlg), QStringLiteral("optMidi"));
    std::vector<uint32_t> afterFirst;
    runModal(dlg, [&] {
        QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton);
        afterFirst = midi.messages();
        QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton);
        QVERIFY(dlg.TestTick);
        QVERIFY(dlg.TestTick->IsOpen());
        QTest::mouseClick(button(dlg, "btnCancel"), Qt::LeftButton);
    });
    QCOMPARE(afterFirst, NotePair(60, 4));
    std::vector<uint32_t> both = NotePair(60, 4);
    const std::vector<uint32_t> second = NotePair(60, 4);
    both.insert(both.end(), second.begin(), second.end());
    QCOMPARE(midi.messages(), both);

    // The first port closes before the second opens; both are device 1.
    QStringList order;
    for (const Call &call : midi.calls()) {
        if (call.kind == Call::Open)
            order << QStringLiteral("open %1 -> %2").arg(call.device).arg(call.port);
        else if (call.kind == Call::Close)
            order << QStringLiteral("close %1").arg(call.port);
    }
    QCOMPARE(order, QStringList({"open 1 -> 1", "close 1", "open 1 -> 2", "close 2"}));
    QCOMPARE(midi.openPorts(), 0);
    QVERIFY(!dlg.TestTick);
    QCOMPARE(sound_.beeps, 0);
    QCOMPARE(errors_, QStringList());
}

void ConfigDialogTest::testPlayerReleasedOnHide()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    const int result = runModal(dlg, [&] {
        QTest::mouseClick(option(dlg, "optMidi"), Qt::LeftButton);
        QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton);
        QCOMPARE(midi.openPorts(), 1);
        // After the note the player stays open until the dialog hides.
        QCOMPARE(midi.messages(), NotePair(75, 9));
        dlg.close();  // the close box
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(midi.openPorts(), 0);
    QVERIFY(!dlg.TestTick);
    QCOMPARE(midi.calls().back().kind, Call::Close);
}

void ConfigDialogTest::cancelRestores_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("how");
    QTest::newRow("stored key, Cancel") << true << "Cancel";
    QTest::newRow("stored key, close box") << true << "close";
    QTest::newRow("stored key, Escape") << true << "Escape";
    QTest::newRow("no key, Cancel") << false << "Cancel";
    QTest::newRow("no key, close box") << false << "close";
}

void ConfigDialogTest::cancelRestores()
{
    QFETCH(bool, stored);
    QFETCH(QString, how);
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B", "Port C"});
    if (stored)
        writeKey(KeyText({9, 2, 20, 0}));
    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    const QString before = stored ? QStringLiteral("optNoSound") : QStringLiteral("optSystemBeep");
    QCOMPARE(checkedOption(dlg), before);
    QCOMPARE(dlg.MidiDeviceIndex(), stored ? 2 : 0);

    const int result = runModal(dlg, [&] {
        QTest::mouseClick(option(dlg, "optMidi"), Qt::LeftButton);
        combo(dlg, "cboMidiDevice")->setCurrentIndex(1);
        combo(dlg, "cboMidiSound")->setCurrentIndex(0);
        QCOMPARE(dlg.SoundType(), 2);
        if (how == QLatin1String("Cancel"))
            QTest::mouseClick(button(dlg, "btnCancel"), Qt::LeftButton);
        else if (how == QLatin1String("Escape"))
            QTest::keyClick(dlg.focusWidget() ? dlg.focusWidget() : &dlg, Qt::Key_Escape);
        else
            dlg.close();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!dlg.isVisible());
    if (stored) {
        QCOMPARE(checkedOption(dlg), QStringLiteral("optNoSound"));
        QCOMPARE(dlg.MidiDeviceIndex(), 2);
        QCOMPARE(combo(dlg, "cboMidiSound")->currentIndex(), 20);
        QCOMPARE(readBack(), QStringLiteral("9/2/20/0"));
    } else {
        QCOMPARE(checkedOption(dlg), QStringLiteral("optMidi"));
        QCOMPARE(dlg.SoundType(), 2);
        QCOMPARE(dlg.MidiDeviceIndex(), 1);
        QCOMPARE(int(dlg.GetMidiNote()), 38);
        QCOMPARE(readBack(), QStringLiteral("no key"));
    }
    QCOMPARE(errors_, QStringList());
}

void ConfigDialogTest::okWritesAllFour_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QStringList>("errors");
    QTest::newRow("first launch") << QByteArray() << "9/0/5/1" << QStringList();
    QTest::newRow("stored") << KeyText({3, 1, 46, 2}) << "3/1/46/2" << QStringList();
    QTest::newRow("stored without MidiChannel")
        << KeyText({0, 1, 0, 0}, false) << "9/1/0/0" << QStringList({"Failed to get data for 'MidiChannel'"});
}

void ConfigDialogTest::okWritesAllFour()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, saved);
    QFETCH(QStringList, errors);
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    if (!key.isEmpty())
        writeKey(key);
    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    const int result = runModal(dlg, [&] { QTest::mouseClick(button(dlg, "btnOk"), Qt::LeftButton); });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(readBack(), saved);
    QCOMPARE(errors_, errors);  // only the load at creation complains
    QCOMPARE(QString::number(dlg.GetMidiChannel()), saved.section(QLatin1Char('/'), 0, 0));
}

void ConfigDialogTest::okWhenSavingFails_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::newRow("read-only folder, no key yet") << false;
    QTest::newRow("read-only key") << true;
}

void ConfigDialogTest::okWhenSavingFails()
{
    QFETCH(bool, withFile);
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    QVERIFY(QDir().mkpath(keyFolder()));
    if (withFile) {
        writeKey(KeyText({9, 1, 0, 0}));
        QVERIFY(chmod(QFile::encodeName(keyFile()).constData(), 0444) == 0);
    }
    QVERIFY(chmod(QFile::encodeName(keyFolder()).constData(), 0555) == 0);
    const QByteArray before = [&] {
        QFile file(keyFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    // A key that cannot be opened with full access counts as absent.
    QCOMPARE(checkedOption(dlg), QStringLiteral("optSystemBeep"));
    const int result = runModal(dlg, [&] {
        QTest::mouseClick(option(dlg, "optNoSound"), Qt::LeftButton);
        QTest::mouseClick(button(dlg, "btnOk"), Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(!dlg.isVisible());
    QCOMPARE(errors_, QStringList());
    QCOMPARE(QFile::exists(keyFile()), withFile);
    QFile file(keyFile());
    QCOMPARE(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), before);
    // Nothing stored to go back to, so the dialog keeps the choice.
    QCOMPARE(dlg.SoundType(), 0);
}

// The key opens, and then the disk refuses the write: the error is shown,
// the file stays as it was, and the dialog still closes with OK. The refusal
// is a file size limit of one byte, held only while OK is pressed.
void ConfigDialogTest::okWhenWriteFailsAfterOpening()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    const QByteArray stored = KeyText({9, 1, 0, 0});
    writeKey(stored);
    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    QCOMPARE(errors_, QStringList());
    struct rlimit limit;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const int result = runModal(dlg, [&] {
        QTest::mouseClick(option(dlg, "optMidi"), Qt::LeftButton);
        struct rlimit tiny = limit;
        tiny.rlim_cur = 1;
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        const bool limited = setrlimit(RLIMIT_FSIZE, &tiny) == 0;
        QTest::mouseClick(button(dlg, "btnOk"), Qt::LeftButton);
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, previous);
        QVERIFY(limited);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(!dlg.isVisible());
    QCOMPARE(errors_, QStringList({"Failed to set data for 'MidiChannel'"}));
    QFile file(keyFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), stored);
    QCOMPARE(QDir(keyFolder()).entryList(QDir::Files | QDir::Hidden), QStringList({"Taktolo.reg"}));
}

void ConfigDialogTest::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("saved");
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(QDialog::Accepted) << "9/1/5/0";
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(QDialog::Accepted) << "9/1/5/0";
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(QDialog::Rejected) << "no key";
}

void ConfigDialogTest::keys()
{
    QFETCH(int, key);
    QFETCH(int, result);
    QFETCH(QString, saved);
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    QWidget *focus = nullptr;
    const int closed = runModal(dlg, [&] {
        option(dlg, "optNoSound")->setChecked(true);
        combo(dlg, "cboMidiDevice")->setCurrentIndex(1);
        // As on opening: the focus is on the first control, not on a button.
        focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &dlg, Qt::Key(key));
    });
    QVERIFY(!qobject_cast<QPushButton *>(focus));
    QCOMPARE(closed, result);
    QCOMPARE(readBack(), saved);
    QCOMPARE(sound_.beeps, 0);  // Enter did not press Test
}

void ConfigDialogTest::storedSoundTypeOutOfRange()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    writeKey(KeyText({7, 1, 30, 5}));
    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    QCOMPARE(checkedOption(dlg), QStringLiteral("optSystemBeep"));
    QCOMPARE(dlg.MidiDeviceIndex(), 1);
    QCOMPARE(combo(dlg, "cboMidiSound")->currentIndex(), 30);
    QCOMPARE(dlg.GetMidiChannel(), 7);
    QCOMPARE(errors_, QStringList());

    // On hiding too, the options stay as they were while the rest reloads.
    runModal(dlg, [&] {
        QTest::mouseClick(option(dlg, "optNoSound"), Qt::LeftButton);
        combo(dlg, "cboMidiDevice")->setCurrentIndex(0);
        combo(dlg, "cboMidiSound")->setCurrentIndex(0);
        dlg.Channel = 2;
        QTest::mouseClick(button(dlg, "btnCancel"), Qt::LeftButton);
    });
    QCOMPARE(checkedOption(dlg), QStringLiteral("optNoSound"));
    QCOMPARE(dlg.MidiDeviceIndex(), 1);
    QCOMPARE(combo(dlg, "cboMidiSound")->currentIndex(), 30);
    QCOMPARE(dlg.GetMidiChannel(), 7);
    QCOMPARE(errors_, QStringList());
}

void ConfigDialogTest::storedDeviceOutOfRange()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    writeKey(KeyText({9, 3, 5, 2}));
    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    QCOMPARE(dlg.MidiDeviceIndex(), -1);
    QCOMPARE(combo(dlg, "cboMidiDevice")->currentText(), QString());
    QCOMPARE(checkedOption(dlg), QStringLiteral("optMidi"));

    // The beat's player, made from the dialog as at Start.
    {
        TMidiTick player(midi, dlg.MidiDeviceIndex(), dlg.GetMidiNote(), uint8_t(dlg.GetMidiChannel()));
        player.Play(platform::AudioOut::Asap);
    }
    // The test player alike.
    runModal(dlg, [&] {
        QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton);
        QTest::mouseClick(button(dlg, "btnOk"), Qt::LeftButton);
    });
    const std::vector<Call> opens = midi.calls(Call::Open);
    QCOMPARE(int(opens.size()), 2);
    for (const Call &open : opens) {
        QCOMPARE(open.device, -1);
        QVERIFY(open.opened());
    }
    std::vector<uint32_t> notes = NotePair(75, 9);
    const std::vector<uint32_t> second = NotePair(75, 9);
    notes.insert(notes.end(), second.begin(), second.end());
    QCOMPARE(midi.messages(), notes);
    QCOMPARE(readBack(), QStringLiteral("9/-1/5/2"));
    QCOMPARE(dlg.MidiDeviceIndex(), -1);
    QCOMPARE(errors_, QStringList());
}

void ConfigDialogTest::storedSoundOutOfRange()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    writeKey(KeyText({9, 0, 60, 2}));
    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    QCOMPARE(combo(dlg, "cboMidiSound")->currentIndex(), -1);
    try {
        dlg.GetMidiNote();
        QFAIL("GetMidiNote raised nothing");
    } catch (const platform::AppError &e) {
        QCOMPARE(e.message(), QStringLiteral("List index out of bounds (-1)"));
    }

    const int result = runModal(dlg, [&] {
        QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton);
        QVERIFY(!dlg.TestTick);
        QCOMPARE(errors_, QStringList({"List index out of bounds (-1)"}));
        QTest::mouseClick(button(dlg, "btnOk"), Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY2(midi.calls().empty(), qPrintable(midi.transcript()));
    QCOMPARE(sound_.beeps, 0);
    QCOMPARE(readBack(), QStringLiteral("9/0/-1/2"));
    QCOMPARE(combo(dlg, "cboMidiSound")->currentIndex(), -1);
    QCOMPARE(errors_, QStringList({"List index out of bounds (-1)"}));
}

void ConfigDialogTest::keyWithoutChannel()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    writeKey(KeyText({0, 1, 13, 2}, false));
    const QString missing = QStringLiteral("Failed to get data for 'MidiChannel'");
    TformConfig dlg(midi, sound_, output_, *store_, errorBox_);
    QCOMPARE(errors_, QStringList({missing}));
    QCOMPARE(dlg.MidiDeviceIndex(), 1);
    QCOMPARE(int(dlg.GetMidiNote()), 60);
    QCOMPARE(checkedOption(dlg), QStringLiteral("optMidi"));
    QCOMPARE(dlg.GetMidiChannel(), 9);

    const int result = runModal(dlg, [&] {
        QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton);
        QVERIFY(dlg.TestTick);
        combo(dlg, "cboMidiDevice")->setCurrentIndex(0);
        QTest::mouseClick(option(dlg, "optSystemBeep"), Qt::LeftButton);
        QTest::mouseClick(button(dlg, "btnCancel"), Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!dlg.isVisible());
    QCOMPARE(errors_, QStringList({missing, missing}));
    QCOMPARE(dlg.MidiDeviceIndex(), 1);
    QCOMPARE(checkedOption(dlg), QStringLiteral("optMidi"));
    QCOMPARE(dlg.GetMidiChannel(), 9);
    // The failed load ended the hiding before the test player was released.
    QVERIFY(dlg.TestTick);
    QCOMPARE(midi.openPorts(), 1);
    QCOMPARE(midi.messages(), NotePair(60, 9));
}

QTEST_MAIN(ConfigDialogTest)
#include "tst_config.moc"
