// The devices' callbacks against what the sound servers say, with no
// server: PulseAudio's timing updates, stamps, sink latency, requests in
// pieces, underflows and suspends; PipeWire's cycles, requested sizes,
// stream time and breaks; RtAudio's callbacks. A click posted for an
// instant must be heard then, by the trace's own sink.

#include "OfflineAudio.h"
#include "ServerTraces.h"

#include "platform/audio/RtAudioDevice.h"

#include <rtaudio/RtAudio.h>

#include <QtTest>

#include <cmath>

using namespace platform;

namespace {

constexpr int64_t Ms = 1000000;
constexpr int64_t Beat = 250 * Ms;
// A frame at 48 kHz, and a little for the rounding of nanoseconds.
constexpr int64_t FrameNs = 1000000000 / 48000 + 1000;

// An output on an offline device, started, as the devices' callbacks find it.
struct Started {
    Started() : o(48000, PulseTrace::RequestFrames) { QVERIFY(o.out->Start()); }
    OfflineOutput o;
};

QString Report(const ClickBeats &beats, const std::vector<int64_t> &heard, int64_t fromNs, int64_t untilNs)
{
    QString text = beats.Strays(heard, FrameNs);
    const int missing = beats.Missing(heard, fromNs, untilNs, FrameNs);
    if (missing)
        text += QStringLiteral("%1%2 beats not heard on time").arg(text.isEmpty() ? "" : "; ").arg(missing);
    return text;
}

} // namespace

class ServerDevicesTest : public QObject {
    Q_OBJECT
private slots:
    void pulseBeatsHeardOnTime_data();
    void pulseBeatsHeardOnTime();
    void pulseUnderflowWithoutReport();
    void pulseStartHeardAtTheFirstUpdate_data();
    void pulseStartHeardAtTheFirstUpdate();
    void pulseQueueFromWhatWasGranted_data();
    void pulseQueueFromWhatWasGranted();
    void pulseNothingQueuedBeforeASuspendPlaysAfter_data();
    void pulseNothingQueuedBeforeASuspendPlaysAfter();
    void pipewireBeatsHeardOnTime_data();
    void pipewireBeatsHeardOnTime();
    void pipewireBreakTold();
    void rtaudioBeatsHeardOnTime_data();
    void rtaudioBeatsHeardOnTime();
};

void ServerDevicesTest::pulseBeatsHeardOnTime_data()
{
    QTest::addColumn<int>("sinkUs");
    QTest::addColumn<bool>("wallStamps");
    QTest::addColumn<int>("updateEveryMs"); // 0: before every request; else from 10 ms apart up to this
    QTest::addColumn<int>("blockFrames");   // the most the server lends at once; 0 for all asked

    QTest::newRow("an update each request") << 0 << false << 0 << 0;
    QTest::newRow("a sink 40 ms behind") << 40000 << false << 0 << 0;
    QTest::newRow("stamped on the wall clock") << 10000 << true << 0 << 0;
    QTest::newRow("updates 10 ms to 1.5 s apart, none between") << 25000 << false << 1500 << 0;
    QTest::newRow("an update each 10 ms") << 25000 << false << 10 << 0;
    QTest::newRow("memory lent in pieces of 500 frames") << 0 << false << 0 << 500;
    QTest::newRow("pieces, wall stamps, updates up to 1.5 s apart") << 30000 << true << 1500 << 700;
}

// From the server's words to the heard instant: the read index at the
// stamp, the sink's latency and what was written beyond the read index.
void ServerDevicesTest::pulseBeatsHeardOnTime()
{
    QFETCH(int, sinkUs);
    QFETCH(bool, wallStamps);
    QFETCH(int, updateEveryMs);
    QFETCH(int, blockFrames);
    Started s;
    PulseWriter writer(*s.o.out, 48000);
    PulseTrace server(s.o, writer, s.o.ticks.ns);
    server.sinkLatencyNs = int64_t(sinkUs) * 1000;
    server.wallStamps = wallStamps;
    server.updateEveryNs = updateEveryMs * Ms;
    if (blockFrames)
        server.blockBytes = size_t(blockFrames) * 8;
    const int64_t start = server.NowNs();
    ClickBeats beats(s.o, start + 500 * Ms, Beat);
    server.RunUntil(start + 6000 * Ms, [&] { beats.PostDue(); });

    QCOMPARE(server.Underruns(), 0);
    QCOMPARE(s.o.out->LatencyNs(), int64_t(0));
    QCOMPARE(s.o.out->Reanchors(), uint64_t(0));
    const QString wrong = Report(beats, server.Heard(), start + 500 * Ms, start + 5500 * Ms);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // Every byte asked for written once, in the server's pieces, none over another.
    QCOMPARE(server.BytesWritten(), server.BytesAsked());
    QCOMPARE(server.Seeks(), 0);
    if (blockFrames)
        QVERIFY(size_t(server.Pieces()) >= server.BytesAsked() / server.blockBytes);
}

// An underflow told with no timing update: the map goes, and the next
// update anchors it afresh where the sink plays on.
void ServerDevicesTest::pulseUnderflowWithoutReport()
{
    Started s;
    PulseWriter writer(*s.o.out, 48000);
    PulseTrace server(s.o, writer, s.o.ticks.ns);
    server.sinkLatencyNs = 20 * Ms;
    server.updateEveryNs = 1000 * Ms;
    const int64_t start = server.NowNs();
    ClickBeats beats(s.o, start + 500 * Ms, Beat);
    const auto post = [&] { beats.PostDue(); };
    server.RunUntil(start + 2430 * Ms, post);
    server.Underrun(60 * Ms);
    server.RunUntil(start + 6000 * Ms, post);

    QCOMPARE(s.o.out->Underflows(), uint64_t(1));
    QCOMPARE(s.o.out->Reanchors(), uint64_t(1));
    // Before the underrun on time; after the next update on time again.
    QVERIFY(beats.Missing(server.Heard(), start + 500 * Ms, start + 2400 * Ms, FrameNs) == 0);
    QVERIFY(beats.Missing(server.Heard(), start + 3300 * Ms, start + 5500 * Ms, FrameNs) == 0);
}

void ServerDevicesTest::pulseStartHeardAtTheFirstUpdate_data()
{
    QTest::addColumn<bool>("waited");      // posted while the stream was closed
    QTest::addColumn<bool>("wallStamps");
    QTest::addColumn<int>("withinMs");     // from its instant to when it is heard
    // The first update (10 ms after the stream starts) places it.
    QTest::newRow("posted while closed") << true << false << 15;
    QTest::newRow("posted while closed, wall stamps") << true << true << 15;
    // Late on the first report alone, it may be the sink's idle latency that
    // says so: the update after (30 ms) confirms it.
    QTest::newRow("posted as the stream opened") << false << false << 35;
}

// A Start's first beat, posted for an instant the stream cannot yet play
// (its tick comes at once), is heard as soon as the server's timing
// updates say where frames play (libpulse's come 10, 30, 70 ms after the
// stream starts), written over the queue; not a request (85 ms) later.
// The beats after it keep their places, and none sounds twice.
void ServerDevicesTest::pulseStartHeardAtTheFirstUpdate()
{
    QFETCH(bool, waited);
    QFETCH(bool, wallStamps);
    QFETCH(int, withinMs);
    static const platform::AudioSample click{{1.0f, 1.0f}, 48000};
    OfflineOutput o(48000, PulseTrace::RequestFrames);
    const int64_t start = o.ticks.ns;
    if (waited)
        QVERIFY(o.out->PostSample(&click, 1.0f, start));
    QVERIFY(o.out->Start());
    if (!waited)
        QVERIFY(o.out->PostSample(&click, 1.0f, start));
    PulseWriter writer(*o.out, 48000);
    PulseTrace server(o, writer, start);
    server.wallStamps = wallStamps;
    server.updateEveryNs = 1500 * Ms;
    ClickBeats beats(o, start + Beat, Beat);
    server.RunUntil(start + 3000 * Ms, [&] { beats.PostDue(); });

    QCOMPARE(server.Underruns(), 0);
    QVERIFY(!server.Heard().empty());
    const int64_t first = server.Heard().front();
    QVERIFY2(first >= start && first < start + withinMs * Ms,
             qPrintable(QStringLiteral("the first beat heard %1 ms after its instant").arg(double(first - start) / Ms)));
    const std::vector<int64_t> after(server.Heard().begin() + 1, server.Heard().end());
    const QString wrong = Report(beats, after, start + Beat, start + 2500 * Ms);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void ServerDevicesTest::pulseQueueFromWhatWasGranted_data()
{
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<unsigned>("grantedBytes"); // 0: the server said nothing
    QTest::addColumn<unsigned>("queued");
    // The sink's 10 ms after the queue.
    QTest::newRow("as asked, 48 kHz") << 48000u << (2 * 1536u + 480) * 8 << 2 * 1536u + 480 + 480;
    QTest::newRow("a longer queue granted") << 48000u << 8192u * 8 << 8192u + 480;
    QTest::newRow("nothing said, 44.1 kHz") << 44100u << 0u << 2 * 1536u + 441 + 441;
}

void ServerDevicesTest::pulseQueueFromWhatWasGranted()
{
    QFETCH(unsigned, rate);
    QFETCH(unsigned, grantedBytes);
    QFETCH(unsigned, queued);
    QCOMPARE(PulseDevice::QueueFrames(rate, 1536, grantedBytes), queued);
}

void ServerDevicesTest::pulseNothingQueuedBeforeASuspendPlaysAfter_data()
{
    QTest::addColumn<int>("suspendAtMs"); // after the first beat
    QTest::addColumn<int>("updateEveryMs");
    QTest::addColumn<int>("sinkUs");
    // Each with a beat in the queue when the sink stops.
    QTest::newRow("updates each request") << 2470 << 0 << 20000;
    QTest::newRow("updates up to 1.5 s apart") << 2470 << 1500 << 20000;
    QTest::newRow("a beat just written") << 2440 << 1500 << 0;
}

// A sink suspended for three seconds keeps what was queued for instants it
// never played: none of it may sound when it resumes, and the beat comes
// back on its grid.
void ServerDevicesTest::pulseNothingQueuedBeforeASuspendPlaysAfter()
{
    QFETCH(int, suspendAtMs);
    QFETCH(int, updateEveryMs);
    QFETCH(int, sinkUs);
    Started s;
    PulseWriter writer(*s.o.out, 48000);
    PulseTrace server(s.o, writer, s.o.ticks.ns);
    server.sinkLatencyNs = int64_t(sinkUs) * 1000;
    server.updateEveryNs = updateEveryMs * Ms;
    const int64_t start = server.NowNs();
    const int64_t first = start + 500 * Ms;
    ClickBeats beats(s.o, first, Beat);
    const auto post = [&] { beats.PostDue(); };
    server.RunUntil(first + suspendAtMs * Ms, post);
    server.Suspend();
    server.RunUntil(first + (suspendAtMs + 3000) * Ms, post);
    // Nothing was placed while the sink stood, though the server's updates
    // said its stream played: a resumed sink may play some of its queue
    // before the stream hears of the resume.
    QCOMPARE(server.QueuedClicks(), 0);
    server.Resume();
    const int64_t resumed = server.NowNs();
    server.RunUntil(resumed + 3000 * Ms, post);

    QCOMPARE(server.Flushes(), 2);
    const QString strays = beats.Strays(server.Heard(), FrameNs);
    QVERIFY2(strays.isEmpty(), qPrintable(strays));
    QCOMPARE(beats.Missing(server.Heard(), first, first + (suspendAtMs - 150) * Ms, FrameNs), 0);
    // Once the server says again when frames play: the next update, and a
    // beat posted a beat ahead.
    const int64_t again = resumed + std::max<int64_t>(updateEveryMs * Ms, 0) + Beat;
    QCOMPARE(beats.Missing(server.Heard(), again, resumed + 2800 * Ms, FrameNs), 0);
}

void ServerDevicesTest::pipewireBeatsHeardOnTime_data()
{
    QTest::addColumn<unsigned>("quantum");
    QTest::addColumn<int>("delayTicks");
    QTest::addColumn<bool>("askSize");
    QTest::addColumn<int>("untimedCycles"); // at the start, no stream time
    QTest::addColumn<bool>("primed");

    QTest::newRow("quantum 1024, the device at once") << 1024u << 0 << true << 0 << false;
    QTest::newRow("quantum 1024, the device 2048 ticks on") << 1024u << 2048 << true << 0 << false;
    QTest::newRow("another client's quantum of 256") << 256u << 512 << true << 0 << false;
    QTest::newRow("no size asked, a buffer of a quantum") << 2048u << 1024 << false << 0 << false;
    QTest::newRow("no stream time in the first cycles") << 1024u << 1536 << true << 5 << false;
    // As a private PipeWire 0.3.65 with a null sink ran it: time 0 and
    // position 0, then 42.67 ms and 1024, then 21.33 ms and 1024 a cycle.
    QTest::newRow("the first buffer taken a cycle ahead") << 1024u << 0 << true << 0 << true;
    QTest::newRow("the first buffer taken a cycle ahead, quantum 256") << 256u << 512 << true << 0 << true;
}

// From the graph's words to the heard instant: the cycle's start, the
// device's delay, the frames the graph asked for.
void ServerDevicesTest::pipewireBeatsHeardOnTime()
{
    QFETCH(unsigned, quantum);
    QFETCH(int, delayTicks);
    QFETCH(bool, askSize);
    QFETCH(int, untimedCycles);
    QFETCH(bool, primed);
    Started s;
    PipeWireWriter writer(*s.o.out, 48000);
    GraphTrace graph(s.o, writer, s.o.ticks.ns);
    graph.quantum = quantum;
    graph.delayTicks = delayTicks;
    graph.askSize = askSize;
    if (!askSize)
        graph.bufferFrames = quantum;
    graph.Untimed(untimedCycles);
    graph.primed = primed;
    const int64_t start = graph.NowNs();
    ClickBeats beats(s.o, start + 500 * Ms, Beat);
    graph.RunUntil(start + 5000 * Ms, [&] { beats.PostDue(); });

    QCOMPARE(s.o.out->Reanchors(), uint64_t(0));
    const QString wrong = Report(beats, graph.Heard(), start + 500 * Ms, start + 4700 * Ms);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// Cycles the stream missed are a break: told as an underflow, the beat
// back on time after it, none heard twice.
void ServerDevicesTest::pipewireBreakTold()
{
    Started s;
    PipeWireWriter writer(*s.o.out, 48000);
    GraphTrace graph(s.o, writer, s.o.ticks.ns);
    graph.delayTicks = 1024;
    const int64_t start = graph.NowNs();
    ClickBeats beats(s.o, start + 500 * Ms, Beat);
    const auto post = [&] { beats.PostDue(); };
    graph.RunUntil(start + 2000 * Ms, post);
    graph.Miss(10);
    graph.RunUntil(start + 5000 * Ms, post);

    QCOMPARE(s.o.out->Underflows(), uint64_t(1));
    QVERIFY2(beats.Strays(graph.Heard(), FrameNs).isEmpty(), qPrintable(beats.Strays(graph.Heard(), FrameNs)));
    QCOMPARE(beats.Missing(graph.Heard(), start + 500 * Ms, start + 1900 * Ms, FrameNs), 0);
    QCOMPARE(beats.Missing(graph.Heard(), start + 2800 * Ms, start + 4700 * Ms, FrameNs), 0);
}

void ServerDevicesTest::rtaudioBeatsHeardOnTime_data()
{
    QTest::addColumn<bool>("jack");
    QTest::addColumn<int>("latencyFrames"); // what RtAudio says of the stream
    QTest::addColumn<bool>("heard");        // placed on a map at all

    QTest::newRow("ALSA, 4096 frames ahead") << false << 4096 << true;
    QTest::newRow("ALSA, nothing measured yet") << false << 0 << false;
    QTest::newRow("JACK, ports 1024 behind") << true << 1024 << true;
    QTest::newRow("JACK, no port latency") << true << 0 << true;
}

// Each callback's frames are heard the stream's latency after it begins;
// an underflow flag re-anchors.
void ServerDevicesTest::rtaudioBeatsHeardOnTime()
{
    QFETCH(bool, jack);
    QFETCH(int, latencyFrames);
    QFETCH(bool, heard);
    Started s;
    constexpr unsigned Period = 1024;
    std::vector<float> buffer(2 * Period);
    std::vector<int64_t> clicks;
    const int64_t start = s.o.ticks.ns;
    ClickBeats beats(s.o, start + 500 * Ms, Beat);
    int64_t frame = 0;
    // A device that plays each callback's frames `latencyFrames` after it,
    // and loses 40 ms at 2 s, flagging the next callback.
    int64_t shift = 0;
    bool underflow = false;
    while (s.o.ticks.ns < start + 5000 * Ms) {
        const int64_t now = start + shift + frame * 1000000000 / 48000;
        s.o.ticks.ns = now;
        beats.PostDue();
        RtAudioCall call;
        call.buffer = buffer.data();
        call.frames = Period;
        call.status = underflow ? RTAUDIO_OUTPUT_UNDERFLOW : 0;
        call.latencyFrames = latencyFrames;
        call.jack = jack;
        call.rate = 48000;
        call.nowNs = now;
        RtAudioDevice::Render(*s.o.out, call);
        for (unsigned f = 0; f < Period; ++f)
            if (buffer[2 * f] > ClickLevel)
                clicks.push_back(now + (int64_t(latencyFrames) + f) * 1000000000 / 48000);
        underflow = false;
        frame += Period;
        if (shift == 0 && now >= start + 2000 * Ms) {
            shift = 40 * Ms;
            underflow = true;
        }
    }
    if (!heard) {
        QVERIFY(clicks.empty());
        return;
    }
    QCOMPARE(s.o.out->Underflows(), uint64_t(1));
    const QString strays = beats.Strays(clicks, FrameNs);
    QVERIFY2(strays.isEmpty(), qPrintable(strays));
    QCOMPARE(beats.Missing(clicks, start + 500 * Ms, start + 1900 * Ms, FrameNs), 0);
    QCOMPARE(beats.Missing(clicks, start + 2600 * Ms, start + 4700 * Ms, FrameNs), 0);
}

QTEST_GUILESS_MAIN(ServerDevicesTest)
#include "tst_serverdevices.moc"
