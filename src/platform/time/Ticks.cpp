/*
 * Implements the real tick source on CLOCK_MONOTONIC: the tick count, the sleeps and NowNs all
 * come from MonotonicNs, and both sleeps wait on one condition variable that InterruptWait wakes
 * through the shared interrupted_ flag.
 */
#include "platform/time/Ticks.h"

#include "platform/time/Realtime.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <unistd.h>

namespace platform {
namespace {

constexpr int64_t NsPerMs = 1000000;

} // namespace

int64_t MonotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Truncates to whole milliseconds and wraps at 2^32, so 5,000,000,000 ns gives 5000.
uint32_t SystemTicks::GetTickCount() { return uint32_t(MonotonicNs() / NsPerMs); }

void SystemTicks::Sleep(int ms)
{
    // A negative wait counts as zero and returns at once.
    SleepUntilNs(MonotonicNs() + std::max(ms, 0) * NsPerMs);
}

void SystemTicks::SleepUntilNs(int64_t ns)
{
    std::unique_lock<std::mutex> guard(lock_);
    // Absolute on CLOCK_MONOTONIC (steady_clock's), so a wake-up that comes
    // late is not made later still.
    if (ns > MonotonicNs())
        interrupt_.wait_until(guard, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)),
                              [this] { return interrupted_; });
    // Cleared on every return, whether timed out, woken, or with the deadline already past, so one
    // interrupt ends at most one sleep.
    interrupted_ = false;
}

void SystemTicks::InterruptWait()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        interrupted_ = true;
    }
    interrupt_.notify_all();
}

int64_t SystemTicks::NowNs() { return MonotonicNs(); }

void SystemTicks::TimeCriticalThread()
{
    if (priority_)
        priority_->Raise(int(gettid()));
}

} // namespace platform
