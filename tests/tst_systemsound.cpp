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

#include <pthread.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

using namespace platform;

// While a hostile file is decoded, the largest single allocation is kept, and
// one of more than 64 MiB is refused as a full machine would refuse it.
namespace {
std::atomic<bool> watchingAllocations{false};
std::atomic<size_t> largestAllocation{0};
constexpr size_t RefusedAllocation = size_t(64) << 20;
// The largest allocation made on this thread, for a test to see what a beep costs its caller.
thread_local size_t largestHere = 0;
} // namespace

void *operator new(size_t size)
{
    if (size > largestHere)
        largestHere = size;
    if (watchingAllocations.load(std::memory_order_relaxed)) {
        size_t seen = largestAllocation.load(std::memory_order_relaxed);
        while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
        }
        if (size > RefusedAllocation)
            throw std::bad_alloc();
    }
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

constexpr int64_t Ms = 1000000;

void WriteFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// A short, distinct waveform: no frame equals its neighbour.
std::vector<float> Chirp(size_t frames)
{
    std::vector<float> samples(frames);
    for (size_t i = 0; i < frames; ++i)
        samples[i] = 0.5f * float(std::sin(0.001 * double(i) * double(i) + 0.3));
    return samples;
}

// A float WAV file of the given interleaved samples.
void WriteFloatWav(const QString &path, const std::vector<float> &samples, int rate, int channels)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    QVERIFY(file);
    const auto frames = sf_count_t(samples.size() / size_t(channels));
    QCOMPARE(sf_writef_float(file, samples.data(), frames), frames);
    sf_close(file);
}

void WriteWav(const QString &path, const std::vector<float> &samples, int rate)
{
    WriteFloatWav(path, samples, rate, 1);
}

void WriteStereoFloatWav(const QString &path, const std::vector<float> &samples, int rate)
{
    WriteFloatWav(path, samples, rate, 2);
}

void PutLe(QByteArray &bytes, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes += char((value >> (8 * i)) & 0xFF);
}

// A 16-bit PCM WAV file written by hand, so that its header can claim any
// rate and any length: `dataClaim` bytes of data, of which `frames` frames
// of a chirp are really there. A file longer than what is written (`fileSize`)
// is filled with silence, sparse on disk.
void WriteClaimingWav(const QString &path, uint32_t rate, int channels, uint32_t dataClaim, size_t frames,
                      qint64 fileSize = 0)
{
    const int frameBytes = 2 * channels;
    QByteArray bytes = "RIFF";
    PutLe(bytes, dataClaim > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu : dataClaim + 36, 4);
    bytes += "WAVEfmt ";
    PutLe(bytes, 16, 4);
    PutLe(bytes, 1, 2); // PCM
    PutLe(bytes, uint32_t(channels), 2);
    PutLe(bytes, rate, 4);
    PutLe(bytes, uint32_t(uint64_t(rate) * uint64_t(frameBytes)), 4);
    PutLe(bytes, uint32_t(frameBytes), 2);
    PutLe(bytes, 16, 2);
    bytes += "data";
    PutLe(bytes, dataClaim, 4);
    const std::vector<float> chirp = Chirp(frames);
    for (float v : chirp) {
        for (int c = 0; c < channels; ++c)
            PutLe(bytes, uint32_t(uint16_t(int16_t(std::lround(v * 32767)))), 2);
    }
    WriteFile(path, bytes);
    if (fileSize > 0)
        QVERIFY(QFile::resize(path, fileSize));
}

// A FLAC stream of `frames` frames, whose header then claims `claimed`
// frames; it is small, as FLAC is, and may be named anything.
void WriteClaimingFlac(const QString &path, int rate, int channels, size_t frames, uint64_t claimed)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    QVERIFY2(file, sf_strerror(nullptr));
    const std::vector<float> chirp = Chirp(frames);
    std::vector<float> samples;
    for (float v : chirp)
        samples.insert(samples.end(), size_t(channels), v);
    QCOMPARE(sf_writef_float(file, samples.data(), sf_count_t(frames)), sf_count_t(frames));
    sf_close(file);
    // The stream's info block follows "fLaC" and its own 4-byte header; the
    // total length is the low 36 bits of the big-endian 64 bits at 18.
    QFile flac(path);
    QVERIFY(flac.open(QIODevice::ReadWrite));
    QByteArray bytes = flac.readAll();
    QVERIFY(bytes.startsWith("fLaC") && bytes.size() > 26);
    uint64_t field = 0;
    for (int i = 18; i < 26; ++i)
        field = field << 8 | uint8_t(bytes[i]);
    field = (field & ~((uint64_t(1) << 36) - 1)) | claimed;
    for (int i = 25; i >= 18; --i, field >>= 8)
        bytes[i] = char(field & 0xFF);
    QVERIFY(flac.seek(0));
    QCOMPARE(flac.write(bytes), qint64(bytes.size()));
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
    void resampleStaysWithinFullScale();
    void hostileFile_data();
    void hostileFile();
    void samplesWithinFullScale_data();
    void samplesWithinFullScale();
    void bellWithinFullScale();
    void bellStartsOnTheBeatsFrame();
    void fallback_data();
    void fallback();
    void beepWhileDecodingDoesNotWait();
    void accentIsAFifthHigher_data();
    void accentIsAFifthHigher();
    void rateChangeResamplesInTheBackground();
    void noThreadToDecodeOn();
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

// A full-scale square wave: cubic interpolation overshoots at each step.
void SystemSoundTest::resampleStaysWithinFullScale()
{
    std::vector<float> square(2 * 4410);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 2) % 10 < 5 ? 1.0f : -1.0f;
    float peak = 0;
    for (float v : Resample(square, 44100, 48000))
        peak = std::max(peak, std::fabs(v));
    QCOMPARE(peak, 1.0f);
}

void SystemSoundTest::hostileFile_data()
{
    QTest::addColumn<QString>("kind");        // "wav" or "flac"
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<qint64>("claimed");      // WAV: bytes of data; FLAC: frames
    QTest::addColumn<int>("frames");          // really there
    QTest::addColumn<qint64>("fileSize");     // WAV: 0, or the file's size, padded with silence
    QTest::addColumn<int>("decoded");         // frames expected, at the file's rate; 0: refused
    const qint64 fourGb = 0xFFFFFFF0;
    const qint64 big = 500000000;
    QTest::newRow("4 GB WAV claiming 2147483647 Hz")
        << "wav" << qint64(2147483647) << 1 << fourGb << 1000 << fourGb + 44 << 0;
    QTest::newRow("small WAV claiming 2147483647 Hz and 4 GB")
        << "wav" << qint64(2147483647) << 1 << fourGb << 1000 << qint64(0) << 0;
    QTest::newRow("500 MB WAV claiming 2147483647 Hz")
        << "wav" << qint64(2147483647) << 1 << big << 1000 << big + 44 << 0;
    QTest::newRow("500 MB WAV at 44.1 kHz: its first 5 s")
        << "wav" << qint64(44100) << 1 << big << 6 * 44100 << big + 44 << 5 * 44100;
    QTest::newRow("WAV at 48 kHz claiming 4 GB, holding 1 s")
        << "wav" << qint64(48000) << 2 << fourGb << 48000 << qint64(0) << 48000;
    QTest::newRow("FLAC named bell.wav: 655350 Hz, 8 channels, 19.66 M frames claimed")
        << "flac" << qint64(655350) << 8 << qint64(19660000) << 8192 << qint64(0) << 0;
    QTest::newRow("FLAC at 96 kHz, 6 channels, 19.66 M frames claimed")
        << "flac" << qint64(96000) << 6 << qint64(19660000) << 4096 << qint64(0) << 4096;
    QTest::newRow("7999 Hz") << "wav" << qint64(7999) << 1 << qint64(2000) << 1000 << qint64(0) << 0;
    QTest::newRow("8000 Hz") << "wav" << qint64(8000) << 1 << qint64(2000) << 1000 << qint64(0) << 1000;
    QTest::newRow("384000 Hz") << "wav" << qint64(384000) << 1 << qint64(2000) << 1000 << qint64(0) << 1000;
    QTest::newRow("384001 Hz") << "wav" << qint64(384001) << 1 << qint64(2000) << 1000 << qint64(0) << 0;
    QTest::newRow("8 channels") << "wav" << qint64(48000) << 8 << qint64(16000) << 1000 << qint64(0) << 1000;
    QTest::newRow("9 channels") << "wav" << qint64(48000) << 9 << qint64(18000) << 1000 << qint64(0) << 0;
}

// A sound file is read as far as it really goes and no further than a
// system sound needs, whatever its header claims; allocations follow what
// was read, never the claim. Every channel of these files holds the same
// chirp, so the mix is the chirp again.
void SystemSoundTest::hostileFile()
{
    QFETCH(QString, kind);
    QFETCH(qint64, rate);
    QFETCH(int, channels);
    QFETCH(qint64, claimed);
    QFETCH(int, frames);
    QFETCH(qint64, fileSize);
    QFETCH(int, decoded);
    QTemporaryDir dir;
    const QString path = dir.filePath("bell.wav");
    if (kind == QLatin1String("flac"))
        WriteClaimingFlac(path, int(rate), channels, size_t(frames), uint64_t(claimed));
    else
        WriteClaimingWav(path, uint32_t(rate), channels, uint32_t(claimed), size_t(frames), fileSize);
    if (QTest::currentTestFailed())
        return;
    SF_INFO info{};
    SNDFILE *probe = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    QVERIFY2(probe, "the file opens as its header claims");
    sf_close(probe);
    QCOMPARE(qint64(info.samplerate), rate);
    QCOMPARE(info.channels, channels);

    AudioSample sample;
    bool ok = false;
    largestAllocation = 0;
    watchingAllocations = true;
    try {
        ok = DecodeSound(path, 0, sample);
    } catch (const std::bad_alloc &) {
        watchingAllocations = false;
        QFAIL(qPrintable(QStringLiteral("an allocation of %1 bytes").arg(largestAllocation.load())));
    }
    watchingAllocations = false;
    QVERIFY2(largestAllocation <= 2 * MaxSoundSamples * sizeof(float),
             qPrintable(QStringLiteral("an allocation of %1 bytes").arg(largestAllocation.load())));
    QCOMPARE(ok, decoded > 0);
    if (!ok)
        return;
    QCOMPARE(qint64(sample.rate), rate);
    QCOMPARE(int(sample.FrameCount()), decoded);
    const std::vector<float> chirp = Chirp(size_t(decoded));
    for (size_t i = 0; i < size_t(decoded); ++i) {
        if (std::fabs(sample.frames[2 * i] - chirp[i]) > 1e-4f || sample.frames[2 * i + 1] != sample.frames[2 * i])
            QFAIL(qPrintable(QStringLiteral("frame %1 differs").arg(i)));
    }
}

void SystemSoundTest::samplesWithinFullScale_data()
{
    QTest::addColumn<float>("stored");
    QTest::addColumn<float>("played");
    QTest::addColumn<int>("at"); // the rate to decode at; 0: the file's own
    const float inf = std::numeric_limits<float>::infinity();
    const struct { const char *name; float stored, played; } rows[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {"3e38", 3e38f, 1.0f},
        {"-3e38", -3e38f, -1.0f},
        {"infinity", inf, 1.0f},
        {"-infinity", -inf, -1.0f},
        {"1.5", 1.5f, 1.0f},
        {"0.25", 0.25f, 0.25f},
    };
    for (const auto &row : rows) {
        for (int at : {0, 44100})
            QTest::addRow("%s, decoded at %d", row.name, at) << row.stored << row.played << at;
    }
}

// A float file may hold any value: what plays is finite and within full
// scale, silence for NaN, on both sides and after resampling.
void SystemSoundTest::samplesWithinFullScale()
{
    QFETCH(float, stored);
    QFETCH(float, played);
    QFETCH(int, at);
    QTemporaryDir dir;
    const QString path = dir.filePath("bell.wav");
    std::vector<float> samples;
    for (int i = 0; i < 256; ++i)
        samples.insert(samples.end(), {stored, -stored});
    WriteStereoFloatWav(path, samples, 48000);
    AudioSample sample;
    QVERIFY(DecodeSound(path, unsigned(at), sample));
    QVERIFY(sample.FrameCount() > 200);
    for (size_t i = 0; i < sample.FrameCount(); ++i) {
        QCOMPARE(sample.frames[2 * i], played);
        QCOMPARE(sample.frames[2 * i + 1], -played);
    }
}

// The bell from a file of huge values sounds at full scale, not beyond.
void SystemSoundTest::bellWithinFullScale()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bell.wav");
    WriteWav(path, std::vector<float>(4800, 3e38f), 44100);
    OfflineOutput o;
    QVERIFY(o.out->Start());
    int fallbacks = 0;
    BellSound bell(*o.out, [&] { ++fallbacks; }, path);
    QVERIFY(bell.WaitLoaded(10000));
    bell.MessageBeep(AudioOut::Asap);
    QCOMPARE(fallbacks, 0);
    std::vector<float> buffer(2 * 256);
    float peak = 0;
    for (int block = 0; block < 40; ++block) {
        o.out->Render(buffer.data(), 256, o.ticks.ns, false);
        for (float v : buffer) {
            QVERIFY(std::isfinite(v));
            peak = std::max(peak, std::fabs(v));
        }
    }
    QCOMPARE(peak, 1.0f);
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
        render(instant - 625 * Ms + 7 * Ms); // posted a beat ahead; the UI thread is late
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
    QVERIFY(o.out->Start());
    // Loaded while the stream runs: made for the stream's rate.
    int fallbacks = 0;
    BellSound bell(*o.out, [&] { ++fallbacks; }, path);
    QVERIFY(bell.WaitLoaded(10000));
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
        render(instant - 300 * Ms);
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

// The stream reopens at another rate: the beep that finds it so neither
// waits nor resamples (no allocation the size of a bell on its thread); it
// plays the bell it has, made for the old rate, while the loader makes it
// for the new one. The beats after that play the bell and its accent made
// for the new rate: as long and as high as the file's.
void SystemSoundTest::rateChangeResamplesInTheBackground()
{
    const double pi = 3.141592653589793;
    QTemporaryDir dir;
    const QString path = dir.filePath("bell.wav");
    std::vector<float> tone(4800);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * float(std::sin(2 * pi * 1000 * double(i) / 48000));
    WriteWav(path, tone, 48000);

    OfflineOutput o(48000, 256);
    QVERIFY(o.out->Start());
    int fallbacks = 0;
    BellSound bell(*o.out, [&] { ++fallbacks; }, path);
    QVERIFY(bell.WaitLoaded(10000));
    o.out->Stop();
    o.device->SetRate(44100);
    QVERIFY(o.out->Start());
    QCOMPARE(o.out->SampleRate(), 44100u);

    std::vector<float> buffer(2 * 256), audio;
    const int64_t t0 = o.ticks.ns;
    auto render = [&](int64_t untilNs) {
        while (t0 + int64_t(audio.size() / 2) * 1000000000 / 44100 <= untilNs) {
            o.ticks.ns = t0 + int64_t(audio.size() / 2) * 1000000000 / 44100;
            o.out->Render(buffer.data(), 256, o.ticks.ns, false);
            audio.insert(audio.end(), buffer.begin(), buffer.end());
        }
    };
    // How long the beat at `instant` sounds, in frames, and how high.
    auto heard = [&](int64_t instant) {
        const auto start = size_t(std::llround(double(instant + o.out->LatencyNs() - t0) * 44100 / 1e9));
        size_t length = 0, crossings = 0;
        for (size_t i = start; i < audio.size() / 2 && (audio[2 * i] != 0 || length < 2); ++i, ++length) {
            if (i > start && (audio[2 * i - 2] < 0) != (audio[2 * i] < 0))
                ++crossings;
        }
        return std::make_pair(length, double(crossings) / 2 / (double(length) / 44100));
    };

    const int64_t first = t0 + 400 * Ms;
    render(first - 300 * Ms);
    largestHere = 0;
    bell.MessageBeep(first);
    const size_t beepAllocated = largestHere;
    QVERIFY2(beepAllocated < 4410 * 2 * sizeof(float),
             qPrintable(QStringLiteral("the beep allocated %1 bytes").arg(beepAllocated)));
    QVERIFY(bell.WaitLoaded(10000));
    const int64_t second = first + 500 * Ms, third = second + 500 * Ms;
    render(second - 300 * Ms);
    bell.MessageBeep(second);
    render(third - 300 * Ms);
    bell.AccentBeep(third);
    render(third + 500 * Ms);
    QCOMPARE(fallbacks, 0);

    QCOMPARE(heard(first).first, size_t(4800)); // the 48 kHz bell, as it was
    const auto [length, hz] = heard(second);
    QVERIFY2(std::abs(int(length) - 4410) <= 2, qPrintable(QStringLiteral("%1 frames").arg(length)));
    QVERIFY2(std::fabs(hz - 1000) < 25, qPrintable(QStringLiteral("%1 Hz").arg(hz)));
    const auto [accentLength, accentHz] = heard(third);
    QVERIFY2(std::abs(int(accentLength) - 2940) <= 2, qPrintable(QStringLiteral("%1 frames").arg(accentLength)));
    QVERIFY2(std::fabs(accentHz - 1500) < 25, qPrintable(QStringLiteral("%1 Hz").arg(accentHz)));
}

// Where the system has no thread to give (every new thread's stack made
// larger than the address space), nothing is thrown: the bell counts as not
// found and each beep is the display's bell.
void SystemSoundTest::noThreadToDecodeOn()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bell.wav");
    WriteWav(path, Chirp(100), 48000);
    OfflineOutput o;
    QVERIFY(o.out->Start());
    pthread_attr_t usual, huge;
    QCOMPARE(pthread_getattr_default_np(&usual), 0);
    QCOMPARE(pthread_attr_init(&huge), 0);
    QCOMPARE(pthread_attr_setstacksize(&huge, size_t(1) << 47), 0);
    QCOMPARE(pthread_setattr_default_np(&huge), 0);
    int beeps = 0;
    std::unique_ptr<BellSound> bell;
    QString thrown;
    try {
        bell = std::make_unique<BellSound>(*o.out, [&] { ++beeps; }, path);
    } catch (const std::exception &e) {
        thrown = QString::fromLocal8Bit(e.what());
    }
    pthread_setattr_default_np(&usual);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&usual);
    QVERIFY2(thrown.isEmpty(), qPrintable(thrown));
    QVERIFY(bell->WaitLoaded(0));
    bell->MessageBeep(AudioOut::Asap);
    QCOMPARE(beeps, 1);
}

QTEST_MAIN(SystemSoundTest)
#include "tst_systemsound.moc"
