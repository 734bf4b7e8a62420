#include "OfflineAudio.h"
#include "ProgramRig.h"
#include "platform/widgets/Shape.h"
#include "platform/settings/Store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSessionManager>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <sndfile.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

constexpr uint32_t noteOn(int key, int channel = 9) { return 0x7F0000u | uint32_t(key) << 8 | 0x90u | uint32_t(channel); }
constexpr uint32_t noteOff(int key, int channel = 9) { return 0x7F0000u | uint32_t(key) << 8 | 0x80u | uint32_t(channel); }
constexpr uint32_t noteOnAt(int velocity, int key = 75) { return uint32_t(velocity) << 16 | uint32_t(key) << 8 | 0x99u; }
constexpr int64_t Ms = 1000000;

// A short click for the bell: full scale on its first frame, then dying away.
std::vector<float> Click()
{
    std::vector<float> click;
    for (int i = 0; i < 48; ++i)
        click.push_back(std::pow(0.8f, float(i)));
    return click;
}

bool WriteMonoWav(const QString &path, const std::vector<float> &samples, int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const bool written = sf_writef_float(file, samples.data(), sf_count_t(samples.size())) == sf_count_t(samples.size());
    sf_close(file);
    return written;
}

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
    void lightsShowAtTheTick_data();
    void lightsShowAtTheTick();

    void subdivisionsInFrames_data();
    void subdivisionsInFrames();
    void subdivisionsThroughTheSynth_data();
    void subdivisionsThroughTheSynth();
    void subdivisionsOnAnExternalPort_data();
    void subdivisionsOnAnExternalPort();
    void clicksCancelled_data();
    void clicksCancelled();
    void subdivisionsMuted_data();
    void subdivisionsMuted();
    void trainer_data();
    void trainer();
    void trainerStopsAndGoesOn();
    void lastTempoAndPattern_data();
    void lastTempoAndPattern();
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
    p.handOver();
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
    p.handOver();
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

void BeatSoundTest::lightsShowAtTheTick_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("mute");
    QTest::addColumn<bool>("inStream"); // the sound goes through our own stream
    QTest::newRow("bell through the stream") << "optSystemBeep" << false << true;
    QTest::newRow("built-in synth") << "optMidi" << false << true;
    QTest::newRow("display's bell") << "optSystemBeep" << false << false;
    QTest::newRow("external MIDI port") << "optMidi" << false << false;
    QTest::newRow("muted") << "optSystemBeep" << true << true;
    QTest::newRow("no sound") << "optNoSound" << false << true;
}

// Whatever plays the beat, its lights are painted at its tick and said to
// be, with the tick's instant: the sound posted ahead is heard then too.
// Stop clears them at once, and nothing shows after it.
void BeatSoundTest::lightsShowAtTheTick()
{
    QFETCH(QString, option);
    QFETCH(bool, mute);
    QFETCH(bool, inStream);
    Program p({}, inStream);
    p.sound.mixedInStream = inStream;
    p.choose(qPrintable(option), 5);
    p.main<QCheckBox>("chkMute")->setChecked(mute);
    QSignalSpy shown(p.form, &TformMain::LightsShown);
    const auto painted = [&] {
        QString s;
        for (TShape *light : p.form->Lights) {
            const QImage image = light->grab().toImage();
            s += image.pixelColor(image.rect().center()) == TformMain::Red ? QLatin1Char('R') : QLatin1Char('.');
        }
        return s;
    };
    p.clickStartStop();
    QCOMPARE(painted(), QStringLiteral("...."));
    QCOMPARE(shown.count(), 0);
    for (const QString &lights : {QStringLiteral("R..."), QStringLiteral(".R..")}) {
        QVERIFY(p.beat());
        QCOMPARE(painted(), lights);
        QCOMPARE(shown.count(), int(p.instants.size()));
        QCOMPARE(shown.last().at(0).toLongLong(), p.instants.back());
    }
    p.clickStartStop();
    QCOMPARE(painted(), QStringLiteral("...."));
    p.ticks.Advance(2000);
    QCoreApplication::processEvents();
    QCOMPARE(painted(), QStringLiteral("...."));
    QCOMPARE(shown.count(), 2);
}

void BeatSoundTest::subdivisionsInFrames_data()
{
    QTest::addColumn<int>("tempo");
    QTest::addColumn<int>("n");
    for (int tempo : {96, 120, 208, 40})
        for (int n : {2, 3, 4})
            QTest::addRow("%d bpm, %d a beat", tempo, n) << tempo << n;
}

// Through our own stream each click starts on the frame of its beat's
// instant plus k/n of the period (60 s / tempo), to the sample, and is the
// beat's sound 10 dB down; the lights see only the beats.
void BeatSoundTest::subdivisionsInFrames()
{
    QFETCH(int, tempo);
    QFETCH(int, n);
    constexpr unsigned rate = 48000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bell.wav"));
    const std::vector<float> click = Click();
    QVERIFY(WriteMonoWav(path, click, int(rate)));
    OfflineOutput o(rate, 256);
    int fallbacks = 0;
    platform::BellSound bell(*o.out, [&] { ++fallbacks; }, path);
    QVERIFY(bell.WaitLoaded(10000));
    QVERIFY(o.out->Start());

    Program p({}, {{QStringLiteral("First")}}, &bell, o.out.get());
    p.choose("optSystemBeep");
    p.setSubdivision(n);
    p.form->ApplyTempo(tempo);
    p.clickStartStop();
    QStringList lights;
    for (int i = 0; i < 2; ++i) {
        QVERIFY(p.beat());
        QString seen;
        for (TShape *light : p.form->Lights)
            seen += light->BrushColor() == TformMain::Red ? QLatin1Char('R') : QLatin1Char('.');
        lights << seen;
    }
    QCOMPARE(lights, QStringList({"R...", ".R.."}));

    // The stream's callbacks, on the clock's time, from its start.
    const int64_t period = 60'000'000'000 / tempo;
    const int64_t end = p.instants.back() + period + o.out->LatencyNs() + 10 * Ms;
    std::vector<float> audio, buffer(2 * 256);
    for (int64_t frame = 0;; frame += 256) {
        const int64_t t = int64_t(std::llround(double(frame) * 1e9 / rate));
        if (t > end)
            break;
        o.out->Render(buffer.data(), 256, t, false);
        audio.insert(audio.end(), buffer.begin(), buffer.end());
    }
    QCOMPARE(fallbacks, 0);
    QCOMPARE(o.out->LateEvents(), uint64_t(0));
    auto frameOf = [&](int64_t ns) { return size_t(std::llround(double(ns + o.out->LatencyNs()) * rate / 1e9)); };
    for (int64_t beat : p.instants) {
        size_t previous = 0;
        for (int k = 0; k < n; ++k) {
            const size_t start = frameOf(beat + period * k / n);
            const float level = k == 0 ? 1.0f : platform::SubdivisionGain;
            QVERIFY(2 * (start + click.size()) <= audio.size());
            const QString where = QStringLiteral("beat at %1 ms, click %2").arg(beat / Ms).arg(k);
            QVERIFY2(audio[2 * start - 2] == 0.0f, qPrintable(where + QStringLiteral(": sound before its frame")));
            for (size_t i = 0; i < click.size(); ++i) {
                if (audio[2 * (start + i)] != level * click[i] || audio[2 * (start + i) + 1] != level * click[i])
                    QFAIL(qPrintable(where + QStringLiteral(": frame %1 differs").arg(i)));
            }
            QVERIFY2(audio[2 * (start + click.size())] == 0.0f, qPrintable(where));
            // Evenly spaced, to within the frame each is rounded to.
            if (k > 0)
                QVERIFY2(std::fabs(double(start - previous) - double(period) / n * rate / 1e9) <= 1.0, qPrintable(where));
            previous = start;
        }
    }
    // 10 dB down, as heard.
    const size_t beatFrame = frameOf(p.instants[0]), clickFrame = frameOf(p.instants[0] + period / n);
    QCOMPARE(std::round(20 * std::log10(audio[2 * beatFrame] / audio[2 * clickFrame]) * 100) / 100, 10.0);
}

void BeatSoundTest::subdivisionsThroughTheSynth_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("volume");
    QTest::newRow("eighths") << 2 << 100;
    QTest::newRow("triplets, 50 %") << 3 << 50;
    QTest::newRow("sixteenths") << 4 << 100;
}

// The built-in synth plays in our stream: each beat is sent a tick ahead
// with the clicks after it, each for its own instant, 10 dB down by
// velocity (the stream's gain being the beat's volume); the alarm stays
// unarmed.
void BeatSoundTest::subdivisionsThroughTheSynth()
{
    QFETCH(int, n);
    QFETCH(int, volume);
    RecordingMidi::Device synth{QStringLiteral("Synth")};
    synth.mixedInStream = true;
    Program p({}, {synth});
    p.choose("optMidi", 5);
    p.dialog<QSlider>("trbVolume")->setValue(volume);
    p.handOver();
    p.setSubdivision(n);
    p.clickStartStop();
    // Start sends the first beat; its tick sends the second.
    QCOMPARE(p.midi.calls(RecordingMidi::Call::Short).size(), size_t(2 * n));
    QVERIFY(p.beat());
    QCOMPARE(p.alarm.ArmedAt(), int64_t(-1));
    const auto shorts = p.midi.calls(RecordingMidi::Call::Short);
    QCOMPARE(shorts.size(), size_t(4 * n));
    for (int b = 0; b < 2; ++b) {
        const int64_t beat = p.instants[0] + 625 * Ms * b;
        for (int k = 0; k < n; ++k) {
            const size_t i = size_t(2 * (b * n + k));
            QCOMPARE(shorts[i].message, noteOnAt(k == 0 ? 127 : 71));
            QCOMPARE(shorts[i + 1].message, noteOff(75));
            QCOMPARE(shorts[i].instant, beat + 625 * Ms * k / n);
            QCOMPARE(shorts[i + 1].instant, shorts[i].instant);
        }
    }
    QCOMPARE(p.gain.gains.back(), float(volume) / 100);
}

void BeatSoundTest::subdivisionsOnAnExternalPort_data()
{
    QTest::addColumn<int>("tempo");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("volume");
    QTest::addColumn<int>("velocity"); // of the clicks; the beat's is VolumeVelocity
    QTest::newRow("96, eighths") << 96 << 2 << 100 << 71;
    QTest::newRow("96, triplets") << 96 << 3 << 100 << 71;
    QTest::newRow("120, sixteenths") << 120 << 4 << 100 << 71;
    QTest::newRow("150, triplets, 50 %") << 150 << 3 << 50 << 36;
    QTest::newRow("40, sixteenths, 1 %") << 40 << 4 << 1 << 1;
}

// A device outside our stream plays what it gets at once: each click is
// held and sent when the alarm finds it due, for its own instant, and not
// a moment before.
void BeatSoundTest::subdivisionsOnAnExternalPort()
{
    QFETCH(int, tempo);
    QFETCH(int, n);
    QFETCH(int, volume);
    QFETCH(int, velocity);
    Program p;
    p.choose("optMidi", 5);
    p.dialog<QSlider>("trbVolume")->setValue(volume);
    p.handOver();
    p.setSubdivision(n);
    p.form->ApplyTempo(tempo);
    p.clickStartStop();
    const int64_t period = 60'000'000'000 / tempo;
    for (int b = 0; b < 2; ++b) {
        const size_t before = p.midi.messages().size();
        QVERIFY(p.beat());
        const int64_t beat = p.instants.back();
        auto shorts = p.midi.calls(RecordingMidi::Call::Short);
        QCOMPARE(shorts.size(), before + 2); // the beat's note alone, at the tick
        QCOMPARE(shorts.back().instant, beat);
        for (int k = 1; k < n; ++k) {
            const int64_t instant = beat + period * k / n;
            QCOMPARE(p.alarm.ArmedAt(), instant);
            // A millisecond before, nothing is due.
            p.advanceTo(instant - Ms);
            if (p.ticks.NowNs() < instant)
                QVERIFY(!p.alarm.Ring());
            QCOMPARE(p.midi.calls(RecordingMidi::Call::Short).size(), before + 2 * k);
            p.advanceTo(instant);
            QVERIFY(p.alarm.Ring());
            shorts = p.midi.calls(RecordingMidi::Call::Short);
            QCOMPARE(shorts.size(), before + 2 * k + 2);
            QCOMPARE(shorts[shorts.size() - 2].message, noteOnAt(velocity));
            QCOMPARE(shorts.back().message, noteOff(75));
            QCOMPARE(shorts.back().instant, instant);
            QCOMPARE(shorts.back().device, 0);
        }
        QCOMPARE(p.alarm.ArmedAt(), int64_t(-1));
        if (b == 0)
            QVERIFY(p.finishBeat());
    }
    // The beats kept their own velocity.
    QCOMPARE(p.midi.messages().front(), noteOnAt(VolumeVelocity(volume)));
}

void BeatSoundTest::clicksCancelled_data()
{
    QTest::addColumn<QString>("action");
    for (const char *action : {"Stop", "Setup", "pattern", "tempo", "tap", "Mute"})
        QTest::newRow(action) << action;
}

// Stop, Setup, a new pattern, a new tempo and Mute each drop the clicks not
// yet sent on an external port, and take back what our stream holds.
void BeatSoundTest::clicksCancelled()
{
    QFETCH(QString, action);
    Program p;
    p.choose("optMidi", 5);
    p.setSubdivision(4);
    p.clickStartStop();
    QVERIFY(p.beat());
    const int64_t beat = p.instants.back();
    p.advanceTo(beat + 625 * Ms / 4);
    QVERIFY(p.alarm.Ring());
    QCOMPARE(p.midi.messages().size(), size_t(4));
    QVERIFY(p.alarm.ArmedAt() > 0);
    QVERIFY(p.output.cuts.empty());
    const int64_t now = p.ticks.NowNs();
    if (action == QLatin1String("Stop")) {
        p.clickStartStop();
    } else if (action == QLatin1String("Setup")) {
        p.setup([&] { QTest::mouseClick(p.dialog<QPushButton>("btnCancel"), Qt::LeftButton); });
    } else if (action == QLatin1String("pattern")) {
        auto *beats = p.main<QComboBox>("cboBeat");
        beats->setCurrentIndex(1);
        emit beats->activated(1);
    } else if (action == QLatin1String("tempo")) {
        p.main<QLineEdit>("edtTime")->setText(QStringLiteral("120"));
    } else if (action == QLatin1String("tap")) {
        p.form->LastTap = p.ticks.Now() - 500;
        QTest::mousePress(p.form->Lights[2], Qt::LeftButton);
        QCOMPARE(p.form->BeatClock->Tempo(), 120);
    } else {
        p.main<QCheckBox>("chkMute")->setChecked(true);
    }
    QCOMPARE(p.alarm.ArmedAt(), int64_t(-1));
    p.advanceTo(beat + 625 * Ms * 3 / 4);
    QVERIFY(!p.alarm.Ring());
    QCOMPARE(p.midi.messages().size(), size_t(4));
    // What was sent ahead for after now, into the stream, is taken back;
    // Stop and Mute silence what still rings too.
    const bool silenced = action == QLatin1String("Stop") || action == QLatin1String("Mute");
    const RecordingOutput::Cut cut{silenced ? RecordingOutput::Cut::Silence : RecordingOutput::Cut::Revoke, now};
    QVERIFY(p.output.cuts == std::vector<RecordingOutput::Cut>({cut}));
}

void BeatSoundTest::subdivisionsMuted_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("mute");
    QTest::addColumn<int>("clicks"); // per beat
    QTest::newRow("bell") << "optSystemBeep" << false << 2;
    QTest::newRow("bell, muted") << "optSystemBeep" << true << 0;
    QTest::newRow("no sound") << "optNoSound" << false << 0;
}

// The bell's clicks belong to their instants too; Mute and "No Sound"
// silence them with the beat.
void BeatSoundTest::subdivisionsMuted()
{
    QFETCH(QString, option);
    QFETCH(bool, mute);
    QFETCH(int, clicks);
    Program p;
    p.choose(qPrintable(option));
    p.setSubdivision(3);
    p.main<QCheckBox>("chkMute")->setChecked(mute);
    p.clickStartStop();
    for (int i = 0; i < 3; ++i)
        QVERIFY(p.beat());
    QCOMPARE(p.form->Lights[2]->BrushColor(), TformMain::Red);
    std::vector<int64_t> expected;
    if (clicks > 0) {
        for (int64_t beat : p.instants)
            expected.insert(expected.end(), {beat + 625 * Ms / 3, beat + 625 * Ms * 2 / 3});
    }
    QCOMPARE(p.sound.subdivisionInstants, expected);
    QCOMPARE(p.alarm.ArmedAt(), int64_t(-1));
    QCOMPARE(int(p.sound.subdivisionInstants.size()), clicks * 3);
}

void BeatSoundTest::trainer_data()
{
    QTest::addColumn<int>("pattern"); // 0 "1/1" to 3 "4/4"
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("step");    // 0: off
    QTest::addColumn<int>("bars");
    QTest::addColumn<int>("top");
    QTest::addColumn<QList<int>>("tempos"); // the clock's tempo after each beat

    auto repeat = [](std::initializer_list<std::pair<int, int>> runs) {
        QList<int> tempos;
        for (const auto &[tempo, beats] : runs)
            for (int i = 0; i < beats; ++i)
                tempos << tempo;
        return tempos;
    };
    QTest::newRow("4/4, +4 every 2 bars up to 80, from 60")
        << 3 << 60 << 4 << 2 << 80 << repeat({{60, 8}, {64, 8}, {68, 8}, {72, 8}, {76, 8}, {80, 12}});
    QTest::newRow("3/4, +5 every bar up to 72, from 60")
        << 2 << 60 << 5 << 1 << 72 << repeat({{60, 3}, {65, 3}, {70, 3}, {72, 6}});
    QTest::newRow("1/1, +20 every 3 bars, to the slider's top")
        << 0 << 150 << 20 << 3 << 208 << repeat({{150, 3}, {170, 3}, {190, 3}, {208, 6}});
    QTest::newRow("off") << 3 << 96 << 0 << 1 << 208 << repeat({{96, 12}});
    QTest::newRow("already above the top") << 1 << 100 << 10 << 1 << 80 << repeat({{100, 8}});
}

// While the beat runs, after every so many complete bars the tempo rises by
// the step, never past the top, through the path a typed tempo takes: the
// slider, the field and the tooltip follow.
void BeatSoundTest::trainer()
{
    QFETCH(int, pattern);
    QFETCH(int, start);
    QFETCH(int, step);
    QFETCH(int, bars);
    QFETCH(int, top);
    QFETCH(QList<int>, tempos);
    Program p;
    p.choose("optNoSound");
    p.dialog<QCheckBox>("chkTrainer")->setChecked(step > 0);
    if (step > 0)
        p.dialog<QSpinBox>("spnTrainerStep")->setValue(step);
    p.dialog<QSpinBox>("spnTrainerBars")->setValue(bars);
    p.dialog<QSpinBox>("spnTrainerTop")->setValue(top);
    p.handOver();
    p.form->ChoosePattern(pattern);
    p.form->ApplyTempo(start);
    p.clickStartStop();
    QList<int> heard;
    for (int i = 0; i < tempos.size(); ++i) {
        QVERIFY(p.beat());
        heard << p.form->BeatClock->Tempo();
        const int shown = p.main<QSlider>("trbTime")->value();
        QCOMPARE(shown, heard.back());
        QCOMPARE(p.main<QLineEdit>("edtTime")->text(), QString::number(shown));
        QCOMPARE(p.main<QSlider>("trbTime")->toolTip(), TformMain::TempoName(shown));
    }
    QCOMPARE(heard, tempos);
}

// Stop ends the trainer; the next Start goes on from the tempo shown and
// counts its bars afresh.
void BeatSoundTest::trainerStopsAndGoesOn()
{
    Program p;
    p.choose("optNoSound");
    p.dialog<QCheckBox>("chkTrainer")->setChecked(true);
    p.dialog<QSpinBox>("spnTrainerStep")->setValue(4);
    p.dialog<QSpinBox>("spnTrainerBars")->setValue(2);
    p.dialog<QSpinBox>("spnTrainerTop")->setValue(80);
    p.handOver();
    p.form->ChoosePattern(1); // 2/4
    p.form->ApplyTempo(60);
    p.clickStartStop();
    for (int i = 0; i < 7; ++i) // a bar and a half into the second step
        QVERIFY(p.beat());
    QCOMPARE(p.form->BeatClock->Tempo(), 64);
    p.clickStartStop();
    const int handled = p.handled;
    p.ticks.Advance(10000);
    QCoreApplication::processEvents();
    QCOMPARE(p.handled, handled);
    QCOMPARE(p.main<QSlider>("trbTime")->value(), 64);
    p.clickStartStop();
    QList<int> heard;
    for (int i = 0; i < 6; ++i) {
        QVERIFY(p.beat());
        heard << p.form->BeatClock->Tempo();
    }
    QCOMPARE(heard, QList<int>({64, 64, 64, 64, 68, 68}));
}

void BeatSoundTest::lastTempoAndPattern_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("stored");  // a settings file from the last run
    QTest::addColumn<bool>("inSetup"); // ended while the dialog is open, a choice changed but not saved
    QTest::addColumn<int>("pattern");  // chosen before the end
    QTest::newRow("Exit") << "Exit" << true << false << 0;
    QTest::newRow("close box") << "close" << true << false << 0;
    // At logout: the window stays until the session ends it.
    QTest::newRow("session manager's commit") << "commit" << true << false << 0;
    // SIGTERM and SIGHUP, as the program's entry turns them into End().
    QTest::newRow("ended by the desktop") << "end" << true << false << 0;
    // Without a file, the first one holds the settings in force, not the
    // open dialog's unsaved choice.
    QTest::newRow("session manager's commit during Setup, no file yet") << "commit" << false << true << 0;
    QTest::newRow("ended by the desktop during Setup, no file yet") << "end" << false << true << 0;
    QTest::newRow("Exit in 12/8") << "Exit" << true << false << 8;
    QTest::newRow("ended by the desktop in 7/8") << "end" << true << false << 6;
}

// The program starts at the tempo and bar pattern it was closed with; each
// end of the program stores them.
void BeatSoundTest::lastTempoAndPattern()
{
    QFETCH(QString, how);
    QFETCH(bool, stored);
    QFETCH(bool, inSetup);
    QFETCH(int, pattern);
    Program p([stored] {
        if (!stored)
            return;
        platform::TRegistry store;
        QVERIFY(store.OpenKey(QStringLiteral("Software\\Quorvane\\Taktolo"), true));
        store.WriteInteger(QStringLiteral("MidiChannel"), 9);
        store.WriteInteger(QStringLiteral("MidiDevice"), 0);
        store.WriteInteger(QStringLiteral("MidiSound"), 5);
        store.WriteInteger(QStringLiteral("SoundType"), 1);
        store.WriteInteger(QStringLiteral("Tempo"), 72);
        store.WriteInteger(QStringLiteral("Beats"), 2);
    });
    const int tempo = stored ? 72 : 96;
    QCOMPARE(p.main<QSlider>("trbTime")->value(), tempo);
    QCOMPARE(p.main<QLineEdit>("edtTime")->text(), QString::number(tempo));
    QCOMPARE(p.form->BeatClock->Tempo(), tempo);
    QCOMPARE(p.main<QComboBox>("cboBeat")->currentText(), stored ? QStringLiteral("3/4") : QStringLiteral("4/4"));
    if (stored)
        QCOMPARE(p.main<QSlider>("trbTime")->toolTip(), QStringLiteral("Adagio"));
    QVERIFY(p.errors.isEmpty());

    p.main<QLineEdit>("edtTime")->setText(QStringLiteral("152"));
    auto *beats = p.main<QComboBox>("cboBeat");
    beats->setCurrentIndex(pattern);
    emit beats->activated(pattern);
    const bool closes = how != QLatin1String("commit");
    QSignalSpy finished(p.form, &QDialog::finished);
    auto end = [&] {
        if (how == QLatin1String("Exit")) {
            QTest::mouseClick(p.main<QPushButton>("btnClose"), Qt::LeftButton);
        } else if (how == QLatin1String("close")) {
            p.form->close();
        } else if (how == QLatin1String("commit")) {
            // The application's own session manager, as the desktop's request reaches it.
            auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
            QSessionManager *manager = app ? app->findChild<QSessionManager *>() : nullptr;
            QVERIFY(manager);
            emit app->commitDataRequest(*manager);
        } else {
            // As SIGTERM and SIGHUP come at a session's end, one after the other.
            p.program->End();
            p.program->End();
        }
    };
    if (inSetup) {
        p.setup([&] {
            p.choose("optNoSound");
            p.setSubdivision(4);
            end();
            QCOMPARE(p.config->isVisible(), !closes);
        });
        // Whatever the dialog showed, the beat goes on with what was in force.
        QCOMPARE(p.config->SoundType(), int(stSystemBeep));
        QCOMPARE(p.config->Subdivision(), 1);
    } else {
        end();
    }
    QCOMPARE(p.form->isVisible(), !closes);
    QCOMPARE(finished.count(), closes ? 1 : 0);
    platform::TRegistry store;
    QVERIFY(store.OpenKey(QStringLiteral("Software\\Quorvane\\Taktolo"), false));
    QCOMPARE(store.ReadInteger(QStringLiteral("Tempo")), 152);
    QCOMPARE(store.ReadInteger(QStringLiteral("Beats")), pattern);
    QCOMPARE(store.ReadInteger(QStringLiteral("MidiSound")), 5);
    QCOMPARE(store.ReadInteger(QStringLiteral("SoundType")), int(stSystemBeep));
    if (!stored)
        QCOMPARE(store.ReadInteger(QStringLiteral("Subdivision")), 1);
    store.CloseKey();
    QVERIFY(p.errors.isEmpty());
    // What the next start loads.
    QCOMPARE(p.config->LoadBeat().beats, pattern);
}

QTEST_MAIN(BeatSoundTest)
#include "tst_beatsound.moc"
