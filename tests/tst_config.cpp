// The sound settings dialog, offscreen, over recorded MIDI devices, a counted
// system sound and a settings file in a temporary XDG_CONFIG_HOME.

#include "AppIdentity.h"
#include "Catalogue.h"
#include "Config.h"
#include "CountingSystemSound.h"
#include "RecordingMidi.h"
#include "Recorders.h"
#include "platform/settings/Store.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "PrivateFonts.h"
#include "SettingsFolder.h"
#include "Shots.h"

#include <functional>
#include <memory>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

using Call = RecordingMidi::Call;

namespace {

// The path of the settings key under the store's root. readBack and oneBadValue open it to read
// what was written.
const QString kKey = QStringLiteral("Software\\Quorvane\\Taktolo");

// The four classic values, in the order KeyText writes them and readBack reports them.
struct Stored {
    int channel, device, sound, type;
};

// withChannel set to false leaves out the MidiChannel line, which gives a key that the classic
// load reports as failed. Casting to quint32 writes negative values as two's complement, so -1
// becomes ffffffff.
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

// The settings' lines in the log ("Settings: ..."), caught while it lives;
// every other message goes on to the test's own handler.
class SettingsLog {
public:
    // The previous handler is saved so other messages can be forwarded to it. current_ is a single
    // static slot, so only one SettingsLog may be alive at a time.
    SettingsLog() { previous_ = qInstallMessageHandler(&SettingsLog::Handle); current_ = this; }
    ~SettingsLog()
    {
        // Puts back the handler that was in place before. Copying is deleted because two copies
        // would restore it twice.
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    SettingsLog(const SettingsLog &) = delete;
    SettingsLog &operator=(const SettingsLog &) = delete;
    QStringList lines;

private:
    // Only warnings that begin with "Settings: " are caught, with those ten characters stripped.
    // Caught lines are not forwarded, so QtTest's own message checks never see them.
    static void Handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (current_ && type == QtWarningMsg && message.startsWith(QLatin1String("Settings: ")))
            current_->lines << message.mid(10);
        else if (previous_)
            previous_(type, context, message);
    }
    // These are static because a message handler is a plain function pointer and cannot reach an
    // instance otherwise.
    static inline QtMessageHandler previous_ = nullptr;
    static inline SettingsLog *current_ = nullptr;
};

// The seven values in the order OK writes them, with a stored value other
// than its default, and its default.
struct Named {
    // The value's name in the key file.
    const char *name;
    // stored is a valid value that differs from the default, so loading it can be told apart from
    // falling back to fallback.
    int stored, fallback;
};
// oneBadValue_data builds its files in this order and indexes its classic[], outOfRange[] and
// outOfRangeShown[] arrays by the same position. The first four are the classic values.
const Named kSeven[] = {{"MidiChannel", 4, 9}, {"MidiDevice", 1, 0}, {"MidiSound", 13, 5}, {"SoundType", 2, 1},
                        {"Accent", 1, 0},      {"AccentSound", 3, 17}, {"Volume", 50, 100}};

// Same format as KeyText's lines, for values that KeyText does not write.
QByteArray DwordLine(const char *name, int value)
{
    return QByteArray("\"") + name + "\"=dword:" + QByteArray::number(quint32(value), 16).rightJustified(8, '0') + '\n';
}

// Note-on and note-off of `key` on `channel`, as the player sends them.
std::vector<uint32_t> NotePair(int key, int channel)
{
    // Packs a short MIDI message: the status byte in the low byte, the key in the second and
    // velocity 0x7F in the third. ORing with 0x90 or 0x80 sets note-on or note-off on the given
    // channel. NotePair(60, 4) gives 0x007F3C94 and 0x007F3C84.
    const uint32_t m = (uint32_t(key) << 8) | 0x7F0000u | uint32_t(channel);
    return {m | 0x90, m | 0x80};
}

// The names focus reaches from `start` in `tabs` presses of Tab.
QStringList TabOrderFrom(QWidget *start, int tabs)
{
    // Must run while the dialog is shown, since focus only moves in a visible window. The start
    // widget itself is not included in the result.
    QStringList order;
    start->setFocus();
    for (int i = 0; i < tabs; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    return order;
}

} // namespace

// Every test builds its own TformConfig over the shared recorders and a store created fresh in
// init.
class ConfigDialogTest : public QObject {
    Q_OBJECT
public:
    // QTEST_MAIN calls initMain before it creates the QApplication, so the private fonts are
    // installed before any widget picks its font.
    static void initMain() { PrivateFonts::Install(); }

private:
    // Recreated in init, so every test starts on an empty temporary config.
    std::unique_ptr<SettingsFolder> folder_;
    // The recorders live as long as the test object. init resets only the beep count and the error
    // list, so tests that check other counters reset those themselves.
    CountingSystemSound sound_;
    RecordingOutput output_;
    RecordingGain gain_;
    RecordingErrorBox errorBox_;
    // An alias for the error box's message list, so tests compare errors_ directly.
    QStringList &errors_ = errorBox_.messages;
    // The store the dialogs load from and save to. It is rooted at folder_'s config and released
    // before folder_ in cleanup.
    std::unique_ptr<platform::TRegistry> store_;

    QString config() const { return folder_->config(); }
    QString keyFolder() const { return folder_->keyFolder(); }
    QString keyFile() const { return folder_->keyFile(); }
    // A failed write fails the test at once instead of letting it run on against a missing key.
    void writeKey(const QByteArray &bytes) { QVERIFY(folder_->writeKey(bytes)); }

    // The four values as stored, channel/device/sound/type, or the store's error.
    QString readBack() const
    {
        platform::TRegistry reg;
        // When the key cannot be opened, the result is "no key", which the Cancel tests use to
        // show that nothing was written.
        if (!reg.OpenKey(kKey, false))
            return QStringLiteral("no key");
        // ReadInteger throws on the first missing or malformed value, and that error's message is
        // returned instead of a partial list.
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
        // A missing control stops the whole run with qFatal, since every later use of the pointer
        // would crash anyway.
        T *child = dlg.findChild<T *>(QLatin1String(name));
        if (!child)
            qFatal("no control %s", name);
        return child;
    }
    static QComboBox *combo(TformConfig &dlg, const char *name) { return get<QComboBox>(dlg, name); }
    static QRadioButton *option(TformConfig &dlg, const char *name) { return get<QRadioButton>(dlg, name); }
    static QPushButton *button(TformConfig &dlg, const char *name) { return get<QPushButton>(dlg, name); }

    // Joins the checked options with '+'. An empty string means none is checked and "a+b" means
    // two are, so a single name proves the options are exclusive.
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
        // A zero-delay timer queues the body, so it runs inside exec's event loop after the dialog
        // has been shown.
        QTimer::singleShot(0, &dlg, [&dlg, whileShown] {
            // Waiting for the window to be exposed makes sure clicks and focus reach the controls.
            if (!QTest::qWaitForWindowExposed(&dlg))
                qWarning("dialog not exposed");
            whileShown();
            // If the body did not close the dialog, done(-1) ends exec with -1, so a test can tell
            // "never closed" apart from Accepted or Rejected and never hangs.
            if (dlg.isVisible())
                dlg.done(-1);
        });
        // The dialog is shown modally and the call returns the code it closed with.
        return dlg.exec();
    }

private slots:
    void initTestCase()
    {
        // Runs once before all tests.
        SetUpAppIdentity();
    }

    // Runs before every test function and before each data row.
    void init()
    {
        folder_ = std::make_unique<SettingsFolder>();
        QVERIFY(folder_->isValid());
        store_ = std::make_unique<platform::TRegistry>(folder_->config());
        // Beep counts from earlier tests are cleared, so each test counts only its own beeps.
        sound_.beeps = 0;
        errors_.clear();
    }

    // The store is released before the folder it points into is removed.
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
    void readOnlyKey_data();
    void readOnlyKey();
    void okWhenWriteFailsAfterOpening();
    void keys_data();
    void keys();
    void storedSoundTypeOutOfRange();
    void storedDeviceOutOfRange();
    void storedSoundOutOfRange();
    void keyWithoutChannel();

    void beatGroupLayout();
    void beatGroupKeyboard();
    void accentSoundFollowsMidi();
    void addedValues_data();
    void addedValues();
    void oneBadValue_data();
    void oneBadValue();
    void okWritesTheAddedValues();
    void cancelRestoresAddedValues();
    void testPlaysWhatABeatPlays_data();
    void testPlaysWhatABeatPlays();

    void practiceGroupLayout();
    void practiceGroupKeyboard();
    void practiceValues_data();
    void practiceValues();
    void cancelRestoresPractice();
    void lastBeat_data();
    void lastBeat();
    void lastBeatSavedIntoNewFile();
    void lastBeatNotSaved_data();
    void lastBeatNotSaved();
    void countInAndTimerValues_data();
    void countInAndTimerValues();
    void storedLevels_data();
    void storedLevels();
    void levelButtonsStep_data();
    void levelButtonsStep();
    void cancelDiscardsLevels();
    void barGroupLayout();
    void barGroupKeyboard();
};

// With no key on disk, every value is at its default.
void ConfigDialogTest::firstLaunch()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QCOMPARE(checkedOption(dlg), QStringLiteral("optSystemBeep"));
    // SoundType 1 goes with the system-beep option that is checked just above.
    QCOMPARE(dlg.SoundType(), 1);
    QCOMPARE(dlg.MidiDeviceIndex(), 0);
    QCOMPARE(combo(dlg, "cboMidiDevice")->count(), 2);
    QCOMPARE(combo(dlg, "cboMidiDevice")->itemText(0), QStringLiteral("Synth A"));
    QCOMPARE(combo(dlg, "cboMidiDevice")->itemText(1), QStringLiteral("Port B"));
    QComboBox *sounds = combo(dlg, "cboMidiSound");
    // The 47 sounds have indices 0 to 46. 46 is the upper bound the out-of-range rows test
    // against.
    QCOMPARE(sounds->count(), 47);
    QCOMPARE(sounds->itemText(0), QStringLiteral("Acoustic Snare"));
    QCOMPARE(sounds->itemText(46), QStringLiteral("Vibraslap"));
    // The default sound index 5 is Claves, whose note is 75, on channel 9.
    QCOMPARE(sounds->currentIndex(), 5);
    QCOMPARE(sounds->currentText(), QStringLiteral("Claves"));
    QCOMPARE(int(dlg.GetMidiNote()), 75);
    QCOMPARE(dlg.GetMidiChannel(), 9);
    // No test player exists until Test is pressed.
    QVERIFY(!dlg.TestTick);
    QVERIFY(!dlg.isVisible());
    QVERIFY(option(dlg, "optMidi")->isEnabled());
    QVERIFY(get<QGroupBox>(dlg, "grpMidi")->isEnabled());
    QCOMPARE(errors_, QStringList());
    // Loading reads only, so no key and no folder are created.
    QVERIFY(!QFile::exists(config()));  // loading creates nothing
    // Building the dialog makes no MIDI call at all.
    QVERIFY(midi.calls().empty());
}

void ConfigDialogTest::noDevice_data()
{
    // An empty key means no settings file is written.
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<int>("beeps");
    QTest::newRow("first launch") << QByteArray() << "optSystemBeep" << 1;
    // A stored MIDI choice applies although its option is disabled; its
    // player finds no device and stays silent.
    QTest::newRow("stored MIDI") << KeyText({9, 0, 5, 2}) << "optMidi" << 0;
}

// A RecordingMidi with no devices: the MIDI option and its controls must be disabled.
void ConfigDialogTest::noDevice()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, checked);
    QFETCH(int, beeps);
    RecordingMidi midi;
    if (!key.isEmpty())
        writeKey(key);
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    for (const char *name : {"optMidi", "grpMidi", "lblMidiDevice", "lblMidiSound"})
        QVERIFY2(!get<QWidget>(dlg, name)->isEnabled(), name);
    QVERIFY(option(dlg, "optNoSound")->isEnabled());
    QVERIFY(option(dlg, "optSystemBeep")->isEnabled());
    QCOMPARE(combo(dlg, "cboMidiDevice")->count(), 0);
    // With an empty device list the index is -1, not 0.
    QCOMPARE(dlg.MidiDeviceIndex(), -1);
    QCOMPARE(checkedOption(dlg), checked);

    // The body never closes the dialog, so runModal's fallback returns -1.
    const int result = runModal(dlg, [&] { QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton); });
    QCOMPARE(result, -1);
    QCOMPARE(sound_.beeps, beeps);
    QVERIFY2(midi.messages().empty(), qPrintable(midi.transcript()));
    // Any open attempt goes to device -1 and fails, so no port is held.
    for (const Call &open : midi.calls(Call::Open)) {
        QCOMPARE(open.device, -1);
        QVERIFY(!open.opened());
    }
    // The stored MIDI choice makes exactly one failed open attempt. The beep path makes none.
    QCOMPARE(int(midi.calls(Call::Open).size()), beeps ? 0 : 1);
    QCOMPARE(errors_, QStringList());
}

// The dialog is shown for real, so the geometries checked are those after layout.
void ConfigDialogTest::layout()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Configure"));
    QCOMPARE(QFontInfo(dlg.font()).family(), PrivateFonts::Family());
    // 378 x 131 grown by the beat's group, the practice group and the bar's below.
    QCOMPARE(dlg.size(), QSize(378, 423));
    // Equal minimum and maximum sizes make the dialog fixed size.
    QCOMPARE(dlg.minimumSize(), QSize(378, 423));
    QCOMPARE(dlg.maximumSize(), QSize(378, 423));
    const Qt::WindowFlags flags = dlg.windowFlags();
    // Only the close button stays on the title bar.
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(dlg.isModal());

    // Every caption shows whole in its control.
    const auto buttons = dlg.findChildren<QAbstractButton *>();
    // With the accent's, the trainer's, the count-in's and the timer's check
    // boxes, and a level button a beat of the longest bar.
    QCOMPARE(buttons.size(), 10 + MaxBeatsPerBar);
    // Push buttons need 8 pixels beyond their text, 4 on each side. Check boxes and radio buttons
    // must be at least as wide as their size hint.
    for (QAbstractButton *b : buttons) {
        const QString what = b->objectName();
        const QFontMetrics metrics(b->font());
        // '&' only marks the access key and is not drawn, so it is left out of the measured width.
        const int text = metrics.horizontalAdvance(QString(b->text()).remove(QLatin1Char('&')));
        if (qobject_cast<QPushButton *>(b)) {
            QVERIFY2(text + 8 <= b->width(), qPrintable(what));
        } else {
            QVERIFY2(b->sizeHint().width() <= b->width(),
                     qPrintable(what + QStringLiteral(" needs %1").arg(b->sizeHint().width())));
            QVERIFY2(metrics.height() <= b->height(), qPrintable(what));
        }
    }
    const auto labels = get<QGroupBox>(dlg, "grpMidi")->findChildren<QLabel *>();
    // The MIDI group holds exactly two labels, one for devices and one for sounds.
    QCOMPARE(labels.size(), 2);
    for (QLabel *label : labels) {
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->objectName()));
        QVERIFY2(label->sizeHint().height() <= label->height(), qPrintable(label->objectName()));
        // and its text stays clear of the list it names
        QVERIFY2(label->x() + label->sizeHint().width() < combo(dlg, "cboMidiDevice")->x(),
                 qPrintable(label->objectName()));
        // Both labels share the group's left margin.
        QCOMPARE(label->x(), 8);
    }
    QCOMPARE(get<QLabel>(dlg, "lblMidiDevice")->pos(), QPoint(8, 20));
    QCOMPARE(get<QLabel>(dlg, "lblMidiSound")->pos(), QPoint(8, 52));
    // A group's title stays clear of its frame's right edge.
    for (QGroupBox *group : dlg.findChildren<QGroupBox *>()) {
        const QFontMetrics metrics(group->font());
        // The group's title must leave 16 pixels of frame beside it.
        QVERIFY2(metrics.horizontalAdvance(QString(group->title()).remove(QLatin1Char('&'))) + 16 <= group->width(),
                 qPrintable(group->objectName()));
    }
    // The lists are wide enough for the longest sound name.
    QComboBox *sounds = combo(dlg, "cboMidiSound");
    // The list must be at least as wide as its size hint, which a combo box takes from its longest
    // item.
    QVERIFY2(sounds->sizeHint().width() <= sounds->width(),
             qPrintable(QStringLiteral("needs %1").arg(sounds->sizeHint().width())));
}

void ConfigDialogTest::testBeepsOrSoundsNothing_data()
{
    // choice is the radio button clicked before Test.
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("beeps");
    QTest::newRow("system beep") << "optSystemBeep" << 1;
    QTest::newRow("no sound") << "optNoSound" << 0;
}

// Neither the beep nor "no sound" needs a player, so TestTick stays empty and MIDI is never
// touched.
void ConfigDialogTest::testBeepsOrSoundsNothing()
{
    QFETCH(QString, choice);
    QFETCH(int, beeps);
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    runModal(dlg, [&] {
        QTest::mouseClick(option(dlg, qPrintable(choice)), Qt::LeftButton);
        QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton);
        QVERIFY(!dlg.TestTick);
    });
    QCOMPARE(sound_.beeps, beeps);
    QVERIFY2(midi.calls().empty(), qPrintable(midi.transcript()));
    QCOMPARE(errors_, QStringList());
}

// Two devices, and a key that selects the second one.
void ConfigDialogTest::testTwiceClosesFirstPlayer()
{
    RecordingMidi midi({{QStringLiteral("Only one"), true}, {QStringLiteral("Synth B"), true}});
    writeKey(KeyText({4, 1, 13, 2}));  // Synth B, High Bongo (60), channel 4
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QCOMPARE(checkedOption(dlg), QStringLiteral("optMidi"));
    std::vector<uint32_t> afterFirst;
    runModal(dlg, [&] {
        QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton);
        // A snapshot after the first Test, taken before the second press adds its notes.
        afterFirst = midi.messages();
        QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton);
        // After the second press, the second player is still open.
        QVERIFY(dlg.TestTick);
        QVERIFY(dlg.TestTick->IsOpen());
        QTest::mouseClick(button(dlg, "btnCancel"), Qt::LeftButton);
    });
    // Each press sends one note-on/note-off pair, with no extra messages in between.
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
    // Ports are numbered as they are opened. The first player is closed before the second opens,
    // and Cancel closes the second.
    QCOMPARE(order, QStringList({"open 1 -> 1", "close 1", "open 1 -> 2", "close 2"}));
    // Hiding the dialog leaves no port open.
    QCOMPARE(midi.openPorts(), 0);
    QVERIFY(!dlg.TestTick);
    QCOMPARE(sound_.beeps, 0);
    QCOMPARE(errors_, QStringList());
}

// Choosing MIDI on the first launch keeps the default sound and channel, note 75 on channel 9.
void ConfigDialogTest::testPlayerReleasedOnHide()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    const int result = runModal(dlg, [&] {
        QTest::mouseClick(option(dlg, "optMidi"), Qt::LeftButton);
        QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton);
        QCOMPARE(midi.openPorts(), 1);
        // After the note the player stays open until the dialog hides.
        QCOMPARE(midi.messages(), NotePair(75, 9));
        dlg.close();  // the close box
    });
    // The close box rejects the dialog, just as Cancel does.
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(midi.openPorts(), 0);
    QVERIFY(!dlg.TestTick);
    // The last MIDI call is the Close made when the dialog hides.
    QCOMPARE(midi.calls().back().kind, Call::Close);
}

void ConfigDialogTest::cancelRestores_data()
{
    // stored says whether a key exists; how names the way the dialog is closed.
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("how");
    QTest::newRow("stored key, Cancel") << true << "Cancel";
    QTest::newRow("stored key, close box") << true << "close";
    QTest::newRow("stored key, Escape") << true << "Escape";
    QTest::newRow("no key, Cancel") << false << "Cancel";
    QTest::newRow("no key, close box") << false << "close";
}

// Cancel discards the changes: the dialog shows the stored settings again,
// or, with no key yet, what it showed when it opened; the beat reads them,
// and a later OK saves them.
void ConfigDialogTest::cancelRestores()
{
    QFETCH(bool, stored);
    QFETCH(QString, how);
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B", "Port C"});
    // The stored key holds type 0 (no sound), device 2, sound 20 and volume 0x3c, which is 60.
    if (stored)
        writeKey(KeyText({9, 2, 20, 0}) + "\"Volume\"=dword:0000003c\n");
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    // With no key, the expected values are the defaults: channel 9, device 0, sound 5, system
    // beep, volume 100.
    const QString before = stored ? QStringLiteral("optNoSound") : QStringLiteral("optSystemBeep");
    const QString saved = stored ? QStringLiteral("9/2/20/0") : QStringLiteral("9/0/5/1");
    const int volume = stored ? 60 : 100;
    // Compares every value against what was loaded, and the volume label's text as well.
    auto shows = [&] {
        QCOMPARE(checkedOption(dlg), before);
        QCOMPARE(QStringLiteral("%1/%2/%3/%4")
                     .arg(dlg.GetMidiChannel())
                     .arg(dlg.MidiDeviceIndex())
                     .arg(combo(dlg, "cboMidiSound")->currentIndex())
                     .arg(dlg.SoundType()),
                 saved);
        QVERIFY(!dlg.Accent());
        QCOMPARE(dlg.Volume(), volume);
        QCOMPARE(get<QLabel>(dlg, "lblVolumeValue")->text(), QStringLiteral("%1 %").arg(volume));
    };
    shows();

    const int result = runModal(dlg, [&] {
        QTest::mouseClick(option(dlg, "optMidi"), Qt::LeftButton);
        combo(dlg, "cboMidiDevice")->setCurrentIndex(1);
        combo(dlg, "cboMidiSound")->setCurrentIndex(0);
        get<QCheckBox>(dlg, "chkAccent")->setChecked(true);
        get<QSlider>(dlg, "trbVolume")->setValue(0);
        // The channel has no control on the form, so it is set directly on the dialog.
        dlg.Channel = 3;
        // Clicking the MIDI option changes SoundType at once, before OK.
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
    shows();
    // Cancel writes nothing, so with no key there is still none afterwards.
    QCOMPARE(readBack(), stored ? saved : QStringLiteral("no key"));

    // Shown again, the dialog starts from there; OK saves it unchanged.
    runModal(dlg, [&] {
        shows();
        QTest::mouseClick(button(dlg, "btnOk"), Qt::LeftButton);
    });
    // OK writes even unchanged values, and creates the key when none existed.
    QCOMPARE(readBack(), saved);
    shows();
    QCOMPARE(errors_, QStringList());
}

void ConfigDialogTest::okWritesAllFour_data()
{
    // saved is readBack's "channel/device/sound/type"; errors lists what the box shows while
    // loading.
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QStringList>("errors");
    QTest::newRow("first launch") << QByteArray() << "9/0/5/1" << QStringList();
    QTest::newRow("stored") << KeyText({3, 1, 46, 2}) << "3/1/46/2" << QStringList();
    // Without MidiChannel the load reports the failure and the channel keeps 9, which OK then
    // writes.
    QTest::newRow("stored without MidiChannel")
        << KeyText({0, 1, 0, 0}, false) << "9/1/0/0" << QStringList({"Failed to get data for 'MidiChannel'"});
}

// Pressing OK without touching anything shows what the dialog writes from what it loaded.
void ConfigDialogTest::okWritesAllFour()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, saved);
    QFETCH(QStringList, errors);
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    if (!key.isEmpty())
        writeKey(key);
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    const int result = runModal(dlg, [&] { QTest::mouseClick(button(dlg, "btnOk"), Qt::LeftButton); });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(readBack(), saved);
    QCOMPARE(errors_, errors);  // only the load at creation complains
    // The dialog's own channel matches the first field of what was written.
    QCOMPARE(QString::number(dlg.GetMidiChannel()), saved.section(QLatin1Char('/'), 0, 0));
}

void ConfigDialogTest::okWhenSavingFails_data()
{
    // A fileMode of -1 means no key file at all; only the folder exists.
    QTest::addColumn<int>("fileMode");   // -1: no key yet
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<QString>("logged"); // <file> and <folder> standing for the key's
    QTest::newRow("read-only folder, no key yet")
        << -1 << 0555 << "changes cannot be saved: cannot write in the folder <folder>: Permission denied";
    // When both the key and its folder are read-only, the message names the folder.
    QTest::newRow("read-only key in a read-only folder")
        << 0444 << 0555 << "changes cannot be saved: cannot write in the folder <folder>: Permission denied";
    QTest::newRow("read-only key") << 0444 << 0755 << "changes cannot be saved: cannot write to <file>: Permission denied";
}

// OK with a key that cannot be saved: nothing is written and no box shows,
// as the log said when the dialog loaded; the choices stay in force for
// this run, and Cancel goes back to them.
void ConfigDialogTest::okWhenSavingFails()
{
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(QString, logged);
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    // The folder is created even without a key, so chmod has something to act on.
    QVERIFY(QDir().mkpath(keyFolder()));
    if (fileMode >= 0) {
        writeKey(KeyText({9, 1, 0, 0}));
        QVERIFY(chmod(QFile::encodeName(keyFile()).constData(), mode_t(fileMode)) == 0);
    }
    QVERIFY(chmod(QFile::encodeName(keyFolder()).constData(), mode_t(folderMode)) == 0);
    // The program names the canonical path in its log, so the placeholders are replaced with it.
    const QString folder = QFileInfo(keyFolder()).canonicalFilePath();
    logged.replace(QStringLiteral("<file>"), folder + QStringLiteral("/Taktolo.reg"))
        .replace(QStringLiteral("<folder>"), folder);
    // The file's bytes before the dialog opens, or empty when there is no file, for comparison
    // after OK.
    const QByteArray before = [&] {
        QFile file(keyFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    // The log is installed before the dialog, so the line written while it loads is caught.
    SettingsLog log;
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    // A key that may only be read is loaded.
    QCOMPARE(checkedOption(dlg), fileMode >= 0 ? QStringLiteral("optNoSound") : QStringLiteral("optSystemBeep"));
    QCOMPARE(log.lines, QStringList{logged});
    int result = runModal(dlg, [&] {
        QTest::mouseClick(option(dlg, "optMidi"), Qt::LeftButton);
        QTest::mouseClick(button(dlg, "btnOk"), Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(!dlg.isVisible());
    QCOMPARE(errors_, QStringList());
    // OK creates no file where there was none and removes none where there was one.
    QCOMPARE(QFile::exists(keyFile()), fileMode >= 0);
    QFile file(keyFile());
    QCOMPARE(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), before);
    file.close();
    // Hidden files are listed too, so any temporary file from an attempted write would show.
    QCOMPARE(QDir(keyFolder()).entryList(QDir::Files | QDir::Hidden),
             fileMode >= 0 ? QStringList{QStringLiteral("Taktolo.reg")} : QStringList());
    // The MIDI choice stays in force for this run even though it was not saved.
    QCOMPARE(dlg.SoundType(), int(stMidi));

    result = runModal(dlg, [&] {
        QTest::mouseClick(option(dlg, "optSystemBeep"), Qt::LeftButton);
        QTest::mouseClick(button(dlg, "btnCancel"), Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Rejected));
    // Cancel goes back to the choice in force, MIDI, not to what is in the file.
    QCOMPARE(dlg.SoundType(), int(stMidi));
    // Said once, however often it loads and saves.
    QCOMPARE(log.lines, QStringList{logged});
    QCOMPARE(errors_, QStringList());
}

void ConfigDialogTest::readOnlyKey_data()
{
    // The same three permission cases as okWhenSavingFails, here with a full key that includes the
    // practice and beat values.
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("withChannel");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QString>("logged"); // <file> and <folder> standing for the key's
    const QString file = QStringLiteral("changes cannot be saved: cannot write to <file>: Permission denied");
    const QString folder = QStringLiteral("changes cannot be saved: cannot write in the folder <folder>: Permission denied");
    QTest::newRow("read-only file") << 0444 << 0755 << true << QStringList() << file;
    QTest::newRow("read-only folder") << 0644 << 0555 << true << QStringList() << folder;
    // When both are read-only, the folder is named, as in okWhenSavingFails.
    QTest::newRow("read-only file and folder") << 0444 << 0555 << true << QStringList() << folder;
    // What the box tells of stays as for any key.
    QTest::newRow("read-only, without MidiChannel")
        << 0444 << 0755 << false << QStringList{"Failed to get data for 'MidiChannel'"} << file;
}

// A key made read-only (chmod a-w) is loaded whole, and the log says once
// that changes cannot be saved, naming what refuses and why; storing the
// tempo at the end writes nothing and says no more. Decided by the
// permission bits, so this holds when the tests run as root.
void ConfigDialogTest::readOnlyKey()
{
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(bool, withChannel);
    QFETCH(QStringList, errors);
    QFETCH(QString, logged);
    const QByteArray stored = KeyText({4, 1, 13, 2}, withChannel) + DwordLine("Subdivision", 3)
        + DwordLine("TrainerStep", 3) + DwordLine("TrainerBars", 2) + DwordLine("TrainerTop", 140)
        + DwordLine("Tempo", 80) + DwordLine("Beats", 1);
    writeKey(stored);
    const QByteArray file = QFile::encodeName(keyFile());
    const QByteArray folder = QFile::encodeName(keyFolder());
    QVERIFY(chmod(file.constData(), mode_t(fileMode)) == 0);
    QVERIFY(chmod(folder.constData(), mode_t(folderMode)) == 0);
    const QString canonical = QFileInfo(keyFolder()).canonicalFilePath();
    logged.replace(QStringLiteral("<file>"), canonical + QStringLiteral("/Taktolo.reg"))
        .replace(QStringLiteral("<folder>"), canonical);
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});

    SettingsLog log;
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    // Everything loads from a read-only key, including the practice values and the last beat.
    QCOMPARE(checkedOption(dlg), QStringLiteral("optMidi"));
    QCOMPARE(dlg.MidiDeviceIndex(), 1);
    QCOMPARE(combo(dlg, "cboMidiSound")->currentIndex(), 13);
    QCOMPARE(dlg.GetMidiChannel(), withChannel ? 4 : 9);
    QCOMPARE(dlg.Subdivision(), 3);
    QCOMPARE(dlg.TrainerStep(), 3);
    QCOMPARE(dlg.TrainerBars(), 2);
    QCOMPARE(dlg.TrainerTop(), 140);
    const TformConfig::Beat beat = dlg.LoadBeat();
    QCOMPARE(beat.tempo, 80);
    QCOMPARE(beat.beats, 1);
    QCOMPARE(errors_, errors);
    QCOMPARE(log.lines, QStringList{logged});

    // Nothing is written here; the comparison at the end checks the file.
    dlg.SaveBeat({150, 2});
    // A key without MidiChannel makes LoadSettings throw. Only the log is under test here, so the
    // error is swallowed.
    try {
        dlg.LoadSettings();
    } catch (const platform::StoreError &) {
    }
    // Saving and loading again adds no second line.
    QCOMPARE(log.lines, QStringList{logged});

    // Writable again, and then read-only once more: said again.
    QVERIFY(chmod(folder.constData(), 0755) == 0 && chmod(file.constData(), 0644) == 0);
    try {
        dlg.LoadSettings();
    } catch (const platform::StoreError &) {
    }
    // Loading the writable key adds nothing, so the log still holds one line.
    QCOMPARE(log.lines.size(), 1);
    QVERIFY(chmod(file.constData(), mode_t(fileMode)) == 0 && chmod(folder.constData(), mode_t(folderMode)) == 0);
    try {
        dlg.LoadSettings();
    } catch (const platform::StoreError &) {
    }
    // The second change to read-only is reported again, so the once-only rule applies to each
    // read-only spell.
    QCOMPARE(log.lines, QStringList({logged, logged}));

    // The folder is made writable again so the temporary folder can be removed afterwards.
    QVERIFY(chmod(folder.constData(), 0755) == 0);
    QFile read(keyFile());
    QVERIFY(read.open(QIODevice::ReadOnly));
    QCOMPARE(read.readAll(), stored);
    QCOMPARE(QDir(keyFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Taktolo.reg")});
}

// The key opens, and then the disk refuses the write: the error is shown,
// the file stays as it was, and the dialog still closes with OK. The refusal
// is a file size limit of one byte, held only while OK is pressed.
void ConfigDialogTest::okWhenWriteFailsAfterOpening()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    const QByteArray stored = KeyText({9, 1, 0, 0});
    writeKey(stored);
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QCOMPARE(errors_, QStringList());
    struct rlimit limit;
    // The current limits are saved so they can be put back exactly.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const int result = runModal(dlg, [&] {
        QTest::mouseClick(option(dlg, "optMidi"), Qt::LeftButton);
        // Only the soft limit is lowered, so setrlimit can raise it back afterwards without
        // privileges.
        struct rlimit tiny = limit;
        tiny.rlim_cur = 1;
        // Going over RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the
        // signal ignored, the write fails with EFBIG instead.
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        const bool limited = setrlimit(RLIMIT_FSIZE, &tiny) == 0;
        QTest::mouseClick(button(dlg, "btnOk"), Qt::LeftButton);
        // The limit and the signal's disposition are restored before QVERIFY, so a failure here
        // cannot leave the test process limited.
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, previous);
        QVERIFY(limited);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(!dlg.isVisible());
    // The box names MidiChannel, the first value OK writes, since the write stops there.
    QCOMPARE(errors_, QStringList({"Failed to set data for 'MidiChannel'"}));
    QFile file(keyFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The failed write left the existing file as it was, not truncated.
    QCOMPARE(file.readAll(), stored);
    QCOMPARE(QDir(keyFolder()).entryList(QDir::Files | QDir::Hidden), QStringList({"Taktolo.reg"}));
}

void ConfigDialogTest::keys_data()
{
    // key is a Qt::Key code sent to the focused widget.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("saved");
    // Enter accepts and writes type 0 (no sound) with device 1, the choices made in the body.
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(QDialog::Accepted) << "9/1/5/0";
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(QDialog::Accepted) << "9/1/5/0";
    // Escape rejects, so nothing is written and no key exists.
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(QDialog::Rejected) << "no key";
}

// Checks that Enter reaches the dialog's default button and does not press a focused Test button.
void ConfigDialogTest::keys()
{
    QFETCH(int, key);
    QFETCH(int, result);
    QFETCH(QString, saved);
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QWidget *focus = nullptr;
    const int closed = runModal(dlg, [&] {
        option(dlg, "optNoSound")->setChecked(true);
        combo(dlg, "cboMidiDevice")->setCurrentIndex(1);
        // As on opening: the focus is on the first control, not on a button.
        focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &dlg, Qt::Key(key));
    });
    // The focus at opening was not on a push button, so Enter went to the default button.
    QVERIFY(!qobject_cast<QPushButton *>(focus));
    QCOMPARE(closed, result);
    QCOMPARE(readBack(), saved);
    QCOMPARE(sound_.beeps, 0);  // Enter did not press Test
}

// Type 5 is not a known type: no option changes, while the channel, device and sound still load.
void ConfigDialogTest::storedSoundTypeOutOfRange()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    writeKey(KeyText({7, 1, 30, 5}));
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QCOMPARE(checkedOption(dlg), QStringLiteral("optSystemBeep"));
    QCOMPARE(dlg.MidiDeviceIndex(), 1);
    QCOMPARE(combo(dlg, "cboMidiSound")->currentIndex(), 30);
    QCOMPARE(dlg.GetMidiChannel(), 7);
    QCOMPARE(errors_, QStringList());

    // Cancel: the options go back to what they showed when the dialog
    // opened, as the stored type gives none; the rest reloads.
    runModal(dlg, [&] {
        QTest::mouseClick(option(dlg, "optNoSound"), Qt::LeftButton);
        combo(dlg, "cboMidiDevice")->setCurrentIndex(0);
        combo(dlg, "cboMidiSound")->setCurrentIndex(0);
        dlg.Channel = 2;
        QTest::mouseClick(button(dlg, "btnCancel"), Qt::LeftButton);
    });
    QCOMPARE(checkedOption(dlg), QStringLiteral("optSystemBeep"));
    QCOMPARE(dlg.MidiDeviceIndex(), 1);
    QCOMPARE(combo(dlg, "cboMidiSound")->currentIndex(), 30);
    QCOMPARE(dlg.GetMidiChannel(), 7);
    QCOMPARE(errors_, QStringList());
}

// Device 3 with only two devices: no selection is shown and the index is -1.
void ConfigDialogTest::storedDeviceOutOfRange()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    writeKey(KeyText({9, 3, 5, 2}));
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QCOMPARE(dlg.MidiDeviceIndex(), -1);
    QCOMPARE(combo(dlg, "cboMidiDevice")->currentText(), QString());
    QCOMPARE(checkedOption(dlg), QStringLiteral("optMidi"));

    // The beat's player, made from the dialog as at Start.
    {
        // Built from the dialog's values, so it also asks for device -1.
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
        // Both opens ask for device -1, and the recorder reports both as opened.
        QVERIFY(open.opened());
    }
    // Each of the two players sends one pair with the default note 75 on channel 9.
    std::vector<uint32_t> notes = NotePair(75, 9);
    const std::vector<uint32_t> second = NotePair(75, 9);
    notes.insert(notes.end(), second.begin(), second.end());
    QCOMPARE(midi.messages(), notes);
    // OK writes -1 as the device because that is what the dialog shows.
    QCOMPARE(readBack(), QStringLiteral("9/-1/5/2"));
    QCOMPARE(dlg.MidiDeviceIndex(), -1);
    QCOMPARE(errors_, QStringList());
}

// Sound 60 is past the list's last index, 46, so nothing is selected and the index is -1.
void ConfigDialogTest::storedSoundOutOfRange()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    writeKey(KeyText({9, 0, 60, 2}));
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QCOMPARE(combo(dlg, "cboMidiSound")->currentIndex(), -1);
    // GetMidiNote throws with the bad index in its message instead of returning a note.
    try {
        dlg.GetMidiNote();
        QFAIL("GetMidiNote raised nothing");
    } catch (const platform::AppError &e) {
        QCOMPARE(e.message(), QStringLiteral("List index out of bounds (-1)"));
    }

    const int result = runModal(dlg, [&] {
        QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton);
        // Test makes no player and reports the error in the box.
        QVERIFY(!dlg.TestTick);
        QCOMPARE(errors_, QStringList({"List index out of bounds (-1)"}));
        QTest::mouseClick(button(dlg, "btnOk"), Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    // No MIDI call was made at all, since the error came before any player was built.
    QVERIFY2(midi.calls().empty(), qPrintable(midi.transcript()));
    QCOMPARE(sound_.beeps, 0);
    // OK writes the -1 sound index back as it is.
    QCOMPARE(readBack(), QStringLiteral("9/0/-1/2"));
    QCOMPARE(combo(dlg, "cboMidiSound")->currentIndex(), -1);
    QCOMPARE(errors_, QStringList({"List index out of bounds (-1)"}));
}

// The missing channel is reported, and every other value still loads.
void ConfigDialogTest::keyWithoutChannel()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    writeKey(KeyText({0, 1, 13, 2}, false));
    const QString missing = QStringLiteral("Failed to get data for 'MidiChannel'");
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QCOMPARE(errors_, QStringList({missing}));
    QCOMPARE(dlg.MidiDeviceIndex(), 1);
    QCOMPARE(int(dlg.GetMidiNote()), 60);
    QCOMPARE(checkedOption(dlg), QStringLiteral("optMidi"));
    QCOMPARE(dlg.GetMidiChannel(), 9);

    const int result = runModal(dlg, [&] {
        QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton);
        QVERIFY(dlg.TestTick);
        // These changes are made while a test player is open, so Cancel must restore them.
        combo(dlg, "cboMidiDevice")->setCurrentIndex(0);
        QTest::mouseClick(option(dlg, "optSystemBeep"), Qt::LeftButton);
        QTest::mouseClick(button(dlg, "btnCancel"), Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!dlg.isVisible());
    // Cancel reloads the key, and the missing channel is reported a second time.
    QCOMPARE(errors_, QStringList({missing, missing}));
    // The device and the MIDI option are restored from the key despite the error.
    QCOMPARE(dlg.MidiDeviceIndex(), 1);
    QCOMPARE(checkedOption(dlg), QStringLiteral("optMidi"));
    QCOMPARE(dlg.GetMidiChannel(), 9);
    // The failed load ended the hiding before the test player was released.
    QVERIFY(dlg.TestTick);
    QCOMPARE(midi.openPorts(), 1);
    QCOMPARE(midi.messages(), NotePair(60, 9));
}

// The classic controls keep their places and sizes; the beat's group sits
// below all of them, inside the grown dialog, and every caption in it shows
// whole, clear of the control beside it.
void ConfigDialogTest::beatGroupLayout()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const struct {
        const char *name;
        QRect geometry;
    } classic[] = {
        {"grpSound", {4, 8, 129, 81}},       {"optNoSound", {8, 16, 113, 17}},
        {"optSystemBeep", {8, 36, 113, 17}}, {"optMidi", {8, 56, 113, 17}},
        {"grpMidi", {140, 8, 233, 81}},      {"lblMidiDevice", {8, 20, 45, 17}},
        {"cboMidiDevice", {52, 16, 173, 21}}, {"cboMidiSound", {52, 48, 173, 21}},
        {"btnTest", {4, 100, 75, 25}},       {"btnOk", {216, 100, 75, 25}},
        {"btnCancel", {298, 100, 75, 25}},
    };
    int classicBottom = 0;
    for (const auto &c : classic) {
        QWidget *w = get<QWidget>(dlg, c.name);
        QCOMPARE(w->geometry(), c.geometry);
        // mapTo converts each bottom edge into dialog coordinates, since the controls sit inside
        // different groups.
        classicBottom = std::max(classicBottom, w->mapTo(&dlg, QPoint(0, w->height())).y());
    }
    // The one the form's own size does not bind: it follows its caption.
    QCOMPARE(get<QLabel>(dlg, "lblMidiSound")->pos(), QPoint(8, 52));

    auto *group = get<QGroupBox>(dlg, "grpBeat");
    QCOMPARE(group->title(), QStringLiteral("Beat"));
    QVERIFY(group->y() > classicBottom);
    // The new group fits inside the grown dialog.
    QVERIFY(dlg.rect().contains(group->geometry()));
    QCOMPARE(group->x(), 4);
    QCOMPARE(group->x() + group->width(), 373); // as wide as the two groups above

    const char *controls[] = {"chkAccent", "lblAccentSound", "cboAccentSound", "lblVolume", "trbVolume",
                              "lblVolumeValue"};
    QList<QRect> placed;
    for (const char *name : controls) {
        QWidget *w = get<QWidget>(dlg, name);
        QCOMPARE(w->parentWidget(), static_cast<QWidget *>(group));
        // Inside the frame, below its title, and overlapping no other.
        QVERIFY2(w->geometry().top() >= QFontMetrics(group->font()).height(), name);
        // 4 pixels are kept clear inside the frame on the left, right and bottom.
        QVERIFY2(group->rect().adjusted(4, 0, -4, -4).contains(w->geometry()), name);
        for (const QRect &other : placed)
            QVERIFY2(!other.intersects(w->geometry()), name);
        placed << w->geometry();
    }

    auto *accent = get<QCheckBox>(dlg, "chkAccent");
    QCOMPARE(accent->text(), QStringLiteral("&Accent the first beat"));
    QVERIFY2(accent->sizeHint().width() <= accent->width(),
             qPrintable(QStringLiteral("needs %1").arg(accent->sizeHint().width())));
    auto *value = get<QLabel>(dlg, "lblVolumeValue");
    auto *slider = get<QSlider>(dlg, "trbVolume");
    // The label is checked at 0, 50 and 100, so it fits its widest text, "100 %".
    for (int v : {0, 50, 100}) {
        slider->setValue(v);
        QCOMPARE(value->text(), QStringLiteral("%1 %").arg(v));
        QVERIFY2(value->sizeHint().width() <= value->width(), qPrintable(value->text()));
    }
    for (const auto &[label, control] : {std::pair{"lblAccentSound", "cboAccentSound"}, {"lblVolume", "trbVolume"}}) {
        QLabel *l = get<QLabel>(dlg, label);
        QWidget *c = get<QWidget>(dlg, control);
        QVERIFY2(l->sizeHint().width() <= l->width() && l->sizeHint().height() <= l->height(), label);
        QVERIFY2(l->x() + l->sizeHint().width() < c->x(), label);
        // The buddy is what makes a label's access key move the focus to its control.
        QCOMPARE(l->buddy(), c);
    }
    // The value label sits to the right of the slider.
    QVERIFY(value->x() > slider->x() + slider->width());
    QComboBox *sounds = combo(dlg, "cboAccentSound");
    QVERIFY2(sounds->sizeHint().width() <= sounds->width(),
             qPrintable(QStringLiteral("needs %1").arg(sounds->sizeHint().width())));
    // Under the sound list of the MIDI group, and as wide.
    QCOMPARE(sounds->mapTo(&dlg, QPoint()).x(), combo(dlg, "cboMidiSound")->mapTo(&dlg, QPoint()).x());
    QCOMPARE(sounds->width(), combo(dlg, "cboMidiSound")->width());
}

// Tab goes on from the classic controls into the beat's group, and each of
// its controls has an access key of its own.
void ConfigDialogTest::beatGroupKeyboard()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    // Choosing MIDI enables the accent sound list, so Tab and Alt+O can reach it.
    option(dlg, "optMidi")->setChecked(true);
    QStringList order, keyed;
    bool accentToggled = false;
    runModal(dlg, [&] {
        // Tabbing starts from Test, the last classic control.
        button(dlg, "btnTest")->setFocus();
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        // Alt+O, Alt+V and Alt+A give focus to the accent sound list, the volume slider and the
        // accent box.
        for (char key : {'O', 'V', 'A'}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::AltModifier);
            keyed << QApplication::focusWidget()->objectName();
        }
        QTRY_VERIFY(get<QCheckBox>(dlg, "chkAccent")->isChecked()); // the check box's click is animated
        accentToggled = true;
        // Arrow keys move the volume a step, Page keys ten.
        QSlider *slider = get<QSlider>(dlg, "trbVolume");
        slider->setFocus();
        // From 100, Left gives 99 and PageDown a further 10, giving 89.
        QTest::keyClick(slider, Qt::Key_Left);
        QCOMPARE(slider->value(), 99);
        QTest::keyClick(slider, Qt::Key_PageDown);
        QCOMPARE(slider->value(), 89);
        QCOMPARE(get<QLabel>(dlg, "lblVolumeValue")->text(), QStringLiteral("89 %"));
    });
    // and on into the practice group below it
    QCOMPARE(order, QStringList({"chkAccent", "cboAccentSound", "trbVolume", "cboSubdivision"}));
    QCOMPARE(keyed, QStringList({"cboAccentSound", "trbVolume", "chkAccent"}));
    QVERIFY(accentToggled);
}

// The default accent sound is High Wood Block, note 76, at index 17.
void ConfigDialogTest::accentSoundFollowsMidi()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QComboBox *sounds = combo(dlg, "cboAccentSound");
    QCOMPARE(sounds->count(), 47);
    QCOMPARE(sounds->currentText(), QStringLiteral("High Wood Block"));
    QCOMPARE(int(dlg.GetAccentNote()), 76);
    // The accent sound list is enabled only while MIDI is chosen.
    for (const char *name : {"optNoSound", "optMidi", "optSystemBeep"}) {
        option(dlg, name)->setChecked(true);
        const bool midiChosen = QLatin1String(name) == QLatin1String("optMidi");
        QCOMPARE(sounds->isEnabled(), midiChosen);
        QCOMPARE(get<QLabel>(dlg, "lblAccentSound")->isEnabled(), midiChosen);
        // The accent and the volume are the beat's, whatever its sound.
        QVERIFY(get<QCheckBox>(dlg, "chkAccent")->isEnabled());
        QVERIFY(get<QSlider>(dlg, "trbVolume")->isEnabled());
    }
    // Without a device there is no MIDI sound to choose, stored type or not.
    RecordingMidi none;
    writeKey(KeyText({9, 0, 5, 2}));
    TformConfig bare(none, sound_, output_, gain_, *store_, errorBox_);
    // The stored MIDI type is still checked with no device, but the list stays disabled.
    QVERIFY(option(bare, "optMidi")->isChecked());
    QVERIFY(!combo(bare, "cboAccentSound")->isEnabled());
}

void ConfigDialogTest::addedValues_data()
{
    // loaded is "accent/accent sound/volume"; the defaults are 0/17/100.
    QTest::addColumn<QByteArray>("added"); // lines after the four classic values
    QTest::addColumn<bool>("withChannel");
    QTest::addColumn<QString>("loaded");   // accent/accent sound/volume
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QStringList>("errors");

    const QStringList none;
    auto log = [](const QByteArray &line) { return QStringList{QString::fromUtf8(line)}; };
    QTest::newRow("old file: the four only") << QByteArray() << true << "0/17/100" << none << none;
    QTest::newRow("all three")
        << QByteArray("\"Accent\"=dword:00000001\n\"AccentSound\"=dword:00000003\n\"Volume\"=dword:00000032\n")
        << true << "1/3/50" << none << none;
    QTest::newRow("the limits")
        << QByteArray("\"Accent\"=dword:00000000\n\"AccentSound\"=dword:0000002e\n\"Volume\"=dword:00000000\n")
        << true << "0/46/0" << none << none;
    QTest::newRow("only the volume") << QByteArray("\"Volume\"=dword:00000019\n") << true << "0/17/25" << none
                                     << none;
    // 0x65 is 101, one past the top of the range.
    QTest::newRow("volume above 100")
        << QByteArray("\"Accent\"=dword:00000001\n\"Volume\"=dword:00000065\n") << true << "1/17/100"
        << log("Volume is 101, outside 0 to 100; using 100") << none;
    // ffffffff is read as a signed -1.
    QTest::newRow("volume below 0") << QByteArray("\"Volume\"=dword:ffffffff\n") << true << "0/17/100"
                                    << log("Volume is -1, outside 0 to 100; using 100") << none;
    QTest::newRow("accent 2") << QByteArray("\"Accent\"=dword:00000002\n\"AccentSound\"=dword:00000000\n")
                              << true << "0/0/100" << log("Accent is 2, outside 0 to 1; using 0") << none;
    // 0x2f is 47, one past the last sound index.
    QTest::newRow("accent sound 47") << QByteArray("\"Accent\"=dword:00000001\n\"AccentSound\"=dword:0000002f\n")
                                     << true << "1/17/100" << log("AccentSound is 47, outside 0 to 46; using 17")
                                     << none;
    QTest::newRow("volume as short text") << QByteArray("\"Volume\"=\"5\"\n\"Accent\"=dword:00000001\n") << true
                                          << "1/17/100" << log("Volume is \"5\", not a 32-bit integer; using 100")
                                          << none;
    // Only the dword form counts as a 32-bit integer; other forms are quoted as written.
    QTest::newRow("accent as binary") << QByteArray("\"Accent\"=hex:01,00,00,00\n") << true << "0/17/100"
                                      << log("Accent is hex:01,00,00,00, not a 32-bit integer; using 0") << none;

    // What users wrote by hand: each the default, with a line in the log
    // naming the value and what was found, and never the error box.
    const struct {
        const char *row;
        QByteArray line;
        QByteArray logged;
    } handWritten[] = {
        {"volume as text", "\"Volume\"=\"50\"", "Volume is \"50\", not a 32-bit integer; using 100"},
        {"accent sound by name", "\"AccentSound\"=\"High Wood Block\"",
         "AccentSound is \"High Wood Block\", not a 32-bit integer; using 17"},
        {"not a hex digit", "\"Volume\"=dword:0000003g", "Volume is dword:0000003g, not a 32-bit integer; using 100"},
        {"no digits", "\"Volume\"=dword:", "Volume is dword:, not a 32-bit integer; using 100"},
        {"a sign", "\"Volume\"=dword:-0000001", "Volume is dword:-0000001, not a 32-bit integer; using 100"},
        {"nine digits", "\"Accent\"=dword:123456789", "Accent is dword:123456789, not a 32-bit integer; using 0"},
        {"comment after", "\"Volume\"=dword:0000003c ; sixty",
         "Volume is dword:0000003c ; sixty, not a 32-bit integer; using 100"},
        {"8-byte integer", "\"Volume\"=hex(b):32,00,00,00,00,00,00,00",
         "Volume is hex(b):32,00,00,00,00,00,00,00, not a 32-bit integer; using 100"},
        {"nothing after =", "\"Volume\"=", "Volume is empty, not a 32-bit integer; using 100"},
        {"no =", "\"Accent\" 1", "Accent is \"Accent\" 1, not a 32-bit integer; using 0"},
        {"control bytes, cut short", "\"Volume\"=\"\x01\x02" + QByteArray(60, 'x') + "\"",
         "Volume is \"??" + QByteArray(37, 'x') + "..., not a 32-bit integer; using 100"},
    };
    // Each bad line follows valid lines for the same names. The last line counts, so its value
    // alone falls back: Volume gives 1/3/100, AccentSound 1/17/50 and Accent 0/3/50.
    for (const auto &h : handWritten)
        QTest::newRow(h.row) << QByteArray("\"Accent\"=dword:00000001\n\"AccentSound\"=dword:00000003\n"
                                           "\"Volume\"=dword:00000032\n")
                                    + h.line + '\n'
                             << true
                             << (h.line.contains("Volume") ? "1/3/100" : h.line.contains("AccentSound") ? "1/17/50" : "0/3/50")
                             << log(h.logged) << none;

    // A classic value that fails is shown in the box; the added values are
    // read all the same.
    QTest::newRow("without MidiChannel")
        << QByteArray("\"Accent\"=dword:00000001\n\"Volume\"=dword:00000032\n") << false << "1/17/50" << none
        << QStringList({"Failed to get data for 'MidiChannel'"});
}

// Settings files written before the accent and the volume load as they
// always did, with their defaults; a bad added value falls back to its
// default with one line in the log and never shows the error box.
void ConfigDialogTest::addedValues()
{
    QFETCH(QByteArray, added);
    QFETCH(bool, withChannel);
    QFETCH(QString, loaded);
    QFETCH(QStringList, logged);
    QFETCH(QStringList, errors);
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    writeKey(KeyText({4, 1, 13, 2}, withChannel) + added);
    SettingsLog log;
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QCOMPARE(log.lines, logged);
    QCOMPARE(errors_, errors);
    // The classic four load as ever.
    QCOMPARE(dlg.MidiDeviceIndex(), 1);
    QCOMPARE(int(dlg.GetMidiNote()), 60);
    QCOMPARE(dlg.SoundType(), 2);
    QCOMPARE(dlg.GetMidiChannel(), withChannel ? 4 : 9);
    const QString shown = QStringLiteral("%1/%2/%3")
                              .arg(dlg.Accent() ? 1 : 0)
                              .arg(combo(dlg, "cboAccentSound")->currentIndex())
                              .arg(dlg.Volume());
    QCOMPARE(shown, loaded);
    // The controls agree with the values the dialog reports.
    QCOMPARE(get<QCheckBox>(dlg, "chkAccent")->isChecked(), dlg.Accent());
    QCOMPARE(get<QSlider>(dlg, "trbVolume")->value(), dlg.Volume());
    QCOMPARE(get<QLabel>(dlg, "lblVolumeValue")->text(), QStringLiteral("%1 %").arg(dlg.Volume()));
    // The accent note is the percussion key of the sound chosen in the list.
    QCOMPARE(int(dlg.GetAccentNote()), int(PercussionKey(combo(dlg, "cboAccentSound")->currentIndex())));
}

void ConfigDialogTest::oneBadValue_data()
{
    // Rows are built as every combination of a bad value with a kind of fault: 7 values × 5
    // faults, 35 rows.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<int>>("shown");  // the seven in kSeven's order, after loading
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QStringList>("logged");

    // The first four are classic values, reported in the error box; the last three are added
    // values, reported in the log.
    const bool classic[] = {true, true, true, true, false, false, false};
    // Out of range: a device or sound the list lacks shows no selection, an
    // unknown type changes no option, and the channel is kept as stored (the
    // player takes its low four bits).
    const int outOfRange[] = {16, 7, 60, 5, 2, 47, 101};
    // For each value, what the dialog shows after loading an out-of-range value: the channel stays
    // 16, device and sound show -1, the type stays the default 1, and the added values use their
    // defaults.
    const int outOfRangeShown[] = {16, -1, -1, 1, 0, 17, 100};
    // error is the box's text for a classic value, with %1 standing for the name. It is null where
    // nothing is reported.
    const struct {
        const char *fault;
        QByteArray data;  // empty: the line is missing
        const char *error;
    } faults[] = {
        {"missing", {}, "Failed to get data for '%1'"},
        {"malformed", "dword:0000000G", "Failed to get data for '%1'"},
        {"text", "\"2\"", "Invalid data type for '%1'"},
        {"hex(b)", "hex(b):02,00,00,00,00,00,00,00", "Failed to get data for '%1'"},
        {"out of range", "<range>", nullptr},
    };
    for (int bad = 0; bad < int(std::size(kSeven)); ++bad) {
        for (const auto &f : faults) {
            QByteArray file = "; Taktolo settings\n";
            QList<int> shown;
            QStringList errors, logged;
            for (int i = 0; i < int(std::size(kSeven)); ++i) {
                const Named &v = kSeven[i];
                if (i != bad) {
                    file += DwordLine(v.name, v.stored);
                    shown << v.stored;
                    continue;
                }
                // "<range>" is a marker for the out-of-range fault, not data written to the file.
                const bool range = f.data == "<range>";
                if (range)
                    file += DwordLine(v.name, outOfRange[i]);
                else if (!f.data.isEmpty())
                    file += QByteArray("\"") + v.name + "\"=" + f.data + '\n';
                shown << (range ? outOfRangeShown[i] : v.fallback);
                // A classic value that is missing or malformed goes to the box. A classic value
                // that is out of range produces no message at all.
                if (classic[i] && f.error)
                    errors << QString::fromLatin1(f.error).arg(QLatin1String(v.name));
                else if (!classic[i] && range)
                    logged << QStringLiteral("%1 is %2, outside 0 to %3; using %4")
                                  .arg(QLatin1String(v.name))
                                  .arg(outOfRange[i])
                                  .arg(outOfRange[i] - 1)
                                  .arg(v.fallback);
                else if (!classic[i] && !f.data.isEmpty())
                    logged << QStringLiteral("%1 is %2, not a 32-bit integer; using %3")
                                  .arg(QLatin1String(v.name), QString::fromLatin1(f.data))
                                  .arg(v.fallback);
            }
            // Row names combine the value and the fault, for example "Volume out of range".
            QTest::addRow("%s %s", kSeven[bad].name, f.fault) << file << shown << errors << logged;
        }
    }
}

// One value of the seven missing or bad: every other loads, the bad one
// alone is its default (or as its control showed), and OK then writes the
// good ones back as they were.
void ConfigDialogTest::oneBadValue()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<int>, shown);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, logged);
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    writeKey(file);
    SettingsLog log;
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QCOMPARE(errors_, errors);
    QCOMPARE(log.lines, logged);
    // Read in kSeven's order, so each field lines up with its row entry.
    const QList<int> loaded = {dlg.GetMidiChannel(),
                               dlg.MidiDeviceIndex(),
                               combo(dlg, "cboMidiSound")->currentIndex(),
                               dlg.SoundType(),
                               dlg.Accent() ? 1 : 0,
                               combo(dlg, "cboAccentSound")->currentIndex(),
                               dlg.Volume()};
    QCOMPARE(loaded, shown);

    const int result = runModal(dlg, [&] { QTest::mouseClick(button(dlg, "btnOk"), Qt::LeftButton); });
    QCOMPARE(result, int(QDialog::Accepted));
    QList<int> saved;
    platform::TRegistry reg;
    QVERIFY(reg.OpenKey(kKey, false));
    // OK writes all seven values, the bad one as the dialog showed it.
    for (const Named &v : kSeven)
        saved << reg.ReadInteger(QLatin1String(v.name));
    QCOMPARE(saved, shown);
    QCOMPARE(errors_, errors);  // the file read after OK is whole
}

// OK writes the added values after the classic four, and they read back as set.
void ConfigDialogTest::okWritesTheAddedValues()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    runModal(dlg, [&] {
        get<QCheckBox>(dlg, "chkAccent")->setChecked(true);
        combo(dlg, "cboAccentSound")->setCurrentIndex(27); // Low Wood Block
        get<QSlider>(dlg, "trbVolume")->setValue(40);
        // The list's index 2 is stored as Subdivision 3, since the stored value is the index plus
        // one.
        combo(dlg, "cboSubdivision")->setCurrentIndex(2); // triplets
        get<QCheckBox>(dlg, "chkTrainer")->setChecked(true);
        get<QSpinBox>(dlg, "spnTrainerStep")->setValue(5);
        get<QSpinBox>(dlg, "spnTrainerBars")->setValue(16);
        get<QSpinBox>(dlg, "spnTrainerTop")->setValue(208);
        QTest::mouseClick(button(dlg, "btnOk"), Qt::LeftButton);
    });
    QFile file(keyFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Collects the value names in the order they appear in the file.
    QStringList names;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith('"'))
            names << QString::fromUtf8(line.mid(1, line.indexOf('"', 1) - 1));
    }
    // The names come in a fixed order. CountIn and StopAfter are written even though they were
    // never touched.
    QCOMPARE(names, QStringList({"MidiChannel", "MidiDevice", "MidiSound", "SoundType", "Accent", "AccentSound",
                                 "Volume", "Subdivision", "TrainerStep", "TrainerBars", "TrainerTop", "CountIn",
                                 "StopAfter"}));
    // 27 is 0x1b, 40 is 0x28, 16 is 0x10 and 208 is 0xd0.
    QVERIFY2(text.contains("\"Accent\"=dword:00000001") && text.contains("\"AccentSound\"=dword:0000001b")
                 && text.contains("\"Volume\"=dword:00000028") && text.contains("\"Subdivision\"=dword:00000003")
                 && text.contains("\"TrainerStep\"=dword:00000005") && text.contains("\"TrainerBars\"=dword:00000010")
                 && text.contains("\"TrainerTop\"=dword:000000d0"),
             text.constData());
    // Shown again after hiding, and by a dialog made afresh.
    QVERIFY(dlg.Accent());
    QCOMPARE(dlg.Volume(), 40);
    TformConfig again(midi, sound_, output_, gain_, *store_, errorBox_);
    QVERIFY(again.Accent());
    // Low Wood Block, at index 27, plays note 77.
    QCOMPARE(int(again.GetAccentNote()), 77);
    QCOMPARE(again.Volume(), 40);
    QCOMPARE(again.Subdivision(), 3);
    QCOMPARE(again.TrainerStep(), 5);
    QCOMPARE(again.TrainerBars(), 16);
    QCOMPARE(again.TrainerTop(), 208);
    QCOMPARE(errors_, QStringList());
}

// Cancel puts back the three added values from the key.
void ConfigDialogTest::cancelRestoresAddedValues()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    writeKey(KeyText({9, 0, 5, 2}) + "\"Accent\"=dword:00000001\n\"AccentSound\"=dword:00000003\n"
                                     "\"Volume\"=dword:0000003c\n");
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    runModal(dlg, [&] {
        get<QCheckBox>(dlg, "chkAccent")->setChecked(false);
        combo(dlg, "cboAccentSound")->setCurrentIndex(0);
        get<QSlider>(dlg, "trbVolume")->setValue(5);
        QTest::mouseClick(button(dlg, "btnCancel"), Qt::LeftButton);
    });
    QVERIFY(dlg.Accent());
    QCOMPARE(combo(dlg, "cboAccentSound")->currentIndex(), 3);
    // Volume 0x3c, that is 60, is restored along with its label.
    QCOMPARE(dlg.Volume(), 60);
    QCOMPARE(get<QLabel>(dlg, "lblVolumeValue")->text(), QStringLiteral("60 %"));
}

void ConfigDialogTest::testPlaysWhatABeatPlays_data()
{
    // beeps and accents count the system sounds; messages is what MIDI receives.
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("accent");
    QTest::addColumn<int>("volume");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<int>("accents");
    QTest::addColumn<std::vector<uint32_t>>("messages");

    const std::vector<uint32_t> nothing;
    QTest::newRow("beep") << "optSystemBeep" << false << 100 << 1 << 0 << nothing;
    // With the accent on, the system path plays the accent sound instead of the beep.
    QTest::newRow("beep, accent") << "optSystemBeep" << true << 100 << 0 << 1 << nothing;
    QTest::newRow("beep, accent, 50 %") << "optSystemBeep" << true << 50 << 0 << 1 << nothing;
    QTest::newRow("midi") << "optMidi" << false << 100 << 0 << 0 << NotePair(75, 9);
    QTest::newRow("midi, accent") << "optMidi" << true << 100 << 0 << 0 << NotePair(76, 9);
    // Laid out as NotePair lays them out, with key 76. Only the note-on's velocity byte changes,
    // to 0x40 in place of 0x7F; the note-off is unchanged.
    QTest::newRow("midi, accent, 50 %") << "optMidi" << true << 50 << 0 << 0
                                        << std::vector<uint32_t>{0x00404C99u, 0x007F4C89u};
    // At volume 0 no MIDI note is sent.
    QTest::newRow("midi, 0 %") << "optMidi" << false << 0 << 0 << 0 << nothing;
}

// Test sounds the accent when it is on, at the set volume: the gain of our
// own stream, and the velocity on a device outside it.
void ConfigDialogTest::testPlaysWhatABeatPlays()
{
    QFETCH(QString, choice);
    QFETCH(bool, accent);
    QFETCH(int, volume);
    QFETCH(int, beeps);
    QFETCH(int, accents);
    QFETCH(std::vector<uint32_t>, messages);
    RecordingMidi midi = RecordingMidi::Named({"Port A"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    // init does not reset these counters, so they are cleared here.
    sound_.accents = 0;
    gain_.gains.clear();
    runModal(dlg, [&] {
        option(dlg, qPrintable(choice))->setChecked(true);
        get<QCheckBox>(dlg, "chkAccent")->setChecked(accent);
        get<QSlider>(dlg, "trbVolume")->setValue(volume);
        QTest::mouseClick(button(dlg, "btnTest"), Qt::LeftButton);
    });
    QCOMPARE(sound_.beeps, beeps);
    QCOMPARE(sound_.accents, accents);
    QCOMPARE(midi.messages(), messages);
    // Exactly one gain of volume/100 is set on every path, even when MIDI or the beep plays.
    QCOMPARE(gain_.gains, std::vector<float>({float(volume) / 100}));
    // The test player asks for the accent's patch only when it plays one.
    const auto caches = midi.calls(Call::Cache);
    if (choice == QLatin1String("optMidi"))
        QCOMPARE(caches.size(), size_t(accent ? 2 : 1));
}

// The practice group sits below the beat's group, which keeps its place, as
// wide as it; each caption shows whole, clear of the control it names.
void ConfigDialogTest::practiceGroupLayout()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto *beat = get<QGroupBox>(dlg, "grpBeat");
    // The beat group keeps its place while other groups are added below it.
    QCOMPARE(beat->geometry(), QRect(4, 132, 369, 81));
    const struct {
        const char *name;
        QRect geometry;
    } beatControls[] = {
        {"chkAccent", {8, 18, 129, 17}}, {"lblAccentSound", {144, 20, 42, 17}}, {"cboAccentSound", {188, 16, 173, 21}},
        {"lblVolume", {8, 52, 42, 17}},  {"trbVolume", {52, 48, 257, 21}},     {"lblVolumeValue", {313, 52, 48, 17}},
    };
    for (const auto &c : beatControls)
        QCOMPARE(get<QWidget>(dlg, c.name)->geometry(), c.geometry);

    auto *group = get<QGroupBox>(dlg, "grpPractice");
    QCOMPARE(group->title(), QStringLiteral("Practice"));
    QVERIFY(group->y() > beat->y() + beat->height());
    QVERIFY(dlg.rect().contains(group->geometry()));
    QCOMPARE(group->x(), beat->x());
    QCOMPARE(group->width(), beat->width());
    // The trainer's controls are laid out for when they are enabled.
    get<QCheckBox>(dlg, "chkTrainer")->setChecked(true);

    const char *controls[] = {"lblSubdivision", "cboSubdivision", "chkTrainer", "spnTrainerStep",
                              "lblTrainerBars", "spnTrainerBars", "lblTrainerTop", "spnTrainerTop"};
    QList<QRect> placed;
    // Each control belongs to the group, sits below the title, inside the margins, and overlaps no
    // control checked before it.
    for (const char *name : controls) {
        QWidget *w = get<QWidget>(dlg, name);
        QCOMPARE(w->parentWidget(), static_cast<QWidget *>(group));
        QVERIFY2(w->geometry().top() >= QFontMetrics(group->font()).height(), name);
        QVERIFY2(group->rect().adjusted(4, 0, -4, -4).contains(w->geometry()), name);
        for (const QRect &other : placed)
            QVERIFY2(!other.intersects(w->geometry()), name);
        placed << w->geometry();
    }
    // The sentence reads left to right on one line.
    for (size_t i = 3; i < std::size(controls); ++i)
        QVERIFY2(get<QWidget>(dlg, controls[i - 1])->geometry().right()
                     < get<QWidget>(dlg, controls[i])->x(), controls[i]);

    auto *trainer = get<QCheckBox>(dlg, "chkTrainer");
    QCOMPARE(trainer->text(), QStringLiteral("Speed &up by"));
    QVERIFY2(trainer->sizeHint().width() <= trainer->width(),
             qPrintable(QStringLiteral("needs %1").arg(trainer->sizeHint().width())));
    for (const auto &[label, control, text] :
         {std::tuple{"lblSubdivision", "cboSubdivision", "Subd&ivide:"}, {"lblTrainerBars", "spnTrainerBars", "BPM &every"},
          {"lblTrainerTop", "spnTrainerTop", "bars, u&p to"}}) {
        QLabel *l = get<QLabel>(dlg, label);
        QWidget *c = get<QWidget>(dlg, control);
        QCOMPARE(l->text(), QString::fromUtf8(text));
        QVERIFY2(l->sizeHint().width() <= l->width() && l->sizeHint().height() <= l->height(),
                 qPrintable(QStringLiteral("%1 needs %2").arg(label).arg(l->sizeHint().width())));
        QVERIFY2(l->x() + l->sizeHint().width() < c->x(), label);
        QCOMPARE(l->buddy(), c);
    }
    // Each spin box shows its largest value whole.
    for (const char *name : {"spnTrainerStep", "spnTrainerBars", "spnTrainerTop"}) {
        auto *spin = get<QSpinBox>(dlg, name);
        // Each spin box is measured at its maximum, its widest value.
        spin->setValue(spin->maximum());
        QVERIFY2(spin->sizeHint().width() <= spin->width(),
                 qPrintable(QStringLiteral("%1 needs %2").arg(name).arg(spin->sizeHint().width())));
    }
    QComboBox *subdivide = combo(dlg, "cboSubdivision");
    // Four choices; the stored Subdivision value is the list index plus one.
    QCOMPARE(subdivide->count(), 4);
    QCOMPARE(subdivide->itemText(0), QStringLiteral("None"));
    QVERIFY2(subdivide->sizeHint().width() <= subdivide->width(),
             qPrintable(QStringLiteral("needs %1").arg(subdivide->sizeHint().width())));
}

// Tab reaches every practice control, the trainer's numbers only while it
// is on; the access keys are the dialog's own, shared with no other caption.
void ConfigDialogTest::practiceGroupKeyboard()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QStringList off, on, keyed;
    runModal(dlg, [&] {
        auto tabFrom = [&](const char *name, int tabs) { return TabOrderFrom(get<QWidget>(dlg, name), tabs); };
        // With the trainer off, Tab skips its three spin boxes.
        off = tabFrom("trbVolume", 3);
        // Alt+U toggles the trainer box.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_U, Qt::AltModifier);
        keyed << QApplication::focusWidget()->objectName();
        QTRY_VERIFY(get<QCheckBox>(dlg, "chkTrainer")->isChecked());
        on = tabFrom("trbVolume", 6);
        // Alt+I, Alt+E and Alt+P reach the subdivision list and the bars and top spin boxes
        // through their labels' buddies.
        for (char key : {'I', 'E', 'P'}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::AltModifier);
            keyed << QApplication::focusWidget()->objectName();
        }
        // The numbers step with the arrow keys, within their bounds.
        auto *top = get<QSpinBox>(dlg, "spnTrainerTop");
        // 207 plus one step is 208, the maximum; the second Up stays at 208.
        top->setValue(207);
        top->setFocus();
        QTest::keyClick(top, Qt::Key_Up);
        QTest::keyClick(top, Qt::Key_Up);
        QCOMPARE(top->value(), 208);
    });
    QCOMPARE(off, QStringList({"cboSubdivision", "chkTrainer", "chkCountIn"}));
    QCOMPARE(on, QStringList({"cboSubdivision", "chkTrainer", "spnTrainerStep", "spnTrainerBars", "spnTrainerTop",
                              "chkCountIn"}));
    QCOMPARE(keyed, QStringList({"chkTrainer", "cboSubdivision", "spnTrainerBars", "spnTrainerTop"}));

    // The classic captions share S and M among themselves; the added ones
    // take letters of their own.
    QMap<QChar, QStringList> owners;
    QStringList captions;
    for (QAbstractButton *b : dlg.findChildren<QAbstractButton *>())
        captions << b->text();
    for (QLabel *l : dlg.findChildren<QLabel *>())
        captions << l->text();
    for (QGroupBox *g : dlg.findChildren<QGroupBox *>())
        captions << g->title();
    // Only the first '&' in a caption counts. A trailing '&' is ignored.
    for (const QString &caption : captions) {
        const int amp = caption.indexOf(QLatin1Char('&'));
        if (amp >= 0 && amp + 1 < caption.size())
            owners[caption.at(amp + 1).toUpper()] << caption;
    }
    for (const char *caption : {"Subd&ivide:", "Speed &up by", "BPM &every", "bars, u&p to"}) {
        const QString text = QString::fromUtf8(caption);
        const QChar key = text.at(text.indexOf(QLatin1Char('&')) + 1).toUpper();
        // Each new access key is owned by exactly one caption.
        QCOMPARE(owners.value(key), QStringList({text}));
    }
}

void ConfigDialogTest::practiceValues_data()
{
    // loaded is "subdivision/step/bars/top"; the defaults are 1/0/4/120.
    QTest::addColumn<QByteArray>("added"); // lines after the four classic values
    QTest::addColumn<QString>("loaded");   // subdivision/trainer step/bars/top, as the dialog gives them
    // Step 0 means the trainer is off, and its spin box then shows 2.
    QTest::addColumn<QString>("shown");    // the trainer's box and its step's spin box
    QTest::addColumn<QString>("logged");   // what the log must show; empty: nothing

    auto dword = [](const char *name, int value) {
        return QByteArray("\"") + name + "\"=dword:" + QByteArray::number(quint32(value), 16).rightJustified(8, '0')
             + '\n';
    };
    QTest::newRow("old file") << QByteArray() << "1/0/4/120" << "off/2" << "";
    QTest::newRow("all four") << dword("Subdivision", 4) + dword("TrainerStep", 3) + dword("TrainerBars", 2)
                                     + dword("TrainerTop", 80)
                              << "4/3/2/80" << "on/3" << "";
    QTest::newRow("lower limits") << dword("Subdivision", 1) + dword("TrainerStep", 0) + dword("TrainerBars", 1)
                                         + dword("TrainerTop", 40)
                                  << "1/0/1/40" << "off/2" << "";
    QTest::newRow("upper limits") << dword("Subdivision", 4) + dword("TrainerStep", 20) + dword("TrainerBars", 16)
                                         + dword("TrainerTop", 208)
                                  << "4/20/16/208" << "on/20" << "";
    // A bad subdivision falls back alone; step 1 still turns the trainer on.
    QTest::newRow("subdivision 0") << dword("Subdivision", 0) + dword("TrainerStep", 1) << "1/1/4/120" << "on/1"
                                   << "Subdivision is 0, outside 1 to 4; using 1";
    QTest::newRow("subdivision 5") << dword("Subdivision", 5) << "1/0/4/120" << "off/2"
                                   << "Subdivision is 5, outside 1 to 4; using 1";
    QTest::newRow("step 21") << dword("Subdivision", 2) + dword("TrainerStep", 21) << "2/0/4/120" << "off/2"
                             << "TrainerStep is 21, outside 0 to 20; using 0";
    // ffffffff is read as -1.
    QTest::newRow("step -1") << dword("TrainerStep", -1) << "1/0/4/120" << "off/2"
                             << "TrainerStep is -1, outside 0 to 20; using 0";
    QTest::newRow("bars 0") << dword("TrainerStep", 4) + dword("TrainerBars", 0) << "1/4/4/120" << "on/4"
                            << "TrainerBars is 0, outside 1 to 16; using 4";
    QTest::newRow("bars 17") << dword("TrainerBars", 17) << "1/0/4/120" << "off/2"
                             << "TrainerBars is 17, outside 1 to 16; using 4";
    QTest::newRow("top 39") << dword("TrainerTop", 39) << "1/0/4/120" << "off/2"
                            << "TrainerTop is 39, outside 40 to 208; using 120";
    QTest::newRow("top 209") << dword("TrainerStep", 2) + dword("TrainerTop", 209) << "1/2/4/120" << "on/2"
                             << "TrainerTop is 209, outside 40 to 208; using 120";
    QTest::newRow("subdivision as text") << QByteArray("\"Subdivision\"=\"3\"\n") << "1/0/4/120" << "off/2"
                                         << "Subdivision is \"3\", not a 32-bit integer; using 1";
    QTest::newRow("step malformed") << QByteArray("\"TrainerStep\"=dword:xyz\n") << "1/0/4/120" << "off/2"
                                    << "TrainerStep is dword:xyz, not a 32-bit integer; using 0";
}

// The practice values are read as the other added ones: missing, each is
// its default without a word; bad, its default with a line in the log; and
// never the error box.
void ConfigDialogTest::practiceValues()
{
    QFETCH(QByteArray, added);
    QFETCH(QString, loaded);
    QFETCH(QString, shown);
    QFETCH(QString, logged);
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    writeKey(KeyText({4, 1, 13, 2}) + added);
    // With no line expected, any "Settings:" warning fails the test. Otherwise exactly that line
    // must appear.
    if (logged.isEmpty())
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^Settings:")));
    else
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Settings: ") + logged));
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QCOMPARE(errors_, QStringList());
    QCOMPARE(dlg.MidiDeviceIndex(), 1);
    QCOMPARE(dlg.GetMidiChannel(), 4);
    const QString values = QStringLiteral("%1/%2/%3/%4")
                               .arg(dlg.Subdivision())
                               .arg(dlg.TrainerStep())
                               .arg(dlg.TrainerBars())
                               .arg(dlg.TrainerTop());
    QCOMPARE(values, loaded);
    auto *trainer = get<QCheckBox>(dlg, "chkTrainer");
    auto *step = get<QSpinBox>(dlg, "spnTrainerStep");
    QCOMPARE(QStringLiteral("%1/%2").arg(trainer->isChecked() ? "on" : "off").arg(step->value()), shown);
    // The list shows the stored subdivision minus one.
    QCOMPARE(combo(dlg, "cboSubdivision")->currentIndex(), dlg.Subdivision() - 1);
    // The trainer's numbers follow its box.
    for (const char *name : {"spnTrainerStep", "spnTrainerBars", "spnTrainerTop", "lblTrainerBars", "lblTrainerTop"})
        QCOMPARE(get<QWidget>(dlg, name)->isEnabled(), trainer->isChecked());
}

// Stored values: subdivision 2, step 4, bars 2, top 0x50, which is 80.
void ConfigDialogTest::cancelRestoresPractice()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    writeKey(KeyText({9, 0, 5, 2}) + "\"Subdivision\"=dword:00000002\n\"TrainerStep\"=dword:00000004\n"
                                     "\"TrainerBars\"=dword:00000002\n\"TrainerTop\"=dword:00000050\n");
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    runModal(dlg, [&] {
        combo(dlg, "cboSubdivision")->setCurrentIndex(3);
        get<QCheckBox>(dlg, "chkTrainer")->setChecked(false);
        get<QSpinBox>(dlg, "spnTrainerBars")->setValue(9);
        get<QSpinBox>(dlg, "spnTrainerTop")->setValue(200);
        // Clearing the trainer box makes the step read 0.
        QCOMPARE(dlg.TrainerStep(), 0);
        QTest::mouseClick(button(dlg, "btnCancel"), Qt::LeftButton);
    });
    QCOMPARE(dlg.Subdivision(), 2);
    QCOMPARE(dlg.TrainerStep(), 4);
    QCOMPARE(dlg.TrainerBars(), 2);
    QCOMPARE(dlg.TrainerTop(), 80);
}

void ConfigDialogTest::lastBeat_data()
{
    // tempo and beats are what LoadBeat returns; the defaults are 96 and 3, which is 4/4.
    QTest::addColumn<QByteArray>("key"); // empty: no settings file
    QTest::addColumn<int>("tempo");
    QTest::addColumn<int>("beats");
    QTest::addColumn<QString>("logged");

    QTest::newRow("no file") << QByteArray() << 96 << 3 << "";
    QTest::newRow("a file without them") << KeyText({9, 0, 5, 1}) << 96 << 3 << "";
    // 0x48 is 72.
    QTest::newRow("both") << KeyText({9, 0, 5, 1}) + "\"Tempo\"=dword:00000048\n\"Beats\"=dword:00000002\n" << 72 << 2
                          << "";
    // 0xd0 is 208, the top tempo; Beats 0 is 1/1.
    QTest::newRow("the limits") << KeyText({9, 0, 5, 1}) + "\"Tempo\"=dword:000000d0\n\"Beats\"=dword:00000000\n"
                                << 208 << 0 << "";
    // 0x27 is 39. Only the bad tempo falls back; beats 1 still loads.
    QTest::newRow("tempo 39") << KeyText({9, 0, 5, 1}) + "\"Tempo\"=dword:00000027\n\"Beats\"=dword:00000001\n" << 96
                              << 1 << "Tempo is 39, outside 40 to 208; using 96";
    // 0xd1 is 209.
    QTest::newRow("tempo 209") << KeyText({9, 0, 5, 1}) + "\"Tempo\"=dword:000000d1\n" << 96 << 3
                               << "Tempo is 209, outside 40 to 208; using 96";
    QTest::newRow("beats 9") << KeyText({9, 0, 5, 1}) + "\"Tempo\"=dword:00000078\n\"Beats\"=dword:00000009\n" << 120
                             << 3 << "Beats is 9, outside 0 to 8; using 3";
    QTest::newRow("beats 8: 12/8") << KeyText({9, 0, 5, 1}) + "\"Tempo\"=dword:00000078\n\"Beats\"=dword:00000008\n"
                                   << 120 << 8 << "";
    QTest::newRow("beats 6: 7/8") << KeyText({9, 0, 5, 1}) + "\"Beats\"=dword:00000006\n" << 96 << 6 << "";
    QTest::newRow("tempo as text") << KeyText({9, 0, 5, 1}) + "\"Tempo\"=\"9\"\n" << 96 << 3
                                   << "Tempo is \"9\", not a 32-bit integer; using 96";
    // Not the dialog's values: a file the classic loading fails on still gives them.
    QTest::newRow("without MidiChannel")
        << KeyText({0, 1, 13, 2}, false) + "\"Tempo\"=dword:00000064\n\"Beats\"=dword:00000000\n" << 100 << 0 << "";
}

// The tempo and the bar pattern the main window last closed with, and the
// defaults when the file has none; a bad one is its default and a log line.
void ConfigDialogTest::lastBeat()
{
    QFETCH(QByteArray, key);
    QFETCH(int, tempo);
    QFETCH(int, beats);
    QFETCH(QString, logged);
    if (!key.isEmpty())
        writeKey(key);
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    // Errors from building the dialog, such as a missing channel, are not part of LoadBeat.
    errors_.clear();
    // The expectation is set after the dialog is built, so warnings from loading the dialog do not
    // count.
    if (logged.isEmpty())
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^Settings:")));
    else
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Settings: ") + logged));
    const TformConfig::Beat beat = dlg.LoadBeat();
    QCOMPARE(beat.tempo, tempo);
    QCOMPARE(beat.beats, beats);
    QCOMPARE(errors_, QStringList());
}

// Stored into a file that had none, the tempo comes with the settings in
// force, so that the next start loads the file without an error.
void ConfigDialogTest::lastBeatSavedIntoNewFile()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A", "Port B"});
    {
        TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
        QVERIFY(!QFile::exists(keyFile()));
        // Chosen and kept without a file, as after Cancel with none stored.
        option(dlg, "optNoSound")->setChecked(true);
        combo(dlg, "cboMidiDevice")->setCurrentIndex(1);
        // With no file, SaveBeat writes the settings in force, type 0 and device 1, along with the
        // beat.
        dlg.SaveBeat({144, 1});
    }
    QCOMPARE(readBack(), QStringLiteral("9/1/5/0"));
    TformConfig again(midi, sound_, output_, gain_, *store_, errorBox_);
    QCOMPARE(errors_, QStringList());
    QCOMPARE(again.SoundType(), int(stNoSound));
    const TformConfig::Beat beat = again.LoadBeat();
    QCOMPARE(beat.tempo, 144);
    QCOMPARE(beat.beats, 1);
    // A file that exists keeps its values: only the two are written.
    writeKey(KeyText({3, 0, 7, 2}));
    again.SaveBeat({60, 0});
    // When the file exists, SaveBeat leaves the classic values alone.
    QCOMPARE(readBack(), QStringLiteral("3/0/7/2"));
    QCOMPARE(again.LoadBeat().tempo, 60);
    QCOMPARE(errors_, QStringList());
}

void ConfigDialogTest::lastBeatNotSaved_data()
{
    // why picks the cause: "read-only" or "full".
    QTest::addColumn<QString>("why");
    QTest::newRow("read-only file") << "read-only";
    QTest::newRow("the disk refuses the write") << "full";
}

// Storing the tempo never shows the error box: a file made read-only since
// it loaded is left alone, and the log says why once; a write that fails is
// a line in the log.
void ConfigDialogTest::lastBeatNotSaved()
{
    QFETCH(QString, why);
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    const QByteArray stored = KeyText({9, 0, 5, 1});
    writeKey(stored);
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    // Any "Settings:" warning fails the test except the one expected below.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^Settings:")));
    if (why == QLatin1String("read-only")) {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Settings: changes cannot be saved: cannot write to %1: Permission denied")
                                                          .arg(QFileInfo(keyFile()).canonicalFilePath())));
        // The file is made read-only after loading, so the line is written when saving.
        QVERIFY(chmod(QFile::encodeName(keyFile()).constData(), 0444) == 0);
        dlg.SaveBeat({120, 1});
    } else {
        // Anchored at both ends, so the whole line must match.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^Settings: the tempo and the bar pattern are not kept: Failed to set data for 'Tempo'$")));
        struct rlimit limit;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
        struct rlimit tiny = limit;
        tiny.rlim_cur = 1;
        // The same file size limit as in okWhenWriteFailsAfterOpening, held only around SaveBeat.
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        const bool limited = setrlimit(RLIMIT_FSIZE, &tiny) == 0;
        dlg.SaveBeat({120, 1});
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, previous);
        QVERIFY(limited);
    }
    QCOMPARE(errors_, QStringList());
    QFile file(keyFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Neither failure changed the file.
    QCOMPARE(file.readAll(), stored);
}

void ConfigDialogTest::countInAndTimerValues_data()
{
    QTest::addColumn<QByteArray>("added");
    // loaded is "count-in/stop after"; stop after 0 means the timer is off.
    QTest::addColumn<QString>("loaded"); // count-in/stop after, as the dialog gives them
    QTest::addColumn<QString>("shown");  // the timer's box and its spin box
    QTest::addColumn<QString>("logged");
    auto dword = [](const char *name, int value) {
        return QByteArray("\"") + name + "\"=dword:" + QByteArray::number(quint32(value), 16).rightJustified(8, '0')
             + '\n';
    };
    // With the timer off, its spin box shows 10.
    QTest::newRow("old file") << QByteArray() << "0/0" << "off/10" << "";
    QTest::newRow("both on") << dword("CountIn", 1) + dword("StopAfter", 25) << "1/25" << "on/25" << "";
    QTest::newRow("limits") << dword("CountIn", 0) + dword("StopAfter", 120) << "0/120" << "on/120" << "";
    QTest::newRow("a minute") << dword("StopAfter", 1) << "0/1" << "on/1" << "";
    // A bad count-in falls back alone; stop after 5 still loads.
    QTest::newRow("count-in 2") << dword("CountIn", 2) + dword("StopAfter", 5) << "0/5" << "on/5"
                                << "CountIn is 2, outside 0 to 1; using 0";
    QTest::newRow("stop after 121") << dword("CountIn", 1) + dword("StopAfter", 121) << "1/0" << "off/10"
                                    << "StopAfter is 121, outside 0 to 120; using 0";
    // -5 is written as a two's-complement dword and read back as -5.
    QTest::newRow("stop after -5") << dword("StopAfter", -5) << "0/0" << "off/10"
                                   << "StopAfter is -5, outside 0 to 120; using 0";
    QTest::newRow("count-in as text") << QByteArray("\"CountIn\"=\"1\"\n") << "0/0" << "off/10"
                                      << "CountIn is \"1\", not a 32-bit integer; using 0";
}

// The count-in and the timer are read as the other added values: missing,
// their default without a word; bad, the default and a line in the log.
void ConfigDialogTest::countInAndTimerValues()
{
    QFETCH(QByteArray, added);
    QFETCH(QString, loaded);
    QFETCH(QString, shown);
    QFETCH(QString, logged);
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    writeKey(KeyText({4, 0, 13, 2}) + added);
    if (logged.isEmpty())
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^Settings:")));
    else
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Settings: ") + logged));
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QCOMPARE(errors_, QStringList());
    QCOMPARE(QStringLiteral("%1/%2").arg(dlg.CountIn() ? 1 : 0).arg(dlg.StopAfter()), loaded);
    auto *timer = get<QCheckBox>(dlg, "chkStopAfter");
    auto *minutes = get<QSpinBox>(dlg, "spnStopAfter");
    QCOMPARE(QStringLiteral("%1/%2").arg(timer->isChecked() ? "on" : "off").arg(minutes->value()), shown);
    QCOMPARE(minutes->isEnabled(), timer->isChecked());
    const TBeatSettings settings = dlg.BeatSettings();
    QCOMPARE(settings.countIn, dlg.CountIn());
    QCOMPARE(settings.stopAfter, dlg.StopAfter());
}

void ConfigDialogTest::storedLevels_data()
{
    QTest::addColumn<QByteArray>("added");
    QTest::addColumn<bool>("accent");
    // The patterns are 4/4, 5/4, 7/8 and 12/8, indices 3, 4, 6 and 8, which match the numbers in
    // the Levels value names.
    QTest::addColumn<QStringList>("levels"); // of 4/4, 5/4, 7/8 and 12/8
    QTest::addColumn<QString>("logged");
    // Digits 0 to 3 are silent, soft, normal and strong. With the accent on, the default marks
    // each group's first beat 3. With it off, every beat is 2.
    const QStringList defaults = {"3222", "32222", "3232322", "322322322322"};
    const QStringList flat = {"2222", "22222", "2222222", "222222222222"};
    QTest::newRow("none stored, accent") << QByteArray() << true << defaults << "";
    QTest::newRow("none stored, no accent") << QByteArray() << false << flat << "";
    QTest::newRow("each its own")
        << QByteArray("\"Levels3\"=\"0123\"\n\"Levels6\"=\"3302022\"\n\"Levels8\"=\"310310310310\"\n") << true
        << QStringList({"0123", "32222", "3302022", "310310310310"}) << "";
    // An empty value falls back to the default without a word.
    QTest::newRow("empty: the default") << QByteArray("\"Levels4\"=\"\"\n") << false << flat << "";
    // Only the faulty Levels6 falls back; Levels3's "1111" still loads.
    QTest::newRow("too short for 7/8") << QByteArray("\"Levels6\"=\"323\"\n\"Levels3\"=\"1111\"\n") << true
                                       << QStringList({"1111", "32222", "3232322", "322322322322"})
                                       << "Levels6 is \"323\", not a digit 0 to 3 for each of the 7 beats of 7/8; "
                                          "using the default";
    QTest::newRow("a 4 in 5/4") << QByteArray("\"Levels4\"=\"32224\"\n") << true << defaults
                                << "Levels4 is \"32224\", not a digit 0 to 3 for each of the 5 beats of 5/4; "
                                   "using the default";
    // Levels are text, so a dword is refused even though it is a number.
    QTest::newRow("a number") << QByteArray("\"Levels3\"=dword:00000d05\n") << false << flat
                              << "Levels3 is dword:00000d05, not a digit 0 to 3 for each of the 4 beats of 4/4; "
                                 "using the default";
}

// Each pattern's levels are a text value of their own; missing or empty, the
// accent's default without a word; not fitting the pattern, the default and
// a line in the log, and the other values load all the same.
void ConfigDialogTest::storedLevels()
{
    QFETCH(QByteArray, added);
    QFETCH(bool, accent);
    QFETCH(QStringList, levels);
    QFETCH(QString, logged);
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    // Volume comes after the levels, so a bad level line cannot stop the values that follow it.
    writeKey(KeyText({9, 0, 5, 2}) + (accent ? "\"Accent\"=dword:00000001\n" : "") + added
             + "\"Volume\"=dword:00000032\n");
    if (logged.isEmpty())
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^Settings:")));
    else
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Settings: ") + logged));
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    QCOMPARE(errors_, QStringList());
    QCOMPARE(dlg.Volume(), 50);
    QCOMPARE(QStringList({dlg.Levels(3), dlg.Levels(4), dlg.Levels(6), dlg.Levels(8)}), levels);
    // The beat plays what the dialog shows.
    TBeatPlan plan;
    plan.Configure(dlg.BeatSettings());
    const int patterns[] = {3, 4, 6, 8};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(QString::fromStdString(plan.LevelsOf(patterns[i])), levels[i]);
}

void ConfigDialogTest::levelButtonsStep_data()
{
    // pattern is an index; clicks are beat numbers starting at 1.
    QTest::addColumn<int>("pattern");
    QTest::addColumn<bool>("accent");
    QTest::addColumn<QList<int>>("clicks"); // beats clicked, from 1
    QTest::addColumn<QString>("levels");
    QTest::addColumn<QByteArray>("written"); // the line OK writes; empty: none
    // The level drops 3 to 2. "2222" differs from the accent default "3222", so it is written.
    QTest::newRow("4/4: one click, strong to normal") << 3 << true << QList<int>{1} << "2222" << QByteArray("\"Levels3\"=\"2222\"");
    // Four clicks take beat 2 from 2 to 1, 0, 3 and back to 2, the default, so nothing is written.
    QTest::newRow("4/4: round the four levels") << 3 << true << QList<int>{2, 2, 2, 2} << "3222" << QByteArray();
    // Beat 2 goes from 2 to 1, and beat 7 from 2 to 1 to 0, turning "3232322" into "3132320".
    QTest::newRow("7/8: soft and silent") << 6 << true << QList<int>{2, 7, 7} << "3132320" << QByteArray("\"Levels6\"=\"3132320\"");
    QTest::newRow("12/8: the last beat strong") << 8 << false << QList<int>{12, 12, 12} << "222222222223"
                                                << QByteArray("\"Levels8\"=\"222222222223\"");
    // Two clicks take the single beat from 2 to 1 to 0.
    QTest::newRow("1/1: silent") << 0 << false << QList<int>{1, 1} << "0" << QByteArray("\"Levels0\"=\"0\"");
}

// The row holds a button a beat of the pattern shown, each click stepping
// its level down, from silent round to strong; OK stores the pattern's
// levels as text, and a row back at the default stores nothing.
void ConfigDialogTest::levelButtonsStep()
{
    QFETCH(int, pattern);
    QFETCH(bool, accent);
    QFETCH(QList<int>, clicks);
    QFETCH(QString, levels);
    QFETCH(QByteArray, written);
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    // The pattern is set before the dialog is shown, so the row starts with the right buttons.
    dlg.SetPattern(pattern);
    QStringList tips;
    runModal(dlg, [&] {
        get<QCheckBox>(dlg, "chkAccent")->setChecked(accent);
        int shown = 0;
        // Only as many buttons as the pattern has beats are visible.
        for (int i = 1; i <= MaxBeatsPerBar; ++i)
            shown += get<QToolButton>(dlg, qPrintable(QStringLiteral("btnLevel%1").arg(i)))->isVisible() ? 1 : 0;
        QCOMPARE(shown, TBeatPlan::BeatsPerBar(pattern));
        for (int beat : clicks)
            QTest::mouseClick(get<QToolButton>(dlg, qPrintable(QStringLiteral("btnLevel%1").arg(beat))), Qt::LeftButton);
        QCOMPARE(dlg.Levels(pattern), levels);
        for (int i = 1; i <= TBeatPlan::BeatsPerBar(pattern); ++i)
            tips << get<QToolButton>(dlg, qPrintable(QStringLiteral("btnLevel%1").arg(i)))->toolTip();
        QTest::mouseClick(button(dlg, "btnOk"), Qt::LeftButton);
    });
    const char *names[] = {"silent", "soft", "normal", "strong"};
    // Each tooltip names its beat's level from the digit.
    for (int i = 0; i < levels.size(); ++i)
        QCOMPARE(tips[i], QStringLiteral("Beat %1: %2").arg(i + 1).arg(QLatin1String(names[levels[i].digitValue()])));
    QFile file(keyFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // At most one Levels line is written, the one for the pattern changed.
    QCOMPARE(text.count("\"Levels"), written.isEmpty() ? 0 : 1);
    if (!written.isEmpty())
        QVERIFY2(text.contains(written + '\n'), text.constData());
    // Read back by a dialog made afresh, and by the beat.
    TformConfig again(midi, sound_, output_, gain_, *store_, errorBox_);
    QCOMPARE(again.Levels(pattern), levels);
    // BeatSettings holds an empty string for a pattern left at its default.
    QCOMPARE(again.BeatSettings().levels[size_t(pattern)], written.isEmpty() ? std::string() : levels.toStdString());
}

// Cancel takes the steps back, as it does every choice; levels set before
// keep their place, and the accent moves only the levels left to it.
void ConfigDialogTest::cancelDiscardsLevels()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    writeKey(KeyText({9, 0, 5, 2}) + "\"Accent\"=dword:00000001\n\"Levels5\"=\"302302\"\n");
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    dlg.SetPattern(5);
    runModal(dlg, [&] {
        // Beat 1 goes from 3 to 2 and beat 2 from 0 to 3, giving "232302".
        QTest::mouseClick(get<QToolButton>(dlg, "btnLevel1"), Qt::LeftButton);
        QTest::mouseClick(get<QToolButton>(dlg, "btnLevel2"), Qt::LeftButton);
        get<QCheckBox>(dlg, "chkAccent")->setChecked(false);
        QCOMPARE(dlg.Levels(5), QStringLiteral("232302"));
        // Turning the accent off changes only the defaults, here 4/4's. Levels set by hand are
        // kept.
        QCOMPARE(dlg.Levels(3), QStringLiteral("2222"));
        QTest::mouseClick(button(dlg, "btnCancel"), Qt::LeftButton);
    });
    // Cancel brings back the stored levels, and the accent is on again.
    QCOMPARE(dlg.Levels(5), QStringLiteral("302302"));
    QCOMPARE(dlg.Levels(3), QStringLiteral("3222"));
    QCOMPARE(get<QToolButton>(dlg, "btnLevel1")->toolTip(), QStringLiteral("Beat 1: strong"));
    QFile file(keyFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\"Levels5\"=\"302302\"\n"));

    // Stepped back to the default and OK: the stored levels are written over.
    runModal(dlg, [&] {
        // Beat 2 goes 0 to 3 to 2, and beat 5 likewise, giving "322322", the accent default for
        // 6/8.
        QTest::mouseClick(get<QToolButton>(dlg, "btnLevel2"), Qt::LeftButton);
        QTest::mouseClick(get<QToolButton>(dlg, "btnLevel2"), Qt::LeftButton);
        QTest::mouseClick(get<QToolButton>(dlg, "btnLevel5"), Qt::LeftButton);
        QTest::mouseClick(get<QToolButton>(dlg, "btnLevel5"), Qt::LeftButton);
        QCOMPARE(dlg.Levels(5), QStringLiteral("322322"));
        QTest::mouseClick(button(dlg, "btnOk"), Qt::LeftButton);
    });
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A pattern at its default is written as empty text, replacing the stored levels.
    QVERIFY(file.readAll().contains("\"Levels5\"=\"\"\n"));
    // Following the accent again.
    get<QCheckBox>(dlg, "chkAccent")->setChecked(false);
    // Back at the default, 6/8 follows the accent again and goes flat when the accent is off.
    QCOMPARE(dlg.Levels(5), QStringLiteral("222222"));
}

// The count-in, the timer and the bar's row: every caption whole in the
// font in use, inside its group, clear of the others; the longest pattern's
// caption fits as well as the shortest.
void ConfigDialogTest::barGroupLayout()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto *practice = get<QGroupBox>(dlg, "grpPractice");
    auto *bar = get<QGroupBox>(dlg, "grpLevels");
    QCOMPARE(bar->title(), QStringLiteral("Beats of the bar"));
    QVERIFY(bar->y() > practice->y() + practice->height());
    QVERIFY(dlg.rect().contains(bar->geometry()));
    QCOMPARE(bar->x(), practice->x());
    QCOMPARE(bar->width(), practice->width());
    // Both boxes are checked so their spin boxes are laid out.
    get<QCheckBox>(dlg, "chkStopAfter")->setChecked(true);
    get<QCheckBox>(dlg, "chkTrainer")->setChecked(true);

    QList<QRect> placed;
    for (const char *name : {"lblSubdivision", "cboSubdivision", "chkTrainer", "spnTrainerStep", "lblTrainerBars",
                             "spnTrainerBars", "lblTrainerTop", "spnTrainerTop", "chkCountIn", "chkStopAfter",
                             "spnStopAfter", "lblStopAfter"}) {
        QWidget *w = get<QWidget>(dlg, name);
        QCOMPARE(w->parentWidget(), static_cast<QWidget *>(practice));
        QVERIFY2(practice->rect().adjusted(4, 0, -4, -4).contains(w->geometry()), name);
        for (const QRect &other : placed)
            QVERIFY2(!other.intersects(w->geometry()), name);
        placed << w->geometry();
    }
    for (const auto &[name, text] : {std::pair{"chkCountIn", "&Count in one bar before the beat"},
                                    std::pair{"chkStopAfter", "Stop a&fter"}}) {
        auto *box = get<QCheckBox>(dlg, name);
        QCOMPARE(box->text(), QString::fromUtf8(text));
        QVERIFY2(box->sizeHint().width() <= box->width(),
                 qPrintable(QStringLiteral("%1 needs %2").arg(name).arg(box->sizeHint().width())));
    }
    auto *minutes = get<QLabel>(dlg, "lblStopAfter");
    QCOMPARE(minutes->text(), QStringLiteral("minutes"));
    QVERIFY2(minutes->sizeHint().width() <= minutes->width(), qPrintable(QString::number(minutes->sizeHint().width())));
    auto *spin = get<QSpinBox>(dlg, "spnStopAfter");
    spin->setValue(spin->maximum());
    QVERIFY2(spin->sizeHint().width() <= spin->width(), qPrintable(QString::number(spin->sizeHint().width())));
    QVERIFY(get<QWidget>(dlg, "chkStopAfter")->geometry().right() < spin->x());
    QVERIFY(spin->geometry().right() < minutes->x());

    auto *caption = get<QLabel>(dlg, "lblLevels");
    QCOMPARE(caption->parentWidget(), static_cast<QWidget *>(bar));
    const QStringList names = {"1/1", "2/4", "3/4", "4/4", "5/4", "6/8", "7/8", "9/8", "12/8"};
    // For every pattern, the caption fits and the buttons run left to right inside the group.
    for (int pattern = 0; pattern < PatternCount; ++pattern) {
        dlg.SetPattern(pattern);
        QCOMPARE(caption->text(), QStringLiteral("&Levels in %1:").arg(names[pattern]));
        QVERIFY2(caption->sizeHint().width() <= caption->width(),
                 qPrintable(QStringLiteral("%1 needs %2").arg(caption->text()).arg(caption->sizeHint().width())));
        QRect previous = caption->geometry();
        for (int i = 1; i <= TBeatPlan::BeatsPerBar(pattern); ++i) {
            auto *b = get<QToolButton>(dlg, qPrintable(QStringLiteral("btnLevel%1").arg(i)));
            QVERIFY(b->isVisible());
            QVERIFY2(bar->rect().adjusted(4, 0, -4, -4).contains(b->geometry()), qPrintable(b->objectName()));
            QVERIFY2(previous.right() < b->x(), qPrintable(b->objectName()));
            previous = b->geometry();
        }
    }
    QCOMPARE(caption->buddy(), get<QWidget>(dlg, "btnLevel1"));
    // 7/8 with a level of each kind, for a reader to look at.
    dlg.SetPattern(6);
    get<QCheckBox>(dlg, "chkAccent")->setChecked(true);
    // Beat 2 goes from 2 to 1, and beat 7 from 2 to 0, so all four levels appear.
    QTest::mouseClick(get<QToolButton>(dlg, "btnLevel2"), Qt::LeftButton);
    for (int i = 0; i < 2; ++i)
        QTest::mouseClick(get<QToolButton>(dlg, "btnLevel7"), Qt::LeftButton);
    // The first word of the font family, in lower case, is used in the saved image's name.
    const QString family = PrivateFonts::Family().section(QLatin1Char(' '), 0, 0).toLower();
    QVERIFY(Shots::Save(&dlg, QStringLiteral("dialog-%1").arg(family)));
}

// Tab reads the new controls in order, the timer's minutes only while it is
// on, then the row's buttons; their access keys are their own.
void ConfigDialogTest::barGroupKeyboard()
{
    RecordingMidi midi = RecordingMidi::Named({"Synth A"});
    TformConfig dlg(midi, sound_, output_, gain_, *store_, errorBox_);
    dlg.SetPattern(1);
    QStringList off, on, keyed;
    runModal(dlg, [&] {
        auto tabFrom = [&](const char *name, int tabs) { return TabOrderFrom(get<QWidget>(dlg, name), tabs); };
        // With the timer off, Tab skips its minutes.
        off = tabFrom("chkTrainer", 5);
        // Alt+F toggles the timer box.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
        keyed << QApplication::focusWidget()->objectName();
        QTRY_VERIFY(get<QCheckBox>(dlg, "chkStopAfter")->isChecked());
        on = tabFrom("chkTrainer", 6);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
        keyed << QApplication::focusWidget()->objectName();
        QTRY_VERIFY(get<QCheckBox>(dlg, "chkCountIn")->isChecked());
        // Alt+L moves the focus to the first level button through the caption's buddy.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
        keyed << QApplication::focusWidget()->objectName();
        // Space steps the focused beat's level.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // The accent is off, so 2/4 starts as "22". Space takes beat 1 from 2 to 1.
        QCOMPARE(dlg.Levels(1), QStringLiteral("12"));
    });
    // After the last level button, Tab wraps round to the device list, the first control.
    QCOMPARE(off, QStringList({"chkCountIn", "chkStopAfter", "btnLevel1", "btnLevel2", "cboMidiDevice"}));
    QCOMPARE(on, QStringList({"chkCountIn", "chkStopAfter", "spnStopAfter", "btnLevel1", "btnLevel2",
                              "cboMidiDevice"}));
    QCOMPARE(keyed, QStringList({"chkStopAfter", "chkCountIn", "btnLevel1"}));

    QMap<QChar, QStringList> owners;
    QStringList captions;
    for (QAbstractButton *b : dlg.findChildren<QAbstractButton *>())
        captions << b->text();
    for (QLabel *l : dlg.findChildren<QLabel *>())
        captions << l->text();
    for (QGroupBox *g : dlg.findChildren<QGroupBox *>())
        captions << g->title();
    for (const QString &text : captions) {
        const int amp = text.indexOf(QLatin1Char('&'));
        if (amp >= 0 && amp + 1 < text.size())
            owners[text.at(amp + 1).toUpper()] << text;
    }
    // Each of these captions owns its key alone.
    for (const QString &text : {QStringLiteral("&Count in one bar before the beat"), QStringLiteral("Stop a&fter"),
                                QStringLiteral("&Levels in 2/4:")}) {
        const QChar key = text.at(text.indexOf(QLatin1Char('&')) + 1).toUpper();
        QCOMPARE(owners.value(key), QStringList({text}));
    }
}

// QTEST_MAIN creates a QApplication for the widgets, after calling initMain.
QTEST_MAIN(ConfigDialogTest)
#include "tst_config.moc"
