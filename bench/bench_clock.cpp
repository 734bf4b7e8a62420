// Runs the real beat clock on the real tick count and measures when each tick
// reaches the UI thread: mean period, its spread, and the CPU used per beat.
//   bench_clock [beats] [tempo ...]     defaults: 60 beats at 96 and at 208

#include "Clock.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double cpuMs()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void run(int tempo, int beats)
{
    TClock clock(true);
    clock.SetTempo(tempo);
    std::vector<double> arrivals;
    arrivals.reserve(size_t(beats) + 1);
    QEventLoop loop;
    clock.SetOnTick([&](TClock *) {
        arrivals.push_back(monotonicMs());
        if (int(arrivals.size()) > beats)
            loop.quit();
    });
    const double cpuStart = cpuMs();
    clock.Resume();
    loop.exec();
    clock.Suspend();
    const double cpu = cpuMs() - cpuStart;

    std::vector<double> periods;
    for (size_t i = 1; i < arrivals.size(); ++i)
        periods.push_back(arrivals[i] - arrivals[i - 1]);
    double mean = 0;
    for (double p : periods)
        mean += p;
    mean /= double(periods.size());
    double variance = 0, worst = 0;
    for (double p : periods) {
        variance += (p - mean) * (p - mean);
        worst = std::max(worst, std::fabs(p - mean));
    }
    const double sd = std::sqrt(variance / double(periods.size()));
    std::printf("tempo %3d  interval %4d ms  beats %3zu  mean period %8.3f ms  sd %6.3f ms  "
                "largest deviation %6.3f ms  cpu %6.2f ms/beat\n",
                tempo, clock.Interval(), periods.size(), mean, sd, worst, cpu / double(arrivals.size()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int beats = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
    std::vector<int> tempos;
    for (int i = 2; i < argc; ++i)
        tempos.push_back(std::atoi(argv[i]));
    if (tempos.empty())
        tempos = {96, 208};
    for (int tempo : tempos)
        run(tempo, beats);
    return 0;
}
