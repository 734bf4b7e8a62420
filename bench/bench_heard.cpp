// What a musician hears, end to end. Two modes, driven by bench/heard.sh:
//   bench_heard play SECONDS midi|bell [TEMPO]
//       builds the engine and the program's two windows as its entry does,
//       chooses the built-in synth's Claves or the system bell, lets the audio
//       output settle, presses Start, keeps the beat at TEMPO (96) for
//       SECONDS, then stops; prints the CPU the program used per minute of
//       beat, and per minute once stopped.
//   bench_heard onsets FILE RATE
//       finds the beat onsets, to a fraction of a sample, in a recording of
//       raw mono float samples, and prints their spacing.

#include "Engine.h"
#include "Program.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

double cpuMs()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

int play(int argc, char *argv[], int seconds, bool midi, int tempo)
{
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
    // A new stream on a sound server can stall in its first seconds; the
    // musician's first beats after launch are not what is measured here.
    engine.keeper.Hold();
    engine.synth.WaitLoaded(60000);
    engine.bell.WaitLoaded(60000);
    auto *startStop = formMain->findChild<QPushButton *>(QStringLiteral("btnStartStop"));
    double cpuStart = 0, cpuStopped = 0;
    QTimer::singleShot(3000, [&] {
        if (!engine.output.Running()) {
            std::fprintf(stderr, "no audio output\n");
            app.exit(1);
            return;
        }
        engine.keeper.Release(); // Start holds it from here on
        cpuStart = cpuMs();
        startStop->click();
    });
    QTimer::singleShot(3000 + seconds * 1000, [&] {
        startStop->click();
        const double cpu = cpuMs() - cpuStart;
        std::printf("program: %d s of beat at %d, cpu %.1f ms per minute (%.2f%% of one core), "
                    "late sound events %llu, dropped %llu, re-anchors %llu, latency %.1f ms\n",
                    seconds, tempo, cpu * 60.0 / seconds, cpu / (seconds * 10.0),
                    static_cast<unsigned long long>(engine.output.LateEvents()),
                    static_cast<unsigned long long>(engine.output.DroppedEvents()),
                    static_cast<unsigned long long>(engine.output.Reanchors()),
                    double(engine.output.LatencyNs()) / 1e6);
        std::fflush(stdout);
        cpuStopped = cpuMs();
        // Stopped: the stream closes once the last sound has played out.
        QTimer::singleShot(int(platform::StreamKeeper::LingerNs / 1000000) + 1000, [&] {
            const double idle = cpuMs() - cpuStopped;
            const double idleSeconds = double(platform::StreamKeeper::LingerNs) / 1e9 + 1;
            std::printf("program: stopped, stream %s, cpu %.1f ms per minute over the %.0f s after Stop\n",
                        engine.output.Running() ? "still open" : "closed", idle * 60.0 / idleSeconds, idleSeconds);
            formMain->close();
        });
    });
    const int result = app.exec();
    program.reset();
    return result;
}

int onsets(const char *path, double rate)
{
    FILE *file = std::fopen(path, "rb");
    if (!file) {
        std::perror(path);
        return 1;
    }
    std::vector<float> samples;
    float block[4096];
    size_t got;
    while ((got = std::fread(block, sizeof(float), 4096, file)) > 0)
        samples.insert(samples.end(), block, block + got);
    std::fclose(file);

    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    if (peak <= 0) {
        std::printf("silence: no beats heard\n");
        return 1;
    }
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

} // namespace

int main(int argc, char *argv[])
{
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "play") == 0)
        return play(argc, argv, std::max(1, std::atoi(argv[2])), std::strcmp(argv[3], "midi") == 0,
                    argc == 5 ? std::atoi(argv[4]) : 96);
    if (argc == 4 && std::strcmp(argv[1], "onsets") == 0)
        return onsets(argv[2], std::atof(argv[3]));
    std::fprintf(stderr, "usage: bench_heard play SECONDS midi|bell [TEMPO]\n       bench_heard onsets FILE RATE\n");
    return 2;
}
