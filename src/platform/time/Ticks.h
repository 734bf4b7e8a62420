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
    // The two sleeps end early at InterruptWait. An interrupt while nobody
    // sleeps ends the next sleep at once, so that a value read just before
    // the sleep is read again.
    virtual void Sleep(int ms) = 0;
    // Until NowNs() reaches `ns` (at once if it has).
    virtual void SleepUntilNs(int64_t ns) = 0;
    virtual void InterruptWait() = 0;
    // Monotonic nanoseconds on the same time base as the audio output.
    virtual int64_t NowNs() = 0;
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
    void SleepUntilNs(int64_t ns) override;
    void InterruptWait() override;
    int64_t NowNs() override;
    void TimeCriticalThread() override;

private:
    ThreadPriority *priority_;
    std::mutex lock_;
    std::condition_variable interrupt_;
    bool interrupted_ = false; // guarded by lock_
};

} // namespace platform
