// The system sound: finding the theme's bell, decoding it, placing it on the
// beat's frame, and falling back to the display's bell.

#include "OfflineAudio.h"

#include "platform/audio/AudioOut.h"
#include "platform/audio/Bell.h"
#include "platform/audio/BellTheme.h"
#include "platform/audio/SoundFile.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <vector>

using namespace platform;

namespace {

constexpr int64_t Ms = 1000000;

void WriteFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// A mono float WAV file of the given samples.
void WriteWav(const QString &path, const std::vector<float> &samples, int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    QVERIFY(file);
    QCOMPARE(sf_writef_float(file, samples.data(), sf_count_t(samples.size())), sf_count_t(samples.size()));
    sf_close(file);
}

// A short, distinct waveform: no frame equals its neighbour.
std::vector<float> Chirp(size_t frames)
{
    std::vector<float> samples(frames);
    for (size_t i = 0; i < frames; ++i)
        samples[i] = 0.5f * float(std::sin(0.001 * double(i) * double(i) + 0.3));
    return samples;
}

} // namespace

class SystemSoundTest : public QObject {
    Q_OBJECT
private slots:
    void userTheme_data();
    void userTheme();
    void bellSearch_data();
    void bellSearch();
    void installedBellDecodes();
    void resampleKeepsTheWaveform();
    void bellStartsOnTheBeatsFrame();
    void fallback_data();
    void fallback();
    void beepWhileDecodingDoesNotWait();
    void accentIsAFifthHigher_data();
    void accentIsAFifthHigher();
};

void SystemSoundTest::userTheme_data()
{
    QTest::addColumn<QByteArray>("settings"); // empty: no file
    QTest::addColumn<QString>("theme");
    QTest::newRow("named") << QByteArray("[Settings]\ngtk-theme-name=Adwaita\ngtk-sound-theme-name=ocean\n") << "ocean";
    QTest::newRow("spaced and quoted") << QByteArray("[Settings]\n  gtk-sound-theme-name = \"Yaru\"\n") << "Yaru";
    QTest::newRow("in another section") << QByteArray("[Other]\ngtk-sound-theme-name=ocean\n[Settings]\n")
                                        << QString();
    QTest::newRow("a path") << QByteArray("[Settings]\ngtk-sound-theme-name=../../../etc\n") << QString();
    QTest::newRow("a folder") << QByteArray("[Settings]\ngtk-sound-theme-name=a/b\n") << QString();
    QTest::newRow("no settings file") << QByteArray() << QString();
}

void SystemSoundTest::userTheme()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, theme);
    QTemporaryDir config;
    if (!settings.isEmpty())
        WriteFile(config.filePath("gtk-3.0/settings.ini"), settings);
    QCOMPARE(UserSoundTheme(config.path()), theme);
}

void SystemSoundTest::bellSearch_data()
{
    QTest::addColumn<QString>("userTheme");
    QTest::addColumn<QStringList>("files"); // under the temporary root: folder a, then b
    QTest::addColumn<QString>("expected");
    QTest::newRow("the user's theme first")
        << "ocean" << QStringList{"b/sounds/ocean/stereo/bell.ogg", "a/sounds/freedesktop/stereo/bell.oga"}
        << "b/sounds/ocean/stereo/bell.ogg";
    QTest::newRow("freedesktop when the user's has no bell")
        << "ocean" << QStringList{"a/sounds/ocean/stereo/dialog-warning.oga", "b/sounds/freedesktop/stereo/bell.oga"}
        << "b/sounds/freedesktop/stereo/bell.oga";
    QTest::newRow("a theme the user's inherits")
        << "ocean"
        << QStringList{"a/sounds/ocean/index.theme:[Sound Theme]\nName=Ocean\nInherits=deep\n",
                       "b/sounds/deep/stereo/bell.wav", "a/sounds/freedesktop/stereo/bell.oga"}
        << "b/sounds/deep/stereo/bell.wav";
    QTest::newRow("folders in order, .oga before .ogg")
        << QString() << QStringList{"b/sounds/freedesktop/stereo/bell.oga", "a/sounds/freedesktop/stereo/bell.ogg",
                                    "a/sounds/freedesktop/stereo/bell.oga"}
        << "a/sounds/freedesktop/stereo/bell.oga";
    QTest::newRow("an inherited path is not followed")
        << "ocean" << QStringList{"a/sounds/ocean/index.theme:[Sound Theme]\nInherits=..,../ocean2\n",
                                  "a/stereo/bell.oga", "a/ocean2/stereo/bell.oga"}
        << QString();
    QTest::newRow("no bell anywhere") << QString() << QStringList{"a/sounds/freedesktop/stereo/message.oga"}
                                      << QString();
}

void SystemSoundTest::bellSearch()
{
    QFETCH(QString, userTheme);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QTemporaryDir root;
    for (const QString &file : files) {
        const int colon = file.indexOf(':');
        WriteFile(root.filePath(file.left(colon)), colon < 0 ? QByteArray("x") : file.mid(colon + 1).toUtf8());
    }
    const QStringList dirs{root.filePath("a"), root.filePath("b")};
    const QString found = FindBellSound(SoundThemes(userTheme, dirs), dirs);
    QCOMPARE(found, expected.isEmpty() ? QString() : root.filePath(expected));
}

void SystemSoundTest::installedBellDecodes()
{
    const QStringList dirs = {"/usr/share"};
    const QString bell = FindBellSound(SoundThemes(QString(), dirs), dirs);
    QVERIFY2(!bell.isEmpty(), "the freedesktop sound theme is installed (sound-theme-freedesktop)");
    AudioSample original, at48k;
    QVERIFY(DecodeSound(bell, 0, original));
    QVERIFY(DecodeSound(bell, 48000, at48k));
    QVERIFY(original.FrameCount() > 1000);
    QCOMPARE(int64_t(at48k.FrameCount()), int64_t(original.FrameCount() - 1) * 48000 / original.rate + 1);
    float peak = 0;
    for (float v : at48k.frames)
        peak = std::max(peak, std::fabs(v));
    QVERIFY(peak > 0.05f);
    AudioSample none;
    QVERIFY(!DecodeSound(QStringLiteral("/nonexistent/bell.oga"), 48000, none));
}

// A 1 kHz tone at 44.1 kHz, taken to 48 kHz: the same tone, to within the
// interpolation's error, and as long as before.
void SystemSoundTest::resampleKeepsTheWaveform()
{
    const double pi = 3.141592653589793;
    std::vector<float> tone(2 * 44100);
    for (size_t i = 0; i < 44100; ++i)
        tone[2 * i] = tone[2 * i + 1] = float(std::sin(2 * pi * 1000 * double(i) / 44100));
    const std::vector<float> out = Resample(tone, 44100, 48000);
    QCOMPARE(out.size(), size_t(2 * ((44100 - 1) * 48000 / 44100 + 1)));
    double worst = 0;
    for (size_t i = 0; i < out.size() / 2; ++i)
        worst = std::max(worst, std::fabs(out[2 * i] - std::sin(2 * pi * 1000 * double(i) / 48000)));
    QVERIFY2(worst < 2e-3, qPrintable(QString::number(worst)));
    QCOMPARE(Resample(tone, 48000, 48000), tone);
}

// The bell starts on the frame of the beat's instant plus the latency, its
// samples exactly as decoded, beat after beat.
void SystemSoundTest::bellStartsOnTheBeatsFrame()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bell.wav");
    const std::vector<float> chirp = Chirp(3000);
    WriteWav(path, chirp, 48000);

    OfflineOutput o;
    int fallbacks = 0;
    BellSound bell(*o.out, [&] { ++fallbacks; }, path);
    QVERIFY(bell.WaitLoaded(10000));
    std::vector<float> buffer(2 * 256), audio;
    const int64_t t0 = o.ticks.ns;
    int64_t frame = 0;
    auto render = [&](int64_t untilNs) {
        for (;;) {
            const int64_t t = t0 + frame * 1000000000 / 48000;
            if (t > untilNs)
                return;
            o.ticks.ns = t;
            o.out->Render(buffer.data(), 256, t, false);
            audio.insert(audio.end(), buffer.begin(), buffer.end());
            frame += 256;
        }
    };
    QVERIFY(o.out->Start());
    const int64_t first = t0 + 400 * Ms;
    for (int k = 0; k < 4; ++k) {
        const int64_t instant = first + k * 625 * Ms;
        render(instant + 7 * Ms); // the UI thread is late
        bell.MessageBeep(instant);
    }
    render(first + 4 * 625 * Ms);
    QCOMPARE(fallbacks, 0);
    QCOMPARE(o.out->LateEvents(), uint64_t(0));
    for (int k = 0; k < 4; ++k) {
        const auto start = size_t(std::llround(double(first + k * 625 * Ms + o.out->LatencyNs() - t0) * 48000 / 1e9));
        QCOMPARE(audio[2 * start - 2], 0.0f);
        for (size_t i = 0; i < chirp.size(); ++i) {
            if (audio[2 * (start + i)] != chirp[i] || audio[2 * (start + i) + 1] != chirp[i])
                QFAIL(qPrintable(QStringLiteral("beat %1, frame %2 differs").arg(k).arg(i)));
        }
        QCOMPARE(audio[2 * (start + chirp.size())], 0.0f);
    }
}

void SystemSoundTest::fallback_data()
{
    QTest::addColumn<bool>("bellFile");
    QTest::addColumn<bool>("output");
    QTest::addColumn<int>("fallbacks");
    QTest::newRow("bell and output") << true << true << 0;
    QTest::newRow("no bell file") << false << true << 2;
    QTest::newRow("no audio output") << true << false << 2;
}

// Where no bell or no output can be had, each beep is the display's bell.
void SystemSoundTest::fallback()
{
    QFETCH(bool, bellFile);
    QFETCH(bool, output);
    QFETCH(int, fallbacks);
    QTemporaryDir dir;
    const QString path = dir.filePath("bell.wav");
    if (bellFile)
        WriteWav(path, Chirp(100), 48000);
    OfflineOutput o(48000, 256, output);
    QCOMPARE(o.out->Start(), output);
    int beeps = 0;
    BellSound bell(*o.out, [&] { ++beeps; }, path);
    QVERIFY(bell.WaitLoaded(10000));
    bell.MessageBeep(AudioOut::Asap);
    bell.MessageBeep(AudioOut::Asap);
    QCOMPARE(beeps, fallbacks);
    std::vector<float> buffer(2 * 256);
    if (o.out->Running()) {
        o.out->Render(buffer.data(), 256, o.ticks.ns, false);
        const bool heard = std::any_of(buffer.begin(), buffer.end(), [](float v) { return v != 0; });
        QCOMPARE(heard, fallbacks == 0);
    }
}

// A beat never waits for the decoder: until the bell is ready, the display's
// bell sounds. The bell here is a pipe that nothing writes to yet, so the
// decoder is held for as long as the test likes.
void SystemSoundTest::beepWhileDecodingDoesNotWait()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bell.wav");
    QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    OfflineOutput o;
    QVERIFY(o.out->Start());
    int beeps = 0;
    {
        BellSound bell(*o.out, [&] { ++beeps; }, path);
        QVERIFY(!bell.WaitLoaded(50));
        bell.MessageBeep(AudioOut::Asap);
        QCOMPARE(beeps, 1);
        // Lets the decoder end (on nothing), so the bell can be released.
        QFile pipe(path);
        QVERIFY(pipe.open(QIODevice::WriteOnly));
        pipe.close();
        QVERIFY(bell.WaitLoaded(10000));
        bell.MessageBeep(AudioOut::Asap);
        QCOMPARE(beeps, 2);
    }
}

void SystemSoundTest::accentIsAFifthHigher_data()
{
    QTest::addColumn<unsigned>("rate");
    QTest::newRow("the stream at the rate asked for") << 48000u;
    QTest::newRow("the stream at another rate") << 44100u;
}

// The accent is the bell played 3/2 as fast: a 1000 Hz bell gives a 1500 Hz
// accent, two thirds as long, placed on its beat's frame like the bell. The
// beats around it still play the bell itself.
void SystemSoundTest::accentIsAFifthHigher()
{
    QFETCH(unsigned, rate);
    const double pi = 3.141592653589793;
    QTemporaryDir dir;
    const QString path = dir.filePath("bell.wav");
    std::vector<float> tone(4800);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * float(std::sin(2 * pi * 1000 * double(i) / 48000));
    WriteWav(path, tone, 48000);

    OfflineOutput o(rate, 256);
    int fallbacks = 0;
    BellSound bell(*o.out, [&] { ++fallbacks; }, path);
    QVERIFY(bell.WaitLoaded(10000));
    QVERIFY(o.out->Start());
    std::vector<float> buffer(2 * 256), audio;
    const int64_t t0 = o.ticks.ns;
    auto render = [&](int64_t untilNs) {
        while (t0 + int64_t(audio.size() / 2) * 1000000000 / rate <= untilNs) {
            o.ticks.ns = t0 + int64_t(audio.size() / 2) * 1000000000 / rate;
            o.out->Render(buffer.data(), 256, o.ticks.ns, false);
            audio.insert(audio.end(), buffer.begin(), buffer.end());
        }
    };
    const int64_t first = t0 + 400 * Ms;
    for (int k = 0; k < 3; ++k) {
        const int64_t instant = first + k * 500 * Ms;
        render(instant);
        k == 1 ? bell.AccentBeep(instant) : bell.MessageBeep(instant);
    }
    render(first + 3 * 500 * Ms);
    QCOMPARE(fallbacks, 0);

    for (int k = 0; k < 3; ++k) {
        const auto start = size_t(std::llround(double(first + k * 500 * Ms + o.out->LatencyNs() - t0) * rate / 1e9));
        // As long as it sounds, and the frequency from its zero crossings.
        size_t length = 0, crossings = 0;
        for (size_t i = start; i < audio.size() / 2 && (audio[2 * i] != 0 || length < 2); ++i, ++length) {
            if (i > start && (audio[2 * i - 2] < 0) != (audio[2 * i] < 0))
                ++crossings;
        }
        const double seconds = double(length) / rate;
        const double hz = double(crossings) / 2 / seconds;
        const double expectedSeconds = k == 1 ? 0.1 / 1.5 : 0.1;
        QVERIFY2(std::fabs(seconds - expectedSeconds) < 2.0 / rate,
                 qPrintable(QStringLiteral("beat %1 lasts %2 s").arg(k).arg(seconds)));
        QVERIFY2(std::fabs(hz - (k == 1 ? 1500 : 1000)) < 25,
                 qPrintable(QStringLiteral("beat %1 at %2 Hz").arg(k).arg(hz)));
        QCOMPARE(audio[2 * start - 2], 0.0f);
    }
}

QTEST_MAIN(SystemSoundTest)
#include "tst_systemsound.moc"
