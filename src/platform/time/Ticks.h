#pragma once
// The millisecond tick count, the sleeps and the high-resolution stamp that
// every timed part of the program reads; injectable so tests can run the real
// clock against virtual time.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class ThreadPriority;

class TickSource {
public:
    virtual ~TickSource() = default;
    // Milliseconds since an arbitrary start, wrapping at 2^32; never jumps back.
    virtual uint32_t GetTickCount() = 0;
    virtual void Sleep(int ms) = 0;
    // Sleeps until the tick count reaches `tick`, measured on the clock the
    // count comes from (at once if it has), or until InterruptTickWait,
    // whichever comes first. An interrupt while nobody waits ends the next
    // wait at once, so that a value read just before the wait is read again.
    virtual void SleepUntilTick(uint32_t tick) = 0;
    virtual void InterruptTickWait() = 0;
    // Monotonic nanoseconds on the same time base as the audio output.
    virtual int64_t NowNs() = 0;
    // The instant (NowNs) at which the tick count last reached `tick`.
    virtual int64_t TickNs(uint32_t tick) = 0;
    // Called at its start by a thread that keeps time, to ask for the
    // scheduling such a thread needs. Nothing by default.
    virtual void TimeCriticalThread() {}
};

// CLOCK_MONOTONIC in nanoseconds: the time base of the beat and of the audio output.
int64_t MonotonicNs();

// The real tick source: CLOCK_MONOTONIC. Threads that keep time are given
// to `priority` when there is one.
class SystemTicks final : public TickSource {
public:
    explicit SystemTicks(ThreadPriority *priority = nullptr) : priority_(priority) {}
    uint32_t GetTickCount() override;
    void Sleep(int ms) override;
    void SleepUntilTick(uint32_t tick) override;
    void InterruptTickWait() override;
    int64_t NowNs() override;
    int64_t TickNs(uint32_t tick) override;
    void TimeCriticalThread() override;

private:
    ThreadPriority *priority_;
    std::mutex lock_;
    std::condition_variable interrupt_;
    bool interrupted_ = false; // guarded by lock_
};

} // namespace platform
