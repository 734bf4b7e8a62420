// The audio output across threads: the callback on a thread of its own
// while the UI thread posts, sets the gain and swaps synths; the stream's
// keeper reopening a stream that broke; and what the latency and the gain
// ramp must be for a beat to sound as set.

#include "OfflineAudio.h"
#include "SteadySynth.h"

#include "platform/audio/AudioOut.h"
#include "platform/audio/StreamKeeper.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using platform::AudioOut;
using platform::AudioSample;
using platform::BlockSynth;
using platform::StreamKeeper;

namespace {

constexpr int64_t Ms = 1000000;

// Waits for `done` with no sleep between looks, for as long as any machine
// might take.
template <class Done>
bool YieldUntil(Done done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Calls the output back on a thread of its own, one period after another
// with no pause, the clock moved on by each period, until it goes.
class CallbackThread {
public:
    explicit CallbackThread(OfflineOutput &o) : o_(o), buffer_(2 * o.device->PeriodFrames())
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~CallbackThread()
    {
        stop_ = true;
        thread_.join();
    }
    CallbackThread(const CallbackThread &) = delete;
    CallbackThread &operator=(const CallbackThread &) = delete;

    // Whether a period has begun at `level` since Watch(level).
    void Watch(float level)
    {
        seen_ = false;
        watched_ = level;
    }
    bool Seen() const { return seen_.load(); }

private:
    void Run()
    {
        const unsigned period = o_.device->PeriodFrames();
        const int64_t periodNs = int64_t(period) * 1000000000 / o_.out->SampleRate();
        while (!stop_) {
            o_.out->Render(buffer_.data(), period, o_.ticks.ns, false);
            if (buffer_[0] == watched_.load())
                seen_ = true;
            o_.ticks.ns += periodNs;
        }
    }

    OfflineOutput &o_;
    std::vector<float> buffer_;
    std::atomic<bool> stop_{false};
    std::atomic<float> watched_{-1};
    std::atomic<bool> seen_{false};
    std::thread thread_;
};

// Keeps every message in the order heard. Its plain members are the
// callback's: the test reads them only once the callback thread has ended.
class RecordingSynth final : public BlockSynth {
public:
    RecordingSynth() { messages.reserve(8192); }
    double SampleRate() const override { return 48000; }
    void SetSampleRate(double) override {}
    void Message(uint32_t message, int) override
    {
        messages.push_back(message);
        heard.fetch_add(1);
    }
    void RenderBlock(float *) override {}
    std::vector<uint32_t> messages;
    std::atomic<int> heard{0};
};

// A synth that takes some time over a block and tells when it is used after
// it was detached. `blocks` is written by the callback alone, unguarded, so
// ThreadSanitizer sees any read of it not ordered after the last render.
class DetachedSynth final : public BlockSynth {
public:
    double SampleRate() const override { return 48000; }
    void SetSampleRate(double) override {}
    void Message(uint32_t, int) override {}
    void RenderBlock(float *out) override
    {
        inRender = true;
        for (int i = 0; i < BlockFrames; ++i) {
            phase += 0.05;
            out[2 * i] += float(0.1 * std::sin(phase));
            out[2 * i + 1] += float(0.1 * std::sin(phase));
        }
        while (hold)
            std::this_thread::yield();
        ++blocks;
        rendered = true;
        if (detached)
            ++usedAfterDetach;
        inRender = false;
    }
    double phase = 0;
    int blocks = 0;
    std::atomic<bool> rendered{false};
    std::atomic<bool> inRender{false};
    std::atomic<bool> hold{false};
    std::atomic<bool> detached{false};
    std::atomic<int> usedAfterDetach{0};
};

} // namespace

class AudioThreadsTest : public QObject {
    Q_OBJECT
private slots:
    void postsAndGainReachTheCallback();
    void detachWaitsForTheRenderUnderWay();
    void synthsSwappedUnderTheCallback();
    void keeperReopensAStreamThatBrokeMidBeat();
    void rampFitsTheLatencyAndDoesNotClick_data();
    void rampFitsTheLatencyAndDoesNotClick();
};

// Everything the UI thread posts while the callback runs on its own thread
// is heard, once each and in the order posted, and a gain set meanwhile
// reaches the samples the callback mixes.
void AudioThreadsTest::postsAndGainReachTheCallback()
{
    OfflineOutput o(48000, 256);
    RecordingSynth synth;
    QVERIFY(o.out->Start());
    o.out->AttachSynth(&synth);
    AudioSample level;
    level.rate = 48000;
    level.frames.assign(2 * 48000, 0.5f); // a second of half scale
    std::vector<uint32_t> posted;
    {
        CallbackThread callback(o);
        for (uint32_t i = 0; i < 4000; ++i) {
            const uint32_t message = 0x99 | (i % 128) << 8 | (i / 128 + 1) << 16;
            // A full queue refuses the post; the UI thread would lose that
            // note, the test tries again once the callback has taken some.
            while (!o.out->PostMidi(message, AudioOut::Asap))
                std::this_thread::yield();
            posted.push_back(message);
            if (i % 64 == 0) {
                while (!o.out->PostSample(&level, 1.0f, AudioOut::Asap))
                    std::this_thread::yield();
                o.out->SetGain(float(i % 1000) / 1000);
            }
        }
        QVERIFY(QTest::qWaitFor([&] { return synth.heard.load() == int(posted.size()); }, 20000));

        callback.Watch(0.125f);
        o.out->SetGain(0.25f);
        QVERIFY(o.out->PostSample(&level, 1.0f, AudioOut::Asap));
        QVERIFY(QTest::qWaitFor([&] { return callback.Seen(); }, 20000));
    }
    QCOMPARE(synth.messages, posted);
    o.out->AttachSynth(nullptr);
}

// Detaching waits for a render that began with the synth to end, however
// long it takes (a render held here far longer than a callback ever runs);
// the synth may be released as soon as it returns.
void AudioThreadsTest::detachWaitsForTheRenderUnderWay()
{
    OfflineOutput o(48000, 256);
    DetachedSynth synth;
    QVERIFY(o.out->Start());
    o.out->AttachSynth(&synth);
    synth.hold = true;
    CallbackThread callback(o);
    QVERIFY(QTest::qWaitFor([&] { return synth.inRender.load(); }));

    std::atomic<bool> returned{false}, renderUnderWay{false};
    std::thread detacher([&] {
        o.out->AttachSynth(nullptr);
        renderUnderWay = synth.inRender.load();
        synth.detached = true;
        returned = true;
    });
    // Whatever happens, the render is let go and the detach joined.
    struct Finish {
        DetachedSynth &synth;
        std::thread &detacher;
        ~Finish()
        {
            synth.hold = false;
            detacher.join();
        }
    } finish{synth, detacher};
    // Held for half a second: no wait that gives up after a while returns
    // before the render ends.
    QVERIFY(!QTest::qWaitFor([&] { return returned.load(); }, 500));
    synth.hold = false;
    QVERIFY(QTest::qWaitFor([&] { return returned.load(); }, 20000));
    QVERIFY(!renderUnderWay);
    QCOMPARE(synth.usedAfterDetach.load(), 0);
    QVERIFY(synth.blocks > 0);
}

// Synths attached and detached again and again while the callback renders:
// none is used once its detach has returned.
void AudioThreadsTest::synthsSwappedUnderTheCallback()
{
    OfflineOutput o(48000, 256);
    QVERIFY(o.out->Start());
    std::vector<std::unique_ptr<DetachedSynth>> synths;
    {
        CallbackThread callback(o);
        for (int i = 0; i < 100; ++i) {
            synths.push_back(std::make_unique<DetachedSynth>());
            DetachedSynth &synth = *synths.back();
            o.out->AttachSynth(&synth);
            QVERIFY(YieldUntil([&] { return synth.rendered.load(); }));
            o.out->AttachSynth(nullptr);
            synth.detached = true;
            // Read with no lock: ordered after the synth's last render only
            // by the detach's wait.
            QVERIFY(synth.blocks > 0);
        }
    }
    int used = 0;
    for (const auto &synth : synths)
        used += synth->usedAfterDetach.load();
    QCOMPARE(used, 0);
}

// The stream breaks (the server went away) with a beat queued and not yet
// played. While the beat is held, the keeper closes the broken stream and
// opens a new one on its own thread, and the next beat plays on its frame
// of the new stream; the beat queued for the old one, long past by then,
// is not played late next to it, and is counted as left out.
void AudioThreadsTest::keeperReopensAStreamThatBrokeMidBeat()
{
    OfflineOutput o(48000, 256);
    struct Recorder final : BlockSynth {
        double SampleRate() const override { return 48000; }
        void SetSampleRate(double) override {}
        void Message(uint32_t message, int offset) override { heard.push_back({message, blockStart + offset}); }
        void RenderBlock(float *) override { blockStart += BlockFrames; }
        std::vector<std::pair<uint32_t, int64_t>> heard;
        int64_t blockStart = 0;
    } synth;
    o.out->AttachSynth(&synth);
    StreamKeeper keeper(*o.out, o.ticks);
    keeper.Hold();
    QVERIFY(QTest::qWaitFor([&] { return o.out->Running(); }, 20000));

    // Callbacks on time, each period of the stream that runs now.
    std::vector<float> buffer(2 * 256);
    int64_t t0 = o.ticks.ns, frames = 0;
    auto render = [&](int64_t untilNs) {
        while (t0 + frames * 1000000000 / 48000 <= untilNs) {
            o.ticks.ns = t0 + frames * 1000000000 / 48000;
            o.out->Render(buffer.data(), 256, o.ticks.ns, false);
            frames += 256;
        }
    };
    const uint32_t first = 0x007F4B99, second = 0x007F4C99, third = 0x007F4D99;
    const int64_t beat1 = t0 + 100 * Ms;
    render(beat1 - 100 * Ms); // posted ahead, as a beat is
    QVERIFY(o.out->PostMidi(first, beat1));
    render(beat1 + 500 * Ms);
    const int64_t beat2 = beat1 + 500 * Ms;
    QVERIFY(o.out->PostMidi(second, beat2)); // queued; its frame is still to come
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("stream stopped; restarting it"));
    // The server is gone for 300 ms, and no more callbacks come.
    o.ticks.ns += 300 * Ms;
    o.device->broken = true;
    QVERIFY(QTest::qWaitFor([&] { return o.device->opens.load() == 2 && o.out->Running(); }, 20000));
    QCOMPARE(o.device->closes.load(), 1);
    QVERIFY(!o.out->Broken());

    // The new stream counts its frames from its first callback.
    t0 = o.ticks.ns;
    frames = 0;
    const int64_t blockStart = synth.blockStart;
    const int64_t beat3 = t0 + 200 * Ms;
    render(beat3 - 150 * Ms);
    QVERIFY(o.out->PostMidi(third, beat3));
    render(beat3 + 500 * Ms);
    keeper.Release();
    QVERIFY(keeper.Shutdown());

    QCOMPARE(int(synth.heard.size()), 2);
    QCOMPARE(synth.heard[0].first, first);
    QCOMPARE(synth.heard[1].first, third);
    const auto expected = int64_t(std::llround(double(beat3 + o.out->LatencyNs() - t0) * 48000 / 1e9));
    QCOMPARE(synth.heard[1].second - blockStart, expected);
    QCOMPARE(o.out->LateEvents(), uint64_t(0));
    QCOMPARE(o.out->DroppedEvents(), uint64_t(1));
    o.out->AttachSynth(nullptr);
}

void AudioThreadsTest::rampFitsTheLatencyAndDoesNotClick_data()
{
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<unsigned>("period");
    QTest::newRow("44.1 kHz, 1024") << 44100u << 1024u;
    QTest::newRow("48 kHz, 64") << 48000u << 64u;
    QTest::newRow("48 kHz, 256") << 48000u << 256u;
    QTest::newRow("48 kHz, 2048") << 48000u << 2048u;
    QTest::newRow("96 kHz, 512") << 96000u << 512u;
    QTest::newRow("22.05 kHz, 256") << 22050u << 256u;
}

// Measured on what the stream plays, not taken from the output's figures.
// A volume set as a beat is posted, as late as a beat is, must have
// arrived when the beat sounds, so the ramp has to end within that: the
// beat is heard whole at the new volume. And the ramp must be long enough not to click. A change of
// gain is a step in amplitude; a step's spectrum falls only as 1/f, so it
// reaches the 2-5 kHz where the ear is most sensitive and is heard as a
// click. Spread linearly over T, the step's spectrum is multiplied by
// |sinc(fT)| <= 1/(pi f T): with T >= 5 ms that is 30 dB down at 2 kHz and
// more above, where a bare step is a click, so the full-scale change may
// take no less than 5 ms.
void AudioThreadsTest::rampFitsTheLatencyAndDoesNotClick()
{
    QFETCH(unsigned, rate);
    QFETCH(unsigned, period);
    constexpr double ShortestRampSeconds = 0.005;
    OfflineOutput o(rate, period);
    SteadySynth synth(0.5f);
    QVERIFY(o.out->Start());
    o.out->AttachSynth(&synth);
    std::vector<float> buffer(2 * period), left;
    const int64_t t0 = o.ticks.ns;
    auto render = [&](int64_t untilNs) {
        for (;;) {
            const int64_t t = t0 + int64_t(left.size()) * 1000000000 / rate;
            if (t > untilNs)
                return;
            o.ticks.ns = t;
            o.out->Render(buffer.data(), period, t, false);
            for (size_t f = 0; f < period; ++f)
                left.push_back(buffer[2 * f]);
        }
    };
    auto frameOf = [&](int64_t ns) { return size_t(std::llround(double(ns - t0) * rate / 1e9)); };

    // The beat: a steady sample over the synth's level, posted as late as
    // it may be to be heard at its instant, with the new volume.
    AudioSample beat;
    beat.rate = rate;
    beat.frames.assign(2 * size_t(rate / 10), 0.25f);
    const int64_t instant = t0 + platform::Placement::AheadNs + 250 * Ms;
    render(instant - platform::Placement::AheadNs);
    const size_t posted = left.size();
    o.out->SetGain(0.0f);
    QVERIFY(o.out->PostSample(&beat, 1.0f, instant));
    render(instant + 400 * Ms);
    QCOMPARE(o.out->LateEvents(), uint64_t(0));

    // Where the ramp begins and ends, and where the beat starts.
    const size_t at = posted;
    size_t rampStart = at;
    while (left[rampStart] == 0.5f)
        ++rampStart;
    size_t rampEnd = rampStart;
    while (left[rampEnd] != 0.0f)
        ++rampEnd;
    double steepest = 0;
    for (size_t i = at; i < rampEnd; ++i)
        steepest = std::max(steepest, double(left[i] - left[i + 1]));
    const double rampSeconds = double(rampEnd - rampStart) / rate;
    QVERIFY2(rampSeconds >= ShortestRampSeconds, qPrintable(QStringLiteral("a %1 ms ramp").arg(rampSeconds * 1e3)));
    QVERIFY2(steepest <= 0.5 / (ShortestRampSeconds * rate),
             qPrintable(QStringLiteral("a step of %1 in one frame").arg(steepest)));

    // At 0 % the beat was silent; it shows in a second run, down to 50 %.
    const int64_t instant2 = instant + 800 * Ms;
    o.out->SetGain(1.0f);
    render(instant2 - platform::Placement::AheadNs);
    const size_t posted2 = left.size();
    o.out->SetGain(0.5f);
    QVERIFY(o.out->PostSample(&beat, 1.0f, instant2));
    render(instant2 + 400 * Ms);
    // The ramp only falls (by a rounding's ulp it may rise at a block's
    // end): the beat starts where the level first rises by more, at its instant.
    size_t beatStart = posted2 + 1;
    while (left[beatStart] < left[beatStart - 1] + 0.01f)
        ++beatStart;
    QCOMPARE(beatStart, frameOf(instant2));
    const double latencySeconds = double(beatStart - posted2) / rate;
    QVERIFY2(rampSeconds < latencySeconds, qPrintable(QStringLiteral("a %1 ms ramp against %2 ms of latency")
                                                          .arg(rampSeconds * 1e3)
                                                          .arg(latencySeconds * 1e3)));
    // Heard whole at the new volume: every frame of the beat at (0.5 + 0.25) / 2.
    QCOMPARE(left[beatStart - 1], 0.25f);
    for (size_t i = beatStart; i < beatStart + beat.FrameCount(); ++i)
        QCOMPARE(left[i], 0.375f);
    QCOMPARE(left[beatStart + beat.FrameCount()], 0.25f);
    o.out->AttachSynth(nullptr);
}

QTEST_GUILESS_MAIN(AudioThreadsTest)
#include "tst_audiothreads.moc"
