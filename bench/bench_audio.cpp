// What the audio output costs the UI thread and how it keeps time, against
// the real sound system (a private PulseAudio server will do).
//
//   bench_audio [--seconds N] [--open-delay-ms N] [--stream-first 1] [--prepare-bell 1]
//
// The first open waits for the SoundFont the source began loading when it
// was made, and starts the stream; --open-delay-ms lets the load finish
// first, as it does when the program starts and the user presses Start
// later; --stream-first times starting the stream on its own;
// --prepare-bell decodes the bell at start-up, as PrepareSystemSound offers.

#include "platform/AudioOut.h"
#include "platform/SystemSound.h"
#include "platform/Synth.h"
#include "platform/Ticks.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace platform;

namespace {

double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A device that never plays: the benchmark drives the callback itself.
class OfflineDevice final : public AudioDevice {
public:
    bool Open(AudioOut &, unsigned, unsigned) override { return true; }
    bool Start() override { return true; }
    void Close() override {}
    unsigned SampleRate() const override { return 48000; }
    unsigned PeriodFrames() const override { return 256; }
    std::string Name() const override { return "offline"; }
};

struct Stats {
    std::vector<double> ms;
    void Add(double v) { ms.push_back(v); }
    void Print(const char *what)
    {
        if (ms.empty())
            return;
        std::sort(ms.begin(), ms.end());
        std::printf("%-34s n=%zu  median %.4f ms  p99 %.4f ms  max %.4f ms\n", what, ms.size(), ms[ms.size() / 2],
                    ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back());
    }
};

} // namespace

int main(int argc, char *argv[])
{
    int seconds = 10;
    int openDelayMs = 0;
    bool streamFirst = false;
    bool prepareBell = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--open-delay-ms"))
            openDelayMs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--stream-first"))
            streamFirst = std::atoi(argv[i + 1]) != 0;
        else if (!std::strcmp(argv[i], "--prepare-bell"))
            prepareBell = std::atoi(argv[i + 1]) != 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    auto t = std::chrono::steady_clock::now();
    std::unique_ptr<MidiOutSystem> source = MakeSynthSource();
    std::printf("make source (SoundFont search)      %.3f ms, %d device(s): %s\n", MsSince(t), source->NumDevs(),
                qPrintable(source->ProductName(0)));
    if (prepareBell) {
        t = std::chrono::steady_clock::now();
        PrepareSystemSound();
        std::printf("prepare the bell (starts decoding)  %.3f ms\n", MsSince(t));
    }
    if (openDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(openDelayMs));

    if (streamFirst) {
        t = std::chrono::steady_clock::now();
        const bool started = Audio().Start();
        std::printf("stream start                        %.3f ms, %s\n", MsSince(t), started ? "running" : "FAILED");
    }
    t = std::chrono::steady_clock::now();
    std::unique_ptr<MidiOutPort> port = source->Open(0);
    const double firstOpen = MsSince(t);
    std::printf("first open (waits for the load)     %.3f ms, %s\n", firstOpen, port ? "open" : "FAILED");
    std::printf("SoundFont load, background thread   %.3f ms\n", SynthLoadMs());
    AudioOut &out = Audio();
    if (!port) {
        Stats failed;
        for (int i = 0; i < 100; ++i) {
            t = std::chrono::steady_clock::now();
            source->Open(0);
            failed.Add(MsSince(t));
        }
        failed.Print("failing open, later");
        t = std::chrono::steady_clock::now();
        MessageBeep();
        std::printf("first beep without output (fallback) %.3f ms\n", MsSince(t));
        return 0;
    }
    std::printf("output: %u Hz, %u frames a period; latency beat -> first sample %.3f ms (%lld frames)\n",
                out.SampleRate(), out.PeriodFrames(), out.LatencyNs() / 1e6,
                static_cast<long long>(out.LatencyFrames()));

    Stats opens, closes, posts, beeps;
    for (int i = 0; i < 1000; ++i) {
        t = std::chrono::steady_clock::now();
        std::unique_ptr<MidiOutPort> p = source->Open(i % 2 ? -1 : 0);
        opens.Add(MsSince(t));
        t = std::chrono::steady_clock::now();
        p.reset();
        closes.Add(MsSince(t));
    }
    opens.Print("later opens");
    closes.Print("closes");

    t = std::chrono::steady_clock::now();
    MessageBeep();
    std::printf("first beep%s %.3f ms\n", prepareBell ? " (bell prepared)          " : " (decodes the bell)       ",
                MsSince(t));

    // Beats at 96 bpm for the run, the UI thread handling each up to 8 ms late.
    std::mt19937 random(1);
    std::uniform_int_distribution<int> delayUs(0, 8000);
    TickSource &ticks = SystemTicks();
    const int64_t start = ticks.NowNs() + 200000000;
    const int beats = seconds * 1000 / 625;
    for (int k = 0; k < beats; ++k) {
        const int64_t instant = start + int64_t(k) * 625000000;
        const int64_t handleAt = instant + int64_t(delayUs(random)) * 1000;
        while (ticks.NowNs() < handleAt)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        BeatInstantScope beat(instant);
        t = std::chrono::steady_clock::now();
        port->ShortMsg(0x007F4B99);
        port->ShortMsg(0x007F4B89);
        posts.Add(MsSince(t));
        t = std::chrono::steady_clock::now();
        MessageBeep();
        beeps.Add(MsSince(t));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    posts.Print("a beat's note-on + note-off");
    beeps.Print("a beat's bell");
    std::printf("beats %d, late events %llu, dropped %llu, re-anchors %llu\n", beats,
                static_cast<unsigned long long>(out.LateEvents()), static_cast<unsigned long long>(out.DroppedEvents()),
                static_cast<unsigned long long>(out.Reanchors()));
    std::printf("callbacks against the map once settled: earliest %.3f ms early, latest %.3f ms late\n",
                out.MaxCallbackEarlyNs() / 1e6, out.MaxCallbackLateNs() / 1e6);
    std::printf("drift correction in force: %.2f ppm\n", out.DriftPpm());

    // The callback's own cost, measured offline on this thread: a beat every
    // 625 ms, and a burst of 16 overlapping notes.
    std::unique_ptr<GmSynth> synth =
        GmSynth::Load(FindSoundFont(SoundFontCandidates(SoundFontDataDirs())), AudioOut::RequestedRate);
    AudioOut offline(std::make_unique<OfflineDevice>());
    offline.Start();
    offline.AttachSynth(synth.get());
    std::vector<float> buffer(2 * 256);
    Stats render, burst;
    const int64_t period = 256 * 1000000000LL / 48000;
    for (int i = 0; i < 48000 * 20 / 256; ++i) {
        if (i % 117 == 0) {
            offline.PostMidi(0x007F4B99, AudioOut::Asap);
            offline.PostMidi(0x007F4B89, AudioOut::Asap);
        }
        t = std::chrono::steady_clock::now();
        offline.Render(buffer.data(), 256, i * period, false);
        render.Add(MsSince(t));
    }
    const int64_t burstAt = (48000 * 20 / 256 + 2) * period;
    for (int k = 0; k < 16; ++k)
        offline.PostMidi(0x007F0099 | (uint32_t(35 + 3 * k) << 8), burstAt + int64_t(k) * 333333);
    for (int i = 0; i < 200; ++i) {
        t = std::chrono::steady_clock::now();
        offline.Render(buffer.data(), 256, (48000 * 20 / 256 + i) * period, false);
        burst.Add(MsSince(t));
    }
    std::printf("(a period of 256 frames lasts %.3f ms)\n", period / 1e6);
    render.Print("callback, a clave every 625 ms");
    burst.Print("callback, 16 drums overlapping");
    return 0;
}
