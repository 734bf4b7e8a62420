// The audio output's scheduling: where in the stream an event lands, given
// the callback's times and the UI thread's delay in posting it.

#include "OfflineAudio.h"
#include "SteadySynth.h"
#include "SimulatedServer.h"
#include "TestEnvironment.h"

#include "platform/audio/AudioOut.h"
#include "platform/audio/PulseDevice.h"
#include "platform/audio/RtAudioDevice.h"
#include "platform/audio/StreamKeeper.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

using platform::AudioOut;
using platform::BlockSynth;
using platform::FrameClock;
using platform::StreamKeeper;

namespace {

// Records the frame of every message: block start plus offset.
class RecordingSynth final : public BlockSynth {
public:
    double SampleRate() const override { return rate; }
    void SetSampleRate(double r) override { rate = r; }
    void Message(uint32_t message, int offset) override
    {
        messages.push_back({message, blockStart + offset});
    }
    void RenderBlock(float *) override { blockStart += BlockFrames; }

    struct Heard {
        uint32_t message;
        int64_t frame;
    };
    std::vector<Heard> messages;
    int64_t blockStart = 0;
    double rate = 48000;
};

constexpr int64_t Ms = 1000000;

// Drives an offline output the way a sound server would: callbacks of one
// period each, at the times `callbackTime` gives for their first frame.
class Stream {
public:
    explicit Stream(OfflineOutput &o) : output(o), buffer(2 * o.device->PeriodFrames()) {}
    template <class TimeOf>
    void RunUntil(int64_t untilNs, TimeOf callbackTime)
    {
        for (;;) {
            const int64_t t = callbackTime(output.out->FramesRendered());
            if (t > untilNs)
                return;
            output.ticks.ns = t;
            output.out->Render(buffer.data(), output.device->PeriodFrames(), t, false);
        }
    }
    OfflineOutput &output;
    std::vector<float> buffer;
};

// The frame nearest to `ns` on a stream whose frame 0 began at `t0`.
int64_t NearestFrame(int64_t ns, int64_t t0, unsigned rate)
{
    return int64_t(std::llround(double(ns - t0) * rate / 1e9));
}

// The servers every row of the output's runs on, as each tells of playback.
const char *const Servers[] = {"ideal", "PulseAudio", "pipewire-pulse", "PipeWire"};

void ServerBehaves(ServerPlan &plan, const QString &server)
{
    using Reports = ServerPlan::Reports;
    if (server == "PulseAudio") {
        // A null sink idles at 2 s, and a pipe sink's report is a little off now and then.
        plan.reports = Reports::PulseAudio;
        plan.idleLatencyNs = 2000 * Ms;
        plan.disturbEvery = 16;
        plan.disturbNs = 1500000;
    } else if (server == "pipewire-pulse") {
        plan.reports = Reports::PipeWirePulse;
    } else if (server == "PipeWire") {
        plan.reports = Reports::PipeWire;
        plan.disturbEvery = 97;
        plan.disturbNs = 2 * Ms;
    }
}

// A beat run on a simulated server: each beat a note of its own (on and
// off) and the bell at a gain of its own, so that every sound tells its beat.
struct BeatRun {
    static constexpr int FirstNote = 30;
    std::vector<int64_t> instants;
    // Per beat: the frames its note began, its note ended, its bell began.
    std::vector<std::vector<int64_t>> notes, offs, bells;

    // Each beat is posted as the windows post it: when the tick is handled
    // after which it lies within SoundOutput::PostAheadNs of the next one
    // (the beat before it at the latest), and up to 15 ms late.
    bool Play(SimulatedServer &server, RecordingSynth &synth, int beats, int64_t intervalNs,
              int64_t firstAfterNs = 100 * Ms)
    {
        static const platform::AudioSample click{{1.0f, 1.0f}, 48000};
        std::mt19937 random(5);
        std::uniform_int_distribution<int64_t> delay(0, 15 * Ms);
        // The first no later than the output asks, so that it is placed
        // before its frame goes.
        // A coarse server's first reports scatter by a quantum: the map
        // takes their median once the stream has settled, and a beat heard
        // before may sit off by that much.
        const int64_t settled = server.ReportEarlyNs() > 0 ? platform::FrameClock::SettleNs : 0;
        const int64_t first =
            server.StartNs() + std::max({firstAfterNs, server.Out().LeadNs() + 10 * Ms, settled});
        const int64_t ahead =
            std::max<int64_t>(1, (platform::SoundOutput::PostAheadNs + intervalNs - 1) / intervalNs) * intervalNs;
        bool posted = true;
        for (int k = 0; k < beats; ++k) {
            const int64_t instant = first + k * intervalNs;
            server.RunUntil(instant - ahead + delay(random));
            const uint32_t note = uint32_t(FirstNote + k) << 8;
            posted = server.Out().PostMidi(0x007F0099 | note, instant) && posted;
            posted = server.Out().PostMidi(0x00000089 | note, instant) && posted;
            posted = server.Out().PostSample(&click, float(k + 1) / 128, instant) && posted;
            instants.push_back(instant);
        }
        server.RunUntil(first + beats * intervalNs + 2000 * Ms);
        notes.assign(beats, {});
        offs.assign(beats, {});
        bells.assign(beats, {});
        for (const RecordingSynth::Heard &h : synth.messages) {
            const int k = int((h.message >> 8) & 0x7F) - FirstNote;
            if (k >= 0 && k < beats)
                ((h.message & 0xF0) == 0x90 ? notes : offs)[size_t(k)].push_back(h.frame);
        }
        for (const SimulatedServer::Sound &sound : server.Sounds()) {
            const int k = int(std::lround(sound.level * 128)) - 1;
            if (k >= 0 && k < beats)
                bells[size_t(k)].push_back(sound.frame);
        }
        return posted;
    }

    // With no underrun, re-anchoring, late or dropped event, each beat's
    // note, its end and its bell sound once, within two frames of where the
    // server plays its instant plus the latency (none, unless the sink is
    // far behind); else what did not. Where the server's reports are all
    // early by an amount it does not tell, the beats may sit late by as
    // much, but each beat within two frames of where the one before it sat:
    // every interval exact.
    QString Misplaced(const SimulatedServer &server) const
    {
        const platform::AudioOut &out = server.Out();
        if (server.Underruns() || out.Reanchors() || out.LateEvents() || out.DroppedEvents())
            return QStringLiteral("%1 underruns, %2 re-anchors, %3 late, %4 dropped")
                .arg(server.Underruns())
                .arg(out.Reanchors())
                .arg(out.LateEvents())
                .arg(out.DroppedEvents());
        const double bias = double(server.ReportEarlyNs()) * 48000 / 1e9;
        double before = 0; // where the beat before sat against its place
        for (size_t k = 0; k < instants.size(); ++k) {
            const double place = server.HeardFrameAt(instants[k] + server.Out().LatencyNs());
            if (place < 0)
                return QStringLiteral("beat %1 falls where nothing plays").arg(k);
            for (const auto *heard : {&notes, &offs, &bells}) {
                const std::vector<int64_t> &frames = (*heard)[k];
                if (frames.size() != 1)
                    return QStringLiteral("beat %1 sounds %2 times").arg(k).arg(frames.size());
                const double off = double(frames[0]) - place;
                if (off > 2 + bias || off < -2 || (bias > 0 && k > 0 && std::fabs(off - before) > 2))
                    return QStringLiteral("beat %1 at frame %2, heard at %3, the one before %4 off")
                        .arg(k)
                        .arg(frames[0])
                        .arg(place)
                        .arg(before);
            }
            before = double(notes[k][0]) - place;
        }
        return {};
    }
};

} // namespace


// A server that keeps a long queue and lets it be written over, as
// PulseAudio does: what is handed out at a callback is heard a queue
// later, and a take-back writes over the last frames handed out. What the
// sink plays is kept by frame.
struct RewritingServer {
    static constexpr unsigned Rate = 48000, Period = 1024, Queue = 4096;
    OfflineOutput o{Rate, Period};
    std::vector<float> heard; // left channel, by frame
    std::vector<float> buffer = std::vector<float>(2 * 8 * Period);
    int64_t t0 = 0;
    int64_t writtenOver = 0;
    int64_t HeardNs(int64_t frame) const { return t0 + (frame + Queue) * 1000000000LL / Rate; }
    int64_t FrameHeardAt(int64_t ns) const { return (ns - t0) * Rate / 1000000000LL - Queue; }
    bool Start()
    {
        t0 = o.ticks.ns;
        return o.out->Start();
    }
    void Write(int64_t from, unsigned frames)
    {
        if (heard.size() < size_t(from + frames))
            heard.resize(size_t(from + frames));
        for (unsigned i = 0; i < frames; ++i)
            heard[size_t(from + i)] = buffer[2 * i];
    }
    // Callbacks whenever the queue falls a period short, until `ns`.
    void RunUntil(int64_t ns)
    {
        for (;;) {
            const int64_t handed = o.out->FramesRendered();
            const int64_t due = t0 + handed * 1000000000LL / Rate; // when its frame enters the queue
            if (due > ns)
                break;
            o.ticks.ns = due;
            o.out->Report(HeardNs(handed), false, Period);
            WakeAt(due);
            o.out->Fill(buffer.data(), Period);
            Write(handed, Period);
        }
        o.ticks.ns = ns;
    }
    // What the device does when woken at `ns`: renders again what was taken back.
    void WakeAt(int64_t ns)
    {
        o.ticks.ns = ns;
        const int64_t again = o.out->TakeBack(ReachNs);
        if (again > 0) {
            const int64_t from = o.out->FramesRendered(); // moved back by the take-back
            o.out->Fill(buffer.data(), unsigned(again));
            Write(from, unsigned(again));
            writtenOver += again;
        }
    }
    static constexpr int64_t ReachNs = 10 * Ms;
    // The first frame a take-back at `ns` may change.
    int64_t Reach(int64_t ns) const { return FrameHeardAt(ns + ReachNs + AudioOut::RewriteMarginNs); }
};

class AudioTest : public QObject {
    Q_OBJECT
private slots:
    void beatsKeepTheirSpacing_data();
    void beatsKeepTheirSpacing();
    void beatsLandWhereTheServerPlaysThem_data();
    void beatsLandWhereTheServerPlaysThem();
    void youngStreamsFirstReportsOff_data();
    void youngStreamsFirstReportsOff();
    void coarseReportsFollowedEvenly_data();
    void coarseReportsFollowedEvenly();
    void latencyFollowsASinkFarBehind_data();
    void latencyFollowsASinkFarBehind();
    void beatsSoundOnceAcrossBreaks_data();
    void beatsSoundOnceAcrossBreaks();
    void lateAndImmediateEvents_data();
    void lateAndImmediateEvents();
    void breaksReanchor_data();
    void breaksReanchor();
    void resumedStreamPlacesAnew();
    void fullQueueDropsAndCounts();
    void noDeviceFailsCleanly();
    void keeperRetriesOnItsOwnTime();
    void keeperStopsWhenQuiet_data();
    void keeperStopsWhenQuiet();
    void hungServerNeverBlocksTheCaller();
    void mapIsStiffAndFollowsDrift_data();
    void mapIsStiffAndFollowsDrift();
    void rateLearntStandsAfterABreak();
    void mapMovesNoBeatForAStrayReport_data();
    void mapMovesNoBeatForAStrayReport();
    void serversFoundWithoutStartingThem();
    void lastingFailureToldOnce();
    void silentServerGivenUpOn();
    void breaksToldInWords_data();
    void breaksToldInWords();
    void gainRamps_data();
    void gainRamps();
    void revokeDropsWhatIsAhead();
    void revokeOnAClosedStream();
    void takeBackWritesOverTheQueue_data();
    void takeBackWritesOverTheQueue();
    void silenceWhereNothingCanBeWrittenOver();
    void postForTheStreamsOpening();
    void beatsDueWhileClosedSoundOnce_data();
    void beatsDueWhileClosedSoundOnce();
};

void AudioTest::beatsKeepTheirSpacing_data()
{
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<int>("maxDelayMs");
    QTest::newRow("48 kHz, posted a beat ahead") << 48000u << 0;
    QTest::newRow("48 kHz, posted up to half a beat late") << 48000u << 312;
    QTest::newRow("44.1 kHz, posted up to half a beat late") << 44100u << 312;
}

// Notes stamped 625 ms apart, each posted when the beat before it is
// handled, start 625 ms of samples apart at the beat's own instant, however
// late the UI thread handles the beat before.
void AudioTest::beatsKeepTheirSpacing()
{
    QFETCH(unsigned, rate);
    QFETCH(int, maxDelayMs);
    OfflineOutput o(rate, 256);
    RecordingSynth synth;
    synth.rate = rate;
    QVERIFY(o.out->Start());
    o.out->AttachSynth(&synth);
    Stream stream(o);
    const int64_t t0 = o.ticks.ns;
    auto exact = [&](int64_t frame) { return t0 + int64_t(std::llround(frame * 1e9 / rate)); };

    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> delay(0, int64_t(maxDelayMs) * Ms);
    // A quarter of a frame past a frame: at 44.1 kHz every other beat falls
    // between two frames, and the nearest is then a quarter frame away.
    const int64_t first = t0 + 500 * Ms + int64_t(0.25e9 / rate);
    const int beats = 40;
    for (int k = 0; k < beats; ++k) {
        const int64_t instant = first + k * 625 * Ms;
        const int64_t postAt = instant - 625 * Ms + delay(random);
        stream.RunUntil(postAt, exact);
        o.ticks.ns = postAt;
        QVERIFY(o.out->PostMidi(0x007F4B99, instant));
        QVERIFY(o.out->PostMidi(0x007F4B89, instant));
    }
    stream.RunUntil(first + beats * 625 * Ms, exact);

    QCOMPARE(o.out->LateEvents(), uint64_t(0));
    QCOMPARE(o.out->LatencyNs(), int64_t(0));
    QCOMPARE(int(synth.messages.size()), 2 * beats);
    for (int k = 0; k < beats; ++k) {
        const int64_t expected = NearestFrame(first + k * 625 * Ms, t0, rate);
        QCOMPARE(synth.messages[2 * k].message, 0x007F4B99u);
        QCOMPARE(synth.messages[2 * k + 1].message, 0x007F4B89u);
        QCOMPARE(synth.messages[2 * k].frame, expected);
        QCOMPARE(synth.messages[2 * k + 1].frame, expected);
    }
}

void AudioTest::beatsLandWhereTheServerPlaysThem_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<unsigned>("sinkRate");
    QTest::addColumn<unsigned>("period");
    QTest::addColumn<unsigned>("pieces");
    QTest::addColumn<double>("ppm");
    QTest::addColumn<bool>("lateWake");
    QTest::addColumn<bool>("periodChanges");
    for (const char *server : Servers) {
        const auto row = [server](const char *name) -> QTestData & {
            return QTest::addRow("%s, %s", name, server) << QString(server);
        };
        row("48 kHz sink, periods of 256") << 48000u << 256u << 0u << 0.0 << false << false;
        row("44.1 kHz sink, periods of 256") << 44100u << 256u << 0u << 0.0 << false << false;
        row("48 kHz sink, periods of 1024 in pieces of 1000") << 48000u << 1024u << 1000u << 0.0 << false << false;
        row("44.1 kHz sink, periods of 1024") << 44100u << 1024u << 0u << 0.0 << false << false;
        row("48 kHz sink, periods of 2048 in pieces of 600") << 48000u << 2048u << 600u << 0.0 << false << false;
        row("44.1 kHz sink, periods of 2048 in pieces of 1000") << 44100u << 2048u << 1000u << 0.0 << false << false;
        row("44.1 kHz sink, a wake-up 40 ms late") << 44100u << 2048u << 0u << 0.0 << true << false;
        row("48 kHz sink, a wake-up 40 ms late") << 48000u << 2048u << 0u << 0.0 << true << false;
        row("48 kHz sink, period 2048, 1024, 2048") << 48000u << 2048u << 0u << 0.0 << false << true;
        row("44.1 kHz sink, period 2048, 1024, 2048") << 44100u << 2048u << 0u << 0.0 << false << true;
        // A crystal 100 ppm off moves a beat 2 ms in the 20 s of a row; PipeWire's
        // PulseAudio service reports too coarsely to show that inside them.
        if (QByteArray(server) == "pipewire-pulse")
            continue;
        row("crystal 100 ppm fast") << 44100u << 1024u << 0u << 100.0 << false << false;
        row("crystal 100 ppm slow") << 48000u << 2048u << 0u << -100.0 << false << true;
    }
}

// Whatever sizes and times the server asks in, each beat is heard at its
// instant plus the latency, within two frames, and the map never starts
// again: it follows the server's account of playback, not its requests.
void AudioTest::beatsLandWhereTheServerPlaysThem()
{
    QFETCH(QString, server);
    QFETCH(unsigned, sinkRate);
    QFETCH(unsigned, period);
    QFETCH(unsigned, pieces);
    QFETCH(double, ppm);
    QFETCH(bool, lateWake);
    QFETCH(bool, periodChanges);
    ServerPlan plan;
    plan.sinkRate = sinkRate;
    plan.period = period;
    plan.pieceFrames = pieces;
    plan.ppm = ppm;
    if (lateWake) {
        plan.lateWakeAfterNs = 7300 * Ms;
        plan.lateWakeByNs = 40 * Ms;
    }
    if (periodChanges)
        plan.periodChanges = {{4000 * Ms, 1024}, {7000 * Ms, 2048}, {10000 * Ms, 1024}, {13000 * Ms, 2048}};
    ServerBehaves(plan, server);
    SimulatedServer sim(plan);
    RecordingSynth synth;
    QVERIFY(sim.Start());
    sim.Out().AttachSynth(&synth);
    BeatRun run;
    const int beats = 32;
    QVERIFY(run.Play(sim, synth, beats, 625 * Ms));

    const QString misplaced = run.Misplaced(sim);
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
}

void AudioTest::youngStreamsFirstReportsOff_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<unsigned>("period");
    QTest::addColumn<int>("early");
    QTest::addColumn<int64_t>("intervalNs");
    const int64_t at96 = 625 * Ms, at208 = 60000 * Ms / 208;
    QTest::newRow("PipeWire, quantum 1024, at 96") << "PipeWire" << 1024u << 1 << at96;
    QTest::newRow("PipeWire, quantum 1024, at 208") << "PipeWire" << 1024u << 1 << at208;
    QTest::newRow("PipeWire, quantum 2048") << "PipeWire" << 2048u << 1 << at96;
    QTest::newRow("PipeWire, quantum 256") << "PipeWire" << 256u << 1 << at208;
    QTest::newRow("PipeWire, the first two reports") << "PipeWire" << 1024u << 2 << at96;
}

// A young stream whose first reports say its frames play a quantum sooner
// than they do (PipeWire's first cycle): the map takes where the reports
// after them agree, and every beat from the first on is heard at its tick,
// none moved by a slow slew from the wrong start.
void AudioTest::youngStreamsFirstReportsOff()
{
    QFETCH(QString, server);
    QFETCH(unsigned, period);
    QFETCH(int, early);
    QFETCH(int64_t, intervalNs);
    ServerPlan plan;
    plan.period = period;
    ServerBehaves(plan, server);
    plan.earlyReports = early;
    SimulatedServer sim(plan);
    RecordingSynth synth;
    QVERIFY(sim.Start());
    sim.Out().AttachSynth(&synth);
    BeatRun run;
    QVERIFY(run.Play(sim, synth, 24, intervalNs));

    const QString misplaced = run.Misplaced(sim);
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
}

void AudioTest::coarseReportsFollowedEvenly_data()
{
    QTest::addColumn<unsigned>("period");
    QTest::addColumn<int64_t>("firstEarlyMs");
    QTest::addColumn<int64_t>("stepAfterMs");
    QTest::addColumn<int64_t>("stepMs");
    QTest::addColumn<int64_t>("intervalNs");
    const int64_t at96 = 625 * Ms, at208 = 60000 * Ms / 208;
    QTest::newRow("first report 9 ms early, at 96") << 256u << int64_t(9) << int64_t(-1) << int64_t(0) << at96;
    QTest::newRow("first report 12 ms early, at 208") << 256u << int64_t(12) << int64_t(-1) << int64_t(0) << at208;
    QTest::newRow("first report 12 ms early, quantum 1024") << 1024u << int64_t(12) << int64_t(-1) << int64_t(0) << at96;
    QTest::newRow("reports 29 ms sooner from 12 s") << 256u << int64_t(0) << int64_t(12000) << int64_t(-29) << at96;
    QTest::newRow("reports 44 ms later from 12 s") << 256u << int64_t(0) << int64_t(12000) << int64_t(44) << at208;
    QTest::newRow("early first report, then a step") << 256u << int64_t(10) << int64_t(9000) << int64_t(-29) << at208;
}

// PipeWire's PulseAudio service: its reports say frames play up to a
// quantum sooner than they do, its first sooner still, and now and then
// they step by tens of milliseconds for good while the sink plays on
// evenly, with no underflow. The map takes the median of the young
// stream's reports, not its first, and a step is no break: every beat is
// heard a beat after the one before, none moved, no re-anchor.
void AudioTest::coarseReportsFollowedEvenly()
{
    QFETCH(unsigned, period);
    QFETCH(int64_t, firstEarlyMs);
    QFETCH(int64_t, stepAfterMs);
    QFETCH(int64_t, stepMs);
    QFETCH(int64_t, intervalNs);
    ServerPlan plan;
    plan.period = period;
    ServerBehaves(plan, "pipewire-pulse");
    plan.firstReportEarlyNs = firstEarlyMs * Ms;
    plan.reportStepAfterNs = stepAfterMs >= 0 ? stepAfterMs * Ms : -1;
    plan.reportStepNs = stepMs * Ms;
    SimulatedServer sim(plan);
    RecordingSynth synth;
    QVERIFY(sim.Start());
    sim.Out().AttachSynth(&synth);
    BeatRun run;
    QVERIFY(run.Play(sim, synth, int(20000 * Ms / intervalNs), intervalNs));

    const QString misplaced = run.Misplaced(sim);
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
}

void AudioTest::latencyFollowsASinkFarBehind_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<unsigned>("sinkRate");
    QTest::addColumn<unsigned>("period");
    QTest::addColumn<int64_t>("sinkLatencyMs");
    QTest::addColumn<bool>("grows");
    for (const char *server : Servers) {
        const auto row = [server](const char *name) -> QTestData & {
            return QTest::addRow("%s, %s", name, server) << QString(server);
        };
        row("sink as the queue says") << 48000u << 2048u << int64_t(0) << false;
        row("sink 20 ms behind") << 44100u << 1024u << int64_t(20) << false;
        // Beats are posted far enough ahead for a Bluetooth sink.
        row("Bluetooth sink 250 ms behind") << 48000u << 2048u << int64_t(250) << false;
        row("Bluetooth sink 250 ms behind, 44.1 kHz, periods of 256") << 44100u << 256u << int64_t(250) << false;
        row("sink 400 ms behind") << 48000u << 2048u << int64_t(400) << true;
        row("sink 400 ms behind, 44.1 kHz, periods of 256") << 44100u << 256u << int64_t(400) << true;
        row("network sink 1 s behind") << 48000u << 1024u << int64_t(1000) << true;
    }
}

// A sink that plays further behind than the stream's queue says (Bluetooth,
// a network) would leave every beat late for its frame, or lost. Beats are
// posted early enough for a Bluetooth sink; beyond that the latency grows to
// what the server reports, once, before the first beat of the fastest tempo
// after Start. A sink that keeps what it said changes nothing.
void AudioTest::latencyFollowsASinkFarBehind()
{
    QFETCH(QString, server);
    QFETCH(unsigned, sinkRate);
    QFETCH(unsigned, period);
    QFETCH(int64_t, sinkLatencyMs);
    QFETCH(bool, grows);
    ServerPlan plan;
    plan.sinkRate = sinkRate;
    plan.period = period;
    plan.sinkLatencyNs = sinkLatencyMs * Ms;
    ServerBehaves(plan, server);
    SimulatedServer sim(plan);
    RecordingSynth synth;
    QVERIFY(sim.Start());
    const int64_t opened = sim.Out().LatencyNs();
    sim.Out().AttachSynth(&synth);
    BeatRun run;
    const int beats = 16;
    // The first beat posted (two beats ahead at 208) a beat after Start,
    // when the sink's place has been watched.
    QVERIFY(run.Play(sim, synth, beats, 288461538, 3 * 288 * Ms));

    QCOMPARE(sim.Out().LatencyRaises(), uint64_t(grows ? 1 : 0));
    if (grows)
        // What posting ahead does not cover of the delay, less what reports
        // that say frames play sooner than they do hide of it.
        QVERIFY(sim.Out().LatencyNs() > opened + sinkLatencyMs * Ms - platform::Placement::AheadNs - sim.ReportEarlyNs());
    else
        QCOMPARE(sim.Out().LatencyNs(), opened);
    const QString misplaced = run.Misplaced(sim);
    QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
}

void AudioTest::beatsSoundOnceAcrossBreaks_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int64_t>("stopAfterMs");
    QTest::addColumn<int64_t>("stopForMs");
    QTest::addColumn<bool>("underflowReported");
    for (const char *server : Servers) {
        const auto row = [server](const char *name) -> QTestData & {
            return QTest::addRow("%s, %s", name, server) << QString(server);
        };
        // A server that speaks PulseAudio's protocol always tells of an underflow.
        const bool tells = QByteArray(server) == "PulseAudio" || QByteArray(server) == "pipewire-pulse";
        row("0.9 s after the first request, underflow reported") << int64_t(1) << int64_t(900) << true;
        row("0.5 s mid-beat, underflow reported") << int64_t(2150) << int64_t(500) << true;
        row("3 s mid-beat, underflow reported") << int64_t(2150) << int64_t(3000) << true;
        if (tells)
            continue;
        row("0.9 s after the first request, not reported") << int64_t(1) << int64_t(900) << false;
        row("0.5 s mid-beat, not reported") << int64_t(2150) << int64_t(500) << false;
        row("3 s mid-beat, not reported") << int64_t(2150) << int64_t(3000) << false;
    }
}

// When the server's requests stop and it runs dry, each beat, note and
// bell, is heard once: at its place, or, when that fell in the silence, a
// little after it or not at all; never twice, and never next to another.
// Every note that began also ends.
void AudioTest::beatsSoundOnceAcrossBreaks()
{
    QFETCH(QString, server);
    QFETCH(int64_t, stopAfterMs);
    QFETCH(int64_t, stopForMs);
    QFETCH(bool, underflowReported);
    ServerPlan plan;
    plan.sinkRate = 44100;
    plan.period = 2048;
    plan.requestStops = {{stopAfterMs * Ms, stopForMs * Ms}};
    plan.reportUnderflow = underflowReported;
    ServerBehaves(plan, server);
    SimulatedServer sim(plan);
    RecordingSynth synth;
    QVERIFY(sim.Start());
    sim.Out().AttachSynth(&synth);
    BeatRun run;
    const int beats = 30;
    const int64_t interval = 300 * Ms;
    QVERIFY(run.Play(sim, synth, beats, interval));

    QCOMPARE(sim.Underruns(), 1);
    // A map made before the break starts again after it; where the server
    // had said nothing yet, the first is made after it.
    const bool mapped = sim.ReportedBeforeStop() > 0;
    QCOMPARE(sim.Out().Reanchors(), uint64_t(mapped ? 1 : 0));
    QCOMPARE(sim.Out().Underflows(), uint64_t(mapped && underflowReported ? 1 : 0));
    const int64_t latency = sim.Out().LatencyNs();
    // Where the reports are early by what the server does not tell, a beat
    // may sit late by as much: a map anchored afresh takes a new amount.
    const double slack = double(sim.ReportEarlyNs()) * 48000 / 1e9;
    std::vector<double> heardAt;
    int lost = 0, late = 0;
    for (int k = 0; k < beats; ++k) {
        const int64_t due = run.instants[size_t(k)] + latency;
        const double place = sim.HeardFrameAt(due);
        QCOMPARE(int(run.offs[size_t(k)].size()), 1);
        for (const auto *heard : {&run.notes, &run.bells}) {
            const std::vector<int64_t> &frames = (*heard)[size_t(k)];
            QVERIFY2(frames.size() <= 1, qPrintable(QStringLiteral("beat %1 sounded %2 times").arg(k).arg(frames.size())));
            if (place >= 0) {
                QCOMPARE(int(frames.size()), 1);
                QVERIFY2(double(frames[0]) - place <= 2 + slack && place - double(frames[0]) <= 2,
                         qPrintable(QStringLiteral("beat %1 at frame %2, heard at %3").arg(k).arg(frames[0]).arg(place)));
            } else if (frames.empty()) {
                ++lost;
            } else {
                // Due in the silence: heard when the sound comes back, if soon.
                const double after = sim.HeardAt(double(frames[0])) - double(due);
                QVERIFY2(after >= 0 && after <= AudioOut::StaleNs + double(sim.ReportEarlyNs()) + 2 * Ms,
                         qPrintable(QStringLiteral("beat %1 heard %2 ms late").arg(k).arg(after / 1e6)));
                ++late;
            }
        }
        for (int64_t f : run.notes[size_t(k)])
            heardAt.push_back(sim.HeardAt(double(f)));
    }
    // The silence was long enough to lose a beat; each sound lost is
    // counted, and each heard late, and nothing else: the log tells what a
    // listener heard, not the ends of notes that came after the silence.
    QVERIFY(lost > 0);
    QCOMPARE(sim.Out().DroppedEvents(), uint64_t(lost));
    QCOMPARE(sim.Out().LateEvents(), uint64_t(late));
    std::sort(heardAt.begin(), heardAt.end());
    for (size_t i = 1; i < heardAt.size(); ++i)
        QVERIFY2(heardAt[i] - heardAt[i - 1] >= double(interval - AudioOut::StaleNs - 2 * Ms),
                 qPrintable(QStringLiteral("two beats %1 ms apart").arg((heardAt[i] - heardAt[i - 1]) / 1e6)));
}

void AudioTest::lateAndImmediateEvents_data()
{
    QTest::addColumn<int64_t>("instantFromNow");
    QTest::addColumn<uint32_t>("message");
    QTest::addColumn<bool>("late");
    QTest::addColumn<bool>("lost");
    QTest::newRow("as soon as possible") << int64_t(AudioOut::Asap) << 0x007F4B99u << false << false;
    QTest::newRow("due a little before the first free frame") << int64_t(-30 * Ms) << 0x007F4B99u << true << false;
    QTest::newRow("a note due long ago: lost") << int64_t(-200 * Ms) << 0x007F4B99u << false << true;
    QTest::newRow("a note's end due long ago: played") << int64_t(-200 * Ms) << 0x00004B89u << false << false;
}

// A sound too late for its frame plays at the first frame not yet rendered,
// and is counted; one sent outside a beat plays there too, uncounted. A
// sound that would come more than StaleNs after its place is left out, and
// counted, but the end of a note never is: it plays, and being no sound of
// its own, is not told as late.
void AudioTest::lateAndImmediateEvents()
{
    QFETCH(int64_t, instantFromNow);
    QFETCH(uint32_t, message);
    QFETCH(bool, late);
    QFETCH(bool, lost);
    OfflineOutput o(48000, 256);
    RecordingSynth synth;
    QVERIFY(o.out->Start());
    o.out->AttachSynth(&synth);
    std::vector<float> buffer(2 * 256);
    int64_t t = o.ticks.ns;
    // 100 callbacks at their nominal times.
    for (int i = 0; i < 100; ++i, t += 256 * 1000000000LL / 48000)
        o.out->Render(buffer.data(), 256, t, false);
    // 100 * 256 frames handed out: the first free frame is the next block.
    const int64_t firstFree = 25600;
    const int64_t instant = instantFromNow == AudioOut::Asap ? AudioOut::Asap : t + instantFromNow;
    if (late || lost)
        QVERIFY(instant + o.out->LatencyNs() < t); // its frame is past
    QVERIFY(o.out->PostMidi(message, instant));
    o.out->Render(buffer.data(), 256, t, false);
    QCOMPARE(int(synth.messages.size()), lost ? 0 : 1);
    if (!lost)
        QCOMPARE(synth.messages[0].frame, firstFree);
    QCOMPARE(o.out->LateEvents(), uint64_t(late ? 1 : 0));
    QCOMPARE(o.out->DroppedEvents(), uint64_t(lost ? 1 : 0));
}

// Events posted ahead, already taken from the queue or not, are dropped by
// a revoke for an earlier instant; what is due by then, what plays as soon
// as possible and what is posted after the revoke still sounds.
void AudioTest::revokeDropsWhatIsAhead()
{
    OfflineOutput o(48000, 256);
    RecordingSynth synth;
    QVERIFY(o.out->Start());
    o.out->AttachSynth(&synth);
    std::vector<float> buffer(2 * 256);
    int64_t t = o.ticks.ns;
    auto render = [&](int callbacks) {
        for (int i = 0; i < callbacks; ++i, t += 256 * 1000000000LL / 48000)
            o.out->Render(buffer.data(), 256, t, false);
    };
    render(10);
    const int64_t now = t;
    for (int k = 1; k <= 4; ++k)
        QVERIFY(o.out->PostMidi(0x00004B99u | uint32_t(k) << 16, now + k * 100 * Ms));
    render(1); // the four wait in the callback's list from here on
    QVERIFY(o.out->PostMidi(0x00054B99u, now + 500 * Ms)); // still in the queue
    QVERIFY(o.out->PostMidi(0x00064B99u, AudioOut::Asap));
    o.out->Revoke(now + 250 * Ms);
    QVERIFY(o.out->PostMidi(0x00074B99u, now + 300 * Ms));
    render(150);
    std::vector<uint32_t> heard;
    for (const auto &m : synth.messages)
        heard.push_back(m.message >> 16);
    QCOMPARE(heard, std::vector<uint32_t>({6, 1, 2, 7}));
    QCOMPARE(o.out->LateEvents(), uint64_t(0));
    QCOMPARE(o.out->DroppedEvents(), uint64_t(0));
}

// A revoke on a closed stream neither opens it nor counts as a post. A
// post for an instant asks for the stream and waits for it: the first beat
// after a Start is not lost to the stream's opening, and what a revoke or a
// silence took back meanwhile stays taken back. What plays at once has
// nothing to wait for.
void AudioTest::revokeOnAClosedStream()
{
    OfflineOutput o;
    RecordingSynth synth;
    int wanted = 0;
    o.out->SetOnWanted([&] { ++wanted; });
    const int64_t now = o.ticks.ns;
    o.out->Revoke(now);
    QCOMPARE(wanted, 0);
    QCOMPARE(o.out->LastPostNs(), int64_t(0));
    QVERIFY(!o.out->PostMidi(0x007F0199, AudioOut::Asap));
    QCOMPARE(wanted, 1);
    QVERIFY(o.out->PostMidi(0x007F0299, now));
    QCOMPARE(wanted, 2);
    QVERIFY(o.out->PostMidi(0x007F0399, now + 400 * Ms));
    o.out->Revoke(now + 300 * Ms);
    QVERIFY(o.out->PostMidi(0x007F0499, now + 600 * Ms));
    QVERIFY(o.out->PostMidi(0x007F0599, now + 900 * Ms));
    o.out->Silence(now + 700 * Ms);

    // It opens 50 ms later.
    o.ticks.ns = now + 50 * Ms;
    QVERIFY(o.out->Start());
    o.out->AttachSynth(&synth);
    std::vector<float> buffer(2 * 256);
    for (int64_t t = o.ticks.ns; t < now + 1500 * Ms; t += 256 * 1000000000LL / 48000) {
        o.ticks.ns = t;
        o.out->Render(buffer.data(), 256, t, false);
    }
    std::vector<uint32_t> heard;
    for (const auto &m : synth.messages)
        if ((m.message & 0xF0) == 0x90)
            heard.push_back((m.message >> 8) & 0xFF);
    // The beat due at the Start plays first, as soon as it can; the one
    // revoked and the one after the silence do not.
    QCOMPARE(heard, std::vector<uint32_t>({2, 4}));
    QCOMPARE(synth.messages[0].frame, int64_t(0));
    QCOMPARE(o.out->DroppedEvents(), uint64_t(0));
}

void AudioTest::breaksReanchor_data()
{
    QTest::addColumn<int64_t>("shiftMs");
    QTest::addColumn<bool>("underflow");
    QTest::newRow("underflow reported") << int64_t(80) << true;
    QTest::newRow("stall not reported") << int64_t(80) << false;
    QTest::newRow("skip ahead not reported") << int64_t(-40) << false;
}

// When the stream's timing breaks (the server lost time, or jumped), the map
// starts again from the callbacks after the break, once, and says so: a beat
// posted then lands at its instant plus the latency on the new timing.
void AudioTest::breaksReanchor()
{
    QFETCH(int64_t, shiftMs);
    QFETCH(bool, underflow);
    OfflineOutput o(48000, 256);
    RecordingSynth synth;
    QVERIFY(o.out->Start());
    o.out->AttachSynth(&synth);
    std::vector<float> buffer(2 * 256);
    auto at = [](int64_t base, int64_t frames) { return base + frames * 1000000000 / 48000; };
    // Each callback comes as its first frame plays.
    auto render = [&](int64_t playNs, bool flag) {
        o.ticks.ns = playNs;
        o.out->Render(buffer.data(), 256, playNs, flag);
    };
    const int64_t t0 = o.ticks.ns;
    int64_t frame = 0;
    for (; frame < 48000 * 3; frame += 256)
        render(at(t0, frame), false);
    QCOMPARE(o.out->Reanchors(), uint64_t(0));
    const int64_t breakFrame = frame;
    const int64_t tBreak = at(t0, frame) + shiftMs * Ms;
    for (; frame < breakFrame + 48000 * 3; frame += 256)
        render(at(tBreak, frame - breakFrame), underflow && frame == breakFrame);
    QCOMPARE(o.out->Reanchors(), uint64_t(1));
    QCOMPARE(o.out->Underflows(), uint64_t(underflow ? 1 : 0));
    const int64_t instant = at(tBreak, frame - breakFrame) + 100 * Ms;
    QVERIFY(o.out->PostMidi(0x007F4B99, instant));
    const int64_t posted = frame;
    for (; frame < posted + 48000; frame += 256)
        render(at(tBreak, frame - breakFrame), false);
    QCOMPARE(int(synth.messages.size()), 1);
    QCOMPARE(synth.messages[0].frame, breakFrame + NearestFrame(instant + o.out->LatencyNs(), tBreak, 48000));
    QCOMPARE(o.out->LateEvents(), uint64_t(0));
}

// A parked stream resumed plays on from where the server's playback now
// is: its map starts anew, without a break told, and a beat posted while
// it stood lands at its instant on the new timing.
void AudioTest::resumedStreamPlacesAnew()
{
    OfflineOutput o(48000, 256);
    o.device->parks = true;
    RecordingSynth synth;
    QVERIFY(o.out->Start());
    o.out->AttachSynth(&synth);
    std::vector<float> buffer(2 * 256);
    auto at = [](int64_t base, int64_t frames) { return base + frames * 1000000000 / 48000; };
    auto render = [&](int64_t playNs) {
        o.ticks.ns = playNs;
        o.out->Render(buffer.data(), 256, playNs, false);
    };
    const int64_t t0 = o.ticks.ns;
    int64_t before = 0; // what the synth rendered before the stream stood
    for (; before < 48000 * 3; before += 256)
        render(at(t0, before));
    o.out->Idle();
    QVERIFY(!o.out->Running());
    QCOMPARE(o.device->parked.load(), 1);

    // Seven seconds on, a Start's first beat is posted for 50 ms later, and
    // the stream resumes: the server plays its first frame 20 ms on.
    const int64_t tPress = t0 + 10'000 * Ms;
    o.ticks.ns = tPress;
    QVERIFY(o.out->PostMidi(0x007F4B99, tPress + 50 * Ms));
    QVERIFY(o.out->Start());
    QCOMPARE(o.device->resumes.load(), 1);
    QCOMPARE(o.device->opens.load(), 1);
    const int64_t tResume = tPress + 20 * Ms;
    for (int64_t frame = 0; frame < 48000; frame += 256)
        render(at(tResume, frame));
    QCOMPARE(int(synth.messages.size()), 1);
    QCOMPARE(synth.messages[0].frame, before + NearestFrame(tPress + 50 * Ms + o.out->LatencyNs(), tResume, 48000));
    QCOMPARE(o.out->Reanchors(), uint64_t(0));
    QCOMPARE(o.out->LateEvents(), uint64_t(0));
}

void AudioTest::fullQueueDropsAndCounts()
{
    OfflineOutput o;
    QVERIFY(o.out->Start());
    int accepted = 0;
    for (int i = 0; i < 600; ++i)
        accepted += o.out->PostMidi(0x007F4B99, AudioOut::Asap);
    QVERIFY(accepted < 600);
    QCOMPARE(o.out->DroppedEvents(), uint64_t(600 - accepted));
    // Once the callback has taken them, there is room again.
    std::vector<float> buffer(2 * 256);
    o.out->Render(buffer.data(), 256, o.ticks.ns, false);
    QVERIFY(o.out->PostMidi(0x007F4B99, AudioOut::Asap));
}

// Without an output nothing is queued and nothing throws.
void AudioTest::noDeviceFailsCleanly()
{
    OfflineOutput o(48000, 256, false);
    QVERIFY(!o.out->Start());
    QVERIFY(!o.out->Running());
    QVERIFY(!o.out->PostMidi(0x007F4B99, AudioOut::Asap));
    QVERIFY(!o.out->PostSample(nullptr, 1, AudioOut::Asap));
    QCOMPARE(o.device->opens.load(), 1);
}

namespace {

// Wakes the keeper and waits until a pass that began after the wake has
// looked at the stream: one under way at the wake may have missed it.
bool KeeperPass(StreamKeeper &keeper, const std::function<void()> &wake)
{
    wake();
    const uint64_t begun = keeper.PassesBegunAtWake();
    return QTest::qWaitFor([&] { return keeper.Passes() > begun; });
}

} // namespace

// The keeper opens the stream on its own thread when held, and a missing
// sound system is asked again only every RetryNs, not on every beat.
void AudioTest::keeperRetriesOnItsOwnTime()
{
    OfflineOutput o(48000, 256, false);
    StreamKeeper keeper(*o.out, o.ticks);
    QVERIFY(QTest::qWaitFor([&] { return keeper.Passes() > 0; }));
    QCOMPARE(o.device->opens.load(), 0); // nobody asked for sound yet
    keeper.Hold();
    QVERIFY(QTest::qWaitFor([&] { return o.device->opens.load() == 1; }));
    for (int beat = 0; beat < 3; ++beat)
        QVERIFY(KeeperPass(keeper, [&] { QVERIFY(!o.out->PostMidi(0x007F4B99, AudioOut::Asap)); }));
    o.ticks.ns += StreamKeeper::RetryNs - 1000000;
    QVERIFY(KeeperPass(keeper, [&] { keeper.Hold(); }));
    QCOMPARE(o.device->opens.load(), 1);
    o.ticks.ns += 2000000;
    QVERIFY(KeeperPass(keeper, [&] { keeper.Release(); }));
    QCOMPARE(o.device->opens.load(), 2);
}

void AudioTest::keeperStopsWhenQuiet_data()
{
    QTest::addColumn<bool>("parks");   // the device can keep its stream at the server
    QTest::addColumn<bool>("goesAway"); // the server goes away while nothing plays
    QTest::newRow("closed") << false << false;
    QTest::newRow("parked") << true << false;
    QTest::newRow("parked, and the server went away") << true << true;
}

// Held, the stream stays open; released, it stops LingerNs after the last
// sound: parked where the device can, so that the next hold resumes it
// without opening, else closed. A parked stream whose server went away is
// opened afresh, and the keeper's end closes whatever it keeps.
void AudioTest::keeperStopsWhenQuiet()
{
    QFETCH(bool, parks);
    QFETCH(bool, goesAway);
    OfflineOutput o;
    o.device->parks = parks;
    StreamKeeper keeper(*o.out, o.ticks);
    keeper.Hold();
    QVERIFY(QTest::qWaitFor([&] { return o.out->Running(); }));
    o.ticks.ns += 10 * StreamKeeper::LingerNs;
    QVERIFY(KeeperPass(keeper, [&] { keeper.Hold(); }));
    QVERIFY(o.out->Running());
    QVERIFY(o.out->PostMidi(0x007F4B99, AudioOut::Asap));
    keeper.Release();
    QVERIFY(KeeperPass(keeper, [&] { keeper.Release(); }));
    QVERIFY(o.out->Running());
    o.ticks.ns += StreamKeeper::LingerNs - 1000000;
    QVERIFY(KeeperPass(keeper, [&] { keeper.Release(); }));
    QVERIFY(o.out->Running());
    o.ticks.ns += 2000000;
    QVERIFY(KeeperPass(keeper, [&] { keeper.Release(); }));
    QVERIFY(!o.out->Running());
    QCOMPARE(o.device->closes.load(), parks ? 0 : 1);
    QCOMPARE(o.device->parked.load(), parks ? 1 : 0);

    o.device->broken = goesAway;
    keeper.Hold();
    QVERIFY(QTest::qWaitFor([&] { return o.out->Running(); }));
    QCOMPARE(o.device->opens.load(), parks && !goesAway ? 1 : 2);
    QCOMPARE(o.device->resumes.load(), parks && !goesAway ? 1 : 0);
    QVERIFY(!o.out->Broken());
    keeper.Release();
    o.ticks.ns += 2 * StreamKeeper::LingerNs;
    QVERIFY(KeeperPass(keeper, [&] { keeper.Release(); }));
    QVERIFY(!o.out->Running());
    const int closedBefore = o.device->closes.load();
    QVERIFY(keeper.Shutdown());
    QCOMPARE(o.device->closes.load(), closedBefore + (parks ? 1 : 0));
}

// A sound server that does not answer holds the keeper's thread, never the
// caller's: posts fail at once, the hang is seen, and the stream opens when
// the server answers.
void AudioTest::hungServerNeverBlocksTheCaller()
{
    OfflineOutput o;
    o.device->Hang();
    StreamKeeper keeper(*o.out, o.ticks);
    keeper.Hold();
    QVERIFY(QTest::qWaitFor([&] { return o.device->opening.load(); }));
    QVERIFY(!o.out->PostMidi(0x007F4B99, AudioOut::Asap));
    QVERIFY(!keeper.Hung());
    o.ticks.ns += StreamKeeper::HungNs + 1;
    QVERIFY(keeper.Hung());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not answer"));
    keeper.Hold();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not answer"));
    QVERIFY(!keeper.Shutdown(50000000));
    o.device->Answer();
    QVERIFY(keeper.Shutdown(10000000000));
    QVERIFY(!o.out->Running()); // closed on the way out
}

void AudioTest::mapIsStiffAndFollowsDrift_data()
{
    QTest::addColumn<double>("ppm");
    QTest::addColumn<int>("noiseUs");
    QTest::addColumn<int>("period");
    QTest::addColumn<double>("spacingFrames");
    QTest::newRow("exact card, noisy reports") << 0.0 << 1000 << 256 << 1.0;
    QTest::newRow("card 80 ppm slow, noisy reports") << -80.0 << 1000 << 1024 << 1.0;
    QTest::newRow("card 100 ppm fast, very noisy reports") << 100.0 << 3000 << 2048 << 2.5;
}

// Against a sound card whose crystal is off and a server whose reports of
// playback scatter by some milliseconds either way: the map lets next to
// none of the scatter through to the beat's frame, and follows the drift so
// that the beat stays where the card plays it.
void AudioTest::mapIsStiffAndFollowsDrift()
{
    QFETCH(double, ppm);
    QFETCH(int, noiseUs);
    QFETCH(int, period);
    QFETCH(double, spacingFrames);
    const double rate = 48000;
    const double trueNsPerFrame = 1e9 / (rate * (1 + ppm * 1e-6));
    const int64_t t0 = 5'000'000'000;
    auto trueTime = [&](int64_t frame) { return t0 + int64_t(std::llround(double(frame) * trueNsPerFrame)); };

    FrameClock clock(rate);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(-noiseUs, noiseUs);
    const int64_t beatNs = 625 * Ms;
    int64_t nextBeat = t0 + beatNs;
    int64_t previousFrame = -1;
    double worstSpacingError = 0;
    double worstPhaseError = 0;
    int reanchors = 0;
    // Ten minutes of reports, one a period.
    for (int64_t frame = 0; frame < int64_t(rate) * 600; frame += period) {
        const int64_t heard = trueTime(frame);
        if (clock.Report(frame, heard + int64_t(noise(random)) * 1000, false) == FrameClock::Update::Reanchored)
            ++reanchors;
        while (nextBeat <= heard) {
            // Where the beat lands, against where the card plays that instant.
            const int64_t landed = clock.FrameAt(nextBeat);
            const double trueFrame = double(nextBeat - t0) / trueNsPerFrame;
            if (nextBeat > t0 + 60 * 1000 * Ms) {
                worstSpacingError = std::max(worstSpacingError,
                                             std::fabs(double(landed - previousFrame) - beatNs / trueNsPerFrame));
                worstPhaseError = std::max(worstPhaseError, std::fabs(landed - trueFrame));
            }
            previousFrame = landed;
            nextBeat += beatNs;
        }
    }
    QCOMPARE(reanchors, 0);
    // Once a minute of reports is in, each beat within a frame or two of
    // its true spacing: the rounding, next to none of the scatter...
    QVERIFY2(worstSpacingError <= spacingFrames, qPrintable(QString::number(worstSpacingError)));
    // ...and within a few frames of where the card plays it, not wandering off.
    QVERIFY2(worstPhaseError <= 4 + noiseUs / 500, qPrintable(QString::number(worstPhaseError)));
    QVERIFY2(std::fabs(clock.DriftPpm() - ppm) < 2, qPrintable(QString::number(clock.DriftPpm())));
}

// After an underflow the map starts again from the next report, but the
// card's rate it learnt stands: the first noisy seconds of reports after the
// break would fit any rate, and every beat would be that much off.
void AudioTest::rateLearntStandsAfterABreak()
{
    const double rate = 48000, ppm = 100;
    const double trueNsPerFrame = 1e9 / (rate * (1 + ppm * 1e-6));
    const int64_t t0 = 5'000'000'000;
    FrameClock clock(rate);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-500, 500); // microseconds
    int64_t frame = 0;
    const auto report = [&](bool underflow) {
        const int64_t heard = t0 + int64_t(std::llround(double(frame) * trueNsPerFrame));
        const FrameClock::Update update = clock.Report(frame, heard + int64_t(noise(random)) * 1000, underflow);
        frame += 1024;
        return update;
    };
    while (frame < int64_t(rate) * 120)
        report(false);
    QVERIFY2(std::fabs(clock.DriftPpm() - ppm) < 2, qPrintable(QString::number(clock.DriftPpm())));
    QCOMPARE(report(true), FrameClock::Update::Reanchored);
    double worst = 0;
    for (const int64_t end = frame + int64_t(rate) * 9; frame < end;) {
        report(false);
        worst = std::max(worst, std::fabs(clock.DriftPpm() - ppm));
    }
    QVERIFY2(worst < 2, qPrintable(QString::number(worst)));
}

void AudioTest::mapMovesNoBeatForAStrayReport_data()
{
    QTest::addColumn<int64_t>("reportEveryMs");
    QTest::addColumn<int64_t>("offUs");
    QTest::addColumn<int>("reports"); // how many are off, from 20 s on
    QTest::addColumn<bool>("reanchors");
    QTest::addColumn<double>("mostFrames"); // between one beat's spacing and the next
    QTest::newRow("PulseAudio: one report 1.5 ms late") << int64_t(1500) << int64_t(1500) << 1 << false << 1.0;
    QTest::newRow("PulseAudio: one report 2 ms early") << int64_t(1500) << int64_t(-2000) << 1 << false << 1.0;
    QTest::newRow("each period: one report 2 ms late") << int64_t(21) << int64_t(2000) << 1 << false << 1.0;
    // Followed at most at MaxSlewPpm: 0.3 ms a report 1.5 s apart, and the
    // rate the fit takes meanwhile.
    QTest::newRow("PulseAudio: playback skips 5 ms") << int64_t(1500) << int64_t(-5000) << 1000 << false << 24.0;
    QTest::newRow("each period: playback stalls 80 ms") << int64_t(21) << int64_t(80000) << 100000 << true << 1.0;
}

// A report a millisecond or two off, as a pipe sink gives now and then,
// moves no beat; a small skip of playback, which the reports after it all
// show, is followed without a step; a break starts the map again, once.
void AudioTest::mapMovesNoBeatForAStrayReport()
{
    QFETCH(int64_t, reportEveryMs);
    QFETCH(int64_t, offUs);
    QFETCH(int, reports);
    QFETCH(bool, reanchors);
    QFETCH(double, mostFrames);
    const int64_t t0 = 5'000'000'000;
    FrameClock clock(48000);
    const int64_t beatNs = 625 * Ms;
    int64_t previous = -1, nextBeat = t0 + beatNs;
    double worstMove = 0; // a beat's spacing against the one before
    int reanchored = 0, off = 0;
    const int64_t framesEvery = reportEveryMs * 48;
    for (int64_t frame = 0; frame < 48000 * 60; frame += framesEvery) {
        const int64_t heard = t0 + frame * 1000000 / 48;
        const bool shifted = heard >= t0 + 20000 * Ms && off < reports;
        off += shifted;
        const int64_t shift = heard >= t0 + 20000 * Ms && reports > 1 ? offUs * 1000 : shifted ? offUs * 1000 : 0;
        if (clock.Report(frame, heard + shift, false) == FrameClock::Update::Reanchored)
            ++reanchored;
        // The beats whose frames the callback renders before the next report.
        while (nextBeat <= heard + reportEveryMs * Ms) {
            const int64_t landed = clock.FrameAt(nextBeat);
            if (previous >= 0 && (reports == 1 || reanchored == 0))
                worstMove = std::max(worstMove, std::fabs(double(landed - previous) - 30000));
            previous = landed;
            nextBeat += beatNs;
        }
    }
    QCOMPARE(reanchored, reanchors ? 1 : 0);
    // A stray report moves no beat by a frame; a skip is followed at the map's pace, no faster.
    QVERIFY2(worstMove <= mostFrames, qPrintable(QString::number(worstMove)));
    if (reports > 1 && !reanchors) {
        // ...and is followed: by the end, the beats sit where playback now plays them.
        const double shiftFrames = double(offUs) * 48 / 1000;
        QVERIFY2(std::fabs(double(clock.FrameAt(nextBeat)) - (double(nextBeat - t0) * 48000 / 1e9 - shiftFrames)) <= 2,
                 qPrintable(QString::number(clock.FrameAt(nextBeat))));
    }
}

// PulseAudio and JACK are used only when a server already runs: their
// client libraries would start one. Only their sockets are looked for.
void AudioTest::serversFoundWithoutStartingThem()
{
    using platform::PulseDevice;
    using platform::RtAudioDevice;
    SavedEnv runtimeWas("XDG_RUNTIME_DIR"), pulseWas("PULSE_SERVER"), jackWas("JACK_DEFAULT_SERVER");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    qunsetenv("PULSE_SERVER");
    const bool systemWide = QFileInfo::exists("/var/run/pulse/native");
    QCOMPARE(PulseDevice::ServerReachable(), systemWide);
    QVERIFY(QDir(runtime.path()).mkpath("pulse"));
    QVERIFY(QFile(runtime.filePath("pulse/native")).open(QIODevice::WriteOnly));
    QVERIFY(PulseDevice::ServerReachable());
    QVERIFY(QFile::remove(runtime.filePath("pulse/native")));
    qputenv("PULSE_SERVER", "unix:/elsewhere/native"); // where the user says it is
    QVERIFY(PulseDevice::ServerReachable());

    const QByteArray name = "taktolo-test-" + QByteArray::number(getpid());
    qputenv("JACK_DEFAULT_SERVER", name);
    QVERIFY(!RtAudioDevice::JackServerRunning());
    const QString jack2 = QStringLiteral("/dev/shm/jack_%1_%2_0").arg(QString::fromLatin1(name)).arg(getuid());
    QFile socket(jack2);
    if (!socket.open(QIODevice::WriteOnly))
        QSKIP("/dev/shm is not writable here");
    socket.close();
    const bool found = RtAudioDevice::JackServerRunning();
    QFile::remove(jack2);
    QVERIFY(found);
    QVERIFY(!RtAudioDevice::JackServerRunning());
}

// A sound server that cannot be reached is told once while that lasts,
// though the keeper asks it again every few seconds.
void AudioTest::lastingFailureToldOnce()
{
    SavedEnv pulseWas("PULSE_SERVER");
    QTemporaryDir nowhere;
    qputenv("PULSE_SERVER", ("unix:" + nowhere.filePath("native")).toLocal8Bit());
    OfflineOutput o;
    platform::PulseDevice pulse;
    LogCatcher log;
    for (int attempt = 0; attempt < 3; ++attempt)
        QVERIFY(!pulse.Open(*o.out, 48000, 1024));
    QVERIFY2(LogCatcher::Count("PulseAudio: cannot connect") == 1, qPrintable(LogCatcher::All()));
}

// A server that takes the connection and never answers (PipeWire's
// PulseAudio service while its daemon starts) fails the opening, so that
// the keeper can try again, rather than holding it for good.
void AudioTest::silentServerGivenUpOn()
{
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath("native"));
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listening >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QVERIFY(bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    // Connections wait in the backlog, taken and never read.
    QVERIFY(listen(listening, 4) == 0);
    OfflineOutput o;
    platform::PulseDevice pulse([&] { return "unix:" + path.toStdString(); });
    LogCatcher log;
    QVERIFY(!pulse.Open(*o.out, 48000, 1024));
    close(listening);
    // Told as what it is: no error of the server's, but its silence.
    QVERIFY2(LogCatcher::Count("PulseAudio: cannot connect: Timeout") == 1, qPrintable(LogCatcher::All()));
}

void AudioTest::breaksToldInWords_data()
{
    QTest::addColumn<bool>("underflow");
    QTest::addColumn<QString>("told");
    QTest::newRow("an underrun") << true << "ran out of sound (an underrun); the beat's timing starts afresh";
    QTest::newRow("a pause in playback") << false << "paused or skipped its playback; the beat's timing starts afresh";
}

// The stream's first anchoring goes unsaid; a later break is told once, in
// words that say what happened.
void AudioTest::breaksToldInWords()
{
    QFETCH(bool, underflow);
    QFETCH(QString, told);
    LogCatcher log;
    OfflineOutput o(48000, 256);
    StreamKeeper keeper(*o.out, o.ticks);
    keeper.Hold();
    QVERIFY(QTest::qWaitFor([&] { return o.out->Running(); }));
    std::vector<float> buffer(2 * 256);
    const int64_t t0 = o.ticks.ns;
    int64_t frame = 0;
    auto render = [&](int64_t until, int64_t shift, bool flag) {
        for (; frame < until; frame += 256, flag = false)
            o.out->Render(buffer.data(), 256, t0 + shift + frame * 1000000000 / 48000, flag);
    };
    render(48000, 0, false);
    o.ticks.ns += 2 * StreamKeeper::PollNs * 4;
    QVERIFY(KeeperPass(keeper, [&] { keeper.Hold(); }));
    QCOMPARE(LogCatcher::Count("starts afresh"), 0);
    render(2 * 48000, 200 * Ms, underflow);
    o.ticks.ns += 2 * StreamKeeper::PollNs * 4;
    QVERIFY(KeeperPass(keeper, [&] { keeper.Hold(); }));
    o.ticks.ns += 2 * StreamKeeper::PollNs * 4;
    QVERIFY(KeeperPass(keeper, [&] { keeper.Hold(); }));
    QVERIFY2(LogCatcher::Count(told) == 1, qPrintable(LogCatcher::All()));
    QCOMPARE(LogCatcher::Count("starts afresh"), 1);
}

void AudioTest::gainRamps_data()
{
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<float>("from");
    QTest::addColumn<float>("to");
    QTest::newRow("100 % to 50 %") << 48000u << 1.0f << 0.5f;
    QTest::newRow("100 % to 0 %") << 48000u << 1.0f << 0.0f;
    QTest::newRow("0 % to 100 %") << 48000u << 0.0f << 1.0f;
    QTest::newRow("50 % to 100 %, 44.1 kHz") << 44100u << 0.5f << 1.0f;
    QTest::newRow("50 % to above 100 %: 100 %") << 48000u << 0.5f << 7.0f;
}

// A change of gain moves the output in a straight line, never faster than
// the ramp allows, and then holds the new gain exactly: 50 % is half the
// amplitude, 6.02 dB down. At 100 % the output is the mix untouched.
void AudioTest::gainRamps()
{
    QFETCH(unsigned, rate);
    QFETCH(float, from);
    QFETCH(float, to);
    OfflineOutput o(rate, 256);
    SteadySynth synth;
    o.out->SetGain(from);
    QVERIFY(o.out->Start());
    o.out->AttachSynth(&synth);
    std::vector<float> buffer(2 * 256), left;
    auto render = [&](int periods) {
        for (int i = 0; i < periods; ++i) {
            o.out->Render(buffer.data(), 256, o.ticks.ns, false);
            for (size_t f = 0; f < 256; ++f) {
                QCOMPARE(buffer[2 * f], buffer[2 * f + 1]);
                left.push_back(buffer[2 * f]);
            }
        }
    };
    render(4);
    // A stream opened after the gain was set starts at it, without a ramp.
    for (float v : left)
        QCOMPARE(v, synth.level * from);

    const size_t changeAt = left.size();
    o.out->SetGain(to);
    const float target = std::clamp(to, 0.0f, 1.0f);
    QCOMPARE(o.out->Gain(), target);
    const double rampFrames = AudioOut::GainRampSeconds * rate;
    render(int(rampFrames / 256) + 4);

    // The first block of the new gain begins where the callback had got to:
    // the rest of the block already rendered still plays at the old gain.
    const double largestStep = synth.level / rampFrames * 1.01;
    double worst = 0;
    for (size_t i = 1; i < left.size(); ++i)
        worst = std::max(worst, double(std::fabs(left[i] - left[i - 1])));
    QVERIFY2(worst <= largestStep, qPrintable(QStringLiteral("a step of %1 where the ramp allows %2")
                                                  .arg(worst).arg(largestStep)));
    // It starts moving within a block of the change and arrives within the ramp.
    QVERIFY(left[changeAt + BlockSynth::BlockFrames] != synth.level * from);
    const auto arrived = size_t(changeAt + BlockSynth::BlockFrames + std::ceil(rampFrames));
    for (size_t i = arrived; i < left.size(); ++i)
        QCOMPARE(left[i], synth.level * target);
    if (target == 0.5f)
        QCOMPARE(20 * std::log10(double(left.back()) / synth.level), 20 * std::log10(0.5));
}

void AudioTest::takeBackWritesOverTheQueue_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("silence while a sound rings") << "silence";
    QTest::newRow("a post for now starts as soon as the server can") << "late";
    QTest::newRow("a beat already in the queue is revoked") << "revoke";
    QTest::newRow("a revoke with nothing rendered writes nothing over") << "revoke ahead";
}

// Where the server lets its queue be written over, what is taken back is
// not heard past the first frame it can change, and a post that comes too
// late for its frame starts there rather than a queue later.
void AudioTest::takeBackWritesOverTheQueue()
{
    QFETCH(QString, action);
    RewritingServer server;
    QVERIFY(server.Start());
    platform::AudioSample tone;
    tone.rate = RewritingServer::Rate;
    tone.frames.assign(2 * RewritingServer::Rate, 0.5f); // a second, level
    server.RunUntil(server.t0 + 100 * Ms);
    const int64_t now = server.t0 + 305 * Ms; // between two callbacks
    server.o.ticks.ns = now;
    const int64_t reach = server.Reach(now);
    int64_t soundFrom = -1, soundTo = -1; // what must be heard: [from, to)
    if (action == "silence")
        QVERIFY(server.o.out->PostSample(&tone, 1.0f, server.t0 + 250 * Ms));
    server.RunUntil(now);
    // The output has learnt how far behind the server plays: a queue and more.
    QVERIFY(server.o.out->LeadNs() > 100 * Ms);
    if (action == "silence") {
        server.o.out->Silence(now);
        soundFrom = server.FrameHeardAt(server.t0 + 250 * Ms);
        soundTo = reach; // then a block's fade
    } else if (action == "late") {
        QVERIFY(server.o.out->PostSample(&tone, 1.0f, now));
        soundFrom = reach;
        soundTo = reach + RewritingServer::Rate;
    } else if (action == "revoke") {
        const int64_t beat = now + 60 * Ms; // its frame is queued already
        QVERIFY(server.o.out->PostSample(&tone, 1.0f, beat));
        server.RunUntil(now + 1 * Ms);
        QVERIFY(server.o.out->FramesRendered() > server.FrameHeardAt(beat));
        server.o.out->Revoke(now);
        QVERIFY(server.o.out->PostSample(&tone, 1.0f, beat + 100 * Ms)); // posted again for its new instant
        soundFrom = server.FrameHeardAt(beat + 100 * Ms);
        soundTo = soundFrom + RewritingServer::Rate;
    } else {
        QVERIFY(server.o.out->PostSample(&tone, 1.0f, now + 400 * Ms)); // beyond the queue
        server.o.out->Revoke(now);
        QVERIFY(server.o.out->PostSample(&tone, 1.0f, now + 500 * Ms));
        soundFrom = server.FrameHeardAt(now + 500 * Ms);
        soundTo = soundFrom + RewritingServer::Rate;
    }
    server.WakeAt(server.o.ticks.ns); // woken at once
    server.RunUntil(now + 2000 * Ms);

    QCOMPARE(server.writtenOver > 0, action != "revoke ahead");
    QCOMPARE(server.o.out->LateEvents(), uint64_t(0));
    const auto &heard = server.heard;
    const int64_t fade = action == "silence" ? platform::Mixer::N : 0;
    for (int64_t f = 0; f < int64_t(heard.size()); ++f) {
        const bool sounds = f >= soundFrom && f < soundTo;
        const bool fading = f >= soundTo && f < soundTo + fade;
        if (fading)
            continue;
        QVERIFY2(sounds ? heard[size_t(f)] == 0.5f : heard[size_t(f)] == 0.0f,
                 qPrintable(QStringLiteral("frame %1 (sound from %2 to %3) is %4")
                                .arg(f).arg(soundFrom).arg(soundTo).arg(heard[size_t(f)])));
    }
    if (fade) {
        // Down to nothing over a block, never up, in steps too small to click.
        for (int64_t f = soundTo; f < soundTo + fade; ++f) {
            QVERIFY(heard[size_t(f)] <= heard[size_t(f - 1)]);
            QVERIFY(heard[size_t(f - 1)] - heard[size_t(f)] <= 0.5f / platform::Mixer::N + 1e-6f);
        }
    }
}

// A post for the instant the stream opens, before anything of it plays,
// starts at its first frame: there is nothing earlier to write over.
void AudioTest::postForTheStreamsOpening()
{
    RewritingServer server;
    platform::AudioSample tone;
    tone.rate = RewritingServer::Rate;
    tone.frames.assign(2 * 4800, 0.5f);
    QVERIFY(server.o.out->PostSample(&tone, 1.0f, server.o.ticks.ns));
    QVERIFY(server.Start());
    server.RunUntil(server.t0 + 500 * Ms);
    QCOMPARE(server.writtenOver, int64_t(0));
    QCOMPARE(server.o.out->DroppedEvents(), uint64_t(0));
    for (size_t f = 0; f < server.heard.size(); ++f)
        QCOMPARE(server.heard[f], f < 4800 ? 0.5f : 0.0f);
}

void AudioTest::beatsDueWhileClosedSoundOnce_data()
{
    QTest::addColumn<bool>("start"); // the first beat posted at its instant, else a beat ahead
    QTest::addColumn<int>("bpm");
    QTest::addColumn<int>("clickMs"); // a click this long after each beat, posted with it; 0 for none
    QTest::addColumn<int>("closedMs"); // from the first beat's instant to the stream's opening
    QTest::addColumn<int>("soundedLate"); // the one beat heard late, at the opening; -1 for none

    // A Start: its first beat waits for the stream and is heard, late.
    QTest::newRow("start") << true << 96 << 0 << 40 << 0;
    QTest::newRow("start, opening after the first click") << true << 208 << 72 << 150 << 0;
    QTest::newRow("start, slow to open") << true << 96 << 0 << 500 << 0;
    // A server away and back: of the beats it missed, the last is heard at
    // the opening where it is still near its instant, as after any break;
    // never several on one frame, nor one off the beat.
    QTest::newRow("server back") << false << 96 << 0 << 680 << 1;
    QTest::newRow("server back, fast") << false << 208 << 0 << 950 << 3;
    QTest::newRow("server back, clicks") << false << 208 << 72 << 950 << 3;
    QTest::newRow("server back, off the beat") << false << 96 << 0 << 900 << -1;
    QTest::newRow("server back, long gone") << false << 96 << 0 << 1700 << -1;
    // Nor one a beat late, right before the next.
    QTest::newRow("server back just before a beat") << false << 208 << 0 << 865 << -1;
    // Opened before the first beat's instant: nothing is late.
    QTest::newRow("opened in time") << true << 96 << 0 << -5 << -1;
}

// Beats posted while the stream is closed, each with its click a beat
// ahead: of those whose instant passed before it opened, at most one is
// heard, at the opening; the rest on their instants.
void AudioTest::beatsDueWhileClosedSoundOnce()
{
    QFETCH(bool, start);
    QFETCH(int, bpm);
    QFETCH(int, clickMs);
    QFETCH(int, closedMs);
    QFETCH(int, soundedLate);
    constexpr unsigned Frames = 256;
    OfflineOutput o(48000, Frames);
    platform::AudioSample beatTone, clickTone;
    beatTone.rate = clickTone.rate = 48000;
    beatTone.frames.assign(2 * 480, 0.5f);
    clickTone.frames.assign(2 * 480, 0.25f);
    const int64_t period = 60000 * Ms / bpm;
    const int64_t first = o.ticks.ns;
    const int64_t opening = first + closedMs * Ms;
    const int64_t end = first + 5 * period + period / 2;
    int posted = 0;
    // Each beat a beat before its instant; a Start's first at its own.
    auto postDue = [&] {
        while ((start && posted == 0) || first + (posted - 1) * period <= o.ticks.ns) {
            const int64_t at = first + posted * period;
            QVERIFY(o.out->PostSample(&beatTone, 1.0f, at));
            if (clickMs)
                QVERIFY(o.out->PostSample(&clickTone, 1.0f, at + clickMs * Ms));
            ++posted;
        }
    };
    std::vector<float> buffer(2 * Frames), heard;
    const int64_t cycle = Frames * 1000000000LL / 48000;
    // Posts while the stream is closed, then from its opening on, a callback a cycle.
    for (int64_t t = start ? first : first - period; t < opening; t += Ms) {
        o.ticks.ns = t;
        postDue();
    }
    for (int64_t t = std::max(opening, first); t < end; t += cycle) {
        o.ticks.ns = t;
        postDue();
        if (!o.out->Running())
            QVERIFY(o.out->Start());
        o.out->Render(buffer.data(), Frames, t, false);
        for (unsigned f = 0; f < Frames; ++f)
            heard.push_back(buffer[2 * f]);
    }
    const int64_t heardFrom = std::max(opening, first);
    std::vector<int64_t> expected, onsets; // frames from the first rendered
    auto frameOf = [&](int64_t ns) { return (ns - heardFrom) * 48 / Ms; };
    if (soundedLate >= 0)
        expected.push_back(0);
    for (int beat = 0; first + beat * period < end; ++beat) {
        const int64_t at = first + beat * period;
        if (at >= heardFrom)
            expected.push_back(frameOf(at));
        if (clickMs && at + clickMs * Ms >= heardFrom && at + clickMs * Ms < end)
            expected.push_back(frameOf(at + clickMs * Ms));
    }
    for (size_t f = 0; f < heard.size() && heardFrom + int64_t(f) * Ms / 48 < end; ++f) {
        QVERIFY2(heard[f] <= 0.5f, qPrintable(QStringLiteral("sounds piled up %1 ms after the opening").arg(f / 48.0)));
        if (heard[f] > 0.0f && (f == 0 || heard[f - 1] == 0.0f))
            onsets.push_back(int64_t(f));
    }
    QCOMPARE(onsets.size(), expected.size());
    for (size_t i = 0; i < onsets.size(); ++i)
        QVERIFY2(std::llabs(onsets[i] - expected[i]) <= 1,
                 qPrintable(QStringLiteral("sound %1 at frame %2, not %3").arg(i).arg(onsets[i]).arg(expected[i])));
    if (soundedLate >= 0)
        QCOMPARE(heard[0], 0.5f); // a beat, not a click
}

// Where nothing handed out can change (PipeWire's cycle, RtAudio's
// buffer), a silence fades what rings over the next block the callback
// renders, and nothing rings after it.
void AudioTest::silenceWhereNothingCanBeWrittenOver()
{
    OfflineOutput o(48000, 256);
    QVERIFY(o.out->Start());
    platform::AudioSample tone;
    tone.rate = 48000;
    tone.frames.assign(2 * 48000, 0.5f);
    std::vector<float> buffer(2 * 256), heard;
    int64_t t = o.ticks.ns;
    auto render = [&](int callbacks) {
        for (int i = 0; i < callbacks; ++i, t += 256 * 1000000000LL / 48000) {
            o.ticks.ns = t;
            o.out->Render(buffer.data(), 256, t, false);
            for (unsigned f = 0; f < 256; ++f)
                heard.push_back(buffer[2 * f]);
        }
    };
    render(1);
    QVERIFY(o.out->PostSample(&tone, 1.0f, AudioOut::Asap));
    render(10);
    o.out->Silence(o.ticks.ns);
    const size_t cut = heard.size(); // the next callback's first frame
    render(10);
    QCOMPARE(heard[cut - 1], 0.5f);
    for (size_t f = cut; f < cut + platform::Mixer::N; ++f)
        QVERIFY(heard[f] < heard[f - 1] && heard[f - 1] - heard[f] <= 0.5f / platform::Mixer::N + 1e-6f);
    for (size_t f = cut + platform::Mixer::N; f < heard.size(); ++f)
        QCOMPARE(heard[f], 0.0f);
}

QTEST_GUILESS_MAIN(AudioTest)
#include "tst_audio.moc"
