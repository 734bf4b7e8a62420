// What the machine does to a thread that only wakes up: one that sleeps to
// absolute deadlines `rate` times a second, doing nothing else. It reports the
// processor charged a wake-up (the program's idle processor use is mostly its
// threads' wake-ups, so this is the floor under bench_heard's figures) and how
// late the wake-ups came. At real-time priority a wake-up preempts any busy
// loop at once, so a late one there means the whole machine stood still: a
// virtual machine's host took its processors away, and no thread inside,
// the sound server's included, could have run.
//   bench_wake [seconds] [rate ...] [--realtime] [--load N]
//       defaults: 20 s at 5, 50 and 100 a second, normal priority, no load
//       --realtime   SCHED_RR 10 for the waking thread (where permitted)
//       --load N     N busy loops per core while it runs

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace {

// The processor the kernel has charged the calling thread, in ns.
long long threadCpuNs()
{
    long long ns = 0;
    if (FILE *stat = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(stat, "%lld", &ns) != 1)
            ns = 0;
        std::fclose(stat);
    }
    return ns;
}

long long voluntarySwitches()
{
    long long n = 0;
    if (FILE *status = std::fopen("/proc/thread-self/status", "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, status))
            std::sscanf(line, "voluntary_ctxt_switches: %lld", &n);
        std::fclose(status);
    }
    return n;
}

void measure(int seconds, int rate, bool realtime)
{
    std::thread([seconds, rate, realtime] {
        if (realtime) {
            sched_param param{};
            param.sched_priority = 10;
            if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0)
                std::printf("real-time priority refused: normal priority\n");
        }
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        const long step = 1000000000L / rate;
        const long long cpu0 = threadCpuNs();
        const long long wakes0 = voluntarySwitches();
        double lateSum = 0, lateMax = 0;
        long over5 = 0, over20 = 0;
        const long count = long(seconds) * rate;
        for (long i = 0; i < count; ++i) {
            next.tv_nsec += step;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
            }
            timespec woke;
            clock_gettime(CLOCK_MONOTONIC, &woke);
            const double late = double(woke.tv_sec - next.tv_sec) * 1e3 + double(woke.tv_nsec - next.tv_nsec) / 1e6;
            lateSum += late;
            lateMax = std::max(lateMax, late);
            over5 += late > 5;
            over20 += late > 20;
        }
        const double cpuMs = double(threadCpuNs() - cpu0) / 1e6;
        const long long wakes = voluntarySwitches() - wakes0;
        std::printf("%4d wake-ups a second: %7.1f ms per minute, %.3f ms a wake-up; late %.3f ms on average, "
                    "%.2f ms at most, %ld over 5 ms, %ld over 20 ms (of %ld)\n",
                    rate, cpuMs * 60.0 / seconds, wakes ? cpuMs / double(wakes) : 0.0, lateSum / double(count),
                    lateMax, over5, over20, count);
        std::fflush(stdout);
    }).join();
}

} // namespace

int main(int argc, char *argv[])
{
    int seconds = 20;
    bool realtime = false;
    int load = 0;
    std::vector<int> rates;
    bool haveSeconds = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--realtime") == 0) {
            realtime = true;
        } else if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc) {
            load = std::atoi(argv[++i]);
        } else if (!haveSeconds) {
            seconds = std::atoi(argv[i]);
            haveSeconds = true;
        } else {
            rates.push_back(std::atoi(argv[i]));
        }
    }
    if (rates.empty())
        rates = {5, 50, 100};
    const bool ratesValid = std::all_of(rates.begin(), rates.end(), [](int r) { return r > 0 && r <= 10000; });
    if (seconds <= 0 || load < 0 || load > 8 || !ratesValid) {
        std::fprintf(stderr, "usage: bench_wake [seconds] [rate 1-10000 ...] [--realtime] [--load 0-8]\n");
        return 2;
    }
    std::atomic<bool> busy{true};
    std::vector<std::thread> loops;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < unsigned(load) * cores; ++i)
        loops.emplace_back([&busy] {
            while (busy.load(std::memory_order_relaxed)) {
            }
        });
    std::printf("%s priority, %d busy loop(s) per core\n", realtime ? "real-time" : "normal", load);
    for (int rate : rates)
        measure(seconds, rate, realtime);
    busy.store(false);
    for (std::thread &t : loops)
        t.join();
    return 0;
}
