// The built-in GM synth: rendering with the installed SoundFont, notes that
// start at their exact frame, the SoundFont search, and the MIDI source.

#include "Catalogue.h"
#include "Midi.h"
#include "OfflineAudio.h"

#include "platform/audio/AudioOut.h"
#include "platform/audio/BuiltInSynth.h"
#include "platform/audio/GmSynth.h"
#include "platform/audio/SoundFont.h"
#include "platform/midi/SynthMidi.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <random>
#include <vector>

using namespace platform;

namespace {

constexpr int64_t Ms = 1000000;

std::unique_ptr<GmSynth> LoadInstalled(double rate, const ReadyKeys *ready = nullptr)
{
    const QString path = FindSoundFont(SoundFontCandidates(SoundFontDataDirs()));
    return path.isEmpty() ? nullptr : GmSynth::Load(path, rate, ready);
}

// Renders `frames` frames from `o` in periods at their nominal times,
// appending to `audio`.
void RenderFrames(OfflineOutput &o, int64_t frames, std::vector<float> &audio)
{
    const unsigned period = o.device->PeriodFrames();
    std::vector<float> buffer(2 * period);
    for (int64_t done = 0; done < frames; done += period) {
        o.out->Render(buffer.data(), period, o.ticks.ns, false);
        o.ticks.ns += int64_t(period) * 1000000000 / o.out->SampleRate();
        audio.insert(audio.end(), buffer.begin(), buffer.end());
    }
}

float Peak(const std::vector<float> &audio, size_t from = 0, size_t to = SIZE_MAX)
{
    float peak = 0;
    for (size_t i = from; i < std::min(to, audio.size()); ++i)
        peak = std::max(peak, std::fabs(audio[i]));
    return peak;
}

// FluidSynth fades a voice's output gain in from where the last voice in
// the same slot left it, so a slot's first note begins a little softer than
// later ones. Comparing waveforms needs slots that have played this sound.
void WarmSlots(BlockSynth &synth, int notes)
{
    OfflineOutput o;
    QVERIFY(o.out->Start());
    o.out->AttachSynth(&synth);
    for (int i = 0; i < notes; ++i)
        QVERIFY(o.out->PostMidi(0x007F4B99, AudioOut::Asap));
    std::vector<float> audio;
    RenderFrames(o, 48000, audio);
}

QByteArray Le32(uint32_t v)
{
    return QByteArray(1, char(v)) + char(v >> 8) + char(v >> 16) + char(v >> 24);
}

QByteArray Chunk(const char *id, const QByteArray &body)
{
    return QByteArray(id, 4) + Le32(uint32_t(body.size())) + body + (body.size() % 2 ? QByteArray(1, 0) : "");
}

// A SoundFont's layout with empty lists: all the search looks at, and not
// enough for FluidSynth to load.
QByteArray SoundFontLayout(const QByteArrayList &lists = {"INFO", "sdta", "pdta"})
{
    QByteArray body = "sfbk";
    for (const QByteArray &type : lists)
        body += Chunk("LIST", type);
    return Chunk("RIFF", body);
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Writes a file with a SoundFont's layout, or one that is none.
void WriteSoundFontHeader(const QString &path, bool real)
{
    WriteFile(path, real ? SoundFontLayout() : QByteArray("not a soundfont"));
}

} // namespace

class SynthTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void percussionIsHeard_data();
    void percussionIsHeard();
    void channelTenIsTheDrumKit();
    void notesStartOnTheirFrame_data();
    void notesStartOnTheirFrame();
    void overlappingNotesEachStartExactly();
    void readyKeysMakeTheFirstNoteLikeTheRest_data();
    void readyKeysMakeTheFirstNoteLikeTheRest();
    void searchOrder_data();
    void searchOrder();
    void dataDirsFollowXdg();
    void sourceSendsAtTheBeat();
    void subdivisionLevel_data();
    void subdivisionLevel();
    void layoutCheck_data();
    void layoutCheck();
    void brokenSoundFontIsSkipped();
    void noSoundFont();

private:
    std::unique_ptr<GmSynth> synth_;
};

void SynthTest::initTestCase()
{
    synth_ = LoadInstalled(48000);
    QVERIFY2(synth_, "a General MIDI SoundFont is installed (timgm6mb-soundfont)");
}

void SynthTest::percussionIsHeard_data()
{
    QTest::addColumn<uint32_t>("noteOn");
    QTest::newRow("claves, key 75 on channel 10") << 0x007F4B99u;
    QTest::newRow("acoustic bass drum, key 35") << 0x007F2399u;
    QTest::newRow("open triangle, key 81") << 0x007F5199u;
}

void SynthTest::percussionIsHeard()
{
    QFETCH(uint32_t, noteOn);
    OfflineOutput o;
    QVERIFY(o.out->Start());
    o.out->AttachSynth(synth_.get());
    std::vector<float> audio;
    RenderFrames(o, 4800, audio);
    QVERIFY(o.out->PostMidi(noteOn, AudioOut::Asap));
    QVERIFY(o.out->PostMidi(noteOn & ~0x10u, AudioOut::Asap)); // its note-off, at once
    RenderFrames(o, 24000, audio);
    QCOMPARE(Peak(audio, 0, 2 * 4800), 0.0f);
    QVERIFY2(Peak(audio) > 0.02f, qPrintable(QString::number(Peak(audio))));
}

// Key 75 is claves on MIDI channel 10 and a melodic note on the others.
void SynthTest::channelTenIsTheDrumKit()
{
    std::vector<float> sounds[2];
    const uint32_t noteOns[2] = {0x007F4B99u, 0x007F4B90u};
    for (int i = 0; i < 2; ++i) {
        OfflineOutput o;
        QVERIFY(o.out->Start());
        o.out->AttachSynth(synth_.get());
        QVERIFY(o.out->PostMidi(noteOns[i], AudioOut::Asap));
        RenderFrames(o, 9600, sounds[i]);
        QVERIFY(o.out->PostMidi(noteOns[i] & ~0x10u, AudioOut::Asap)); // its note-off
        RenderFrames(o, 48000, sounds[i]);
    }
    float difference = 0;
    for (size_t i = 0; i < sounds[0].size(); ++i)
        difference = std::max(difference, std::fabs(sounds[0][i] - sounds[1][i]));
    QVERIFY(Peak(sounds[0]) > 0.02f);
    QVERIFY(Peak(sounds[1]) > 0.02f);
    QVERIFY(difference > 0.02f);
}

void SynthTest::notesStartOnTheirFrame_data()
{
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<int>("maxDelayMs");
    QTest::newRow("48 kHz, posted a beat ahead") << 48000u << 0;
    QTest::newRow("48 kHz, posted up to half a beat late") << 48000u << 312;
    QTest::newRow("44.1 kHz, posted up to half a beat late") << 44100u << 312;
}

// Notes stamped 625 ms apart sound 625 ms of samples apart, each at its
// beat's instant plus the latency: every beat's samples are the first one's,
// moved by exactly that many frames.
void SynthTest::notesStartOnTheirFrame()
{
    QFETCH(unsigned, rate);
    QFETCH(int, maxDelayMs);
    std::unique_ptr<GmSynth> synth = LoadInstalled(rate);
    QVERIFY(synth);
    WarmSlots(*synth, 1);
    // The sound of one clave struck on a block's first frame.
    std::vector<float> reference;
    {
        OfflineOutput o(rate);
        QVERIFY(o.out->Start());
        o.out->AttachSynth(synth.get());
        QVERIFY(o.out->PostMidi(0x007F4B99, AudioOut::Asap));
        QVERIFY(o.out->PostMidi(0x007F4B89, AudioOut::Asap));
        RenderFrames(o, 8192, reference);
    }

    OfflineOutput o(rate);
    QVERIFY(o.out->Start());
    o.out->AttachSynth(synth.get());
    const int64_t t0 = o.ticks.ns;
    std::mt19937 random(3);
    std::uniform_int_distribution<int64_t> delay(0, maxDelayMs * Ms);
    std::vector<float> audio;
    const int beats = 12;
    // A quarter of a frame past a frame: at 44.1 kHz every other beat falls
    // between two frames, and the nearest is then a quarter frame away.
    const int64_t first = t0 + 300 * Ms + int64_t(0.25e9 / rate);
    std::vector<float> buffer(2 * o.device->PeriodFrames());
    int64_t frame = 0;
    auto callbackTime = [&] { return t0 + int64_t(std::llround(frame * 1e9 / rate)); };
    for (int k = 0; k <= beats; ++k) {
        const int64_t instant = first + k * 625 * Ms;
        // The last round only renders the last beat.
        const int64_t postAt = k == beats ? instant : instant - 625 * Ms + delay(random);
        while (callbackTime() <= postAt) {
            o.ticks.ns = callbackTime();
            o.out->Render(buffer.data(), o.device->PeriodFrames(), callbackTime(), false);
            audio.insert(audio.end(), buffer.begin(), buffer.end());
            frame += o.device->PeriodFrames();
        }
        if (k == beats)
            break;
        o.ticks.ns = postAt;
        QVERIFY(o.out->PostMidi(0x007F4B99, instant));
        QVERIFY(o.out->PostMidi(0x007F4B89, instant));
    }
    QCOMPARE(o.out->LateEvents(), uint64_t(0));
    const size_t length = reference.size() / 2;
    for (int k = 0; k < beats; ++k) {
        const double exact = double(first + k * 625 * Ms + o.out->LatencyNs() - t0) * rate / 1e9;
        const auto start = size_t(std::llround(exact));
        QVERIFY(2 * (start + length) <= audio.size());
        // Silent up to the frame, then the reference to the sample.
        QCOMPARE(Peak(audio, 2 * (start - 64), 2 * start), 0.0f);
        float worst = 0;
        for (size_t i = 0; i < 2 * length; ++i)
            worst = std::max(worst, std::fabs(audio[2 * start + i] - reference[i]));
        QVERIFY2(worst < 1e-6f, qPrintable(QStringLiteral("beat %1 differs by %2").arg(k).arg(worst)));
    }
}

// Notes that overlap, a few frames apart and at different places in the
// synthesiser's blocks, each start on their own frame: the output is the sum
// of the single note moved to each.
void SynthTest::overlappingNotesEachStartExactly()
{
    // A synthesiser of its own: which slots have played what is known.
    std::unique_ptr<GmSynth> synth = LoadInstalled(48000);
    QVERIFY(synth);
    WarmSlots(*synth, 6);
    std::vector<float> reference;
    {
        OfflineOutput o;
        QVERIFY(o.out->Start());
        o.out->AttachSynth(synth.get());
        QVERIFY(o.out->PostMidi(0x007F4B99, AudioOut::Asap));
        RenderFrames(o, 16384, reference);
    }
    OfflineOutput o;
    QVERIFY(o.out->Start());
    o.out->AttachSynth(synth.get());
    std::vector<float> audio;
    RenderFrames(o, 512, audio); // anchors the map at frame 0
    const int64_t t0 = o.ticks.ns - 512 * 1000000000LL / 48000;
    const int64_t frames[] = {4000, 4001, 4037, 4090, 4230, 5000};
    for (int64_t f : frames) {
        // A beat whose instant plus the latency falls on frame f exactly.
        const int64_t instant = t0 + f * 1000000000LL / 48000 - o.out->LatencyNs();
        QVERIFY(o.out->PostMidi(0x007F4B99, instant));
    }
    RenderFrames(o, 16384, audio);
    QCOMPARE(synth->ApproximateOnsets(), uint64_t(0));
    float worst = 0;
    QVERIFY(audio.size() >= 2 * 12000);
    for (size_t i = 0; i < 2 * 12000; ++i) {
        float expected = 0;
        for (int64_t f : frames)
            if (i >= size_t(2 * f) && i - size_t(2 * f) < reference.size())
                expected += reference[i - size_t(2 * f)];
        worst = std::max(worst, std::fabs(audio[i] - expected));
    }
    QVERIFY2(worst < 1e-5f, qPrintable(QString::number(worst)));
}

void SynthTest::readyKeysMakeTheFirstNoteLikeTheRest_data()
{
    QTest::addColumn<bool>("ready");
    QTest::newRow("claves readied") << true;
    QTest::newRow("nothing readied: the first note is faded in") << false;
}

// A fresh synth told which key the player will ask for plays its first
// clave sample for sample as its second; untold, the first begins softer.
void SynthTest::readyKeysMakeTheFirstNoteLikeTheRest()
{
    QFETCH(bool, ready);
    ReadyKeys keys;
    std::unique_ptr<GmSynth> synth = LoadInstalled(48000, &keys);
    QVERIFY(synth);
    if (ready) {
        std::array<uint16_t, 128> claves{};
        claves[75] = 1u << 9;
        keys.Set(claves);
    }
    OfflineOutput o;
    QVERIFY(o.out->Start());
    o.out->AttachSynth(synth.get());
    std::vector<float> audio;
    RenderFrames(o, 48000, audio); // the readied voices play out
    std::vector<size_t> onsets;
    std::vector<float> first;
    for (int note = 0; note < 2; ++note) {
        audio.clear();
        QVERIFY(o.out->PostMidi(0x007F4B99, AudioOut::Asap));
        QVERIFY(o.out->PostMidi(0x007F4B89, AudioOut::Asap));
        RenderFrames(o, 48000, audio);
        size_t onset = 0;
        while (onset < audio.size() && audio[onset] == 0.0f)
            ++onset;
        QVERIFY(onset + 2 * 4096 <= audio.size());
        onsets.push_back(onset);
        if (note == 0) {
            first.assign(audio.begin() + long(onset), audio.begin() + long(onset + 2 * 4096));
            continue;
        }
        float worst = 0;
        for (size_t i = 0; i < first.size(); ++i)
            worst = std::max(worst, std::fabs(audio[onset + i] - first[i]));
        if (ready)
            QVERIFY2(worst < 1e-6f, qPrintable(QStringLiteral("the notes differ by %1").arg(worst)));
        else
            QVERIFY2(worst > 1e-3f, qPrintable(QStringLiteral("the notes differ by only %1").arg(worst)));
    }
    QCOMPARE(onsets[0], onsets[1]);
}

void SynthTest::searchOrder_data()
{
    QTest::addColumn<QStringList>("soundFonts"); // relative to the temporary root; "!" marks a non-SoundFont
    QTest::addColumn<QString>("expected");
    QTest::newRow("the user's own first")
        << QStringList{"home/sounds/sf2/default-GM.sf2", "a/sounds/sf2/default-GM.sf2"}
        << "home/sounds/sf2/default-GM.sf2";
    QTest::newRow("data folders in their order")
        << QStringList{"b/sounds/sf2/default-GM.sf2", "a/sounds/sf2/default-GM.sf2"} << "a/sounds/sf2/default-GM.sf2";
    QTest::newRow("default-GM.sf2 anywhere before .sf3")
        << QStringList{"a/sounds/sf3/default-GM.sf3", "b/sounds/sf2/default-GM.sf2"} << "b/sounds/sf2/default-GM.sf2";
    QTest::newRow("default-GM before other names")
        << QStringList{"home/sounds/sf2/FluidR3_GM.sf2", "b/sounds/sf2/default-GM.sf2"}
        << "b/sounds/sf2/default-GM.sf2";
    QTest::newRow("other usual places without a default")
        << QStringList{"b/soundfonts/TimGM6mb.sf2", "a/soundfonts/FluidR3_GM.sf2"} << "a/soundfonts/FluidR3_GM.sf2";
    QTest::newRow("a file that is no SoundFont is passed over")
        << QStringList{"!home/sounds/sf2/default-GM.sf2", "a/sounds/sf2/default-GM.sf2"}
        << "a/sounds/sf2/default-GM.sf2";
    QTest::newRow("none installed") << QStringList{"!a/sounds/sf2/default-GM.sf2", "a/sounds/sf2/other.sf2"}
                                    << QString();
}

void SynthTest::searchOrder()
{
    QFETCH(QStringList, soundFonts);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (QString file : soundFonts) {
        const bool real = !file.startsWith('!');
        if (!real)
            file.remove(0, 1);
        WriteSoundFontHeader(root.filePath(file), real);
    }
    const QStringList dirs{root.filePath("home"), root.filePath("a"), root.filePath("b")};
    const QString found = FindSoundFont(SoundFontCandidates(dirs));
    QCOMPARE(found, expected.isEmpty() ? QString() : root.filePath(expected));
}

void SynthTest::dataDirsFollowXdg()
{
    const QByteArray home = qgetenv("XDG_DATA_HOME"), dirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", "/tmp/taktolo-home");
    qputenv("XDG_DATA_DIRS", "/opt/x/share:relative/ignored:/usr/share:/opt/y/share/");
    QCOMPARE(SoundFontDataDirs(), (QStringList{"/tmp/taktolo-home", "/opt/x/share", "/usr/share", "/opt/y/share"}));
    qputenv("XDG_DATA_DIRS", "/opt/x/share");
    QCOMPARE(SoundFontDataDirs(), (QStringList{"/tmp/taktolo-home", "/opt/x/share", "/usr/share"}));
    qunsetenv("XDG_DATA_DIRS");
    QCOMPARE(SoundFontDataDirs(), (QStringList{"/tmp/taktolo-home", "/usr/local/share", "/usr/share"}));
    home.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", home);
    dirs.isNull() ? qunsetenv("XDG_DATA_DIRS") : qputenv("XDG_DATA_DIRS", dirs);
}

// The source offers one device; its ports, several at once, send to the
// output at the beat's instant.
void SynthTest::sourceSendsAtTheBeat()
{
    OfflineOutput o;
    QVERIFY(o.out->Start());
    BuiltInSynth synth(*o.out, FindSoundFonts(SoundFontCandidates(SoundFontDataDirs())));
    SynthMidiOut source(synth, *o.out);
    QCOMPARE(source.NumDevs(), 1);
    QVERIFY(!source.ProductName(0).isEmpty());
    QVERIFY(source.ProductName(0).size() <= 24);
    QVERIFY(!source.Open(1));
    std::unique_ptr<MidiOutPort> beatPort = source.Open(0);
    std::unique_ptr<MidiOutPort> testPort = source.Open(-1);
    QVERIFY(beatPort);
    QVERIFY(testPort);
    // Its volume is the stream's gain, not the notes' velocity.
    QVERIFY(beatPort->MixedInStream());
    QVERIFY(synth.WaitLoaded(30000));
    QVERIFY(synth.LoadMs() >= 0);
    QCOMPARE(o.out->Synth(), static_cast<BlockSynth *>(synth.Synth()));

    std::vector<float> audio;
    RenderFrames(o, 512, audio);
    const int64_t t0 = o.ticks.ns - 512 * 1000000000LL / 48000;
    const int64_t frame = 9600;
    const int64_t instant = t0 + frame * 1000000000LL / 48000 - o.out->LatencyNs();
    beatPort->CacheDrumPatches(0, {}, MIDI_CACHE_BESTFIT);
    beatPort->ShortMsg(0x007F4B99, instant);
    beatPort->ShortMsg(0x007F4B89, instant);
    beatPort.reset(); // closing at once does not stop the note
    RenderFrames(o, 4 * 4800, audio);
    QCOMPARE(Peak(audio, 0, 2 * frame), 0.0f);
    QVERIFY(Peak(audio, 2 * frame, 2 * (frame + 64)) > 0.0f);
    // The other port, outside a beat: as soon as possible.
    const size_t before = audio.size();
    testPort->ShortMsg(0x007F4B99, AudioOut::Asap);
    RenderFrames(o, 4800, audio);
    QVERIFY(Peak(audio, before, before + 2 * 256) > 0.0f);
}

void SynthTest::subdivisionLevel_data()
{
    QTest::addColumn<int>("sound"); // position in the catalogue
    for (int sound : {5, 17, 7, 1}) // Claves, the accent's wood block, Cowbell, a bass drum
        QTest::newRow(qPrintable(PercussionName(sound))) << sound;
}

// A click between two beats through the built-in synth is the beat's sound
// about 10 dB down: lowered by its velocity alone, as the stream's gain is
// the whole beat's.
void SynthTest::subdivisionLevel()
{
    QFETCH(int, sound);
    std::unique_ptr<GmSynth> synth = LoadInstalled(48000);
    QVERIFY(synth);
    const uint32_t key = uint32_t(PercussionKey(sound)) << 8;
    auto peakAt = [&](uint8_t velocity) {
        WarmSlots(*synth, 4);
        OfflineOutput o;
        if (!o.out->Start())
            return 0.0f;
        o.out->AttachSynth(synth.get());
        o.out->PostMidi(key | uint32_t(velocity) << 16 | 0x99, AudioOut::Asap);
        o.out->PostMidi(key | 0x7F0089, AudioOut::Asap);
        std::vector<float> audio;
        RenderFrames(o, 24000, audio);
        return Peak(audio);
    };
    const float beat = peakAt(127);
    const float click = peakAt(SubdivisionVelocity(127));
    QVERIFY(beat > 0.01f);
    QVERIFY(click > 0.0f);
    const double down = 20 * std::log10(double(beat) / double(click));
    qInfo("velocity %d is %.2f dB below 127", SubdivisionVelocity(127), down);
    QVERIFY2(down >= 9.0 && down <= 11.0, qPrintable(QString::number(down)));
}

void SynthTest::layoutCheck_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    const QByteArray whole = SoundFontLayout();
    QTest::newRow("the three lists") << whole << true;
    QTest::newRow("cut short") << whole.left(whole.size() - 6) << false;
    QTest::newRow("no preset data") << SoundFontLayout({"INFO", "sdta"}) << false;
    QTest::newRow("a list overruns the form")
        << QByteArray(whole).replace(12 + 4, 4, Le32(400)) << false;
    QTest::newRow("another form") << QByteArray(whole).replace(8, 4, "WAVE") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void SynthTest::layoutCheck()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QTemporaryDir root;
    const QString path = root.filePath("x.sf2");
    WriteFile(path, bytes);
    QCOMPARE(LooksLikeSoundFont(path), accepted);
}

// A SoundFont laid out right that FluidSynth cannot load is passed over for
// the next, which the device list then names.
void SynthTest::brokenSoundFontIsSkipped()
{
    const QString installed = FindSoundFont(SoundFontCandidates(SoundFontDataDirs()));
    QVERIFY(!installed.isEmpty());
    QTemporaryDir root;
    const QString broken = root.filePath("sounds/sf2/default-GM.sf2");
    WriteFile(broken, SoundFontLayout());
    OfflineOutput o;
    BuiltInSynth synth(*o.out, {broken, installed});
    QVERIFY(synth.WaitLoaded(30000));
    QVERIFY(synth.Synth());
    QCOMPARE(o.out->Synth(), static_cast<BlockSynth *>(synth.Synth()));
    QCOMPARE(synth.Name(), BuiltInSynth::NameFor(installed));
    QVERIFY(synth.Name() != BuiltInSynth::NameFor(broken));
}

// With nothing that loads, the synth stays silent and says so; with nothing
// found, no device is offered at all.
void SynthTest::noSoundFont()
{
    QTemporaryDir root;
    const QString broken = root.filePath("default-GM.sf2");
    WriteFile(broken, SoundFontLayout());
    OfflineOutput o;
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot load the SoundFont"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no SoundFont could be loaded"));
        BuiltInSynth synth(*o.out, {broken});
        QVERIFY(synth.WaitLoaded(30000));
        QVERIFY(!synth.Synth());
        QVERIFY(!o.out->Synth());
        SynthMidiOut source(synth, *o.out);
        QCOMPARE(source.NumDevs(), 1);
    }
    BuiltInSynth none(*o.out, {});
    SynthMidiOut source(none, *o.out);
    QCOMPARE(source.NumDevs(), 0);
    QVERIFY(!source.Open(0));
    QVERIFY(!source.Open(-1));
}

QTEST_GUILESS_MAIN(SynthTest)
#include "tst_synth.moc"
