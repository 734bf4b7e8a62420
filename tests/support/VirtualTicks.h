#pragma once
// Virtual time for the clock's worker: the test thread moves it on; the
// worker's sleep waits for it. A sleep on the test thread itself is time
// passing, so it moves the time on.

#include "platform/time/Ticks.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class VirtualTicks final : public platform::TickSource {
public:
    explicit VirtualTicks(uint32_t start = 100000);

    uint32_t GetTickCount() override;
    void Sleep(int ms) override;
    void SleepUntilNs(int64_t ns) override;
    void InterruptWait() override;
    int64_t NowNs() override;
    // The instant (NowNs) at which the tick count last reached `tick`.
    int64_t TickNs(uint32_t tick);

    uint32_t Now() const;
    void Advance(uint32_t ms);
    void Set(uint32_t now);

    // Waits (in real time, generously) until another thread has read the
    // current time (the count or NowNs) at least `reads` times since it was
    // last moved.
    bool WaitForReads(int reads, int timeoutMs = 5000);
    // Waits until another thread, having read the current time, waits for a
    // later instant: a worker that does so did not tick at this time.
    bool WaitForTickWait(int timeoutMs = 5000);
    // The instant (NowNs) another thread waits for in SleepUntilNs, or -1
    // when none waits there.
    int64_t AwaitedNs() const;
    // How many other threads are inside a sleep now.
    int Sleepers() const;
    // How often other threads read the time since it was last moved.
    int ReadsSinceChange() const;
    // Waits until other threads have begun `sleeps` sleeps in all, so the
    // test moves time on only once the worker's sleep is under way.
    bool WaitForSleeps(int sleeps, int timeoutMs = 5000);
    int Sleeps() const;
    // The length of every sleep other threads began, in order.
    std::vector<int> SleepLengths() const;
    // Lets every waiting sleep return and time run on by itself, so workers
    // can finish at the end of a test.
    void FreeRun();

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    uint32_t now_;
    int64_t elapsedMs_ = 0; // unwrapped, for NowNs
    int readsSinceChange_ = 0;
    int tickWaitsSinceChange_ = 0;
    bool interrupted_ = false;
    int64_t awaited_ = -1;
    int sleepers_ = 0;
    int sleeps_ = 0;
    std::vector<int> sleepLengths_;
    bool freeRun_ = false;
    std::thread::id owner_;
};
