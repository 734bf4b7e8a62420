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
#include <QSlider>
#include <QTimer>
#include <QWindow>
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
    // `firstInStream`: the first device plays through the program's own
    // stream, as the built-in synth does.
    explicit Program(std::function<void()> storeSetup = {}, bool firstInStream = false)
        : midi(firstInStream ? RecordingMidi({{QStringLiteral("First"), false, false, true}, {QStringLiteral("Second")}})
                             : RecordingMidi::Named({QStringLiteral("First"), QStringLiteral("Second")}))
    {
        if (storeSetup)
            storeSetup();
        program = std::make_unique<TProgram>(ticks, midi, sound, output, gain, store, errorBox);
        form = &program->formMain();
        config = &program->formConfig();
        form->show();
        // Count handled ticks, and keep their instants, through the window's own handler.
        auto handler = form->BeatClock->OnTick();
        form->BeatClock->SetOnTick([this, handler](TClock *sender) {
            handler(sender);
            instants.push_back(sender->TickInstant());
            ++handled;
        });
    }
    // Releasing the windows joins the clock's worker, with no time passing.
    ~Program() { program.reset(); }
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
        QWindow *attachedTo = nullptr;
        QTimer::singleShot(0, config, [&] {
            ran = true;
            if (!config->isVisible()) {
                QFAIL("the dialog is not shown");
                return;
            }
            if (QWindow *window = config->windowHandle())
                attachedTo = window->transientParent();
            inDialog();
            if (config->isVisible())
                config->reject();
        });
        QTest::mouseClick(main<QPushButton>("btnSetup"), Qt::LeftButton);
        QVERIFY(ran);
        // Attached to the main window, as Wayland needs to show it as its dialog.
        QCOMPARE(attachedTo, form->windowHandle());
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
    RecordingGain gain;
    RecordingErrorBox errorBox;
    QStringList &errors = errorBox.messages;
    platform::TRegistry store{settings.config()};
    std::unique_ptr<TProgram> program;
    TformMain *form = nullptr;
    TformConfig *config = nullptr;
    int handled = 0;
    std::vector<int64_t> instants;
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
    void accentPerPattern_data();
    void accentPerPattern();
    void accentTurnedOnInSetup();
    void volumePerBeat_data();
    void volumePerBeat();
    void oldSettingsFileSoundsAsBefore();
    void lightsShowWhenTheBeatIsHeard_data();
    void lightsShowWhenTheBeatIsHeard();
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
        const int holds = p.form->BeatClock->Holds();
        p.ticks.Advance(3000);
        // Its sleep over, the worker is held by the pause; nothing is handled.
        QVERIFY(QTest::qWaitFor([&] { return p.form->BeatClock->Holds() > holds; }));
        QCoreApplication::processEvents();
        QCOMPARE(p.handled, handled);
        p.choose("optMidi", 7); // Cowbell, key 56
        QTest::mouseClick(p.dialog<QPushButton>("btnOk"), Qt::LeftButton);
    });
    QVERIFY(!p.form->BeatClock->Suspended());
    QVERIFY(p.form->Player);
    QCOMPARE(int(p.form->Player->Note), 56);
    const int sleeps = p.ticks.Sleeps();
    QTRY_VERIFY(p.handled >= 2); // overdue after the pause: at once
    QVERIFY(p.ticks.WaitForSleeps(sleeps + 1)); // and the next beat's sleep has begun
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

void BeatSoundTest::accentPerPattern_data()
{
    QTest::addColumn<int>("pattern");
    QTest::addColumn<bool>("accent");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("heard"); // per beat: A the accent, b the beat, . nothing

    const char *patterns[] = {"1/1", "2/4", "3/4", "4/4"};
    const char *accented[] = {"AbAbAbAbA", "AbAbAbAbA", "AbbAbbAbb", "AbbbAbbbA"};
    for (const char *option : {"optMidi", "optSystemBeep"}) {
        for (int p = 0; p < 4; ++p) {
            for (bool accent : {true, false}) {
                QTest::addRow("%s, %s, accent %s", option + 3, patterns[p], accent ? "on" : "off")
                    << p << accent << option << (accent ? QString(accented[p]) : QStringLiteral("bbbbbbbbb"));
            }
        }
    }
    QTest::newRow("no sound, 4/4, accent on") << 3 << true << "optNoSound" << ".........";
}

// The beat that turns the first light red plays the accent, the others the
// beat's sound: the first of each bar, and in "1/1" every other beat. Each
// belongs to its own beat's instant.
void BeatSoundTest::accentPerPattern()
{
    QFETCH(int, pattern);
    QFETCH(bool, accent);
    QFETCH(QString, option);
    QFETCH(QString, heard);
    Program p;
    p.choose(qPrintable(option));
    p.dialog<QCheckBox>("chkAccent")->setChecked(accent);
    auto *beats = p.main<QComboBox>("cboBeat");
    beats->setCurrentIndex(pattern);
    emit beats->activated(pattern);
    p.clickStartStop();
    QString played;
    for (int i = 0; i < heard.size(); ++i) {
        const size_t sent = p.midi.messages().size();
        const int beeps = p.sound.beeps, accents = p.sound.accents;
        QVERIFY(p.beat());
        const bool firstRed = p.form->Lights[0]->BrushColor() == TformMain::Red
                              && (pattern == 0 || p.form->Beat == 1 % (pattern + 1));
        const auto messages = p.midi.messages();
        QChar what = QLatin1Char('.');
        if (p.sound.accents > accents || (messages.size() > sent && messages[sent] == noteOn(76)))
            what = QLatin1Char('A');
        else if (p.sound.beeps > beeps || (messages.size() > sent && messages[sent] == noteOn(75)))
            what = QLatin1Char('b');
        played += what;
        if (what == QLatin1Char('A'))
            QVERIFY(firstRed);
        const int sounds = int(messages.size() - sent) / 2 + p.sound.beeps - beeps + p.sound.accents - accents;
        QCOMPARE(sounds, what == QLatin1Char('.') ? 0 : 1);
    }
    QCOMPARE(played, heard);
    // Every sound carries the instant of the beat it belongs to.
    std::vector<int64_t> soundInstants;
    for (const auto &call : p.midi.calls(RecordingMidi::Call::Short)) {
        if ((call.message & 0xF0) == 0x90)
            soundInstants.push_back(call.instant);
    }
    if (option == QLatin1String("optSystemBeep")) {
        soundInstants.clear();
        size_t b = 0, a = 0;
        for (QChar c : played)
            soundInstants.push_back(c == QLatin1Char('A') ? p.sound.accentInstants[a++] : p.sound.instants[b++]);
    }
    if (option != QLatin1String("optNoSound"))
        QCOMPARE(soundInstants, p.instants);
}

// Turning the accent on in Setup while the beat runs remakes the player
// with the accent's patch; the next bar begins with the accent.
void BeatSoundTest::accentTurnedOnInSetup()
{
    Program p;
    p.choose("optMidi", 5);
    p.clickStartStop();
    QVERIFY(p.beat());
    QCOMPARE(p.midi.calls(RecordingMidi::Call::Cache).size(), size_t(1));
    p.setup([&] {
        p.dialog<QCheckBox>("chkAccent")->setChecked(true);
        p.dialog<QComboBox>("cboAccentSound")->setCurrentIndex(3); // Cabasa, key 69
        QTest::mouseClick(p.dialog<QPushButton>("btnOk"), Qt::LeftButton);
    });
    QVERIFY(p.form->Player);
    QCOMPARE(int(p.form->Player->AccentNote), 69);
    const auto caches = p.midi.calls(RecordingMidi::Call::Cache);
    QCOMPARE(caches.size(), size_t(3)); // the beat's, then the beat's and the accent's together
    QCOMPARE(caches[2].keys[75], uint16_t(1u << 9));
    QCOMPARE(caches[2].keys[69], uint16_t(1u << 9));
    p.midi.clear();
    while (p.handled < 5)
        QVERIFY(p.beat());
    // Beats 2, 3 and 4 of the first bar, then the second bar's first.
    std::vector<uint32_t> expected;
    for (int key : {75, 75, 75, 69})
        expected.insert(expected.end(), {noteOn(key), noteOff(key)});
    QCOMPARE(p.midi.messages(), expected);

    // Cancel keeps the player's accent as it was.
    p.setup([&] {
        p.dialog<QCheckBox>("chkAccent")->setChecked(false);
        QTest::mouseClick(p.dialog<QPushButton>("btnCancel"), Qt::LeftButton);
    });
    QCOMPARE(int(p.form->Player->AccentNote), 69);
    QVERIFY(p.config->Accent());
}

void BeatSoundTest::volumePerBeat_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("volume");
    QTest::addColumn<float>("gain");
    QTest::addColumn<int>("velocity"); // -1: no note at all
    QTest::addColumn<int>("beeps");
    QTest::newRow("midi, 100 %") << "optMidi" << 100 << 1.0f << 127 << 0;
    QTest::newRow("midi, 50 %") << "optMidi" << 50 << 0.5f << 64 << 0;
    QTest::newRow("midi, 0 %") << "optMidi" << 0 << 0.0f << -1 << 0;
    QTest::newRow("beep, 100 %") << "optSystemBeep" << 100 << 1.0f << -1 << 3;
    QTest::newRow("beep, 50 %") << "optSystemBeep" << 50 << 0.5f << -1 << 3;
    QTest::newRow("beep, 0 %") << "optSystemBeep" << 0 << 0.0f << -1 << 3;
}

// Each beat sets the stream's gain from the dialog's volume and, on a device
// outside our stream, the note-on velocity; at 100 % the bytes are today's.
void BeatSoundTest::volumePerBeat()
{
    QFETCH(QString, option);
    QFETCH(int, volume);
    QFETCH(float, gain);
    QFETCH(int, velocity);
    QFETCH(int, beeps);
    Program p;
    p.choose(qPrintable(option));
    p.dialog<QSlider>("trbVolume")->setValue(volume);
    p.clickStartStop();
    for (int i = 0; i < 3; ++i)
        QVERIFY(p.beat());
    QCOMPARE(p.gain.gains, std::vector<float>(3, gain));
    QCOMPARE(p.sound.beeps, beeps);
    std::vector<uint32_t> expected;
    if (velocity >= 0) {
        for (int i = 0; i < 3; ++i)
            expected.insert(expected.end(), {uint32_t(velocity) << 16 | 0x4B99u, 0x007F4B89u});
    }
    QCOMPARE(p.midi.messages(), expected);
    if (volume == 100 && option == QLatin1String("optMidi"))
        QCOMPARE(p.midi.messages().front(), 0x007F4B99u);
}

// A settings file written before the accent and the volume existed loads
// without a word and plays exactly as before: today's bytes, full gain, no accent.
void BeatSoundTest::oldSettingsFileSoundsAsBefore()
{
    Program p([] {
        platform::TRegistry store;
        QVERIFY(store.OpenKey(QStringLiteral("Software\\Quorvane\\Taktolo"), true));
        store.WriteInteger(QStringLiteral("MidiChannel"), 9);
        store.WriteInteger(QStringLiteral("MidiDevice"), 1);
        store.WriteInteger(QStringLiteral("MidiSound"), 5);
        store.WriteInteger(QStringLiteral("SoundType"), 2);
    });
    QVERIFY(p.errors.isEmpty());
    QVERIFY(!p.config->Accent());
    QCOMPARE(p.config->Volume(), 100);
    p.clickStartStop();
    for (int i = 0; i < 5; ++i)
        QVERIFY(p.beat());
    std::vector<uint32_t> expected;
    for (int i = 0; i < 5; ++i)
        expected.insert(expected.end(), {0x007F4B99u, 0x007F4B89u});
    QCOMPARE(p.midi.messages(), expected);
    const auto caches = p.midi.calls(RecordingMidi::Call::Cache);
    QCOMPARE(caches.size(), size_t(1));
    QCOMPARE(caches[0].keys[75], uint16_t(1u << 9));
    QCOMPARE(p.midi.calls(RecordingMidi::Call::Open).front().device, 1);
    QCOMPARE(p.gain.gains, std::vector<float>(5, 1.0f));
    QVERIFY(p.errors.isEmpty());
}

void BeatSoundTest::lightsShowWhenTheBeatIsHeard_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("mute");
    QTest::addColumn<bool>("inStream"); // the sound goes through our own stream
    QTest::addColumn<bool>("delayed");
    QTest::newRow("bell through the stream") << "optSystemBeep" << false << true << true;
    QTest::newRow("built-in synth") << "optMidi" << false << true << true;
    QTest::newRow("display's bell") << "optSystemBeep" << false << false << false;
    QTest::newRow("external MIDI port") << "optMidi" << false << false << false;
    QTest::newRow("muted") << "optSystemBeep" << true << true << false;
    QTest::newRow("no sound") << "optNoSound" << false << true << false;
}

// The bar cycle moves on at the tick; the lights are painted when the beat
// is heard, a latency later through our own stream, and at once otherwise.
// Stop clears them at once, and a change still waiting never shows.
void BeatSoundTest::lightsShowWhenTheBeatIsHeard()
{
    QFETCH(QString, option);
    QFETCH(bool, mute);
    QFETCH(bool, inStream);
    QFETCH(bool, delayed);
    constexpr int64_t latencyMs = 150;
    Program p({}, inStream);
    if (inStream) {
        p.sound.heardAfterNs = latencyMs * 1000000;
        p.midi.SetHeardAfter(latencyMs * 1000000);
    }
    p.choose(qPrintable(option), 5);
    p.main<QCheckBox>("chkMute")->setChecked(mute);
    QSignalSpy shown(p.form, &TformMain::LightsShown);
    const auto painted = [&] {
        QString s;
        for (TShape *light : p.form->Lights)
            s += light->ShownColor() == TformMain::Red ? QLatin1Char('R') : QLatin1Char('.');
        return s;
    };
    p.clickStartStop();
    QVERIFY(p.beat());
    QCOMPARE(p.form->Lights[0]->BrushColor(), TformMain::Red);
    const int64_t instant = p.instants.back();
    if (delayed) {
        QCOMPARE(painted(), QStringLiteral("...."));
        QCOMPARE(shown.count(), 0);
        const int64_t heard = instant + latencyMs * 1000000;
        p.ticks.Advance(uint32_t((heard - p.ticks.NowNs()) / 1000000 - 1));
        p.form->ShowDueLights();
        QCOMPARE(painted(), QStringLiteral("...."));
        p.ticks.Advance(1);
        // The window's own timer paints it once its moment has come.
        QTRY_COMPARE(painted(), QStringLiteral("R..."));
    } else {
        QCOMPARE(painted(), QStringLiteral("R..."));
    }
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).toLongLong(), instant);

    // The next beat, on time: its change waits for it to be heard in turn.
    const int handled = p.handled;
    p.ticks.Advance(uint32_t((instant + 625000000 - p.ticks.NowNs()) / 1000000));
    QVERIFY(QTest::qWaitFor([&] { return p.handled > handled; }));
    QCOMPARE(painted(), delayed ? QStringLiteral("R...") : QStringLiteral(".R.."));
    p.clickStartStop();
    QCOMPARE(painted(), QStringLiteral("...."));
    p.ticks.Advance(uint32_t(latencyMs));
    p.form->ShowDueLights();
    QCOMPARE(painted(), QStringLiteral("...."));
    QCOMPARE(shown.count(), delayed ? 1 : 2);
}

QTEST_MAIN(BeatSoundTest)
#include "tst_beatsound.moc"
