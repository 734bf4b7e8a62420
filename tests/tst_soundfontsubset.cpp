// The built-in synth's share of a SoundFont: the presets it plays, laid out
// on their own, and every catalogue sound rendered as plain FluidSynth
// renders it from the whole file.

#include "Catalogue.h"

#include "platform/audio/GmSynth.h"
#include "platform/audio/SoundFont.h"
#include "platform/audio/SoundFontSubset.h"

#include <fluidsynth.h>

#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

using namespace platform;

namespace {

constexpr double Rate = 48000;
constexpr int FramesPerMs = 48;
constexpr int SilentPoints = 46;

QByteArray Le16(int v) { return QByteArray(1, char(v)) + char(v >> 8); }
QByteArray Le32(uint32_t v) { return Le16(int(v & 0xFFFF)) + Le16(int(v >> 16)); }

QByteArray Chunk(const char *id, const QByteArray &body)
{
    return QByteArray(id, 4) + Le32(uint32_t(body.size())) + body + (body.size() % 2 ? QByteArray(1, 0) : "");
}

QByteArray List(const char *type, const QByteArray &body) { return Chunk("LIST", QByteArray(type, 4) + body); }

QByteArray Name(const char *name) { return QByteArray(name).leftJustified(20, '\0', true); }

QByteArray Gen(int oper, int amount) { return Le16(oper) + Le16(amount); }

enum Gens { Pan = 17, ReleaseVolEnv = 38, Instrument = 41, KeyRange = 43, SampleId = 53, SampleModes = 54 };

struct FixtureSample {
    const char *name;
    std::vector<int16_t> points;
    uint32_t loopStart, loopEnd; // from the sample's first point
};

// A small SoundFont laid out as many are: each sample's points straight
// after the last one's, the 46 silent points only at the very end. A drum
// kit plays a short ping; the first melodic program plays a loud looped
// square; another program, which the synth never plays, a third sample.
struct Fixture {
    std::vector<FixtureSample> samples;

    Fixture()
    {
        std::vector<int16_t> ping(480), loud(480), spare(200);
        for (size_t i = 0; i < ping.size(); ++i)
            ping[i] = int16_t(16000 * std::exp(-double(i) / 120) * std::sin(double(i) * 0.3));
        for (size_t i = 0; i < loud.size(); ++i)
            loud[i] = int16_t(i / 24 % 2 ? 30000 : -30000);
        for (size_t i = 0; i < spare.size(); ++i)
            spare[i] = int16_t(1000 + i);
        samples = {{"ping", ping, 0, 0}, {"loud", loud, 96, 384}, {"spare", spare, 0, 0}};
    }

    // `low24`: 24-bit samples, whose low bytes follow in their own chunk.
    QByteArray Bytes(bool low24 = false) const
    {
        QByteArray smpl, sm24, shdr;
        for (const FixtureSample &s : samples) {
            const uint32_t start = uint32_t(smpl.size() / 2);
            for (size_t i = 0; i < s.points.size(); ++i) {
                smpl += Le16(s.points[i]);
                sm24 += char(0x11 * (i % 15 + 1));
            }
            const uint32_t end = uint32_t(smpl.size() / 2);
            shdr += Name(s.name) + Le32(start) + Le32(end) + Le32(start + s.loopStart) + Le32(start + s.loopEnd)
                + Le32(48000) + char(60) + char(0) + Le16(0) + Le16(1);
        }
        smpl += QByteArray(2 * SilentPoints, '\0');
        sm24 += QByteArray(SilentPoints, '\0');
        shdr += Name("EOS") + QByteArray(26, '\0');
        // Instruments 0, 1, 2 play samples 0, 1, 2; the second loops.
        const QByteArray inst = Name("Ping") + Le16(0) + Name("Loud") + Le16(1) + Name("Spare") + Le16(2)
            + Name("EOI") + Le16(3);
        const QByteArray igen = Gen(ReleaseVolEnv, 2400) + Gen(SampleId, 0) + Gen(ReleaseVolEnv, 2400)
            + Gen(SampleModes, 1) + Gen(SampleId, 1) + Gen(SampleId, 2) + Gen(0, 0);
        const QByteArray ibag = Le16(0) + Le16(0) + Le16(2) + Le16(0) + Le16(5) + Le16(0) + Le16(6) + Le16(0);
        // Presets, in this order: Piano (0:0), Other (0:5), Kit (128:0). The
        // kit has a global zone before its instrument's.
        auto preset = [](const char *name, int program, int bank, int bag) {
            return Name(name) + Le16(program) + Le16(bank) + Le16(bag) + QByteArray(12, '\0');
        };
        const QByteArray phdr = preset("Piano", 0, 0, 0) + preset("Other", 5, 0, 1) + preset("Kit", 0, 128, 2)
            + preset("EOP", 0, 0, 4);
        const QByteArray pgen = Gen(Instrument, 1) + Gen(Instrument, 2) + Gen(Pan, 0) + Gen(KeyRange, 0x7F00)
            + Gen(Instrument, 0) + Gen(0, 0);
        const QByteArray pbag = Le16(0) + Le16(0) + Le16(1) + Le16(0) + Le16(2) + Le16(0) + Le16(3) + Le16(0)
            + Le16(5) + Le16(0);
        const QByteArray noMods(10, '\0');
        const QByteArray info = Chunk("ifil", Le16(2) + Le16(low24 ? 4 : 1)) + Chunk("isng", QByteArray("EMU8000", 8))
            + Chunk("INAM", QByteArray("Fixture", 8));
        const QByteArray sdta = Chunk("smpl", smpl) + (low24 ? Chunk("sm24", sm24) : QByteArray());
        const QByteArray pdta = Chunk("phdr", phdr) + Chunk("pbag", pbag) + Chunk("pmod", noMods)
            + Chunk("pgen", pgen) + Chunk("inst", inst) + Chunk("ibag", ibag) + Chunk("imod", noMods)
            + Chunk("igen", igen) + Chunk("shdr", shdr);
        return Chunk("RIFF", QByteArray("sfbk") + List("INFO", info) + List("sdta", sdta) + List("pdta", pdta));
    }
};

// The chunks of a RIFF list's body, by id; a LIST by its type.
std::map<QByteArray, QByteArray> Chunks(const QByteArray &body)
{
    std::map<QByteArray, QByteArray> chunks;
    for (qsizetype at = 0; at + 8 <= body.size();) {
        const QByteArray id = body.mid(at, 4);
        const qsizetype size = qsizetype(uint8_t(body[at + 4]) | uint8_t(body[at + 5]) << 8
                                         | uint8_t(body[at + 6]) << 16 | uint32_t(uint8_t(body[at + 7])) << 24);
        const QByteArray inner = body.mid(at + 8, size);
        if (id == "LIST")
            chunks[inner.left(4)] = inner.mid(4);
        else
            chunks[id] = inner;
        at += 8 + size + size % 2;
    }
    return chunks;
}

uint32_t U32(const QByteArray &a, qsizetype at)
{
    return uint32_t(uint8_t(a[at])) | uint32_t(uint8_t(a[at + 1])) << 8 | uint32_t(uint8_t(a[at + 2])) << 16
        | uint32_t(uint8_t(a[at + 3])) << 24;
}

QString WriteTemporary(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// Plain FluidSynth with the whole file read up front, set as the built-in
// synth sets its own, one note struck and released at once on the drum
// channel (or, with `channel`, another): interleaved stereo.
std::vector<float> RenderPlain(const QString &path, int key, int frames, int channel = 9)
{
    fluid_settings_t *settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", Rate);
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.polyphony", 128);
    fluid_settings_setnum(settings, "synth.gain", 1.0);
    fluid_synth_t *synth = new_fluid_synth(settings);
    std::vector<float> left(size_t(frames), 0.0f), right(size_t(frames), 0.0f), out;
    if (fluid_synth_sfload(synth, QFile::encodeName(path).constData(), 1) != FLUID_FAILED) {
        fluid_synth_noteon(synth, channel, key, 127);
        fluid_synth_noteoff(synth, channel, key);
        fluid_synth_write_float(synth, frames, left.data(), 0, 1, right.data(), 0, 1);
        for (int i = 0; i < frames; ++i) {
            out.push_back(left[size_t(i)]);
            out.push_back(right[size_t(i)]);
        }
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return out;
}

// The built-in synth, fresh, the same note: interleaved stereo.
std::vector<float> RenderOurs(const QString &path, int key, int frames, int channel = 9)
{
    std::unique_ptr<GmSynth> synth = GmSynth::Load(path, Rate);
    if (!synth)
        return {};
    synth->Message(uint32_t(0x7F0090 | channel | key << 8), 0);
    synth->Message(uint32_t(0x7F0080 | channel | key << 8), 0);
    std::vector<float> out(size_t(2 * frames), 0.0f);
    for (int at = 0; at + BlockSynth::BlockFrames <= frames; at += BlockSynth::BlockFrames)
        synth->RenderBlock(out.data() + 2 * at);
    return out;
}

// The level of each millisecond, in dB of full scale; anything below
// -120 dBFS, far under a 16-bit sample's least step, as -120.
std::vector<double> MsLevels(const std::vector<float> &audio)
{
    std::vector<double> levels;
    for (size_t at = 0; at + 2 * FramesPerMs <= audio.size(); at += 2 * FramesPerMs) {
        double sum = 0;
        for (size_t i = at; i < at + 2 * FramesPerMs; ++i)
            sum += double(audio[i]) * audio[i];
        levels.push_back(std::max(-120.0, 10 * std::log10(std::max(sum, 1e-300) / (2 * FramesPerMs))));
    }
    return levels;
}

// The first millisecond whose level differs by more than 1 dB, described;
// empty when none does.
QString LevelMismatch(const std::vector<float> &ours, const std::vector<float> &plain)
{
    const std::vector<double> a = MsLevels(ours), b = MsLevels(plain);
    if (a.size() != b.size() || a.empty())
        return QStringLiteral("renderings of %1 and %2 ms").arg(a.size()).arg(b.size());
    for (size_t ms = 0; ms < a.size(); ++ms) {
        if (std::fabs(a[ms] - b[ms]) > 1.0)
            return QStringLiteral("at %1 ms: %2 dBFS, FluidSynth %3 dBFS").arg(ms).arg(a[ms], 0, 'f', 1).arg(b[ms], 0, 'f', 1);
    }
    return QString();
}

} // namespace

class SoundFontSubsetTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { fluid_set_log_function(FLUID_WARN, nullptr, nullptr); }
    void holdsThePresetsAsked_data();
    void holdsThePresetsAsked();
    void samplesKeepTheirPointsAndLoops_data();
    void samplesKeepTheirPointsAndLoops();
    void readsAnyStretch_data();
    void readsAnyStretch();
    void refusesWhatItCannotRead_data();
    void refusesWhatItCannotRead();
    void fixtureSoundsAsFromTheWholeFile_data();
    void fixtureSoundsAsFromTheWholeFile();
    void catalogueSoundsAsFluidSynthPlaysThem_data();
    void catalogueSoundsAsFluidSynthPlaysThem();

private:
    QTemporaryDir dir_;
};

void SoundFontSubsetTest::holdsThePresetsAsked_data()
{
    QTest::addColumn<QList<int>>("numbers"); // bank, program, bank, program...
    QTest::addColumn<QStringList>("presets");
    QTest::addColumn<QStringList>("samples");
    QTest::newRow("the first program and the kit, in the file's order")
        << QList<int>{128, 0, 0, 0} << QStringList{"Piano", "Kit"} << QStringList{"loud", "ping"};
    QTest::newRow("the kit alone") << QList<int>{128, 0} << QStringList{"Kit"} << QStringList{"ping"};
    QTest::newRow("another program") << QList<int>{0, 5} << QStringList{"Other"} << QStringList{"spare"};
    QTest::newRow("one that is not there is passed over")
        << QList<int>{0, 7, 128, 0} << QStringList{"Kit"} << QStringList{"ping"};
}

// FluidSynth loads the subset and finds there the presets asked for and no
// others; it holds the samples they play and no others.
void SoundFontSubsetTest::holdsThePresetsAsked()
{
    QFETCH(QList<int>, numbers);
    QFETCH(QStringList, presets);
    QFETCH(QStringList, samples);
    const QString path = WriteTemporary(dir_, "fixture.sf2", Fixture().Bytes());
    std::vector<PresetNumber> asked;
    for (int i = 0; i + 1 < numbers.size(); i += 2)
        asked.push_back({numbers[i], numbers[i + 1]});
    QString error;
    std::unique_ptr<SoundFontSubset> subset = SoundFontSubset::Make(path, asked, &error);
    QVERIFY2(subset, qPrintable(error));
    const QByteArray bytes = subset->ReadAll();
    QCOMPARE(bytes.size(), subset->Size());

    fluid_settings_t *settings = new_fluid_settings();
    fluid_synth_t *synth = new_fluid_synth(settings);
    const int id = fluid_synth_sfload(synth, QFile::encodeName(WriteTemporary(dir_, "subset.sf2", bytes)), 0);
    QStringList found;
    if (fluid_sfont_t *font = id == FLUID_FAILED ? nullptr : fluid_synth_get_sfont_by_id(synth, id)) {
        fluid_sfont_iteration_start(font);
        while (fluid_preset_t *preset = fluid_sfont_iteration_next(font))
            found << QString::fromLatin1(fluid_preset_get_name(preset));
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    found.sort();
    presets.sort();
    QCOMPARE(found, presets);

    const QByteArray shdr = Chunks(Chunks(bytes.mid(12))["pdta"])["shdr"];
    QStringList names;
    for (qsizetype at = 0; at + 46 < shdr.size(); at += 46)
        names << QString::fromLatin1(shdr.mid(at, 20).constData());
    QCOMPARE(names, samples);
}

void SoundFontSubsetTest::samplesKeepTheirPointsAndLoops_data()
{
    QTest::addColumn<bool>("low24");
    QTest::newRow("16-bit") << false;
    QTest::newRow("24-bit, the low bytes in their own chunk") << true;
}

// Each sample's points, then 46 silent ones, with its loop where it was in
// its points; the low bytes of 24-bit samples likewise.
void SoundFontSubsetTest::samplesKeepTheirPointsAndLoops()
{
    QFETCH(bool, low24);
    const Fixture fixture;
    const QString path = WriteTemporary(dir_, "fixture.sf2", fixture.Bytes(low24));
    std::unique_ptr<SoundFontSubset> subset = SoundFontSubset::Make(path, {{0, 0}, {128, 0}});
    QVERIFY(subset);
    const QByteArray bytes = subset->ReadAll();
    std::map<QByteArray, QByteArray> lists = Chunks(bytes.mid(12));
    std::map<QByteArray, QByteArray> sampleData = Chunks(lists["sdta"]);
    const QByteArray shdr = Chunks(lists["pdta"])["shdr"], smpl = sampleData["smpl"];
    QCOMPARE(sampleData.count("sm24"), size_t(low24 ? 1 : 0));
    const QByteArray sm24 = sampleData["sm24"];
    const std::map<QString, const FixtureSample *> byName = {{"ping", &fixture.samples[0]},
                                                             {"loud", &fixture.samples[1]}};
    QCOMPARE(shdr.size(), 3 * 46);
    qsizetype expectedStart = 0;
    for (qsizetype at = 0; at + 46 < shdr.size(); at += 46) {
        const FixtureSample &s = *byName.at(QString::fromLatin1(shdr.mid(at, 20).constData()));
        const uint32_t start = U32(shdr, at + 20), end = U32(shdr, at + 24);
        QCOMPARE(qsizetype(start), expectedStart);
        QCOMPARE(size_t(end - start), s.points.size());
        QCOMPARE(U32(shdr, at + 28), start + s.loopStart);
        QCOMPARE(U32(shdr, at + 32), start + s.loopEnd);
        QByteArray points, low;
        for (size_t i = 0; i < s.points.size(); ++i) {
            points += Le16(s.points[i]);
            low += char(0x11 * (i % 15 + 1));
        }
        QCOMPARE(smpl.mid(2 * start, 2 * (end - start + SilentPoints)), points + QByteArray(2 * SilentPoints, '\0'));
        if (low24)
            QCOMPARE(sm24.mid(start, end - start + SilentPoints), low + QByteArray(SilentPoints, '\0'));
        expectedStart = end + SilentPoints;
    }
    QCOMPARE(smpl.size(), 2 * expectedStart);
}

void SoundFontSubsetTest::readsAnyStretch_data()
{
    QTest::addColumn<int>("from"); // from the start of the sample data, in bytes
    QTest::addColumn<int>("length");
    QTest::newRow("from the header into the first sample") << -30 << 60;
    QTest::newRow("within a sample") << 10 << 100;
    QTest::newRow("a sample's end into its silence") << 950 << 20;
    QTest::newRow("from a silence into the next sample") << 1000 << 100;
    QTest::newRow("all the samples and the preset data after") << 0 << 4000;
}

// FluidSynth reads where it will: any stretch reads as the same stretch of
// the whole.
void SoundFontSubsetTest::readsAnyStretch()
{
    QFETCH(int, from);
    QFETCH(int, length);
    const QString path = WriteTemporary(dir_, "fixture.sf2", Fixture().Bytes());
    std::unique_ptr<SoundFontSubset> subset = SoundFontSubset::Make(path, {{0, 0}, {128, 0}});
    QVERIFY(subset);
    const QByteArray whole = subset->ReadAll();
    const qsizetype at = whole.indexOf("smpl") + 8 + from;
    const qsizetype n = std::min<qsizetype>(length, whole.size() - at);
    QByteArray stretch(n, 'x');
    QVERIFY(subset->Read(at, n, stretch.data()));
    QCOMPARE(stretch, whole.mid(at, n));
    QVERIFY(!subset->Read(whole.size() - 2, 4, stretch.data()));
}

void SoundFontSubsetTest::refusesWhatItCannotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    const QByteArray whole = Fixture().Bytes();
    auto replaced = [&](const QByteArray &what, const QByteArray &with) {
        return QByteArray(whole).replace(whole.indexOf(what), with.size(), with);
    };
    QTest::newRow("empty") << QByteArray() << "cut short";
    QTest::newRow("another form") << QByteArray(whole).replace(8, 4, "WAVE") << "no SoundFont";
    QTest::newRow("cut short") << whole.left(whole.size() - 100) << "cut short";
    QTest::newRow("no preset data") << replaced("pdta", "xxxx") << "lacks";
    QTest::newRow("a sample past the data")
        << replaced(Name("ping") + Le32(0) + Le32(480), Name("ping") + Le32(0) + Le32(90000)) << "outside";
    QTest::newRow("a zone naming a sample not there")
        << replaced(Gen(ReleaseVolEnv, 2400) + Gen(SampleId, 0), Gen(ReleaseVolEnv, 2400) + Gen(SampleId, 9))
        << "does not hold";
    QTest::newRow("none of the presets") << replaced(Name("Kit") + Le16(0) + Le16(128), Name("Kit") + Le16(3) + Le16(128))
                                         << "none of the presets";
}

void SoundFontSubsetTest::refusesWhatItCannotRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const QString path = WriteTemporary(dir_, "broken.sf2", bytes);
    QString said;
    // The kit alone: the first program is there, but not asked for.
    QVERIFY(!SoundFontSubset::Make(path, {{128, 0}}, &said));
    QVERIFY2(said.contains(error), qPrintable(said));
}

void SoundFontSubsetTest::fixtureSoundsAsFromTheWholeFile_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("soundFrames"); // the sample's points at the output's rate; 0: it loops on
    QTest::newRow("the kit's ping, the next sample straight after it") << 9 << 480;
    QTest::newRow("the first program's loud square, looped") << 0 << 0;
}

// Each sound of the fixture plays as FluidSynth plays it from the whole
// file. Where no silent points follow a sample, the sound ends with it: the
// next sample's first points never follow.
void SoundFontSubsetTest::fixtureSoundsAsFromTheWholeFile()
{
    QFETCH(int, channel);
    QFETCH(int, soundFrames);
    const QString path = WriteTemporary(dir_, "fixture.sf2", Fixture().Bytes());
    const int frames = 100 * FramesPerMs;
    const std::vector<float> ours = RenderOurs(path, 60, frames, channel);
    const std::vector<float> plain = RenderPlain(path, 60, frames, channel);
    QCOMPARE(ours.size(), size_t(2 * frames));
    QVERIFY(!plain.empty());
    const QString mismatch = LevelMismatch(ours, plain);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    float loudest = 0, after = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        loudest = std::max(loudest, std::fabs(ours[i]));
        if (soundFrames > 0 && i >= size_t(2 * soundFrames))
            after = std::max(after, std::fabs(ours[i]));
    }
    QVERIFY(loudest > 0.05f);
    QCOMPARE(after, 0.0f);
}

void SoundFontSubsetTest::catalogueSoundsAsFluidSynthPlaysThem_data()
{
    QTest::addColumn<int>("key");
    for (int pos = 0; pos < int(PercussionSounds.size()); ++pos)
        QTest::newRow(qPrintable(PercussionName(pos))) << int(PercussionKey(pos));
}

// Every sound of the catalogue, through the built-in synth, is within 1 dB
// at every millisecond of its first 300 of what plain FluidSynth plays from
// the whole installed SoundFont.
void SoundFontSubsetTest::catalogueSoundsAsFluidSynthPlaysThem()
{
    QFETCH(int, key);
    const QString path = FindSoundFont(SoundFontCandidates(SoundFontDataDirs()));
    if (path.isEmpty())
        QSKIP("No General MIDI SoundFont is installed (Debian: timgm6mb-soundfont)");
    const int frames = 300 * FramesPerMs;
    const std::vector<float> ours = RenderOurs(path, key, frames);
    const std::vector<float> plain = RenderPlain(path, key, frames);
    QVERIFY(!plain.empty());
    const QString mismatch = LevelMismatch(ours, plain);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY(*std::max_element(ours.begin(), ours.end()) > 0.01f);
}

QTEST_GUILESS_MAIN(SoundFontSubsetTest)
#include "tst_soundfontsubset.moc"
