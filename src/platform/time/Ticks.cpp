#include "platform/time/Ticks.h"

#include "platform/time/Realtime.h"

#include <cerrno>
#include <chrono>
#include <ctime>

#include <unistd.h>

namespace platform {
namespace {

constexpr int64_t NsPerMs = 1000000;

void SleepUntil(int64_t ns)
{
    const timespec until{time_t(ns / 1000000000), long(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace

int64_t MonotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint32_t SystemTicks::GetTickCount() { return uint32_t(MonotonicNs() / NsPerMs); }

void SystemTicks::Sleep(int ms)
{
    if (ms <= 0)
        return;
    SleepUntil(MonotonicNs() + ms * NsPerMs);
}

void SystemTicks::SleepUntilTick(uint32_t tick)
{
    const int64_t nowMs = MonotonicNs() / NsPerMs;
    const int64_t untilMs = nowMs + int32_t(tick - uint32_t(nowMs));
    std::unique_lock<std::mutex> guard(lock_);
    // Absolute on CLOCK_MONOTONIC (steady_clock's), so a wake-up that comes
    // late is not made later still.
    if (untilMs > nowMs)
        interrupt_.wait_until(guard, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(untilMs * NsPerMs)),
                              [this] { return interrupted_; });
    interrupted_ = false;
}

void SystemTicks::InterruptTickWait()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        interrupted_ = true;
    }
    interrupt_.notify_all();
}

int64_t SystemTicks::NowNs() { return MonotonicNs(); }

int64_t SystemTicks::TickNs(uint32_t tick)
{
    const int64_t nowMs = MonotonicNs() / NsPerMs;
    return (nowMs - int32_t(uint32_t(nowMs) - tick)) * NsPerMs;
}

void SystemTicks::TimeCriticalThread()
{
    if (priority_)
        priority_->Raise(int(gettid()));
}

} // namespace platform
