// What a musician hears, end to end. Three modes, driven by bench/heard.sh:
//   bench_heard play SECONDS midi|bell [TEMPO] [accent] [volume=PERCENT]
//       builds the engine and the program's two windows as its entry does,
//       chooses the built-in synth's Claves or the system bell, lets the audio
//       output settle, presses Start, keeps the beat at TEMPO (96) for
//       SECONDS, then stops; prints the CPU the program used per minute of
//       beat, and per minute once stopped. `accent` turns the accent on,
//       `volume=` sets the volume; otherwise both are as the settings file
//       (or its absence) has them.
//   bench_heard onsets FILE RATE
//       finds the beat onsets, to a fraction of a sample, in a recording of
//       raw mono float samples, and prints their spacing.
//   bench_heard levels FILE RATE [BEATS]
//       the same onsets, and for each the peak and the spectral centroid of
//       its first 85 ms, by position in a bar of BEATS (4).

#include "Engine.h"
#include "Program.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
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
    // A new stream on a sound server can stall in its first seconds; the
    // musician's first beats after launch are not what is measured here.
    engine.keeper.Hold();
    engine.synth.WaitLoaded(60000);
    engine.bell.WaitLoaded(60000);
    auto *startStop = formMain->findChild<QPushButton *>(QStringLiteral("btnStartStop"));
    double cpuStart = 0, cpuStopped = 0;
    std::map<std::string, ThreadUse> threadsStart;
    QTimer::singleShot(3000, [&] {
        if (!engine.output.Running()) {
            std::fprintf(stderr, "no audio output\n");
            app.exit(1);
            return;
        }
        cpuStart = cpuMs();
        threadsStart = threadUse();
        startStop->click();
        engine.keeper.Release(); // Start holds it from here on
    });
    QTimer::singleShot(3000 + seconds * 1000, [&] {
        startStop->click();
        const double cpu = cpuMs() - cpuStart;
        const auto threadsEnd = threadUse();
        std::printf("program: %d s of beat at %d, cpu %.1f ms per minute (%.2f%% of one core), "
                    "late sound events %llu, dropped %llu, re-anchors %llu (%llu after an underflow), "
                    "latency %.1f ms\n",
                    seconds, tempo, cpu * 60.0 / seconds, cpu / (seconds * 10.0),
                    static_cast<unsigned long long>(engine.output.LateEvents()),
                    static_cast<unsigned long long>(engine.output.DroppedEvents()),
                    static_cast<unsigned long long>(engine.output.Reanchors()),
                    static_cast<unsigned long long>(engine.output.Underflows()),
                    double(engine.output.LatencyNs()) / 1e6);
        printThreadUse(threadsStart, threadsEnd, seconds);
        std::fflush(stdout);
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
    });
    const int result = app.exec();
    program.reset();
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
    // sound, so the crossing sits at the same point of each.
    const float threshold = peak / 4;
    const size_t quiet = size_t(rate * 0.005);
    const size_t refractory = size_t(rate * 0.25);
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

int onsets(const char *path, double rate)
{
    std::vector<float> samples;
    if (!readSamples(path, samples))
        return 1;
    const std::vector<double> at = findOnsets(samples, rate);
    if (at.empty()) {
        std::printf("silence: no beats heard\n");
        return 1;
    }
    if (at.size() < 3) {
        std::printf("only %zu beats heard\n", at.size());
        return 1;
    }
    std::vector<double> periods;
    for (size_t i = 1; i < at.size(); ++i)
        periods.push_back((at[i] - at[i - 1]) * 1000.0 / rate);
    double mean = 0;
    for (double p : periods)
        mean += p;
    mean /= double(periods.size());
    double variance = 0, worst = 0;
    for (double p : periods) {
        variance += (p - mean) * (p - mean);
        worst = std::max(worst, std::fabs(p - mean));
    }
    for (size_t i = 0; i < periods.size(); ++i)
        if (std::fabs(periods[i] - mean) > 0.05)
            std::printf("  beat %zu came %.4f ms after the one before\n", i + 2, periods[i]);
    std::printf("heard: %zu beats, mean period %.4f ms, sd %.4f ms, largest deviation %.4f ms\n",
                at.size(), mean, std::sqrt(variance / double(periods.size())), worst);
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
            else if (std::atoi(argv[i]) > 0)
                options.tempo = std::atoi(argv[i]);
            else
                understood = false;
        }
        if (understood)
            return play(argc, argv, std::max(1, std::atoi(argv[2])), std::strcmp(argv[3], "midi") == 0, options);
    }
    if (argc == 4 && std::strcmp(argv[1], "onsets") == 0)
        return onsets(argv[2], std::atof(argv[3]));
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "levels") == 0)
        return levels(argv[2], std::atof(argv[3]), argc == 5 ? std::max(1, std::atoi(argv[4])) : 4);
    std::fprintf(stderr, "usage: bench_heard play SECONDS midi|bell [TEMPO] [accent|noaccent] [volume=PERCENT]\n"
                         "       bench_heard onsets FILE RATE\n"
                         "       bench_heard levels FILE RATE [BEATS]\n");
    return 2;
}
