// What a musician hears, end to end. Four modes, driven by bench/heard.sh:
//   bench_heard play SECONDS midi|bell [TEMPO] [accent] [volume=PERCENT] [log=FILE]
//       builds the engine and the program's two windows as its entry does,
//       chooses the built-in synth's Claves or the system bell, lets the audio
//       output settle, presses Start, keeps the beat at TEMPO (96) for
//       SECONDS and half a period (so the last beat is not a toss-up), then
//       stops; prints the CPU the program used per minute of beat, and per
//       minute once stopped. `accent` turns the accent on, `volume=` sets the
//       volume; otherwise both are as the settings file (or its absence) has
//       them. `log=` writes when the beat started and stopped and when each
//       light change was made, on the monotonic clock.
//   bench_heard record SOURCE RATE LATENCY_MS FILE
//       records SOURCE (a sink's monitor) as raw mono float samples at RATE
//       until SIGTERM, and writes to FILE.times, as it goes, which frame of
//       the recording the sink was playing at which monotonic instant.
//   bench_heard onsets FILE RATE [TEMPO] [log=FILE]
//       finds the beat onsets, to a fraction of a sample, in a recording of
//       raw mono float samples, and prints their spacing and its drift; with
//       TEMPO, the beats doubled and missing; with the play's log, how many
//       beats were due and when each light change was made against when its
//       beat's first frame played.
//   bench_heard levels FILE RATE [BEATS]
//       the same onsets, and for each the peak and the spectral centroid of
//       its first 85 ms, by position in a bar of BEATS (4).

#include "Engine.h"
#include "Program.h"
#include "platform/time/Ticks.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include <pulse/mainloop-signal.h>
#include <pulse/pulseaudio.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

double cpuMs()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct ThreadUse {
    double ms = 0;          // on the processor
    long long wakeUps = 0;  // times it gave the processor up by waiting
    long long faults = 0;   // minor page faults
};

// Processor time and wake-ups of each thread, by name and id: where the running cost goes.
std::map<std::string, ThreadUse> threadUse()
{
    std::map<std::string, ThreadUse> threads;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return threads;
    while (dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        char name[64] = "?";
        unsigned long long ns = 0;
        if (FILE *comm = std::fopen((dir + "/comm").c_str(), "r")) {
            if (std::fgets(name, sizeof name, comm))
                name[std::strcspn(name, "\n")] = 0;
            std::fclose(comm);
        }
        ThreadUse use;
        if (FILE *stat = std::fopen((dir + "/schedstat").c_str(), "r")) {
            if (std::fscanf(stat, "%llu", &ns) == 1)
                use.ms = ns / 1e6;
            std::fclose(stat);
        }
        if (FILE *status = std::fopen((dir + "/status").c_str(), "r")) {
            char line[128];
            while (std::fgets(line, sizeof line, status))
                std::sscanf(line, "voluntary_ctxt_switches: %lld", &use.wakeUps);
            std::fclose(status);
        }
        if (FILE *stat = std::fopen((dir + "/stat").c_str(), "r")) {
            char line[1024];
            // After the name in parentheses: state, then eight fields, then minflt.
            if (std::fgets(line, sizeof line, stat)) {
                if (const char *rest = std::strrchr(line, ')'))
                    std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %lld", &use.faults);
            }
            std::fclose(stat);
        }
        threads[std::string(name) + " " + task->d_name] = use;
    }
    closedir(tasks);
    return threads;
}

void printThreadUse(const std::map<std::string, ThreadUse> &before, const std::map<std::string, ThreadUse> &after,
                    int seconds)
{
    for (const auto &[thread, use] : after) {
        const auto was = before.find(thread);
        const ThreadUse from = was == before.end() ? ThreadUse{} : was->second;
        const double used = use.ms - from.ms;
        if (used * 60.0 / seconds >= 1.0)
            std::printf("  thread %-24s %7.1f ms per minute, %6.1f wake-ups and %6.1f page faults a second\n",
                        thread.c_str(), used * 60.0 / seconds, double(use.wakeUps - from.wakeUps) / seconds,
                        double(use.faults - from.faults) / seconds);
    }
}

// What a run sets beyond the sound: -1 leaves it as the settings have it.
struct BeatOptions {
    int tempo = 96;
    int accent = -1;
    int volume = -1;
    std::string log;
};

// When each light change was made. The main window says so by a signal that
// older builds lack, so it is looked up by name and this run goes on without.
class LightsLog : public QObject {
    Q_OBJECT
public:
    bool Connect(QObject *window)
    {
        const QMetaObject *meta = window->metaObject();
        const int signal = meta->indexOfSignal("LightsShown(qint64)");
        const int slot = metaObject()->indexOfSlot("Shown(qint64)");
        return signal >= 0 && slot >= 0 && connect(window, meta->method(signal), this, metaObject()->method(slot));
    }
    // Beat instant, then when the lights changed for it.
    std::vector<std::pair<qint64, qint64>> shown;

public slots:
    // Offscreen nothing waits for a vertical blank: the recolouring is the moment.
    void Shown(qint64 instantNs) { shown.emplace_back(instantNs, platform::MonotonicNs()); }
};

int play(int argc, char *argv[], int seconds, bool midi, BeatOptions options)
{
    const int tempo = options.tempo;
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Taktolo"));
    TEngine engine;
    auto program = std::make_unique<TProgram>(engine.ticks, engine.devices, engine.bell, engine.keeper, engine.output,
                                              engine.store, engine.errorBox);
    TformMain *formMain = &program->formMain();
    TformConfig *formConfig = &program->formConfig();
    formMain->show();
    formMain->ApplyTempo(tempo);

    if (midi) {
        formConfig->findChild<QRadioButton *>(QStringLiteral("optMidi"))->setChecked(true);
        formConfig->findChild<QComboBox *>(QStringLiteral("cboMidiDevice"))->setCurrentIndex(0);
        formConfig->findChild<QComboBox *>(QStringLiteral("cboMidiSound"))->setCurrentIndex(5);
    } else {
        formConfig->findChild<QRadioButton *>(QStringLiteral("optSystemBeep"))->setChecked(true);
    }
    auto *accent = formConfig->findChild<QCheckBox *>(QStringLiteral("chkAccent"));
    auto *volume = formConfig->findChild<QSlider *>(QStringLiteral("trbVolume"));
    if (options.accent >= 0)
        accent->setChecked(options.accent == 1);
    if (options.volume >= 0)
        volume->setValue(options.volume);
    std::printf("program: accent %s, volume %d %%\n", formConfig->Accent() ? "on" : "off", formConfig->Volume());
    // As the dialog hands its settings over when it closes.
    formMain->ApplySettings(formConfig->BeatSettings());
    // A new stream on a sound server can stall in its first seconds; the
    // musician's first beats after launch are not what is measured here.
    engine.keeper.Hold();
    engine.synth.WaitLoaded(60000);
    engine.bell.WaitLoaded(60000);
    auto *startStop = formMain->findChild<QPushButton *>(QStringLiteral("btnStartStop"));
    LightsLog lights;
    lights.shown.reserve(size_t(seconds * tempo / 60 + 16));
    if (!lights.Connect(formMain))
        std::printf("program: the main window has no LightsShown signal; lights not timed\n");
    FILE *log = nullptr;
    if (!options.log.empty() && !(log = std::fopen(options.log.c_str(), "w"))) {
        std::perror(options.log.c_str());
        return 1;
    }
    double cpuStart = 0, cpuStopped = 0;
    std::map<std::string, ThreadUse> threadsStart;
    const int halfPeriodMs = 30000 / tempo;
    auto stop = [&] {
        const int64_t stopNs = platform::MonotonicNs();
        startStop->click();
        const double cpu = cpuMs() - cpuStart;
        const auto threadsEnd = threadUse();
        std::printf("program: %d s of beat at %d, cpu %.1f ms per minute (%.2f%% of one core), "
                    "late sound events %llu, dropped %llu, re-anchors %llu (%llu after an underflow), "
                    "latency %.1f ms, frame map %+.1f ppm\n",
                    seconds, tempo, cpu * 60.0 / seconds, cpu / (seconds * 10.0),
                    static_cast<unsigned long long>(engine.output.LateEvents()),
                    static_cast<unsigned long long>(engine.output.DroppedEvents()),
                    static_cast<unsigned long long>(engine.output.Reanchors()),
                    static_cast<unsigned long long>(engine.output.Underflows()),
                    double(engine.output.LatencyNs()) / 1e6, engine.output.DriftPpm());
        printThreadUse(threadsStart, threadsEnd, seconds);
        std::fflush(stdout);
        if (log) {
            std::fprintf(log, "stop %lld\n", static_cast<long long>(stopNs));
            for (const auto &[instant, painted] : lights.shown)
                std::fprintf(log, "light %lld %lld\n", static_cast<long long>(instant), static_cast<long long>(painted));
            std::fclose(log);
            log = nullptr;
        }
        // Stopped: the stream closes once the last sound has played out;
        // from then on the program should cost nothing.
        QTimer::singleShot(int(platform::StreamKeeper::LingerNs / 1000000) + 1000, [&] {
            cpuStopped = cpuMs();
            const bool closed = !engine.output.Running();
            QTimer::singleShot(10000, [&, closed] {
                const double idle = cpuMs() - cpuStopped;
                std::printf("program: stopped, stream %s %.0f s after Stop, then cpu %.1f ms per minute over 10 s\n",
                            closed ? "closed" : "still open", double(platform::StreamKeeper::LingerNs) / 1e9 + 1,
                            idle * 6.0);
                formMain->close();
            });
        });
    };
    QTimer::singleShot(3000, [&] {
        if (!engine.output.Running()) {
            std::fprintf(stderr, "no audio output\n");
            app.exit(1);
            return;
        }
        cpuStart = cpuMs();
        threadsStart = threadUse();
        const int64_t startNs = platform::MonotonicNs();
        startStop->click();
        engine.keeper.Release(); // Start holds it from here on
        if (log) {
            // bench/heard.sh times its disturbances from this line.
            std::fprintf(log, "start %lld\n", static_cast<long long>(startNs));
            std::fflush(log);
        }
        QTimer::singleShot(seconds * 1000 + halfPeriodMs, Qt::PreciseTimer, stop);
    });
    const int result = app.exec();
    program.reset();
    if (log)
        std::fclose(log);
    return result;
}

// Records a sink's monitor in-process, so that the server's own timing
// information says when the sink played each recorded frame: parec keeps that
// to itself.
class Recorder {
public:
    Recorder(FILE *samples, FILE *times, unsigned rate) : samples_(samples), times_(times), rate_(rate) {}

    int Run(const char *source, unsigned latencyMs)
    {
        pa_mainloop *loop = pa_mainloop_new();
        pa_mainloop_api *api = pa_mainloop_get_api(loop);
        pa_signal_init(api);
        pa_signal_new(SIGTERM, &Recorder::OnSignal, loop);
        pa_signal_new(SIGINT, &Recorder::OnSignal, loop);
        pa_context *context = pa_context_new(api, "heard recorder");
        loop_ = loop;
        source_ = source;
        latencyMs_ = latencyMs;
        pa_context_set_state_callback(context, &Recorder::OnContext, this);
        int result = 1;
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0)
            pa_mainloop_run(loop, &result);
        else
            std::fprintf(stderr, "recorder: %s\n", pa_strerror(pa_context_errno(context)));
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        pa_signal_done();
        pa_mainloop_free(loop);
        if (holes_ || overflows_)
            std::printf("recorder: %lld holes, %lld overflows: the recording's frames no longer match the sink's\n",
                        holes_, overflows_);
        return failed_ ? 1 : 0;
    }

private:
    static void OnSignal(pa_mainloop_api *, pa_signal_event *, int, void *loop)
    {
        pa_mainloop_quit(static_cast<pa_mainloop *>(loop), 0);
    }

    static void OnContext(pa_context *context, void *self)
    {
        auto *r = static_cast<Recorder *>(self);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY && !r->stream_) {
            const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, r->rate_, 1};
            r->stream_ = pa_stream_new(context, "heard", &format, nullptr);
            pa_stream_set_read_callback(r->stream_, &Recorder::OnRead, r);
            pa_stream_set_overflow_callback(r->stream_, &Recorder::OnOverflow, r);
            pa_stream_set_state_callback(r->stream_, &Recorder::OnStream, r);
            // As parec --latency-msec: the recorder asks for large fragments,
            // so on PipeWire it does not set the graph's quantum.
            pa_buffer_attr attr;
            attr.maxlength = uint32_t(-1);
            attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
            attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(r->latencyMs_) * 1000, &format));
            if (pa_stream_connect_record(r->stream_, r->source_, &attr,
                                         pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0)
                r->Fail(context);
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            r->Fail(context);
        }
    }

    static void OnStream(pa_stream *stream, void *self)
    {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            static_cast<Recorder *>(self)->Fail(pa_stream_get_context(stream));
    }

    static void OnOverflow(pa_stream *, void *self) { ++static_cast<Recorder *>(self)->overflows_; }

    static void OnRead(pa_stream *stream, size_t, void *self)
    {
        auto *r = static_cast<Recorder *>(self);
        const void *data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                break;
            if (data) {
                std::fwrite(data, 1, bytes, r->samples_);
            } else {
                // A hole: keep the frames counted as the server counts them.
                static const float zeros[1024] = {};
                for (size_t left = bytes; left > 0;) {
                    const size_t n = std::min(left, sizeof zeros);
                    std::fwrite(zeros, 1, n, r->samples_);
                    left -= n;
                }
                ++r->holes_;
            }
            pa_stream_drop(stream);
        }
        // One reading in flight at a time, at most one each 10 ms: asking
        // more would load the server being measured.
        const int64_t now = platform::MonotonicNs();
        if (!r->asking_ && now - r->askedNs_ >= 10000000) {
            if (pa_operation *o = pa_stream_update_timing_info(stream, &Recorder::OnTiming, r)) {
                r->asking_ = true;
                r->askedNs_ = now;
                pa_operation_unref(o);
            }
        }
    }

    static void OnTiming(pa_stream *stream, int success, void *self)
    {
        auto *r = static_cast<Recorder *>(self);
        r->asking_ = false;
        const pa_timing_info *t = success ? pa_stream_get_timing_info(stream) : nullptr;
        if (!t || t->write_index_corrupt || pa_stream_is_suspended(stream) == 1)
            return;
        // The frame the sink played when the server answered: what it has
        // written to our queue, plus what its source still holds, less what
        // the monitored sink has rendered but not yet played (as libpulse's
        // own stream time for a monitor, without the transport guess).
        const double frame = double(t->write_index) / sizeof(float)
            + (double(t->source_usec) - double(t->sink_usec)) * r->rate_ / 1e6;
        // The answer is stamped on the wall clock; move it to the monotonic one.
        timespec real, mono;
        clock_gettime(CLOCK_REALTIME, &real);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        const int64_t realNs = int64_t(real.tv_sec) * 1000000000 + real.tv_nsec;
        const int64_t monoNs = int64_t(mono.tv_sec) * 1000000000 + mono.tv_nsec;
        const int64_t stampNs = int64_t(t->timestamp.tv_sec) * 1000000000 + int64_t(t->timestamp.tv_usec) * 1000;
        std::fprintf(r->times_, "%.3f %lld %d\n", frame, static_cast<long long>(monoNs - (realNs - stampNs)),
                     t->synchronized_clocks ? 1 : 0);
    }

    void Fail(pa_context *context)
    {
        if (failed_)
            return;
        failed_ = true;
        std::fprintf(stderr, "recorder: %s\n", pa_strerror(pa_context_errno(context)));
        pa_mainloop_quit(loop_, 1);
    }

    FILE *samples_;
    FILE *times_;
    unsigned rate_;
    pa_mainloop *loop_ = nullptr;
    const char *source_ = nullptr;
    unsigned latencyMs_ = 100;
    pa_stream *stream_ = nullptr;
    bool asking_ = false;
    int64_t askedNs_ = 0;
    bool failed_ = false;
    long long holes_ = 0, overflows_ = 0;
};

int record(const char *source, unsigned rate, unsigned latencyMs, const char *path)
{
    FILE *samples = std::fopen(path, "wb");
    FILE *times = std::fopen((std::string(path) + ".times").c_str(), "w");
    if (!samples || !times) {
        std::perror(path);
        return 1;
    }
    Recorder recorder(samples, times, rate);
    const int result = recorder.Run(source, latencyMs);
    std::fclose(samples);
    std::fclose(times);
    return result;
}

bool readSamples(const char *path, std::vector<float> &samples)
{
    FILE *file = std::fopen(path, "rb");
    if (!file) {
        std::perror(path);
        return false;
    }
    float block[4096];
    size_t got;
    while ((got = std::fread(block, sizeof(float), 4096, file)) > 0)
        samples.insert(samples.end(), block, block + got);
    std::fclose(file);
    return true;
}

// The beat onsets, in samples; empty for silence.
std::vector<double> findOnsets(const std::vector<float> &samples, double rate)
{
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    if (peak <= 0)
        return {};
    // The first crossing of a quarter of the peak after a quiet stretch,
    // interpolated between the two samples around it. Every beat is the same
    // sound, so the crossing sits at the same point of each. The refractory
    // time is short enough that a beat sounded twice shows twice.
    const float threshold = peak / 4;
    const size_t quiet = size_t(rate * 0.005);
    const size_t refractory = size_t(rate * 0.03);
    std::vector<double> at;
    size_t lastLoud = 0, lastOnset = 0;
    bool any = false;
    for (size_t i = 1; i < samples.size(); ++i) {
        const float a = std::fabs(samples[i]);
        if (a < threshold)
            continue;
        if ((!any || i - lastOnset > refractory) && i - lastLoud > quiet) {
            const float b = std::fabs(samples[i - 1]);
            at.push_back(double(i - 1) + (threshold - b) / (a - b));
            lastOnset = i;
            any = true;
        }
        lastLoud = i;
    }
    return at;
}

// The beat's first frame before its onset: where the sound rises out of
// silence (40 dB under the peak), at most 50 ms back. A sound may swell for
// a while before it crosses a quarter of its peak (the theme's bell takes
// 22 ms), and its waveform crosses zero on the way, so silence is 2 ms with
// nothing over that level, not one quiet sample.
double firstFrame(const std::vector<float> &samples, double onset, double rate, float peak)
{
    const float floor = peak / 100;
    const auto quiet = size_t(rate / 500);
    auto i = size_t(onset);
    const size_t limit = i > size_t(rate / 20) ? i - size_t(rate / 20) : 0;
    size_t first = i, run = 0;
    while (i > limit && run < quiet) {
        --i;
        if (std::fabs(samples[i]) >= floor) {
            first = i;
            run = 0;
        } else {
            ++run;
        }
    }
    return double(first);
}

// When the sink played which frame of the recording: readings from the
// recorder, each a frame and the monotonic instant the server said it played.
struct PlayClock {
    std::vector<std::pair<double, int64_t>> readings;
    double rate = 48000;

    bool Load(const std::string &path)
    {
        FILE *file = std::fopen(path.c_str(), "r");
        if (!file)
            return false;
        double frame;
        long long ns;
        int synchronized;
        while (std::fscanf(file, "%lf %lld %d", &frame, &ns, &synchronized) == 3)
            readings.emplace_back(frame, ns);
        std::fclose(file);
        std::sort(readings.begin(), readings.end());
        return readings.size() >= 2;
    }

    // The instant `frame` played, counted on the sink's nominal rate (its
    // clock is the system's) from the first reading at or after it. A stall
    // or a skipped cycle moves the map, so the reading before must agree:
    // `disagreeMs` is by how much it does not.
    bool At(double frame, int64_t &ns, double &disagreeMs) const
    {
        const auto after = std::lower_bound(readings.begin(), readings.end(), std::make_pair(frame, int64_t(0)));
        if (after == readings.begin() || after == readings.end())
            return false;
        const auto before = after - 1;
        const auto offset = [this](const std::pair<double, int64_t> &r) { return double(r.second) - r.first * 1e9 / rate; };
        ns = int64_t(offset(*after) + frame * 1e9 / rate);
        disagreeMs = std::fabs(offset(*after) - offset(*before)) / 1e6;
        return true;
    }
};

// How fast the sink plays against the system clock, in ppm (positive:
// faster than its nominal rate), from a line fitted to the readings between
// frames `from` and `to`. A virtual sink is paced in whole microseconds a
// chunk, so its speed depends on the chunks it is fed: a few tens of ppm
// fast while the beat plays, something else while it idles before and
// after. Only the stretch the beats span says how fast they were played.
// The beat follows the sink, so intervals counted in its frames show that,
// where counted in system time they do not.
double SinkPpm(const PlayClock &clock, double from, double to)
{
    std::vector<std::pair<double, double>> r; // frame, ns from the first
    for (const auto &[frame, ns] : clock.readings)
        if (frame >= from && frame <= to)
            r.emplace_back(frame, double(ns - clock.readings.front().second));
    if (r.size() < 2)
        return 0;
    double mx = 0, my = 0;
    for (const auto &[frame, ns] : r) {
        mx += frame;
        my += ns;
    }
    mx /= double(r.size());
    my /= double(r.size());
    double sxx = 0, sxy = 0;
    for (const auto &[frame, ns] : r) {
        sxx += (frame - mx) * (frame - mx);
        sxy += (frame - mx) * (ns - my);
    }
    return sxx > 0 && sxy > 0 ? (1e9 / clock.rate / (sxy / sxx) - 1) * 1e6 : 0;
}

// What the play mode logged: when the beat ran, when each light changed.
struct PlayLog {
    int64_t startNs = 0, stopNs = 0;
    std::vector<std::pair<int64_t, int64_t>> lights; // beat instant, painted

    bool Load(const std::string &path)
    {
        FILE *file = std::fopen(path.c_str(), "r");
        if (!file) {
            std::perror(path.c_str());
            return false;
        }
        char what[16];
        long long a, b;
        while (std::fscanf(file, "%15s %lld", what, &a) == 2) {
            if (std::strcmp(what, "start") == 0)
                startNs = a;
            else if (std::strcmp(what, "stop") == 0)
                stopNs = a;
            else if (std::strcmp(what, "light") == 0 && std::fscanf(file, "%lld", &b) == 1)
                lights.emplace_back(a, b);
        }
        std::fclose(file);
        return startNs > 0 && stopNs > startNs;
    }
};

double mean(const std::vector<double> &v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

int onsets(const char *path, double rate, int tempo, const std::string &logPath)
{
    std::vector<float> samples;
    if (!readSamples(path, samples))
        return 1;
    std::vector<double> at = findOnsets(samples, rate);
    if (at.empty()) {
        std::printf("silence: no beats heard\n");
        return 1;
    }
    if (at.size() < 3) {
        std::printf("only %zu beats heard\n", at.size());
        return 1;
    }
    const size_t found = at.size();
    // With the tempo known, an onset much sooner than a period after the one
    // before is the same beat again, and a gap of several periods is beats
    // that never sounded; both are counted and kept out of the spacing.
    const double periodMs = tempo > 0 ? 60000.0 / tempo : 0;
    size_t doubled = 0, missing = 0;
    std::vector<double> beats{at.front()};
    std::vector<std::pair<double, double>> intervals; // when (minutes), ms
    for (size_t i = 1; i < at.size(); ++i) {
        const double ms = (at[i] - beats.back()) * 1000.0 / rate;
        if (periodMs > 0 && ms < 0.6 * periodMs) {
            std::printf("  doubled: a second onset %.1f ms after beat %zu\n", ms, beats.size());
            ++doubled;
            continue;
        }
        if (periodMs > 0 && ms > 1.5 * periodMs) {
            const auto lost = size_t(std::lround(ms / periodMs)) - 1;
            std::printf("  missing: %zu beat(s) in a gap of %.1f ms after beat %zu\n", lost, ms, beats.size());
            missing += lost;
        } else {
            intervals.emplace_back(at[i] / rate / 60.0, ms);
        }
        beats.push_back(at[i]);
    }
    if (intervals.size() < 2) {
        std::printf("only %zu intervals heard\n", intervals.size());
        return 1;
    }
    double average = 0;
    for (const auto &interval : intervals)
        average += interval.second;
    average /= double(intervals.size());
    // What moved is counted from the median, so that the one interval across
    // a break (a suspended sink records nothing meanwhile) does not shift
    // the centre and count every steady interval after it as moved.
    std::vector<double> sorted;
    for (const auto &interval : intervals)
        sorted.push_back(interval.second);
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    double variance = 0, worst = 0, tSum = 0;
    size_t moved = 0, told = 0;
    for (const auto &[when, ms] : intervals) {
        variance += (ms - average) * (ms - average);
        worst = std::max(worst, std::fabs(ms - average));
        moved += std::fabs(ms - median) > 0.25;
        tSum += when;
    }
    // A slow drift hides in a mean: the least-squares slope of the interval
    // against the time it ended.
    const double tMean = tSum / double(intervals.size());
    double sxy = 0, sxx = 0;
    for (const auto &[when, ms] : intervals) {
        sxy += (when - tMean) * (ms - average);
        sxx += (when - tMean) * (when - tMean);
    }
    const double drift = sxx > 0 ? sxy / sxx : 0;
    for (size_t i = 0; i < intervals.size(); ++i)
        if (std::fabs(intervals[i].second - median) > 0.05 && ++told <= 12)
            std::printf("  at %.2f s an interval of %.4f ms\n", intervals[i].first * 60, intervals[i].second);
    if (told > 12)
        std::printf("  and %zu more intervals off the median by over 0.05 ms\n", told - 12);

    PlayLog log;
    const bool logged = !logPath.empty() && log.Load(logPath);
    std::string due;
    size_t expected = 0;
    if (logged && periodMs > 0) {
        // The first beat comes a period after Start, and the beat ran for a
        // whole number of periods and a half.
        expected = size_t((log.stopNs - log.startNs) / (periodMs * 1e6));
        due = " of " + std::to_string(expected) + " due";
        // A suspended or stopped sink records nothing meanwhile: its lost
        // beats leave no gap, only a shortfall.
        if (expected + doubled > found)
            missing = std::max(missing, expected + doubled - found);
    }
    const double sd = std::sqrt(variance / double(intervals.size()));
    std::printf("heard: %zu beats%s, %zu doubled, %zu missing, mean %.4f ms, sd %.4f ms, largest deviation "
                "%.4f ms, drift %+.4f ms/min, %zu moved > 0.25 ms\n",
                found - doubled, due.c_str(), doubled, missing, average, sd, worst, drift, moved);
    std::string system = "-";
    {
        PlayClock sink;
        sink.rate = rate;
        if (sink.Load(std::string(path) + ".times")) {
            const double ppm = SinkPpm(sink, beats.front(), beats.back());
            const double ms = average / (1 + ppm * 1e-6);
            std::printf("sink: plays %+.1f ppm against the system clock; in system time the mean interval is "
                        "%.4f ms\n", ppm, ms);
            char text[32];
            std::snprintf(text, sizeof text, "%.4f", ms);
            system = text;
        }
    }
    // The same, and the lights, as one row of a table for bench/heard.sh.
    char row[256];
    std::snprintf(row, sizeof row, "row: %zu/%s %zu %zu %.4f %s %.4f %.4f %+.4f %zu", found - doubled,
                  expected ? std::to_string(expected).c_str() : "-", doubled, missing, average, system.c_str(), sd,
                  worst, drift, moved);
    const auto printRow = [&row](const char *lights) { std::printf("%s %s\n", row, lights); };

    if (!logged) {
        printRow("- - - -");
        return 0;
    }
    PlayClock clock;
    clock.rate = rate;
    if (log.lights.empty()) {
        std::printf("lights: none logged\n");
        printRow("- - - -");
        return 0;
    }
    if (!clock.Load(std::string(path) + ".times")) {
        std::printf("lights: no play times from the recorder\n");
        printRow("- - - -");
        return 0;
    }
    float peak = 0;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    std::vector<int64_t> played;
    std::vector<double> agreement;
    size_t unsure = 0;
    for (double onset : beats) {
        int64_t ns = 0;
        double disagree = 0;
        if (!clock.At(firstFrame(samples, onset, rate, peak), ns, disagree))
            continue;
        // Readings 1 ms apart straddle a jump in the sink's clock.
        if (disagree > 1.0) {
            ++unsure;
            continue;
        }
        played.push_back(ns);
        agreement.push_back(disagree);
    }
    // Each change against the beat that played nearest to it, within half a period.
    std::vector<double> offsets;
    for (const auto &light : log.lights) {
        const int64_t painted = light.second;
        const auto next = std::lower_bound(played.begin(), played.end(), painted);
        int64_t best = INT64_MAX;
        if (next != played.end())
            best = *next - painted;
        if (next != played.begin() && painted - *(next - 1) < std::llabs(best))
            best = *(next - 1) - painted;
        if (periodMs > 0 && double(std::llabs(best)) < periodMs * 0.5e6)
            offsets.push_back(-double(best) / 1e6);
    }
    if (offsets.empty()) {
        std::printf("lights: %zu changes, none near a heard beat\n", log.lights.size());
        printRow("- - - -");
        return 0;
    }
    std::sort(agreement.begin(), agreement.end());
    std::printf("lights: %zu of %zu changes matched, painted minus played mean %+.2f ms, min %+.2f, max %+.2f "
                "(play times agree to %.3f ms, %zu beats unsure)\n",
                offsets.size(), log.lights.size(), mean(offsets), *std::min_element(offsets.begin(), offsets.end()),
                *std::max_element(offsets.begin(), offsets.end()), agreement[agreement.size() / 2], unsure);
    char lights[96];
    std::snprintf(lights, sizeof lights, "%zu/%zu %+.1f %+.1f %+.1f", offsets.size(), log.lights.size(), mean(offsets),
                  *std::min_element(offsets.begin(), offsets.end()), *std::max_element(offsets.begin(), offsets.end()));
    printRow(lights);
    return 0;
}

// In place, radix 2; `x` has a power of two elements.
void fft(std::vector<std::complex<double>> &x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
}

// Peak and spectral centroid of each beat, and their means by position in
// the bar: an accent shows as a position that differs from the others.
int levels(const char *path, double rate, int beatsPerBar)
{
    std::vector<float> samples;
    if (!readSamples(path, samples))
        return 1;
    const std::vector<double> at = findOnsets(samples, rate);
    if (at.size() < size_t(2 * beatsPerBar)) {
        std::printf("only %zu beats heard\n", at.size());
        return 1;
    }
    const size_t window = 4096; // 85 ms at 48 kHz
    struct Sums {
        int beats = 0;
        double peakDb = 0, lowestPeakDb = 1e9, highestPeakDb = -1e9;
        std::vector<double> centroids;
    };
    std::vector<Sums> byPosition(static_cast<size_t>(beatsPerBar));
    double allPeak = 0;
    int measured = 0;
    for (size_t k = 0; k < at.size(); ++k) {
        // From a little before the crossing, so the attack is in.
        const auto from = size_t(std::max(0.0, at[k] - rate * 0.002));
        if (from + window > samples.size())
            break;
        float peak = 0;
        std::vector<std::complex<double>> spectrum(window);
        for (size_t i = 0; i < window; ++i) {
            const float v = samples[from + i];
            peak = std::max(peak, std::fabs(v));
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(window - 1));
            spectrum[i] = v * hann;
        }
        fft(spectrum);
        double weighted = 0, total = 0;
        for (size_t b = 1; b < window / 2; ++b) {
            const double magnitude = std::abs(spectrum[b]);
            weighted += magnitude * double(b) * rate / double(window);
            total += magnitude;
        }
        const double centroid = total > 0 ? weighted / total : 0;
        const double peakDb = 20 * std::log10(double(peak));
        Sums &s = byPosition[k % size_t(beatsPerBar)];
        ++s.beats;
        s.peakDb += peakDb;
        s.centroids.push_back(centroid);
        s.lowestPeakDb = std::min(s.lowestPeakDb, peakDb);
        s.highestPeakDb = std::max(s.highestPeakDb, peakDb);
        allPeak += peakDb;
        ++measured;
        if (k < size_t(beatsPerBar) * 2)
            std::printf("  beat %zu: peak %.2f dBFS, centroid %.0f Hz\n", k + 1, peakDb, centroid);
    }
    for (size_t p = 0; p < byPosition.size(); ++p) {
        Sums &s = byPosition[p];
        // The median: a beat cut by an underrun has a click's wide spectrum.
        std::sort(s.centroids.begin(), s.centroids.end());
        std::printf("levels: beat %zu of %d, %d beats: peak %.2f dBFS (%.2f to %.2f), "
                    "centroid median %.0f Hz (%.0f to %.0f)\n",
                    p + 1, beatsPerBar, s.beats, s.peakDb / s.beats, s.lowestPeakDb, s.highestPeakDb,
                    s.centroids[s.centroids.size() / 2], s.centroids.front(), s.centroids.back());
    }
    std::printf("levels: %d beats, mean peak %.2f dBFS\n", measured, allPeak / measured);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 4 && std::strcmp(argv[1], "play") == 0) {
        BeatOptions options;
        bool understood = true;
        for (int i = 4; i < argc; ++i) {
            if (std::strcmp(argv[i], "accent") == 0)
                options.accent = 1;
            else if (std::strcmp(argv[i], "noaccent") == 0)
                options.accent = 0;
            else if (std::strncmp(argv[i], "volume=", 7) == 0)
                options.volume = std::clamp(std::atoi(argv[i] + 7), 0, 100);
            else if (std::strncmp(argv[i], "log=", 4) == 0)
                options.log = argv[i] + 4;
            else if (std::atoi(argv[i]) > 0)
                options.tempo = std::atoi(argv[i]);
            else
                understood = false;
        }
        if (understood)
            return play(argc, argv, std::max(1, std::atoi(argv[2])), std::strcmp(argv[3], "midi") == 0, options);
    }
    if (argc >= 4 && argc <= 6 && std::strcmp(argv[1], "onsets") == 0) {
        int tempo = 0;
        std::string log;
        for (int i = 4; i < argc; ++i) {
            if (std::strncmp(argv[i], "log=", 4) == 0)
                log = argv[i] + 4;
            else
                tempo = std::atoi(argv[i]);
        }
        return onsets(argv[2], std::atof(argv[3]), tempo, log);
    }
    if (argc == 6 && std::strcmp(argv[1], "record") == 0)
        return record(argv[2], unsigned(std::atoi(argv[3])), unsigned(std::atoi(argv[4])), argv[5]);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "levels") == 0)
        return levels(argv[2], std::atof(argv[3]), argc == 5 ? std::max(1, std::atoi(argv[4])) : 4);
    std::fprintf(stderr, "usage: bench_heard play SECONDS midi|bell [TEMPO] [accent|noaccent] [volume=PERCENT] "
                         "[log=FILE]\n"
                         "       bench_heard record SOURCE RATE LATENCY_MS FILE\n"
                         "       bench_heard onsets FILE RATE [TEMPO] [log=FILE]\n"
                         "       bench_heard levels FILE RATE [BEATS]\n");
    return 2;
}

#include "bench_heard.moc"
