// The audio output's scheduling: where in the stream an event lands, given
// the callback's times and the UI thread's delay in posting it.

#include "OfflineAudio.h"

#include "platform/audio/AudioOut.h"
#include "platform/audio/PulseDevice.h"
#include "platform/audio/RtAudioDevice.h"
#include "platform/audio/StreamKeeper.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// Renders a steady level on both channels: what the output's gain makes of
// it shows, sample for sample.
class SteadySynth final : public BlockSynth {
public:
    double SampleRate() const override { return rate; }
    void SetSampleRate(double r) override { rate = r; }
    void Message(uint32_t, int) override {}
    void RenderBlock(float *out) override
    {
        for (int i = 0; i < 2 * BlockFrames; ++i)
            out[i] += level;
    }
    float level = 0.8f;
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

// Puts an environment variable back as it was.
class SavedEnv {
public:
    explicit SavedEnv(const char *name) : name_(name), value_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {}
    ~SavedEnv() { had_ ? qputenv(name_, value_) : qunsetenv(name_); }
    SavedEnv(const SavedEnv &) = delete;
    SavedEnv &operator=(const SavedEnv &) = delete;

private:
    const char *name_;
    QByteArray value_;
    bool had_;
};

// The frame nearest to `ns` on a stream whose frame 0 began at `t0`.
int64_t NearestFrame(int64_t ns, int64_t t0, unsigned rate)
{
    return int64_t(std::llround(double(ns - t0) * rate / 1e9));
}

} // namespace

class AudioTest : public QObject {
    Q_OBJECT
private slots:
    void beatsKeepTheirSpacing_data();
    void beatsKeepTheirSpacing();
    void lateAndImmediateEvents_data();
    void lateAndImmediateEvents();
    void breaksReanchor_data();
    void breaksReanchor();
    void fullQueueDropsAndCounts();
    void noDeviceFailsCleanly();
    void keeperRetriesOnItsOwnTime();
    void keeperClosesWhenQuiet();
    void hungServerNeverBlocksTheCaller();
    void mapIsStiffAndFollowsDrift_data();
    void mapIsStiffAndFollowsDrift();
    void serversFoundWithoutStartingThem();
    void gainRamps_data();
    void gainRamps();
};

void AudioTest::beatsKeepTheirSpacing_data()
{
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<int>("maxDelayMs");
    QTest::newRow("48 kHz, posted at once") << 48000u << 0;
    QTest::newRow("48 kHz, posted up to 15 ms late") << 48000u << 15;
    QTest::newRow("44.1 kHz, posted up to 15 ms late") << 44100u << 15;
}

// Notes stamped 625 ms apart start 625 ms of samples apart, at the beat's
// instant plus the latency, however late the UI thread posts them.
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
        const int64_t postAt = instant + delay(random);
        stream.RunUntil(postAt, exact);
        o.ticks.ns = postAt;
        QVERIFY(o.out->PostMidi(0x007F4B99, instant));
        QVERIFY(o.out->PostMidi(0x007F4B89, instant));
    }
    stream.RunUntil(first + beats * 625 * Ms, exact);

    QCOMPARE(o.out->LateEvents(), uint64_t(0));
    QCOMPARE(int(synth.messages.size()), 2 * beats);
    for (int k = 0; k < beats; ++k) {
        const int64_t expected = NearestFrame(first + k * 625 * Ms + o.out->LatencyNs(), t0, rate);
        QCOMPARE(synth.messages[2 * k].message, 0x007F4B99u);
        QCOMPARE(synth.messages[2 * k + 1].message, 0x007F4B89u);
        QCOMPARE(synth.messages[2 * k].frame, expected);
        QCOMPARE(synth.messages[2 * k + 1].frame, expected);
    }
}

void AudioTest::lateAndImmediateEvents_data()
{
    QTest::addColumn<int64_t>("instantFromNow");
    QTest::addColumn<bool>("late");
    QTest::newRow("as soon as possible") << int64_t(AudioOut::Asap) << false;
    QTest::newRow("due long ago") << int64_t(-200 * Ms) << true;
    QTest::newRow("due a little before the first free frame") << int64_t(-30 * Ms) << true;
}

// An event too late for its frame plays at the first frame not yet rendered,
// and is counted; one sent outside a beat plays there too, uncounted.
void AudioTest::lateAndImmediateEvents()
{
    QFETCH(int64_t, instantFromNow);
    QFETCH(bool, late);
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
    if (late)
        QVERIFY(instant + o.out->LatencyNs() < t); // its frame is past
    QVERIFY(o.out->PostMidi(0x007F4B99, instant));
    o.out->Render(buffer.data(), 256, t, false);
    QCOMPARE(int(synth.messages.size()), 1);
    QCOMPARE(synth.messages[0].frame, firstFree);
    QCOMPARE(o.out->LateEvents(), uint64_t(late ? 1 : 0));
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
    const int64_t t0 = o.ticks.ns;
    int64_t frame = 0;
    for (; frame < 48000 * 3; frame += 256)
        o.out->Render(buffer.data(), 256, at(t0, frame), false);
    QCOMPARE(o.out->Reanchors(), uint64_t(0));
    const int64_t breakFrame = frame;
    const int64_t tBreak = at(t0, frame) + shiftMs * Ms;
    for (; frame < breakFrame + 48000 * 3; frame += 256)
        o.out->Render(buffer.data(), 256, at(tBreak, frame - breakFrame), underflow && frame == breakFrame);
    QCOMPARE(o.out->Reanchors(), uint64_t(1));
    QCOMPARE(o.out->Underflows(), uint64_t(underflow ? 1 : 0));
    const int64_t instant = at(tBreak, frame - breakFrame) + 100 * Ms;
    QVERIFY(o.out->PostMidi(0x007F4B99, instant));
    const int64_t posted = frame;
    for (; frame < posted + 48000; frame += 256)
        o.out->Render(buffer.data(), 256, at(tBreak, frame - breakFrame), false);
    QCOMPARE(int(synth.messages.size()), 1);
    QCOMPARE(synth.messages[0].frame, breakFrame + NearestFrame(instant + o.out->LatencyNs(), tBreak, 48000));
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
        QVERIFY(KeeperPass(keeper, [&] { QVERIFY(!o.out->PostMidi(0x007F4B99, o.ticks.ns)); }));
    o.ticks.ns += StreamKeeper::RetryNs - 1000000;
    QVERIFY(KeeperPass(keeper, [&] { keeper.Hold(); }));
    QCOMPARE(o.device->opens.load(), 1);
    o.ticks.ns += 2000000;
    QVERIFY(KeeperPass(keeper, [&] { keeper.Release(); }));
    QCOMPARE(o.device->opens.load(), 2);
}

// Held, the stream stays open; released, it closes LingerNs after the last sound.
void AudioTest::keeperClosesWhenQuiet()
{
    OfflineOutput o;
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
    QCOMPARE(o.device->closes.load(), 1);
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
    QVERIFY(!o.out->PostMidi(0x007F4B99, o.ticks.ns));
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
    QTest::addColumn<int>("jitterUs");
    QTest::addColumn<int>("burst");
    QTest::newRow("exact card, jittery callbacks") << 0.0 << 3000 << 1;
    QTest::newRow("card 80 ppm slow, jittery") << 80.0 << 3000 << 1;
    QTest::newRow("card 120 ppm fast, bursts of 4") << -120.0 << 1000 << 4;
}

// Against a sound card whose crystal is off and callbacks that come late by
// up to some milliseconds: the map lets none of the jitter through to the
// beat's frame, and follows the drift so that the beat stays where the card
// plays it.
void AudioTest::mapIsStiffAndFollowsDrift()
{
    QFETCH(double, ppm);
    QFETCH(int, jitterUs);
    QFETCH(int, burst);
    const double rate = 48000;
    const int period = 256;
    const double trueNsPerFrame = 1e9 / rate * (1 + ppm * 1e-6);
    const int64_t t0 = 5'000'000'000;
    auto trueTime = [&](int64_t frame) { return t0 + int64_t(std::llround(frame * trueNsPerFrame)); };

    FrameClock clock(rate);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> jitter(0, jitterUs);
    const int64_t beatNs = 625 * Ms;
    int64_t nextBeat = t0 + beatNs;
    int64_t previousFrame = -1;
    double worstSpacingError = 0;
    double worstSpacingEver = 0;
    double worstPhaseError = 0;
    int reanchors = 0;
    // Ten minutes of callbacks; a burst asks for `burst` periods at once,
    // when the last of them is due.
    for (int64_t frame = 0; frame < int64_t(rate) * 600; frame += period) {
        const int64_t burstEnd = (frame / (period * burst) + 1) * period * burst - period;
        const int64_t now = trueTime(burstEnd) + int64_t(jitter(random)) * 1000;
        if (clock.Callback(frame, now, false) == FrameClock::Update::Reanchored)
            ++reanchors;
        while (nextBeat <= now) {
            // Where the beat lands, against where the card plays that instant.
            const int64_t landed = clock.FrameAt(nextBeat);
            const double trueFrame = double(nextBeat - t0) / trueNsPerFrame;
            if (previousFrame >= 0)
                worstSpacingEver = std::max(worstSpacingEver, std::fabs(double(landed - previousFrame) - 30000));
            if (nextBeat > t0 + 240 * 1000 * Ms) {
                worstSpacingError = std::max(worstSpacingError,
                                             std::fabs(double(landed - previousFrame) - beatNs / trueNsPerFrame));
                worstPhaseError = std::max(worstPhaseError, std::fabs(landed - trueFrame));
            }
            previousFrame = landed;
            nextBeat += beatNs;
        }
    }
    QCOMPARE(reanchors, 0);
    // A card that keeps time is never corrected for its callbacks' noise:
    // every beat exactly 30000 frames after the last.
    if (ppm == 0)
        QCOMPARE(worstSpacingEver, 0.0);
    // Once the drift is known, each beat within a frame of its true
    // spacing: the rounding, no jitter.
    QVERIFY2(worstSpacingError <= 1.0, qPrintable(QString::number(worstSpacingError)));
    // After four minutes the map has the drift: beats sit within the loop's
    // dead band (4 ms) and the bursts' depth of where the card plays them,
    // not wandering off.
    QVERIFY2(worstPhaseError <= 192 + period * burst + 48, qPrintable(QString::number(worstPhaseError)));
    QVERIFY2(std::fabs(clock.DriftPpm() - ppm) < 10, qPrintable(QString::number(clock.DriftPpm())));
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

QTEST_GUILESS_MAIN(AudioTest)
#include "tst_audio.moc"
