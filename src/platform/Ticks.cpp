#include "platform/Ticks.h"

#include <cerrno>
#include <ctime>

namespace platform {
namespace {

int64_t monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class MonotonicTicks final : public TickSource {
public:
    uint32_t GetTickCount() override { return uint32_t(monotonicNs() / 1000000); }
    void Sleep(int ms) override
    {
        if (ms <= 0)
            return;
        timespec ts{ms / 1000, long(ms % 1000) * 1000000};
        while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
        }
    }
    int64_t NowNs() override { return monotonicNs(); }
};

// Only the UI thread handles beats, so a plain variable will do.
int64_t beatInstant = -1;

} // namespace

TickSource &SystemTicks()
{
    // Never destroyed: the clock's worker may still sleep in it while the process exits.
    static TickSource *ticks = new MonotonicTicks;
    return *ticks;
}

int64_t CurrentBeatInstant() { return beatInstant; }

BeatInstantScope::BeatInstantScope(int64_t instantNs) : previous_(beatInstant) { beatInstant = instantNs; }
BeatInstantScope::~BeatInstantScope() { beatInstant = previous_; }

} // namespace platform
