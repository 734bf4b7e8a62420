#include "Clock.h"

#include <pthread.h>

namespace {
constexpr int64_t NsPerMs = 1000000;
constexpr int64_t NsPerMinute = 60'000'000'000;
} // namespace

TClock::TClock(bool CreateSuspended, platform::TickSource &ticks) : ticks_(ticks)
{
    SetTempo(60);
    if (!CreateSuspended)
        Resume();
}

TClock::~TClock()
{
    terminated_.store(true);
    {
        std::lock_guard<std::mutex> guard(lock_);
        abandoned_ = true;
        pauses_.store(0);
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        ticks_.InterruptWait();
        worker_.join();
    }
}

void TClock::Terminate()
{
    terminated_.store(true);
    if (worker_.joinable())
        ticks_.InterruptWait();
}

void TClock::SetTempo(int bpm)
{
    if (bpm == tempo_)
        return;
    tempo_ = bpm;
    const Period period{NsPerMinute, bpm};
    if (60000 / bpm != Interval() || period != CurrentPeriod())
        SetPeriod(60000 / bpm, period);
}

void TClock::SetInterval(int ms)
{
    if (ms == Interval())
        return;
    SetPeriod(ms, Period{ms * NsPerMs, 1});
}

void TClock::SetPeriod(int ms, Period period)
{
    Suspend();
    {
        std::lock_guard<std::mutex> guard(lock_);
        period_ = period;
    }
    interval_.store(ms);
    // A worker waiting for the beat reads the new period at once.
    if (worker_.joinable())
        ticks_.InterruptWait();
    Resume();
}

TClock::Period TClock::CurrentPeriod()
{
    std::lock_guard<std::mutex> guard(lock_);
    return period_;
}

int64_t TClock::PeriodNs() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return period_.Beats(1);
}

void TClock::SetOnTick(TNotifyEvent handler)
{
    onTick_ = std::move(handler);
    hasOnTick_.store(bool(onTick_));
}

void TClock::Suspend()
{
    std::lock_guard<std::mutex> guard(lock_);
    pauses_.store(pauses_.load() + 1);
}

void TClock::Resume()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        const int count = pauses_.load();
        if (count == 0)
            return;
        pauses_.store(count - 1);
        if (count != 1)
            return;
    }
    // The body begins at the first release, so it takes its first time stamp then.
    if (!worker_.joinable())
        worker_ = std::thread(&TClock::Execute, this);
    wake_.notify_all();
}

bool TClock::HoldWhilePaused()
{
    if (pauses_.load(std::memory_order_acquire) == 0)
        return false;
    std::unique_lock<std::mutex> guard(lock_);
    if (pauses_.load() == 0)
        return false;
    holds_.fetch_add(1);
    wake_.wait(guard, [this] { return pauses_.load() == 0; });
    return true;
}

bool TClock::HandOffPending()
{
    std::lock_guard<std::mutex> guard(lock_);
    return handoffPending_;
}

void TClock::Execute()
{
    pthread_setname_np(pthread_self(), "beat clock");
    ticks_.TimeCriticalThread();
    // Each beat is placed at anchor + k periods, so no rounding builds up
    // from beat to beat; what moves the schedule on purpose starts a new anchor.
    Period period = CurrentPeriod();
    int64_t anchor = ticks_.NowNs();
    int64_t beats = 0;   // since the anchor
    int64_t last = anchor; // the previous beat's instant
    while (!terminated_.load()) {
        // A sleep runs its full length even when paused or when the tempo
        // changes; the pause holds the worker in the wait after it, so a
        // release after the beat was due ticks at once.
        const int sleep = Interval() * 3 / 4;
        const int64_t sleepEnd = ticks_.NowNs() + sleep * NsPerMs;
        ticks_.Sleep(sleep);
        while (!terminated_.load() && ticks_.NowNs() < sleepEnd)
            ticks_.SleepUntilNs(sleepEnd);
        // Then the worker sleeps until the beat is due. A tempo change ends
        // that sleep at once, so the new period applies to the beat in
        // progress; a thread that sleeps is woken on time on a busy machine,
        // where one that spins is the first taken off the processor.
        bool held = false;
        int64_t now = 0, due = 0;
        for (;;) {
            held = HoldWhilePaused() || held;
            if (terminated_.load())
                break;
            const Period current = CurrentPeriod();
            if (current != period) {
                period = current;
                anchor = last;
                beats = 0;
            }
            due = anchor + period.Beats(beats + 1);
            now = ticks_.NowNs();
            if (now >= due)
                break;
            ticks_.SleepUntilNs(due);
        }
        if (terminated_.load())
            break;
        tickNoticed_.store(now, std::memory_order_relaxed);
        // A worker woken late by a busy machine counts the beat from when it
        // fell due: the late wake-up then moves neither its sound nor the
        // beats after it. What is late on purpose (a release from a pause
        // after the beat was due, a hand-off or a tempo change that ended
        // the sleep past it) counts from now.
        if (now > due && (held || sleepEnd > due)) {
            anchor = now;
            beats = 0;
            last = now;
        } else {
            ++beats;
            last = due;
        }
        tickInstant_.store(last, std::memory_order_relaxed);
        if (!hasOnTick_.load())
            continue;
        HoldWhilePaused();
        std::unique_lock<std::mutex> guard(lock_);
        if (abandoned_)
            break;
        handoffPending_ = true;
        QMetaObject::invokeMethod(this, &TClock::DoTick, Qt::QueuedConnection);
        wake_.wait(guard, [this] { return !handoffPending_ || abandoned_; });
    }
}

void TClock::DoTick()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!handoffPending_)
            return;
    }
    // A tick that reaches the UI thread during a pause is dropped: Stop, Setup
    // and shutdown rely on no tick running after they paused.
    if (!Suspended() && onTick_) {
        // The handlers raise nothing; should one, it must not cross Qt's frames.
        try {
            onTick_(this);
        } catch (const std::exception &e) {
            qCritical("Beat: %s", e.what());
        } catch (...) {
            qCritical("Beat: unexpected error");
        }
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        handoffPending_ = false;
    }
    wake_.notify_all();
}
