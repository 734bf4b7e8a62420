// Runs the real beat clock on the real tick count and measures, per tick, when
// it reaches the UI thread and the instant the worker stamped it with (which
// places the beat's sound): mean period, spread, and the CPU used per beat.
//   bench_clock [beats] [tempo ...]     defaults: 60 beats at 96 and at 208

#include "Clock.h"
#include "platform/time/Realtime.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

struct Spread {
    double mean = 0, sd = 0, worst = 0;
};

// Of the periods between successive times.
Spread spread(const std::vector<double> &times)
{
    Spread s;
    const double n = double(times.size() - 1);
    for (size_t i = 1; i < times.size(); ++i)
        s.mean += times[i] - times[i - 1];
    s.mean /= n;
    double variance = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const double d = times[i] - times[i - 1] - s.mean;
        variance += d * d;
        s.worst = std::max(s.worst, std::fabs(d));
    }
    s.sd = std::sqrt(variance / n);
    return s;
}

void run(platform::SystemTicks &ticks, int tempo, int beats)
{
    TClock clock(true, ticks);
    clock.SetTempo(tempo);
    std::vector<double> arrivals, stamps, noticed;
    arrivals.reserve(size_t(beats) + 1);
    stamps.reserve(size_t(beats) + 1);
    QEventLoop loop;
    clock.SetOnTick([&](TClock *sender) {
        arrivals.push_back(monotonicMs());
        stamps.push_back(double(sender->TickInstant()) / 1e6);
        noticed.push_back(double(sender->TickNoticed()) / 1e6);
        if (int(arrivals.size()) > beats)
            loop.quit();
    });
    const double cpuStart = cpuMs();
    clock.Resume();
    loop.exec();
    clock.Suspend();
    const double cpu = cpuMs() - cpuStart;

    const Spread reached = spread(arrivals);
    const Spread stamped = spread(stamps);
    double handoff = 0, lateSum = 0, lateMax = 0;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        handoff = std::max(handoff, arrivals[i] - stamps[i]);
        lateSum += noticed[i] - stamps[i];
        lateMax = std::max(lateMax, noticed[i] - stamps[i]);
    }
    std::printf("tempo %d, interval %d ms, %zu beats, cpu %.2f ms/beat\n"
                "  reaching the UI thread: mean period %.3f ms, sd %.3f ms, largest deviation %.3f ms\n"
                "  stamped by the worker:  mean period %.3f ms, sd %.3f ms, largest deviation %.3f ms\n"
                "  largest hand-off delay: %.3f ms\n"
                "  noticed after the tick fell due: mean %.3f ms, largest %.3f ms\n",
                tempo, clock.Interval(), arrivals.size() - 1, cpu / double(arrivals.size()),
                reached.mean, reached.sd, reached.worst, stamped.mean, stamped.sd, stamped.worst, handoff,
                lateSum / double(arrivals.size()), lateMax);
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
    // As the program runs it: real-time where the system grants it.
    platform::RealtimePriority realtime;
    platform::SystemTicks ticks(&realtime);
    for (int tempo : tempos)
        run(ticks, tempo, beats);
    return 0;
}
