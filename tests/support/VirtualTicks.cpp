/*
 * Keeps a wrapping millisecond tick count and an unwrapped elapsed count under one mutex, with one
 * condition variable that every change, and every read or sleep by another thread, signals. The
 * constructing thread owns time: its sleeps advance both counts, while other threads' sleeps block
 * until the owner advances, interrupts or frees the clock. Reads and sleeps by other threads are
 * counted, so the test can wait until the worker has seen the current time before moving it on.
 * Advance clears those counts.
 */
#include "VirtualTicks.h"

#include <chrono>

VirtualTicks::VirtualTicks(uint32_t start) : now_(start), owner_(std::this_thread::get_id()) {}

uint32_t VirtualTicks::GetTickCount()
{
    std::unique_lock<std::mutex> guard(lock_);
    // The owner's own reads are not counted, so they cannot satisfy WaitForReads.
    if (std::this_thread::get_id() == owner_)
        return now_;
    // Once free-running, every read by a worker moves time on by 1 ms, so a polling loop still
    // reaches its deadline.
    if (freeRun_) {
        ++now_;
        ++elapsedMs_;
        return now_;
    }
    ++readsSinceChange_;
    changed_.notify_all();
    // A spinning worker would burn a core while the test thinks; let it wait
    // a little for the time to move once it has seen the current value.
    if (readsSinceChange_ > 2)
        changed_.wait_for(guard, std::chrono::milliseconds(1));
    return now_;
}

void VirtualTicks::SleepUntilNs(int64_t ns)
{
    if (std::this_thread::get_id() == owner_) {
        // Rounds the target up to a whole millisecond: ns = 2,500,000 at elapsed 1 ms advances 3 −
        // 1 = 2 ms.
        const int64_t ms = (ns + 999999) / 1000000 - NowNs() / 1000000;
        if (ms > 0)
            Advance(uint32_t(ms));
        return;
    }
    std::unique_lock<std::mutex> guard(lock_);
    // A pending interrupt is used up here too, so an interrupt sent before the sleep cuts that
    // sleep short.
    if (freeRun_ || elapsedMs_ * 1000000 >= ns || interrupted_) {
        interrupted_ = false;
        return;
    }
    // Marks that a worker read the time and chose to wait, which is what WaitForTickWait checks
    // for.
    ++tickWaitsSinceChange_;
    ++sleepers_;
    awaited_ = ns;
    changed_.notify_all();
    changed_.wait(guard, [&] { return freeRun_ || elapsedMs_ * 1000000 >= ns || interrupted_; });
    interrupted_ = false;
    awaited_ = -1;
    --sleepers_;
    changed_.notify_all();
}

void VirtualTicks::InterruptWait()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        interrupted_ = true;
    }
    changed_.notify_all();
}

int64_t VirtualTicks::TickNs(uint32_t tick)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The int32_t cast makes the wrapped difference come out right across a wrap: now_ = 5 and
    // tick = 0xFFFFFFFE give 7 ms ago.
    return (elapsedMs_ - int32_t(now_ - tick)) * 1000000;
}

bool VirtualTicks::WaitForTickWait(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return tickWaitsSinceChange_ > 0; });
}

int64_t VirtualTicks::AwaitedNs() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return awaited_;
}

int VirtualTicks::Sleepers() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return sleepers_;
}

int VirtualTicks::ReadsSinceChange() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return readsSinceChange_;
}

std::vector<int> VirtualTicks::SleepLengths() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return sleepLengths_;
}

void VirtualTicks::Sleep(int ms)
{
    if (std::this_thread::get_id() == owner_) {
        if (ms > 0)
            Advance(uint32_t(ms));
        return;
    }
    std::unique_lock<std::mutex> guard(lock_);
    ++sleeps_;
    ++sleepers_;
    sleepLengths_.push_back(ms);
    changed_.notify_all();
    // The deadline is measured from the elapsed count at the start of the sleep, not from the tick
    // count.
    const int64_t until = elapsedMs_ + ms;
    changed_.wait(guard, [&] { return freeRun_ || elapsedMs_ >= until || interrupted_; });
    interrupted_ = false;
    --sleepers_;
    changed_.notify_all();
}

int64_t VirtualTicks::NowNs()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (std::this_thread::get_id() != owner_ && !freeRun_) {
        ++readsSinceChange_;
        changed_.notify_all();
    }
    return elapsedMs_ * 1000000;
}

uint32_t VirtualTicks::Now() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return now_;
}

void VirtualTicks::Advance(uint32_t ms)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        now_ += ms;
        elapsedMs_ += ms;
        // Clearing the counts makes the wait helpers count only reads and waits at the new time.
        readsSinceChange_ = 0;
        tickWaitsSinceChange_ = 0;
    }
    changed_.notify_all();
}

void VirtualTicks::Set(uint32_t now)
{
    // Because the subtraction is unsigned, the target may lie past a wrap of the count.
    Advance(now - Now());
}

bool VirtualTicks::WaitForReads(int reads, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return readsSinceChange_ >= reads; });
}

void VirtualTicks::FreeRun()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        freeRun_ = true;
    }
    changed_.notify_all();
}

bool VirtualTicks::WaitForSleeps(int sleeps, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return sleeps_ >= sleeps; });
}

int VirtualTicks::Sleeps() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return sleeps_;
}
