#include "platform/time/Ticks.h"

#include <cerrno>
#include <ctime>

namespace platform {

int64_t MonotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint32_t SystemTicks::GetTickCount() { return uint32_t(MonotonicNs() / 1000000); }

void SystemTicks::Sleep(int ms)
{
    if (ms <= 0)
        return;
    timespec ts{ms / 1000, long(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

int64_t SystemTicks::NowNs() { return MonotonicNs(); }

} // namespace platform
