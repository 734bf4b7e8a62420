#include "Config.h"
#include "CountingSystemSound.h"
#include "Main.h"
#include "Program.h"
#include "RecordingMidi.h"
#include "Recorders.h"
#include "SettingsFolder.h"
#include "VirtualTicks.h"
#include "platform/widgets/Shape.h"
#include "platform/settings/Store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

constexpr uint32_t noteOn(int key, int channel = 9) { return 0x7F0000u | uint32_t(key) << 8 | 0x90u | uint32_t(channel); }
constexpr uint32_t noteOff(int key, int channel = 9) { return 0x7F0000u | uint32_t(key) << 8 | 0x80u | uint32_t(channel); }

// The main window and the dialog as the program makes and wires them, on
// virtual time, recorded MIDI devices, a counted system sound and a settings
// folder of its own.
struct Program {
    explicit Program(std::function<void()> storeSetup = {})
        : midi(RecordingMidi::Named({QStringLiteral("First"), QStringLiteral("Second")}))
    {
        if (storeSetup)
            storeSetup();
        program = std::make_unique<TProgram>(ticks, midi, sound, output, store, errorBox);
        form = &program->formMain();
        config = &program->formConfig();
        form->show();
        // Count handled ticks through the window's own handler.
        auto handler = form->BeatClock->OnTick();
        form->BeatClock->SetOnTick([this, handler](TClock *sender) {
            handler(sender);
            ++handled;
        });
    }
    ~Program()
    {
        TClock *clock = form->BeatClock;
        program.reset();
        ticks.FreeRun();
        // The program never releases its clock; once the worker has
        // ended, the test does, which joins it.
        if (QTest::qWaitFor([clock] { return clock->Finished(); }))
            delete clock;
        else
            qWarning("clock worker did not end");
    }
    template <class T> T *main(const char *name) { return form->findChild<T *>(QLatin1String(name)); }
    template <class T> T *dialog(const char *name) { return config->findChild<T *>(QLatin1String(name)); }

    void clickStartStop()
    {
        const int sleeps = ticks.Sleeps();
        const bool starting = form->BeatClock->Suspended();
        QTest::mouseClick(main<QPushButton>("btnStartStop"), Qt::LeftButton);
        if (starting && !form->BeatClock->Suspended() && sleeps == 0)
            ticks.WaitForSleeps(1);
    }
    bool beat()
    {
        const int sleeps = ticks.Sleeps();
        const int before = handled;
        ticks.Advance(uint32_t(form->BeatClock->Interval()) + 1);
        return QTest::qWaitFor([&] { return handled > before; }) && ticks.WaitForSleeps(sleeps + 1);
    }
    // Presses Setup; `inDialog` runs while the dialog is open and closes it.
    void setup(std::function<void()> inDialog)
    {
        bool ran = false;
        QTimer::singleShot(0, config, [&] {
            ran = true;
            if (!config->isVisible()) {
                QFAIL("the dialog is not shown");
                return;
            }
            inDialog();
            if (config->isVisible())
                config->reject();
        });
        QTest::mouseClick(main<QPushButton>("btnSetup"), Qt::LeftButton);
        QVERIFY(ran);
    }
    void choose(const char *option, int sound = -1)
    {
        dialog<QRadioButton>(option)->setChecked(true);
        if (sound >= 0)
            dialog<QComboBox>("cboMidiSound")->setCurrentIndex(sound);
    }

    SettingsFolder settings;
    VirtualTicks ticks;
    RecordingMidi midi;
    CountingSystemSound sound;
    RecordingOutput output;
    RecordingErrorBox errorBox;
    QStringList &errors = errorBox.messages;
    platform::TRegistry store{settings.config()};
    std::unique_ptr<TProgram> program;
    TformMain *form = nullptr;
    TformConfig *config = nullptr;
    int handled = 0;
};

} // namespace

class BeatSoundTest : public QObject {
    Q_OBJECT
private slots:
    void firstStartOpensPlayerEvenWhenBeeping();
    void soundPerType_data();
    void soundPerType();
    void setupOkWhileRunning();
    void setupOkRemakesPlayer_data();
    void setupOkRemakesPlayer();
    void setupCancelRemakesPlayer();
    void setupCancelWithoutPlayer();
    void setupOkBeforeFirstStart();
    void noSoundSelected();
};

void BeatSoundTest::firstStartOpensPlayerEvenWhenBeeping()
{
    Program p;
    QCOMPARE(p.config->SoundType(), int(stSystemBeep));
    p.clickStartStop();
    const auto opens = p.midi.calls(RecordingMidi::Call::Open);
    QCOMPARE(opens.size(), size_t(1));
    QCOMPARE(opens[0].device, 0);
    QVERIFY(opens[0].opened());
    const auto caches = p.midi.calls(RecordingMidi::Call::Cache);
    QCOMPARE(caches.size(), size_t(1));
    QCOMPARE(caches[0].keys[75], uint16_t(1u << 9));
    QVERIFY(p.beat());
    QVERIFY(p.beat());
    QCOMPARE(p.sound.beeps, 2);
    QVERIFY(p.midi.messages().empty());
    // Stop and Start again keep the same player.
    p.clickStartStop();
    p.clickStartStop();
    QCOMPARE(p.midi.calls(RecordingMidi::Call::Open).size(), size_t(1));
}

void BeatSoundTest::soundPerType_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("mute");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<int>("notes");
    QTest::newRow("no sound") << "optNoSound" << false << 0 << 0;
    QTest::newRow("beep") << "optSystemBeep" << false << 3 << 0;
    QTest::newRow("midi") << "optMidi" << false << 0 << 3;
    QTest::newRow("no sound, muted") << "optNoSound" << true << 0 << 0;
    QTest::newRow("beep, muted") << "optSystemBeep" << true << 0 << 0;
    QTest::newRow("midi, muted") << "optMidi" << true << 0 << 0;
}

void BeatSoundTest::soundPerType()
{
    QFETCH(QString, option);
    QFETCH(bool, mute);
    QFETCH(int, beeps);
    QFETCH(int, notes);
    Program p;
    p.choose(qPrintable(option));
    p.main<QCheckBox>("chkMute")->setChecked(mute);
    p.clickStartStop();
    for (int i = 0; i < 3; ++i)
        QVERIFY(p.beat());
    QCOMPARE(p.form->Lights[2]->BrushColor(), QColor(Qt::red)); // the lights go on regardless
    QCOMPARE(p.sound.beeps, beeps);
    std::vector<uint32_t> expected;
    for (int i = 0; i < notes; ++i)
        expected.insert(expected.end(), {noteOn(75), noteOff(75)});
    QCOMPARE(p.midi.messages(), expected);
    // Each note belongs to the instant its beat fell due.
    for (const auto &call : p.midi.calls(RecordingMidi::Call::Short))
        QVERIFY(call.instant >= 0);
}

void BeatSoundTest::setupOkWhileRunning()
{
    Program p;
    p.clickStartStop();
    QVERIFY(p.beat());
    QCOMPARE(p.sound.beeps, 1);
    p.setup([&] {
        QVERIFY(p.form->BeatClock->Suspended());
        QVERIFY(!p.form->Player); // released, so Test could open the device
        const int handled = p.handled;
        p.ticks.Advance(3000);
        QTest::qWait(30);
        QCOMPARE(p.handled, handled);
        p.choose("optMidi", 7); // Cowbell, key 56
        QTest::mouseClick(p.dialog<QPushButton>("btnOk"), Qt::LeftButton);
    });
    QVERIFY(!p.form->BeatClock->Suspended());
    QVERIFY(p.form->Player);
    QCOMPARE(int(p.form->Player->Note), 56);
    QTRY_VERIFY(p.handled >= 2); // overdue after the pause: at once
    QVERIFY(p.beat());
    QCOMPARE(p.sound.beeps, 1);
    const auto messages = p.midi.messages();
    QVERIFY(messages.size() >= 4);
    QCOMPARE(messages.back(), noteOff(56));
    QCOMPARE(messages[messages.size() - 2], noteOn(56));
}

void BeatSoundTest::setupOkRemakesPlayer_data()
{
    QTest::addColumn<int>("device");  // chosen in the dialog
    QTest::addColumn<int>("channel"); // set in the dialog; -1: the stored one stays
    QTest::addColumn<int>("played");  // the channel the next beat plays on
    QTest::newRow("device 1, the stored channel") << 1 << -1 << 4;
    QTest::newRow("device 1, channel 3") << 1 << 3 << 3;
    QTest::newRow("device 0 again, channel 3") << 0 << 3 << 3;
}

// The player made after OK plays the dialog's device and channel, not those
// of the player it replaces.
void BeatSoundTest::setupOkRemakesPlayer()
{
    QFETCH(int, device);
    QFETCH(int, channel);
    QFETCH(int, played);
    Program p([] {
        platform::TRegistry store;
        QVERIFY(store.OpenKey(QStringLiteral("Software\\Quorvane\\Taktolo"), true));
        store.WriteInteger(QStringLiteral("MidiChannel"), 4);
        store.WriteInteger(QStringLiteral("MidiDevice"), 0);
        store.WriteInteger(QStringLiteral("MidiSound"), 5); // Claves, 75
        store.WriteInteger(QStringLiteral("SoundType"), 2);
    });
    p.clickStartStop();
    QVERIFY(p.beat());
    auto shorts = p.midi.calls(RecordingMidi::Call::Short);
    QCOMPARE(shorts.size(), size_t(2));
    QCOMPARE(shorts[0].device, 0);
    QCOMPARE(shorts[0].message, noteOn(75, 4));

    p.setup([&] {
        p.choose("optMidi", 7); // Cowbell, 56
        p.dialog<QComboBox>("cboMidiDevice")->setCurrentIndex(device);
        if (channel >= 0)
            p.config->Channel = channel;
        QTest::mouseClick(p.dialog<QPushButton>("btnOk"), Qt::LeftButton);
    });
    QVERIFY(p.form->Player);
    QCOMPARE(p.form->Player->DeviceId, device);
    QCOMPARE(int(p.form->Player->Channel), played);
    const auto opens = p.midi.calls(RecordingMidi::Call::Open);
    QCOMPARE(opens.size(), size_t(2));
    QCOMPARE(opens.back().device, device);
    QVERIFY(p.beat());
    shorts = p.midi.calls(RecordingMidi::Call::Short);
    QVERIFY2(shorts.size() == 4, qPrintable(p.midi.transcript()));
    for (size_t i = 2; i < shorts.size(); ++i) {
        QCOMPARE(shorts[i].device, device);
        QCOMPARE(shorts[i].port, opens.back().port);
        QCOMPARE(shorts[i].message, i % 2 ? noteOff(56, played) : noteOn(56, played));
    }
}

void BeatSoundTest::setupCancelRemakesPlayer()
{
    Program p;
    p.choose("optMidi", 29); // Maracas, key 70
    p.config->Channel = 3;
    p.dialog<QComboBox>("cboMidiDevice")->setCurrentIndex(1);
    p.clickStartStop();
    p.clickStartStop();
    QVERIFY(p.form->Player);
    p.midi.clear();
    p.setup([&] {
        p.choose("optMidi", 7);
        p.dialog<QComboBox>("cboMidiDevice")->setCurrentIndex(0);
        QTest::mouseClick(p.dialog<QPushButton>("btnCancel"), Qt::LeftButton);
    });
    QVERIFY(p.form->Player);
    QCOMPARE(int(p.form->Player->Note), 70);
    QCOMPARE(p.form->Player->DeviceId, 1);
    QCOMPARE(int(p.form->Player->Channel), 3);
    const auto calls = p.midi.calls();
    QVERIFY2(calls.size() >= 2 && calls[0].kind == RecordingMidi::Call::Close
                 && calls[1].kind == RecordingMidi::Call::Open && calls[1].device == 1,
             qPrintable(p.midi.transcript()));
    QVERIFY(p.form->BeatClock->Suspended()); // it was stopped, and stays so
}

// Before the first Start there is no player; Setup and Cancel make none,
// and open no device, whatever was chosen in the dialog.
void BeatSoundTest::setupCancelWithoutPlayer()
{
    Program p;
    QVERIFY(!p.form->Player);
    p.setup([&] {
        p.choose("optMidi", 7);
        p.dialog<QComboBox>("cboMidiDevice")->setCurrentIndex(1);
        QTest::mouseClick(p.dialog<QPushButton>("btnCancel"), Qt::LeftButton);
    });
    QVERIFY(!p.form->Player);
    QVERIFY2(p.midi.calls().empty(), qPrintable(p.midi.transcript()));
    QVERIFY(p.form->BeatClock->Suspended());
    QCOMPARE(p.main<QPushButton>("btnStartStop")->text(), QStringLiteral("&Start"));
}

void BeatSoundTest::setupOkBeforeFirstStart()
{
    Program p;
    p.setup([&] {
        p.choose("optMidi", 5);
        QTest::mouseClick(p.dialog<QPushButton>("btnOk"), Qt::LeftButton);
    });
    QVERIFY(p.form->Player);
    QVERIFY(p.form->BeatClock->Suspended());
    p.clickStartStop();
    QCOMPARE(p.midi.calls(RecordingMidi::Call::Open).size(), size_t(1));
    QVERIFY(p.beat());
    QCOMPARE(p.midi.messages(), std::vector<uint32_t>({noteOn(75), noteOff(75)}));
}

void BeatSoundTest::noSoundSelected()
{
    Program p([] {
        platform::TRegistry store;
        QVERIFY(store.OpenKey(QStringLiteral("Software\\Quorvane\\Taktolo"), true));
        store.WriteInteger(QStringLiteral("MidiChannel"), 9);
        store.WriteInteger(QStringLiteral("MidiDevice"), 0);
        store.WriteInteger(QStringLiteral("MidiSound"), 60);
        store.WriteInteger(QStringLiteral("SoundType"), 2);
    });
    const QString listError = QStringLiteral("List index out of bounds (-1)");
    QVERIFY(p.errors.isEmpty());
    p.clickStartStop();
    QCOMPARE(p.errors, QStringList({listError}));
    QCOMPARE(p.main<QPushButton>("btnStartStop")->text(), QStringLiteral("&Start"));
    QVERIFY(p.form->BeatClock->Suspended());
    QVERIFY(!p.form->Player);

    // Setup closed with OK cannot make a player either, but gives back its pause.
    p.config->findChild<QComboBox *>(QStringLiteral("cboMidiSound"))->setCurrentIndex(-1);
    p.main<QComboBox>("cboBeat")->setFocus();
    p.setup([&] { QTest::mouseClick(p.dialog<QPushButton>("btnOk"), Qt::LeftButton); });
    QCOMPARE(p.errors, QStringList({listError, listError}));
    QVERIFY(!p.form->Player);
    QVERIFY(p.form->BeatClock->Suspended());
    // Once a sound is chosen, Start works: no pause was left behind.
    p.setup([&] {
        p.choose("optMidi", 5);
        QTest::mouseClick(p.dialog<QPushButton>("btnOk"), Qt::LeftButton);
    });
    p.clickStartStop();
    QVERIFY(!p.form->BeatClock->Suspended());
    QVERIFY(p.beat());
    QCOMPARE(p.midi.messages(), std::vector<uint32_t>({noteOn(75), noteOff(75)}));
}

QTEST_MAIN(BeatSoundTest)
#include "tst_beatsound.moc"
