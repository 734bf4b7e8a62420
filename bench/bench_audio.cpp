// What the audio output costs the UI thread and how it keeps time, against
// the real sound system (a private PulseAudio server will do).
//
//   bench_audio [--seconds N]
//
// Builds the output, the built-in synth, the bell and the stream's keeper as
// the program does; times the background loads, the stream's opening on the
// keeper's thread (the UI thread only asks), a beat's posts, and the
// callback's own cost.

#include "platform/audio/AudioOut.h"
#include "platform/audio/Bell.h"
#include "platform/audio/GmSynth.h"
#include "platform/audio/BuiltInSynth.h"
#include "platform/audio/SystemAudioDevice.h"
#include "platform/audio/SoundFont.h"
#include "platform/audio/StreamKeeper.h"
#include "platform/midi/SynthMidi.h"
#include "platform/time/Ticks.h"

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

// Fractional milliseconds on the steady clock since `start`. Every timing below resets `t` just
// before the step it measures.
double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A device that never plays: the benchmark drives the callback itself.
class OfflineDevice final : public AudioDevice {
public:
    // Open and Start succeed without doing anything. The fixed 48000 Hz and 256-frame period match
    // the buffer size and the period arithmetic in the offline part of `main`.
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
    // Sorts `ms` in place, so call it once, after the last Add. An empty set prints nothing. The
    // median is the element at size/2, and p99 is at size*99/100, clamped to the last element:
    // 1000 samples give index 990, 50 samples give 49, which is also the max.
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
    // Arguments are read in pairs, so a trailing unpaired one is ignored. A non-numeric count
    // makes atoi return 0, which gives zero beats below.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atoi(argv[i + 1]);
    }
    // Falls back to the offscreen platform unless one is already chosen, so the bench runs without
    // a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    SystemTicks ticks;
    auto t = std::chrono::steady_clock::now();
    AudioOut out(std::make_unique<SystemAudioDevice>(), ticks);
    BuiltInSynth synth(out, FindSoundFonts(SoundFontCandidates(SoundFontDataDirs())));
    std::printf("start the synth's load (search)     %.3f ms: %s\n", MsSince(t), qPrintable(synth.Name()));
    t = std::chrono::steady_clock::now();
    BellSound bell(out, [] { QApplication::beep(); });
    std::printf("start the bell's decoding           %.3f ms\n", MsSince(t));
    StreamKeeper keeper(out, ticks);
    SynthMidiOut source(synth, out);

    t = std::chrono::steady_clock::now();
    // Hold is timed on its own. The polling loop then checks every 100 µs, for up to 5 s, until
    // the stream runs, so the second printed figure includes the hold.
    keeper.Hold();
    const double hold = MsSince(t);
    while (!out.Running() && MsSince(t) < 5000)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::printf("hold (UI thread)                    %.4f ms\n", hold);
    std::printf("stream open, keeper's thread        %.3f ms, %s\n", MsSince(t), out.Running() ? "running" : "FAILED");
    synth.WaitLoaded(60000);
    bell.WaitLoaded(60000);
    std::printf("SoundFont load, background thread   %.3f ms\n", synth.LoadMs());
    // Stops with exit code 1 when the stream never started; the beat loop needs a running output.
    if (!out.Running())
        return 1;
    std::printf("output: %u Hz, %u frames a period; latency beat -> first sample %.3f ms\n", out.SampleRate(),
                out.PeriodFrames(), out.LatencyNs() / 1e6);

    Stats opens, closes, posts, beeps;
    // This port stays open for the beat loop. The 1000 open/close pairs meanwhile alternate
    // between argument 0 and -1 (odd i gives -1).
    std::unique_ptr<MidiOutPort> port = source.Open(0);
    for (int i = 0; i < 1000; ++i) {
        t = std::chrono::steady_clock::now();
        std::unique_ptr<MidiOutPort> p = source.Open(i % 2 ? -1 : 0);
        opens.Add(MsSince(t));
        t = std::chrono::steady_clock::now();
        p.reset();
        closes.Add(MsSince(t));
    }
    opens.Print("port opens");
    closes.Print("port closes");

    // Beats at 96 bpm for the run, the UI thread handling each up to 8 ms late.
    std::mt19937 random(1);
    std::uniform_int_distribution<int> delayUs(0, 8000);
    // The first beat falls 200 ms from now, and beats are 625 ms apart, which is 96 bpm. The count
    // is seconds*1000/625, so the default 10 s gives 16 beats.
    const int64_t start = ticks.NowNs() + 200000000;
    const int beats = seconds * 1000 / 625;
    for (int k = 0; k < beats; ++k) {
        const int64_t instant = start + int64_t(k) * 625000000;
        // Each beat is handled 0–8000 µs after its instant, waited out in 200 µs sleeps, as a late
        // UI thread would handle it.
        const int64_t handleAt = instant + int64_t(delayUs(random)) * 1000;
        while (ticks.NowNs() < handleAt)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        t = std::chrono::steady_clock::now();
        // Both messages carry the beat's instant, so the output places them by that stamp, not by
        // when they are posted. Status bytes 0x99 and 0x89 are a MIDI note-on and note-off on
        // channel 10.
        port->ShortMsg(0x007F4B99, instant);
        port->ShortMsg(0x007F4B89, instant);
        posts.Add(MsSince(t));
        t = std::chrono::steady_clock::now();
        bell.MessageBeep(instant);
        beeps.Add(MsSince(t));
    }
    // Lets the last beat's events reach the callback before the counters below are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    posts.Print("a beat's note-on + note-off");
    beeps.Print("a beat's bell");
    std::printf("beats %d, late events %llu, dropped %llu, re-anchors %llu\n", beats,
                static_cast<unsigned long long>(out.LateEvents()), static_cast<unsigned long long>(out.DroppedEvents()),
                static_cast<unsigned long long>(out.Reanchors()));
    std::printf("callbacks against the map once settled: earliest %.3f ms early, latest %.3f ms late\n",
                out.MaxCallbackEarlyNs() / 1e6, out.MaxCallbackLateNs() / 1e6);
    std::printf("drift correction in force: %.2f ppm\n", out.DriftPpm());
    keeper.Release();

    // The callback's own cost, measured offline on this thread: a beat every
    // 625 ms, and a burst of 16 overlapping notes.
    std::unique_ptr<GmSynth> offlineSynth =
        GmSynth::Load(FindSoundFont(SoundFontCandidates(SoundFontDataDirs())), AudioOut::RequestedRate);
    // The OfflineDevice never calls back, so Render is driven here with invented stream times.
    // Start comes before AttachSynth.
    AudioOut offline(std::make_unique<OfflineDevice>(), ticks);
    offline.Start();
    offline.AttachSynth(offlineSynth.get());
    std::vector<float> buffer(2 * 256);
    Stats render, burst;
    // 256 * 1e9 / 48000 = 5333333 ns, truncated by integer division.
    const int64_t period = 256 * 1000000000LL / 48000;
    // 48000*20/256 = 3750 periods, 20 s of output. One beat every 117 periods is about 624 ms,
    // posted Asap.
    for (int i = 0; i < 48000 * 20 / 256; ++i) {
        if (i % 117 == 0) {
            offline.PostMidi(0x007F4B99, AudioOut::Asap);
            offline.PostMidi(0x007F4B89, AudioOut::Asap);
        }
        t = std::chrono::steady_clock::now();
        offline.Render(buffer.data(), 256, i * period, false);
        render.Add(MsSince(t));
    }
    // The burst starts 2 periods past the first run's end, at period 3752. Its 16 note-ons are
    // 333333 ns apart, about 5 ms in all, on notes 35, 38 … 80.
    const int64_t burstAt = (48000 * 20 / 256 + 2) * period;
    for (int k = 0; k < 16; ++k)
        offline.PostMidi(0x007F0099 | (uint32_t(35 + 3 * k) << 8), burstAt + int64_t(k) * 333333);
    // These 200 periods start at 3750, so the burst falls within the measured renders.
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
