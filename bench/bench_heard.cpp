// What a musician hears, end to end. Four modes, driven by bench/heard.sh:
//   bench_heard play SECONDS midi|bell [TEMPO] [accent] [volume=PERCENT] [log=FILE]
//       builds the engine and the program's two windows as its entry does,
//       chooses the built-in synth's Claves or the system bell, lets the audio
//       output settle, presses Start, keeps the beat at TEMPO (96) for
//       SECONDS and half a period (so the last beat is not a toss-up), then
//       stops; prints the CPU the program used per minute of beat, and per
//       minute once stopped. `accent` turns the accent on, `volume=` sets the
//       volume; otherwise both are as the settings file (or its absence) has
//       them. `log=` writes when the beat started and stopped, each tick as
//       the UI thread came to it and when each light change was made, on
//       the monotonic clock. `actions` presses Start, Stop and Mute at
//       moments seeded by `seed=` (1) and logs when; `stall=MS` holds the UI
//       thread MS on every fourth tick, before the window handles it.
//       `beats=7/8` chooses the bar pattern, `levels=3212` steps the level
//       buttons to those levels, `countin` turns the count-in on and
//       `stopafter=N` the practice timer; with the timer, prints when it
//       stopped the beat and how the title counted down.
//   bench_heard record SOURCE RATE LATENCY_MS FILE
//       records SOURCE (a sink's monitor) as raw mono float samples at RATE
//       until SIGTERM, and writes to FILE.times, as it goes, which frame of
//       the recording the sink was playing at which monotonic instant.
//   bench_heard onsets FILE RATE [TEMPO] [log=FILE]
//       finds the beat onsets, to a fraction of a sample, in a recording of
//       raw mono float samples, and prints their spacing and its drift; with
//       TEMPO, the beats doubled and missing; with the play's log, how many
//       beats were due, when each light change was made and each beat's
//       tick fell due against when its first frame played, what the stalls
//       moved, and after each action the first sound or the silence.
//   bench_heard levels FILE RATE [BEATS]
//       the same onsets, and for each the peak and the spectral centroid of
//       its first 85 ms, by position in a bar of BEATS (4).

#include "Clock.h"
#include "Engine.h"
#include "Program.h"
#include "platform/audio/Placement.h"
#include "platform/time/Ticks.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QMetaMethod>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <pulse/mainloop-signal.h>
#include <pulse/pulseaudio.h>

#include <dirent.h>
#include <errno.h>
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
#include <random>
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
    bool actions = false; // Start, Stop and Mute pressed at seeded moments
    unsigned seed = 1;
    int stallMs = 0; // the UI thread held this long on every fourth tick
    std::string beats;  // the bar pattern's name ("7/8"); empty: as stored
    std::string levels; // a digit a beat, 0 silent to 3 strong; empty: as stored
    int countIn = -1;
    int stopAfter = -1; // minutes
};

// A tick as the UI thread came to it.
struct TickSeen {
    int64_t instantNs = 0; // when it fell due, as the clock stamped it
    int64_t arrivedNs = 0; // when the UI thread came to it
    int64_t handledNs = 0; // when the window got it, after any stall
    bool live = false;     // the clock ran, so the window handled it
    bool muted = false;
};

// Start, Stop or Mute pressed in the main window.
struct Pressed {
    std::string kind; // start, stop, mute, unmute
    int64_t ns = 0;
    bool streamOpen = false; // the output's stream, just before the press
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

// Sees each tick the beat clock hands to the UI thread (a queued call to the
// clock) before the window handles it, and can hold the UI thread at every
// fourth tick the window gets, as a slow repaint or handler would.
class TickWatch : public QObject {
public:
    TickWatch(int stallMs, const QCheckBox *mute) : stallMs_(stallMs), mute_(mute) {}

    std::vector<TickSeen> ticks;
    int stalls = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MetaCall)
            return false;
        const auto *clock = qobject_cast<const TClock *>(watched);
        if (!clock)
            return false;
        TickSeen tick;
        tick.instantNs = clock->TickInstant();
        tick.arrivedNs = platform::MonotonicNs();
        // A tick that comes during a pause is dropped by the clock itself.
        tick.live = !clock->Suspended();
        tick.muted = mute_ && mute_->isChecked();
        if (tick.live && stallMs_ > 0 && ++live_ % 4 == 0) {
            const int64_t until = tick.arrivedNs + int64_t(stallMs_) * 1000000;
            const timespec at{time_t(until / 1000000000), long(until % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            ++stalls;
        }
        tick.handledNs = platform::MonotonicNs();
        ticks.push_back(tick);
        return false;
    }

private:
    const int stallMs_;
    const QCheckBox *mute_;
    long long live_ = 0;
};

enum class Press { Start, Stop, Mute, Unmute };

// The actions of a run, as milliseconds after the first Start: a Stop or a
// Mute 2.3-4.1 s after the beat started or was heard again, Mute off as long
// after Mute on, and a Start after a Stop, alternately once the stream has
// closed after its linger and while it still lingers. Nothing in the last
// 1.5 s, so that what each did is in the recording.
std::vector<std::pair<int, Press>> ActionSchedule(unsigned seed, int spanMs)
{
    std::mt19937 random(seed);
    const auto between = [&random](double lo, double hi) {
        return int(std::uniform_real_distribution<double>(lo, hi)(random));
    };
    const int lingerMs = int(platform::StreamKeeper::LingerNs / 1000000);
    std::vector<std::pair<int, Press>> schedule;
    bool running = true, muted = false, longStop = random() % 2 == 0;
    for (int at = 0;;) {
        Press next;
        int wait;
        if (!running) {
            wait = longStop ? between(lingerMs + 1000, lingerMs + 2500) : between(400, lingerMs - 1000);
            longStop = !longStop;
            next = Press::Start;
        } else if (muted) {
            wait = between(2300, 4100);
            next = Press::Unmute;
        } else {
            wait = between(2300, 4100);
            next = std::uniform_real_distribution<double>(0, 1)(random) < 0.3 ? Press::Mute : Press::Stop;
        }
        if (at + wait > spanMs - 1500)
            return schedule;
        at += wait;
        schedule.emplace_back(at, next);
        running = next != Press::Stop;
        muted = next == Press::Mute;
    }
}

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
    if (!options.beats.empty()) {
        auto *patterns = formMain->findChild<QComboBox *>(QStringLiteral("cboBeat"));
        const int index = patterns->findText(QString::fromStdString(options.beats));
        if (index < 0) {
            std::fprintf(stderr, "no bar pattern %s\n", options.beats.c_str());
            return 2;
        }
        formMain->ChoosePattern(index);
    }
    formConfig->SetPattern(formMain->Pattern());
    if (!options.levels.empty()) {
        // Stepped as a user steps them: a click takes a level one down, round from silent to strong.
        const QString want = QString::fromStdString(options.levels);
        if (!TBeatPlan::FitsPattern(formMain->Pattern(), options.levels)) {
            std::fprintf(stderr, "levels %s do not fit the pattern\n", options.levels.c_str());
            return 2;
        }
        for (int i = 0; i < want.size(); ++i) {
            auto *button = formConfig->findChild<QToolButton *>(QStringLiteral("btnLevel%1").arg(i + 1));
            while (formConfig->Levels(formMain->Pattern()).at(i) != want.at(i))
                button->click();
        }
    }
    if (options.countIn >= 0)
        formConfig->findChild<QCheckBox *>(QStringLiteral("chkCountIn"))->setChecked(options.countIn == 1);
    if (options.stopAfter >= 0) {
        formConfig->findChild<QCheckBox *>(QStringLiteral("chkStopAfter"))->setChecked(options.stopAfter > 0);
        if (options.stopAfter > 0)
            formConfig->findChild<QSpinBox *>(QStringLiteral("spnStopAfter"))->setValue(options.stopAfter);
    }
    std::printf("program: accent %s, volume %d %%, pattern %s, levels %s, count-in %s, stop after %d min\n",
                formConfig->Accent() ? "on" : "off", formConfig->Volume(),
                qPrintable(formMain->findChild<QComboBox *>(QStringLiteral("cboBeat"))->currentText()),
                qPrintable(formConfig->Levels(formMain->Pattern())), formConfig->CountIn() ? "on" : "off",
                formConfig->StopAfter());
    // As the dialog hands its settings over when it closes.
    formMain->ApplySettings(formConfig->BeatSettings());
    // A new stream on a sound server can stall in its first seconds; the
    // musician's first beats after launch are not what is measured here.
    engine.keeper.Hold();
    engine.synth.WaitLoaded(60000);
    engine.bell.WaitLoaded(60000);
    // Pressed as a user presses them, through the window's own controls.
    auto *startStop = formMain->findChild<QPushButton *>(QStringLiteral("btnStartStop"));
    auto *mute = formMain->findChild<QCheckBox *>(QStringLiteral("chkMute"));
    const auto *pattern = formMain->findChild<QComboBox *>(QStringLiteral("cboBeat"));
    if (!startStop || (options.actions && !mute)) {
        std::fprintf(stderr, "the main window has no btnStartStop or chkMute\n");
        return 1;
    }
    LightsLog lights;
    lights.shown.reserve(size_t(seconds * tempo / 60 + 16));
    if (!lights.Connect(formMain))
        std::printf("program: the main window has no LightsShown signal; lights not timed\n");
    TickWatch watch(options.stallMs, mute);
    watch.ticks.reserve(size_t(seconds * tempo / 60 + 16));
    app.installEventFilter(&watch);
    std::vector<Pressed> pressed;
    bool running = false;
    const auto press = [&](Press what) {
        static const char *const names[] = {"start", "stop", "mute", "unmute"};
        Pressed p{names[int(what)], 0, engine.output.Running()};
        p.ns = platform::MonotonicNs();
        if (what == Press::Start || what == Press::Stop) {
            // The practice timer may have stopped it already.
            if (what == Press::Stop && startStop->text() != QLatin1String("&Stop"))
                return;
            startStop->click();
            running = what == Press::Start;
        } else {
            mute->click();
        }
        pressed.push_back(p);
    };
    FILE *log = nullptr;
    if (!options.log.empty() && !(log = std::fopen(options.log.c_str(), "w"))) {
        std::perror(options.log.c_str());
        return 1;
    }
    double cpuStart = 0, cpuStopped = 0;
    std::map<std::string, ThreadUse> threadsStart;
    const int halfPeriodMs = 30000 / tempo;
    // The title while the timer counts down, and the moment it stopped the beat.
    std::vector<std::pair<int64_t, QString>> titles;
    int64_t selfStopNs = 0;
    QTimer titleWatch;
    titleWatch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&titleWatch, &QTimer::timeout, [&] {
        const QString title = formMain->windowTitle();
        if (titles.empty() || titles.back().second != title)
            titles.emplace_back(platform::MonotonicNs(), title);
        if (running && startStop->text() != QLatin1String("&Stop") && selfStopNs == 0)
            selfStopNs = platform::MonotonicNs();
    });
    // Only where the practice timer runs: a 5 ms watch costs the process
    // more than the beat itself, and the CPU figures would show it.
    if (options.stopAfter > 0)
        titleWatch.start(5);
    auto stop = [&] {
        const int64_t stopNs = platform::MonotonicNs();
        titleWatch.stop();
        if (running)
            press(Press::Stop);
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
        if (options.stallMs > 0)
            std::printf("program: the UI thread held %d ms at %d ticks\n", options.stallMs, watch.stalls);
        if (formConfig->StopAfter() > 0) {
            const int64_t startNs = pressed.front().ns;
            const int64_t endNs = startNs + int64_t(formConfig->StopAfter()) * 60'000'000'000;
            if (selfStopNs > 0)
                std::printf("program: the timer stopped the beat %.3f s after Start, %.3f ms after its time "
                            "(a period is %.3f ms)\n",
                            double(selfStopNs - startNs) / 1e9, double(selfStopNs - endNs) / 1e6, 60000.0 / tempo);
            else
                std::printf("program: the timer did not stop the beat\n");
            // The countdown: its first titles, a change a minute, and its last.
            for (size_t i = 0; i < titles.size(); ++i) {
                const bool shown = i < 4 || i + 4 >= titles.size() || titles[i].second.endsWith(QLatin1String(":00"))
                                   || titles[i].second.endsWith(QLatin1String(":30"));
                if (shown)
                    std::printf("program: title at %+.3f s: %s\n", double(titles[i].first - startNs) / 1e9,
                                qPrintable(titles[i].second));
            }
        }
        std::fflush(stdout);
        if (log) {
            std::fprintf(log, "stop %lld\n", static_cast<long long>(stopNs));
            std::fprintf(log, "pattern %d\naccent %d\nactions %d\nstall %d\n", pattern ? pattern->currentIndex() : -1,
                         formConfig->Accent() ? 1 : 0, options.actions ? 1 : 0, options.stallMs);
            std::fprintf(log, "countin %d\nstopafter %d\nselfstop %lld\n", formConfig->CountIn() ? 1 : 0,
                         formConfig->StopAfter(), static_cast<long long>(selfStopNs));
            for (const Pressed &p : pressed)
                std::fprintf(log, "action %s %lld %d\n", p.kind.c_str(), static_cast<long long>(p.ns),
                             p.streamOpen ? 1 : 0);
            for (const TickSeen &t : watch.ticks)
                std::fprintf(log, "tick %lld %lld %lld %d %d\n", static_cast<long long>(t.instantNs),
                             static_cast<long long>(t.arrivedNs), static_cast<long long>(t.handledNs), t.live ? 1 : 0,
                             t.muted ? 1 : 0);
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
        press(Press::Start);
        engine.keeper.Release(); // Start holds it from here on
        const int64_t startNs = pressed.back().ns;
        if (log) {
            // bench/heard.sh times its disturbances from this line.
            std::fprintf(log, "start %lld\n", static_cast<long long>(startNs));
            std::fflush(log);
        }
        if (options.actions) {
            const auto schedule = ActionSchedule(options.seed, seconds * 1000);
            std::printf("program: %zu actions after Start (seed %u)\n", schedule.size(), options.seed);
            pressed.reserve(schedule.size() + 2);
            for (const auto &[at, what] : schedule)
                QTimer::singleShot(at, Qt::PreciseTimer, [&press, what = what] { press(what); });
        }
        QTimer::singleShot(seconds * 1000 + halfPeriodMs, Qt::PreciseTimer, stop);
    });
    const int result = app.exec();
    app.removeEventFilter(&watch);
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
// silence, at most 50 ms back. A sound may swell for a while before it
// crosses a quarter of its peak (the theme's bell takes 22 ms), and its
// waveform crosses zero on the way, so silence is 2 ms with nothing over a
// level, not one quiet sample. First 40 dB under the peak; then, where the
// sound came out of true silence (nothing over a 16-bit step for 2 ms
// within 5 ms before), from there: the accent's wood block begins 30
// samples before its onset with a few steps of level, the claves 17, so
// 40 dB under the peak would place the one 0.27 ms later than the other.
double firstFrame(const std::vector<float> &samples, double onset, double rate, float peak)
{
    const auto quiet = size_t(rate / 500);
    const auto riseOut = [&samples, quiet](size_t from, size_t limit, float floor, bool &silent) {
        size_t first = from, run = 0, i = from;
        while (i > limit && run < quiet) {
            --i;
            if (std::fabs(samples[i]) >= floor) {
                first = i;
                run = 0;
            } else {
                ++run;
            }
        }
        silent = run >= quiet;
        return first;
    };
    const auto back = [](size_t i, size_t span) { return i > span ? i - span : 0; };
    bool silent = false;
    const size_t first = riseOut(size_t(onset), back(size_t(onset), size_t(rate / 20)), peak / 100, silent);
    const size_t start = riseOut(first, back(first, size_t(rate / 200)), 1.0f / 32768, silent);
    return double(silent ? start : first);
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

    // Each reading's instant less its frame's on the sink's nominal rate (its
    // clock is the system's), in ns.
    double Offset(size_t i) const { return double(readings[i].second) - readings[i].first * 1e9 / rate; }

    // The instant `frame` played, from the first reading at or after it. A
    // stall or a skipped cycle moves the map, so the reading before must
    // agree: `disagreeMs` is by how much it does not.
    bool Nearest(double frame, int64_t &ns, double &disagreeMs) const
    {
        const auto after = std::lower_bound(readings.begin(), readings.end(), std::make_pair(frame, int64_t(0)));
        if (after == readings.begin() || after == readings.end())
            return false;
        const auto i = size_t(after - readings.begin());
        ns = int64_t(Offset(i) + frame * 1e9 / rate);
        disagreeMs = std::fabs(Offset(i) - Offset(i - 1)) / 1e6;
        return true;
    }

    // The instant `frame` played, from the median offset of the readings
    // within half a second of it. While a beat plays, a PulseAudio null
    // sink's answers scatter by 0.1-0.2 ms and one in seven is about 5 ms
    // late; the median of some fifty takes in neither. The medians of the
    // two sides must agree, or a stall moved the map: `disagreeMs` is by how
    // much they do not. Too few readings on a side: the nearest reading.
    bool At(double frame, int64_t &ns, double &disagreeMs) const
    {
        const auto at = [this](double f) {
            return size_t(std::lower_bound(readings.begin(), readings.end(), std::make_pair(f, int64_t(0)))
                          - readings.begin());
        };
        const size_t lo = at(frame - rate / 2), mid = at(frame), hi = at(frame + rate / 2);
        if (mid - lo < 3 || hi - mid < 3)
            return Nearest(frame, ns, disagreeMs);
        std::vector<double> before, after, all;
        for (size_t i = lo; i < hi; ++i) {
            (i < mid ? before : after).push_back(Offset(i));
            all.push_back(Offset(i));
        }
        const auto medianOf = [](std::vector<double> &v) {
            std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        ns = int64_t(medianOf(all) + frame * 1e9 / rate);
        disagreeMs = std::fabs(medianOf(after) - medianOf(before)) / 1e6;
        return true;
    }

    // The frame of the recording that played at `ns`, the other way round.
    bool FrameAt(int64_t ns, double &frame) const
    {
        const auto after = std::lower_bound(readings.begin(), readings.end(), ns,
                                            [](const std::pair<double, int64_t> &r, int64_t t) { return r.second < t; });
        if (after == readings.begin() || after == readings.end())
            return false;
        // The nearest reading's guess, corrected by what At says of it.
        frame = after->first - double(after->second - ns) * rate / 1e9;
        int64_t played = 0;
        double disagree = 0;
        if (At(frame, played, disagree))
            frame -= double(played - ns) * rate / 1e9;
        return true;
    }
};

// How fast the sink plays against the system clock, in ppm (positive:
// faster than its nominal rate), from lines fitted to the play times of
// every quarter second between frames `from` and `to` (each the median of
// the readings around it), one line a stretch between steps of the map,
// their slopes pooled. A virtual sink is paced in whole microseconds a
// chunk, so its speed depends on the chunks it is fed: a few tens of ppm
// fast while the beat plays, something else while it idles before and
// after. Only the stretch the beats span says how fast they were played.
// The beat follows the sink, so intervals counted in its frames show that,
// where counted in system time they do not. One line through the readings
// themselves was thrown by PipeWire: when the program's stream reopened,
// the monitor's frames stepped 128 ms against the clock for good, and
// pipewire-pulse's answers scatter by 1-10 ms; that line said -1500 to
// -3000 ppm of PipeWire's null sink, which keeps the system clock. Each
// step goes to `steps`.
struct MapStep {
    double from, to; // between these frames
    double ms;
};
double SinkPpm(const PlayClock &clock, double from, double to, std::vector<MapStep> *steps = nullptr)
{
    double sxx = 0, sxy = 0;
    std::vector<std::pair<double, double>> stretch; // frame, ns from the first
    const auto close = [&] {
        double mx = 0, my = 0;
        for (const auto &[frame, ns] : stretch) {
            mx += frame;
            my += ns;
        }
        mx /= double(std::max<size_t>(1, stretch.size()));
        my /= double(std::max<size_t>(1, stretch.size()));
        for (const auto &[frame, ns] : stretch) {
            sxx += (frame - mx) * (frame - mx);
            sxy += (frame - mx) * (ns - my);
        }
        stretch.clear();
    };
    std::pair<double, double> last{-1, 0}; // the last point placed surely
    for (double frame = from; frame <= to; frame += clock.rate / 4) {
        int64_t ns = 0;
        double disagree = 0;
        if (!clock.At(frame, ns, disagree) || disagree > 1.0) {
            close();
            continue;
        }
        const double at = double(ns - clock.readings.front().second);
        // A step of a millisecond within a few seconds is no clock's drift.
        const double step = last.first < 0 ? 0 : at - last.second - (frame - last.first) * 1e9 / clock.rate;
        if (std::fabs(step) > 1e6) {
            close();
            if (steps)
                steps->push_back({last.first, frame, step / 1e6});
        }
        last = {frame, at};
        stretch.emplace_back(frame, at);
    }
    close();
    return sxx > 0 && sxy > 0 ? (1e9 / clock.rate / (sxy / sxx) - 1) * 1e6 : 0;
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

// What the play mode logged: when the beat ran, what was pressed, each tick
// as the UI thread came to it, and when each light changed.
struct PlayLog {
    int64_t startNs = 0, stopNs = 0;
    int pattern = -1; // the bar pattern's index in the window's list
    bool accent = false;
    bool actions = false; // pressed at seeded moments, not only Start and a last Stop
    int stallMs = 0;
    std::vector<Pressed> pressed;
    std::vector<TickSeen> ticks;
    std::vector<std::pair<int64_t, int64_t>> lights; // beat instant, painted

    bool Load(const std::string &path)
    {
        FILE *file = std::fopen(path.c_str(), "r");
        if (!file) {
            std::perror(path.c_str());
            return false;
        }
        char line[256];
        while (std::fgets(line, sizeof line, file)) {
            char what[16], kind[16];
            long long a = 0, b = 0, c = 0;
            int x = 0, y = 0;
            if (std::sscanf(line, "%15s", what) != 1)
                continue;
            const std::string key = what;
            if (key == "start" && std::sscanf(line, "%*s %lld", &a) == 1)
                startNs = a;
            else if (key == "stop" && std::sscanf(line, "%*s %lld", &a) == 1)
                stopNs = a;
            else if (key == "pattern")
                std::sscanf(line, "%*s %d", &pattern);
            else if (key == "accent" && std::sscanf(line, "%*s %d", &x) == 1)
                accent = x == 1;
            else if (key == "actions" && std::sscanf(line, "%*s %d", &x) == 1)
                actions = x == 1;
            else if (key == "stall")
                std::sscanf(line, "%*s %d", &stallMs);
            else if (key == "action" && std::sscanf(line, "%*s %15s %lld %d", kind, &a, &x) == 3)
                pressed.push_back({kind, a, x == 1});
            else if (key == "tick" && std::sscanf(line, "%*s %lld %lld %lld %d %d", &a, &b, &c, &x, &y) == 5)
                ticks.push_back({a, b, c, x == 1, y == 1});
            else if (key == "light" && std::sscanf(line, "%*s %lld %lld", &a, &b) == 2)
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

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double sdev(const std::vector<double> &v)
{
    const double m = mean(v);
    double sum = 0;
    for (double x : v)
        sum += (x - m) * (x - m);
    return v.empty() ? 0 : std::sqrt(sum / double(v.size()));
}

// How steady the intervals between the heard beats are: each interval's
// end (minutes into the recording) and length (ms).
struct Spacing {
    double mean = 0, sd = 0, worst = 0, drift = 0;
    size_t moved = 0;
};

Spacing spacing(const std::vector<std::pair<double, double>> &intervals)
{
    Spacing s;
    std::vector<double> ms;
    for (const auto &interval : intervals)
        ms.push_back(interval.second);
    s.mean = mean(ms);
    s.sd = sdev(ms);
    // What moved is counted from the median, so that the one interval across
    // a break (a suspended sink records nothing meanwhile) does not shift
    // the centre and count every steady interval after it as moved.
    const double centre = median(ms);
    double tSum = 0;
    size_t told = 0;
    for (const auto &[when, length] : intervals) {
        s.worst = std::max(s.worst, std::fabs(length - s.mean));
        s.moved += std::fabs(length - centre) > 0.25;
        tSum += when;
    }
    // A slow drift hides in a mean: the least-squares slope of the interval
    // against the time it ended.
    const double tMean = tSum / double(intervals.size());
    double sxy = 0, sxx = 0;
    for (const auto &[when, length] : intervals) {
        sxy += (when - tMean) * (length - s.mean);
        sxx += (when - tMean) * (when - tMean);
    }
    s.drift = sxx > 0 ? sxy / sxx : 0;
    for (const auto &[when, length] : intervals)
        if (std::fabs(length - centre) > 0.05 && ++told <= 12)
            std::printf("  at %.2f s an interval of %.4f ms\n", when * 60, length);
    if (told > 12)
        std::printf("  and %zu more intervals off the median by over 0.05 ms\n", told - 12);
    return s;
}

// A sound found in the recording.
struct HeardBeat {
    double onset = 0;     // frame where it crosses a quarter of the peak
    double first = 0;     // frame where it rises out of silence
    int64_t playedNs = 0; // when its first frame played
    bool timed = false;   // a play time was found for it
    bool sure = false;    // and the readings around it agree
    int tick = -1;        // the tick it sounds, -1 for none
    bool again = false;   // a second sound for that tick
    bool own = false;     // a second strike of the sound before it
};

// Each sound to the tick it belongs to: the last tick the window handled
// that fell due before the sound played (or up to `earlyNs` after), and
// within a period of it.
void matchTicks(std::vector<HeardBeat> &heard, const std::vector<TickSeen> &ticks, int64_t periodNs)
{
    const int64_t earlyNs = std::min<int64_t>(30000000, periodNs / 4);
    std::vector<size_t> live;
    for (size_t i = 0; i < ticks.size(); ++i)
        if (ticks[i].live)
            live.push_back(i);
    std::vector<bool> taken(ticks.size());
    for (HeardBeat &beat : heard) {
        if (!beat.timed)
            continue;
        const auto next = std::upper_bound(live.begin(), live.end(), beat.playedNs + earlyNs,
                                           [&ticks](int64_t ns, size_t i) { return ns < ticks[i].instantNs; });
        if (next == live.begin())
            continue;
        const size_t i = *(next - 1);
        if (beat.playedNs - ticks[i].instantNs > periodNs - earlyNs)
            continue;
        beat.tick = int(i);
        beat.again = taken[i];
        taken[i] = true;
    }
}

// The levels of a sound's first 43 ms (at 48 kHz) in bands a third of an
// octave wide from 100 Hz up: enough to tell the accent's note or pitch from
// the plain beat's.
std::vector<double> timbre(const std::vector<float> &samples, double first, double rate)
{
    const size_t window = 2048;
    const auto from = size_t(first);
    std::vector<double> bands;
    if (from + window > samples.size())
        return bands;
    std::vector<std::complex<double>> spectrum(window);
    for (size_t i = 0; i < window; ++i)
        spectrum[i] = samples[from + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(window - 1)));
    fft(spectrum);
    for (double low = 100; low * 1.26 < std::min(16000.0, rate / 2); low *= 1.26) {
        double energy = 1e-20;
        for (size_t b = size_t(low * window / rate) + 1; double(b) < low * 1.26 * window / rate; ++b)
            energy += std::norm(spectrum[b]);
        bands.push_back(10 * std::log10(energy));
    }
    return bands;
}

double distance(const std::vector<double> &a, const std::vector<double> &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

// Below this a sound has ended: at a level where the beat peaks near 85 dB
// SPL, -60 dBFS is some 30 dB SPL, a quiet room's own noise. A null sink
// records exact zeros under it once nothing plays.
constexpr double SilenceDbfs = -60;

// What is heard after each action, from the recording, the play times and the log.
struct ActionFigures {
    std::string startMax = "-", stopMax = "-", lost = "-";
};

ActionFigures actionFigures(const std::vector<float> &samples, double rate, const PlayClock &clock, const PlayLog &log,
                            const std::vector<HeardBeat> &heard, const std::vector<int> &place,
                            const std::vector<int> &accented)
{
    ActionFigures figures;
    const float silence = float(std::pow(10.0, SilenceDbfs / 20));
    const auto nsOf = [&clock](double frame) {
        int64_t ns = 0;
        double disagree = 0;
        clock.At(frame, ns, disagree);
        return ns;
    };
    // How long after its tick a beat is heard, as most are.
    std::vector<double> offsets;
    for (const HeardBeat &b : heard)
        if (b.sure && b.tick >= 0 && !b.own && !b.again)
            offsets.push_back(double(b.playedNs - log.ticks[size_t(b.tick)].instantNs) / 1e6);
    const double steadyMs = median(offsets);
    // The first tick the window handled after a press.
    const auto firstTickAfter = [&log](int64_t ns) {
        for (size_t i = 0; i < log.ticks.size(); ++i)
            if (log.ticks[i].live && log.ticks[i].handledNs >= ns)
                return i;
        return log.ticks.size();
    };
    std::map<std::string, std::vector<double>> times; // by kind, ms
    int starts = 0, closedStarts = 0, firstHeard = 0, firstAccented = 0, lostClosed = 0;
    bool anyKnown = false;
    std::printf("actions: %zu pressed; sound ends below %.0f dBFS\n", log.pressed.size(), SilenceDbfs);
    for (size_t a = 0; a < log.pressed.size(); ++a) {
        const Pressed &p = log.pressed[a];
        double from = 0, to = double(samples.size());
        if (!clock.FrameAt(p.ns, from)) {
            std::printf("  %-6s at %lld: no play time for it\n", p.kind.c_str(), static_cast<long long>(p.ns));
            continue;
        }
        if (a + 1 < log.pressed.size()) {
            clock.FrameAt(log.pressed[a + 1].ns, to);
            // Where the monitor's readings step around a press (PipeWire's
            // does when a stream joins the graph), the press's frame by them
            // can fall after a sound of the next press's own beat: that
            // sound is the next press's, wherever the readings put it.
            const size_t next = firstTickAfter(log.pressed[a + 1].ns);
            for (const HeardBeat &b : heard)
                if (!b.own && b.tick >= 0 && size_t(b.tick) >= next && b.first < to && b.first > from)
                    to = b.first;
        }
        const double at = double(p.ns - log.startNs) / 1e9;
        const bool sounds = p.kind == "start" || p.kind == "unmute";
        std::string kind = p.kind;
        if (p.kind == "start")
            kind = a == 0 ? "start, the first" : p.streamOpen ? "start, stream open" : "start, stream closed";
        if (sounds) {
            // The first sound after the press, before the next press; or,
            // as above, a sound of this press's own beat that the readings
            // place a little before it.
            const size_t firstTick = firstTickAfter(p.ns);
            const double earlyFrames = 0.05 * rate;
            const auto beat = std::find_if(heard.begin(), heard.end(), [&](const HeardBeat &b) {
                const bool own = b.tick >= 0 && size_t(b.tick) >= firstTick && b.first >= from - earlyFrames;
                return !b.own && (b.first >= from || own) && b.first < to;
            });
            const bool isStart = p.kind == "start";
            if (isStart) {
                ++starts;
                closedStarts += !p.streamOpen;
            }
            if (beat == heard.end() || !beat->timed) {
                std::printf("  %6.3f s %-21s nothing heard before the next press%s\n", at, kind.c_str(),
                            isStart ? ": its first beat lost" : "");
                if (isStart && !p.streamOpen)
                    ++lostClosed;
                continue;
            }
            double ms = double(beat->playedNs - p.ns) / 1e6;
            std::string what;
            char text[200];
            if (beat->tick >= 0) {
                const TickSeen &tick = log.ticks[size_t(beat->tick)];
                std::snprintf(text, sizeof text, "; its tick %+.1f ms after the press, heard %+.2f ms after it",
                              double(tick.instantNs - p.ns) / 1e6, double(beat->playedNs - tick.instantNs) / 1e6);
                what = text;
                // The same from the recording's own frames: each of the next
                // few beats heard as beats are over the run (the median
                // offset from their ticks), less the frames back to this
                // one; their median. PipeWire's monitor readings scatter by
                // several ms for a second at a time, and step as a stream
                // joins the graph (the monitor loses a cycle or two): that
                // moves the figure above, not this one.
                std::vector<double> estimates;
                for (auto b = beat + 1; b != heard.end() && b->first < to && estimates.size() < 5; ++b) {
                    if (!b->own && b->tick > beat->tick)
                        estimates.push_back(steadyMs + double(log.ticks[size_t(b->tick)].instantNs - tick.instantNs) / 1e6
                                            - (b->first - beat->first) * 1e3 / rate);
                }
                if (!estimates.empty()) {
                    const double heardMs = median(estimates);
                    ms = double(tick.instantNs - p.ns) / 1e6 + heardMs;
                    std::snprintf(text, sizeof text, "; by the frames to the next beats %+.2f ms after its tick",
                                  heardMs);
                    what += text;
                }
            }
            times[kind].push_back(ms);
            if (isStart) {
                const bool first = beat->tick >= 0 && size_t(beat->tick) == firstTick;
                firstHeard += first;
                if (!first && !p.streamOpen)
                    ++lostClosed;
                if (first) {
                    what += ", its first beat";
                } else if (beat->tick >= 0 && place[size_t(beat->tick)] >= 0) {
                    std::snprintf(text, sizeof text, ", first beat lost: beat %d after Start",
                                  place[size_t(beat->tick)] + 1);
                    what += text;
                } else {
                    what += ", first beat lost";
                }
                const int index = int(beat - heard.begin());
                if (accented[size_t(index)] >= 0) {
                    anyKnown = true;
                    what += accented[size_t(index)] ? ", accented" : ", plain";
                    firstAccented += first && accented[size_t(index)] == 1;
                }
            }
            std::printf("  %6.3f s %-21s first sound %7.1f ms after%s\n", at, kind.c_str(), ms, what.c_str());
        } else {
            // The last frame at or above the silence level before the next press.
            const auto begin = size_t(std::max(0.0, from));
            const auto end = std::min(samples.size(), size_t(std::max(0.0, to)));
            size_t last = end;
            for (size_t i = end; i > begin; --i) {
                if (std::fabs(samples[i - 1]) >= silence) {
                    last = i - 1;
                    break;
                }
            }
            size_t begun = 0;
            for (const HeardBeat &b : heard)
                begun += !b.own && b.first >= from && last < end && b.first <= double(last);
            double ms = 0;
            std::string what;
            if (last < end) {
                ms = double(nsOf(double(last + 1)) - p.ns) / 1e6;
                char text[96];
                std::snprintf(text, sizeof text, "sound ends %7.1f ms after", ms);
                what = text;
                if (begun) {
                    std::snprintf(text, sizeof text, " (%zu beat%s began after the press)", begun, begun > 1 ? "s" : "");
                    what += text;
                }
            } else {
                // Silent when pressed: how long before it the last sound ended.
                size_t before = begin;
                const size_t back = begin > size_t(rate * 2) ? begin - size_t(rate * 2) : 0;
                while (before > back && std::fabs(samples[before - 1]) < silence)
                    --before;
                char text[96];
                if (before > back)
                    std::snprintf(text, sizeof text, "silent already, the sound ended %.1f ms before",
                                  double(p.ns - nsOf(double(before))) / 1e6);
                else
                    std::snprintf(text, sizeof text, "silent already");
                what = text;
            }
            times[kind].push_back(std::max(0.0, ms));
            std::printf("  %6.3f s %-21s %s\n", at, kind.c_str(), what.c_str());
        }
    }
    std::vector<double> atOnce, cut;
    for (const char *kind : {"start, the first", "start, stream open", "start, stream closed", "stop", "mute", "unmute"}) {
        if (times.count(kind) == 0)
            continue;
        const std::vector<double> &ms = times[kind];
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const bool silencing = std::strcmp(kind, "stop") == 0 || std::strcmp(kind, "mute") == 0;
        std::printf("actions: %-21s %2zu, %s min %.1f, median %.1f, max %.1f ms\n", kind, sorted.size(),
                    silencing ? "sound ends after it (0: silent already)" : "first sound after it", sorted.front(),
                    median(sorted), sorted.back());
        if (std::strcmp(kind, "start, stream open") == 0 || std::strcmp(kind, "start, stream closed") == 0)
            atOnce.insert(atOnce.end(), ms.begin(), ms.end());
        if (silencing)
            cut.insert(cut.end(), ms.begin(), ms.end());
    }
    std::printf("actions: %d Starts (%d with the stream closed): %d sounded their first beat%s, %d lost it with the "
                "stream closed, %d with it open\n",
                starts, closedStarts, firstHeard,
                anyKnown ? (", " + std::to_string(firstAccented) + " of them accented").c_str() : "",
                lostClosed, starts - firstHeard - lostClosed);
    char text[32];
    if (!atOnce.empty()) {
        std::snprintf(text, sizeof text, "%.1f", *std::max_element(atOnce.begin(), atOnce.end()));
        figures.startMax = text;
    }
    if (!cut.empty()) {
        std::snprintf(text, sizeof text, "%.1f", *std::max_element(cut.begin(), cut.end()));
        figures.stopMax = text;
    }
    figures.lost = std::to_string(starts - firstHeard) + "/" + std::to_string(starts);
    return figures;
}

// A second onset soon after a beat: `delayMs` after it, `dropDb` quieter.
struct SecondOnset {
    size_t index; // into the onsets
    double delayMs;
    double dropDb;
};

// Which second onsets are their sound's own, not the beat sounded twice:
// the accent's wood block strikes again 111 ms after it, 4 dB down. A
// quieter onset whose delay recurs, to 0.5 ms, after three beats or more is
// the sound's; says so once, and the rest one by one.
std::vector<bool> ownStrikes(const std::vector<SecondOnset> &seconds)
{
    std::vector<bool> own(seconds.size());
    size_t count = 0;
    double delay = 0, drop = 0;
    for (size_t i = 0; i < seconds.size(); ++i) {
        size_t alike = 0;
        for (const SecondOnset &other : seconds)
            alike += std::fabs(other.delayMs - seconds[i].delayMs) <= 0.5;
        own[i] = alike >= 3 && seconds[i].dropDb >= 1;
        if (own[i]) {
            ++count;
            delay += seconds[i].delayMs;
            drop += seconds[i].dropDb;
        }
    }
    if (count)
        std::printf("  part of the sound: %zu second strikes %.1f ms after their beat, %.1f dB down\n", count,
                    delay / double(count), drop / double(count));
    return own;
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
    const double periodMs = tempo > 0 ? 60000.0 / tempo : 0;
    const auto periodNs = int64_t(periodMs * 1e6);
    PlayLog log;
    const bool logged = !logPath.empty() && log.Load(logPath);
    PlayClock clock;
    clock.rate = rate;
    const bool timed = clock.Load(std::string(path) + ".times");
    float peak = 0;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    // Every sound, where it rises out of silence and when that frame played.
    std::vector<HeardBeat> heard;
    for (double onset : at) {
        HeardBeat beat;
        beat.onset = onset;
        beat.first = firstFrame(samples, onset, rate, peak);
        double disagree = 0;
        beat.timed = timed && clock.At(beat.first, beat.playedNs, disagree);
        // Readings 1 ms apart straddle a jump in the sink's clock.
        beat.sure = beat.timed && disagree <= 1.0;
        heard.push_back(beat);
    }
    // Where the sink's frames stepped against the clock, the recording lost
    // or gained frames (a PipeWire monitor skipped two quanta while the beat
    // played): an interval across a step says nothing of the beat.
    std::vector<MapStep> steps;
    if (timed)
        SinkPpm(clock, at.front(), at.back(), &steps);
    for (const MapStep &step : steps)
        std::printf("  at %.2f s the sink's frames stepped %+.2f ms against the clock\n", step.to / rate, step.ms);
    const auto acrossStep = [&steps](double a, double b) {
        for (const MapStep &step : steps)
            if (a < step.to && b > step.from)
                return true;
        return false;
    };
    size_t leftOut = 0;
    // A beat posted less than the output's lead before its tick (a Start
    // that ticks at once, Mute off just before a tick) cannot be heard at
    // its tick: it plays as soon as the server can, which the actions
    // report as the press's delay. Its offset and the interval after it
    // say nothing of the beat's steadiness, so they are kept apart: those
    // within the most lead the output takes before it delays every sound.
    const auto atOnce = [&log](size_t i) {
        for (const Pressed &p : log.pressed)
            if ((p.kind == "start" || p.kind == "unmute") && log.ticks[i].instantNs >= p.ns
                && log.ticks[i].instantNs - p.ns < platform::Placement::AheadNs)
                return true;
        return false;
    };
    size_t startsAtOnce = 0;
    // The ticks as the UI thread came to them; a build whose clock hands
    // them over otherwise leaves only the lights' instants.
    std::string tickSource = "the clock's hand-offs";
    if (logged && log.ticks.empty() && !log.lights.empty()) {
        tickSource = "the lights' signal";
        for (const auto &[instant, painted] : log.lights) {
            TickSeen tick{instant, painted, painted, true, false};
            for (const Pressed &p : log.pressed)
                if (p.ns <= instant && (p.kind == "mute" || p.kind == "unmute"))
                    tick.muted = p.kind == "mute";
            log.ticks.push_back(tick);
        }
    }
    const bool byTicks = logged && timed && periodNs > 0 && !log.ticks.empty();
    // Each live tick's place since the Start before it, so the bar's first beat is known.
    std::vector<int> place(log.ticks.size(), -1);
    if (byTicks) {
        matchTicks(heard, log.ticks, periodNs);
        size_t a = 0;
        int count = 0;
        for (size_t i = 0; i < log.ticks.size(); ++i) {
            for (; a < log.pressed.size() && log.pressed[a].ns <= log.ticks[i].handledNs; ++a)
                if (log.pressed[a].kind == "start")
                    count = 0;
            if (log.ticks[i].live)
                place[i] = count++;
        }
    }

    // The loudest sample within 30 ms of an onset.
    const auto level = [&samples, rate](double onset) {
        float most = 0;
        for (auto i = size_t(onset); i < samples.size() && double(i) < onset + rate * 0.03; ++i)
            most = std::max(most, std::fabs(samples[i]));
        return 20 * std::log10(std::max(double(most), 1e-9));
    };
    size_t found = 0, doubled = 0, missing = 0, expected = 0, own = 0;
    std::vector<size_t> beats; // the sounds that are beats, each once
    std::vector<std::pair<double, double>> intervals; // when (minutes), ms
    if (logged && log.actions && byTicks) {
        // Start, Stop and Mute leave gaps that are no beat lost: what was due
        // is each tick the window handled unmuted, and only the intervals
        // between the sounds of two ticks in a row count.
        std::vector<int> sound(log.ticks.size(), -1);
        std::vector<SecondOnset> seconds;
        for (size_t k = 0; k < heard.size(); ++k) {
            if (heard[k].tick < 0)
                continue;
            if (heard[k].again) {
                const HeardBeat &beat = heard[size_t(sound[size_t(heard[k].tick)])];
                seconds.push_back({k, (heard[k].onset - beat.onset) * 1000.0 / rate,
                                   level(beat.onset) - level(heard[k].onset)});
                continue;
            }
            sound[size_t(heard[k].tick)] = int(k);
            beats.push_back(k);
        }
        const std::vector<bool> ownSecond = ownStrikes(seconds);
        for (size_t j = 0; j < seconds.size(); ++j) {
            if (ownSecond[j]) {
                heard[seconds[j].index].own = true;
                ++own;
                continue;
            }
            std::printf("  doubled: a second sound %.1f ms after the beat of the tick at %.3f s\n",
                        seconds[j].delayMs,
                        double(log.ticks[size_t(heard[seconds[j].index].tick)].instantNs - log.startNs) / 1e9);
            ++doubled;
        }
        // The accent is another sound, which crosses a quarter of its peak
        // at another point after its tick: each kind's onsets are counted
        // from where they lie against their ticks on average, so that the
        // intervals between the two kinds show jitter, not the sounds' shapes.
        const int beatsPerBar = log.pattern >= 1 ? log.pattern + 1 : 0;
        const auto kind = [&](size_t k) {
            return log.accent && beatsPerBar > 0 && place[size_t(heard[k].tick)] % beatsPerBar == 0 ? 1 : 0;
        };
        // The median, so that a beat the run moved does not move its kind.
        std::vector<double> leads[2];
        for (size_t k : beats) {
            double tickFrame = 0;
            if (heard[k].sure && clock.FrameAt(log.ticks[size_t(heard[k].tick)].instantNs, tickFrame))
                leads[kind(k)].push_back(heard[k].onset - tickFrame);
        }
        const double lead[2] = {median(leads[0]), median(leads[1])};
        if (!leads[0].empty() && !leads[1].empty())
            std::printf("  the accent's onsets lie %+.3f ms from the plain beats' against their ticks\n",
                        (lead[1] - lead[0]) * 1000.0 / rate);
        const auto placed = [&](size_t k) { return heard[k].onset - lead[kind(k)]; };
        int previous = -1;
        for (size_t i = 0; i < log.ticks.size(); ++i) {
            if (!log.ticks[i].live)
                continue;
            if (!log.ticks[i].muted) {
                ++expected;
                if (sound[i] < 0) {
                    ++missing;
                    std::printf("  missing: the beat of the tick at %.3f s\n",
                                double(log.ticks[i].instantNs - log.startNs) / 1e9);
                }
            }
            if (previous >= 0 && sound[i] >= 0 && sound[size_t(previous)] >= 0 && place[i] == place[size_t(previous)] + 1) {
                const HeardBeat &a = heard[size_t(sound[size_t(previous)])], &b = heard[size_t(sound[i])];
                if (acrossStep(a.onset, b.onset)) {
                    ++leftOut;
                } else if (atOnce(size_t(previous))) {
                    ++startsAtOnce;
                } else {
                    const double ms = (placed(size_t(sound[i])) - placed(size_t(sound[size_t(previous)]))) * 1000.0 / rate;
                    intervals.emplace_back(b.onset / rate / 60.0, ms);
                }
            }
            previous = int(i);
        }
        found = beats.size();
        size_t stray = 0;
        for (const HeardBeat &b : heard)
            stray += !b.own && (b.tick < 0 || log.ticks[size_t(b.tick)].muted);
        if (stray)
            std::printf("  stray: %zu sounds with no tick of an unmuted beat\n", stray);
    } else {
        // With the tempo known, an onset much sooner than a period after the
        // one before is the same beat again, and a gap of several periods is
        // beats that never sounded; both are counted and kept out of the spacing.
        beats.push_back(0);
        std::vector<SecondOnset> seconds;
        std::vector<size_t> secondOf; // the beat, counted from 1
        for (size_t i = 1; i < at.size(); ++i) {
            const double ms = (at[i] - at[beats.back()]) * 1000.0 / rate;
            if (periodMs > 0 && ms < 0.6 * periodMs) {
                seconds.push_back({i, ms, level(at[beats.back()]) - level(at[i])});
                secondOf.push_back(beats.size());
                continue;
            }
            if (periodMs > 0 && ms > 1.5 * periodMs) {
                const auto lost = size_t(std::lround(ms / periodMs)) - 1;
                std::printf("  missing: %zu beat(s) in a gap of %.1f ms after beat %zu\n", lost, ms, beats.size());
                missing += lost;
            } else if (acrossStep(at[beats.back()], at[i])) {
                ++leftOut;
            } else {
                intervals.emplace_back(at[i] / rate / 60.0, ms);
            }
            beats.push_back(i);
        }
        const std::vector<bool> ownSecond = ownStrikes(seconds);
        for (size_t j = 0; j < seconds.size(); ++j) {
            if (ownSecond[j]) {
                heard[seconds[j].index].own = true;
                ++own;
                continue;
            }
            std::printf("  doubled: a second onset %.1f ms after beat %zu\n", seconds[j].delayMs, secondOf[j]);
            ++doubled;
        }
        found = at.size() - doubled - own;
        if (logged && periodMs > 0) {
            // The first beat comes a period after Start, and the beat ran for a
            // whole number of periods and a half.
            expected = size_t((log.stopNs - log.startNs) / (periodMs * 1e6));
            // A suspended or stopped sink records nothing meanwhile: its lost
            // beats leave no gap, only a shortfall.
            if (expected + doubled + own > at.size())
                missing = std::max(missing, expected + doubled + own - at.size());
        }
    }
    if (leftOut)
        std::printf("  %zu interval%s across a step left out\n", leftOut, leftOut > 1 ? "s" : "");
    if (startsAtOnce)
        std::printf("  %zu beat%s posted within the lead of a Start or Mute off: the offset and the interval after "
                    "left out (the delay is the press's, under actions)\n", startsAtOnce, startsAtOnce > 1 ? "s" : "");
    if (intervals.size() < 2) {
        std::printf("only %zu intervals heard\n", intervals.size());
        return 1;
    }
    const Spacing s = spacing(intervals);
    const std::string due = expected ? " of " + std::to_string(expected) + " due" : "";
    std::printf("heard: %zu beats%s, %zu doubled, %zu missing, mean %.4f ms, sd %.4f ms, largest deviation "
                "%.4f ms, drift %+.4f ms/min, %zu moved > 0.25 ms\n",
                found, due.c_str(), doubled, missing, s.mean, s.sd, s.worst, s.drift, s.moved);
    std::string system = "-";
    if (timed) {
        const double ppm = SinkPpm(clock, at[beats.front()], at[beats.back()]);
        const double ms = s.mean / (1 + ppm * 1e-6);
        std::printf("sink: plays %+.1f ppm against the system clock; in system time the mean interval is "
                    "%.4f ms\n", ppm, ms);
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", ms);
        system = text;
    }
    // The same, and the lights, as one row of a table for bench/heard.sh.
    char row[256];
    std::snprintf(row, sizeof row, "row: %zu/%s %zu %zu %.4f %s %.4f %.4f %+.4f %zu", found,
                  expected ? std::to_string(expected).c_str() : "-", doubled, missing, s.mean, system.c_str(), s.sd,
                  s.worst, s.drift, s.moved);
    std::string lightColumns = "- - - -", tickColumns = "- - - -";
    ActionFigures actions;
    const auto printRow = [&] {
        std::printf("%s %s %s %s %s %s\n", row, lightColumns.c_str(), tickColumns.c_str(), actions.startMax.c_str(),
                    actions.stopMax.c_str(), actions.lost.c_str());
    };
    if (!logged) {
        printRow();
        return 0;
    }
    if (!timed) {
        std::printf("lights: no play times from the recorder\n");
        printRow();
        return 0;
    }

    // Each light change against the beat that played nearest to it, within half a period.
    std::vector<int64_t> played;
    std::vector<double> agreement;
    size_t unsure = 0;
    for (size_t k : beats) {
        if (!heard[k].sure) {
            unsure += heard[k].timed;
            continue;
        }
        double disagree = 0;
        int64_t ns = 0;
        clock.At(heard[k].first, ns, disagree);
        played.push_back(heard[k].playedNs);
        agreement.push_back(disagree);
    }
    std::sort(agreement.begin(), agreement.end());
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
    if (log.lights.empty()) {
        std::printf("lights: none logged\n");
    } else if (offsets.empty() || agreement.empty()) {
        std::printf("lights: %zu changes, none near a heard beat\n", log.lights.size());
    } else {
        std::printf("lights: %zu of %zu changes matched, painted minus played mean %+.2f ms, min %+.2f, max %+.2f "
                    "(play times agree to %.3f ms, %zu beats unsure)\n",
                    offsets.size(), log.lights.size(), mean(offsets),
                    *std::min_element(offsets.begin(), offsets.end()),
                    *std::max_element(offsets.begin(), offsets.end()), agreement[agreement.size() / 2], unsure);
        char text[96];
        std::snprintf(text, sizeof text, "%zu/%zu %+.1f %+.1f %+.1f", offsets.size(), log.lights.size(),
                      mean(offsets), *std::min_element(offsets.begin(), offsets.end()),
                      *std::max_element(offsets.begin(), offsets.end()));
        lightColumns = text;
    }
    if (!byTicks) {
        std::printf("ticks: none logged\n");
        printRow();
        return 0;
    }

    // Each beat's first frame played against its tick's instant.
    std::vector<double> fromTick;
    std::vector<size_t> which; // into heard
    for (size_t k : beats) {
        if (heard[k].sure && heard[k].tick >= 0 && !log.ticks[size_t(heard[k].tick)].muted
            && !atOnce(size_t(heard[k].tick))) {
            fromTick.push_back(double(heard[k].playedNs - log.ticks[size_t(heard[k].tick)].instantNs) / 1e6);
            which.push_back(k);
        }
    }
    if (fromTick.empty()) {
        std::printf("ticks: %zu logged (from %s), no beat matched to one\n", log.ticks.size(), tickSource.c_str());
        printRow();
        return 0;
    }
    const double centre = median(fromTick);
    size_t moved = 0;
    for (double ms : fromTick)
        moved += std::fabs(ms - centre) > 0.25;
    // The same from the nearest reading alone, and from one line fitted to
    // the readings over the run (a null sink plays at another speed while
    // it idles): what the median of the readings around each beat spares.
    std::vector<double> nearest;
    size_t nearestUnsure = 0;
    double lineWorst = 0;
    {
        double mx = 0, my = 0, sxx = 0, sxy = 0;
        size_t n = 0;
        const double lo = heard[which.front()].first, hi = heard[which.back()].first;
        for (const auto &[frame, ns] : clock.readings)
            if (frame >= lo && frame <= hi) {
                mx += frame;
                my += double(ns);
                ++n;
            }
        if (n > 2) {
            mx /= double(n);
            my /= double(n);
            for (const auto &[frame, ns] : clock.readings)
                if (frame >= lo && frame <= hi) {
                    sxx += (frame - mx) * (frame - mx);
                    sxy += (frame - mx) * (double(ns) - my);
                }
        }
        for (size_t k : which) {
            if (sxx > 0) {
                const double line = my + sxy / sxx * (heard[k].first - mx);
                lineWorst = std::max(lineWorst, std::fabs(line - double(heard[k].playedNs)) / 1e6);
            }
            int64_t ns = 0;
            double disagree = 0;
            if (clock.Nearest(heard[k].first, ns, disagree) && disagree <= 1.0)
                nearest.push_back(double(ns - heard[k].playedNs) / 1e6);
            else
                ++nearestUnsure;
        }
    }
    std::printf("from tick: %zu beats heard after their tick (from %s) mean %+.3f ms, sd %.3f, min %+.3f, max %+.3f; "
                "%zu moved > 0.25 ms from the median %+.3f\n",
                fromTick.size(), tickSource.c_str(), mean(fromTick), sdev(fromTick),
                *std::min_element(fromTick.begin(), fromTick.end()), *std::max_element(fromTick.begin(), fromTick.end()),
                moved, centre);
    double squares = 0;
    for (double d : nearest)
        squares += d * d;
    std::printf("from tick: %zu beats unsure; the nearest reading alone would place the rest %.3f ms (rms) off "
                "and leave %zu more unsure, one line over the run up to %.2f ms off\n",
                unsure, nearest.empty() ? 0.0 : std::sqrt(squares / double(nearest.size())), nearestUnsure, lineWorst);
    // What came before a tick: a press, or the UI thread held at it or at the one before.
    const auto held = [&log](size_t i) {
        return log.stallMs > 0 && double(log.ticks[i].handledNs - log.ticks[i].arrivedNs) >= 0.9e6 * log.stallMs;
    };
    const auto before = [&](size_t i) -> std::string {
        if (held(i))
            return " (the UI thread held at it)";
        if (place[i] > 0) {
            size_t j = i;
            while (j > 0 && !log.ticks[--j].live) {
            }
            if (held(j))
                return " (the UI thread held at the tick before)";
        }
        if (place[i] == 0)
            return " (the first after a Start)";
        for (const Pressed &p : log.pressed)
            if (p.kind == "unmute" && p.ns <= log.ticks[i].handledNs && log.ticks[i].instantNs - p.ns < periodNs)
                return " (the first after Mute off)";
        return "";
    };
    size_t told = 0;
    for (size_t j = 0; j < fromTick.size(); ++j)
        if (std::fabs(fromTick[j] - centre) > 2.0 && ++told <= 12)
            std::printf("  the beat of the tick at %.3f s heard %+.2f ms after it%s\n",
                        double(log.ticks[size_t(heard[which[j]].tick)].instantNs - log.startNs) / 1e9, fromTick[j],
                        before(size_t(heard[which[j]].tick)).c_str());
    if (told > 12)
        std::printf("  and %zu more over 2 ms off the median\n", told - 12);
    char text[96];
    std::snprintf(text, sizeof text, "%+.2f %.2f %+.2f %+.2f", mean(fromTick), sdev(fromTick),
                  *std::min_element(fromTick.begin(), fromTick.end()), *std::max_element(fromTick.begin(), fromTick.end()));
    tickColumns = text;

    // The ticks the UI thread was held at, and the beats of those and the next.
    if (log.stallMs > 0) {
        // Heard at all; and where placed surely, its offset from the tick.
        std::vector<bool> sounded(log.ticks.size());
        for (size_t k : beats)
            if (heard[k].tick >= 0)
                sounded[size_t(heard[k].tick)] = true;
        std::vector<int> sound(log.ticks.size(), -1);
        for (size_t j = 0; j < which.size(); ++j)
            sound[size_t(heard[which[j]].tick)] = int(j);
        size_t stalled = 0, lostHeld = 0, lostNext = 0;
        double heldMs = 0, worstHeld = 0, worstNext = 0;
        for (size_t i = 0; i < log.ticks.size(); ++i) {
            const TickSeen &t = log.ticks[i];
            if (!t.live || !held(i))
                continue;
            ++stalled;
            heldMs += double(t.handledNs - t.arrivedNs) / 1e6;
            size_t next = i + 1;
            while (next < log.ticks.size() && !log.ticks[next].live)
                ++next;
            if (!t.muted) {
                lostHeld += !sounded[i];
                if (sound[i] >= 0)
                    worstHeld = std::max(worstHeld, std::fabs(fromTick[size_t(sound[i])] - centre));
            }
            if (next < log.ticks.size() && !log.ticks[next].muted && place[next] == place[i] + 1) {
                lostNext += !sounded[next];
                if (sound[next] >= 0)
                    worstNext = std::max(worstNext, std::fabs(fromTick[size_t(sound[next])] - centre));
            }
        }
        std::printf("stalls: the UI thread held %.1f ms on average at %zu ticks; their beats moved up to %.3f ms "
                    "from the median, %zu not heard; the beats after them up to %.3f ms, %zu not heard\n",
                    stalled ? heldMs / double(stalled) : 0.0, stalled, worstHeld, lostHeld, worstNext, lostNext);
    }

    // Accented or plain, told by the sound: templates from the beats whose
    // place in the bar is known, checked on all of them.
    std::vector<int> accented(heard.size(), -1);
    const int beatsPerBar = log.pattern >= 1 ? log.pattern + 1 : 0;
    if (log.accent && beatsPerBar > 0) {
        std::vector<std::vector<double>> levels(heard.size());
        std::vector<double> accentMean, plainMean;
        int accents = 0, plains = 0;
        for (size_t k : beats) {
            if (heard[k].tick < 0 || place[size_t(heard[k].tick)] < 1)
                continue; // the first after a Start is what is asked about
            levels[k] = timbre(samples, heard[k].first, rate);
            if (levels[k].empty())
                continue;
            auto &sum = place[size_t(heard[k].tick)] % beatsPerBar == 0 ? accentMean : plainMean;
            (place[size_t(heard[k].tick)] % beatsPerBar == 0 ? accents : plains)++;
            sum.resize(levels[k].size());
            for (size_t b = 0; b < sum.size(); ++b)
                sum[b] += levels[k][b];
        }
        if (accents >= 2 && plains >= 2) {
            for (double &v : accentMean)
                v /= accents;
            for (double &v : plainMean)
                v /= plains;
            int right = 0, told = 0;
            for (size_t k : beats) {
                if (heard[k].tick < 0)
                    continue;
                if (levels[k].empty())
                    levels[k] = timbre(samples, heard[k].first, rate);
                if (levels[k].empty())
                    continue;
                accented[k] = distance(levels[k], accentMean) < distance(levels[k], plainMean) ? 1 : 0;
                if (place[size_t(heard[k].tick)] >= 1) {
                    ++told;
                    right += accented[k] == (place[size_t(heard[k].tick)] % beatsPerBar == 0 ? 1 : 0);
                }
            }
            std::printf("accent: the bar's first beat told from the others by its sound in %d of %d beats "
                        "(their band levels %.1f dB apart)\n",
                        right, told, distance(accentMean, plainMean));
        } else {
            std::printf("accent: too few beats at known places to tell it by\n");
        }
    }
    if (log.actions)
        actions = actionFigures(samples, rate, clock, log, heard, place, accented);
    printRow();
    return 0;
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
            else if (std::strcmp(argv[i], "actions") == 0)
                options.actions = true;
            else if (std::strncmp(argv[i], "seed=", 5) == 0)
                options.seed = unsigned(std::strtoul(argv[i] + 5, nullptr, 10));
            else if (std::strncmp(argv[i], "stall=", 6) == 0)
                options.stallMs = std::max(0, std::atoi(argv[i] + 6));
            else if (std::strncmp(argv[i], "beats=", 6) == 0)
                options.beats = argv[i] + 6;
            else if (std::strncmp(argv[i], "levels=", 7) == 0)
                options.levels = argv[i] + 7;
            else if (std::strcmp(argv[i], "countin") == 0)
                options.countIn = 1;
            else if (std::strncmp(argv[i], "stopafter=", 10) == 0)
                options.stopAfter = std::clamp(std::atoi(argv[i] + 10), 0, 120);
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
                         "[log=FILE] [actions] [seed=N] [stall=MS] [beats=PATTERN] [levels=DIGITS] [countin] "
                         "[stopafter=MINUTES]\n"
                         "       bench_heard record SOURCE RATE LATENCY_MS FILE\n"
                         "       bench_heard onsets FILE RATE [TEMPO] [log=FILE]\n"
                         "       bench_heard levels FILE RATE [BEATS]\n");
    return 2;
}

#include "bench_heard.moc"
