#include "Clock.h"

#include <algorithm>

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

int64_t TClock::PeriodNsAt(int bpm)
{
    return Period{NsPerMinute, bpm}.Beats(1);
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
    const bool first = !worker_.joinable();
    // The first release is the anchor, so the first beat falls exactly a
    // period after it, and a beat posted ahead at the release is in time.
    const int64_t now = first ? ticks_.NowNs() : 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const int count = pauses_.load();
        if (count == 0)
            return;
        pauses_.store(count - 1);
        if (count != 1)
            return;
        if (first) {
            schedule_.period = period_;
            schedule_.anchor = schedule_.last = now;
            schedule_.started = true;
        }
    }
    if (first)
        worker_ = std::thread(&TClock::Execute, this);
    wake_.notify_all();
}

void TClock::HoldWhilePaused(bool beforeTick)
{
    if (pauses_.load(std::memory_order_acquire) == 0)
        return;
    std::unique_lock<std::mutex> guard(lock_);
    if (pauses_.load() == 0)
        return;
    // Said before the wait, so that right after the release the UI thread
    // knows the tick comes at once.
    if (beforeTick)
        schedule_.held = true;
    holds_.fetch_add(1);
    wake_.wait(guard, [this] { return pauses_.load() == 0; });
}

int64_t TClock::TakeDue()
{
    std::lock_guard<std::mutex> guard(lock_);
    Schedule &s = schedule_;
    if (period_ != s.period) {
        s.period = period_;
        s.anchor = s.last;
        s.beats = 0;
    }
    return s.anchor + s.period.Beats(s.beats + 1);
}

int64_t TClock::NextTickInstant()
{
    const int64_t now = ticks_.NowNs();
    std::lock_guard<std::mutex> guard(lock_);
    const Schedule &s = schedule_;
    if (!s.started)
        return now + period_.Beats(1);
    if (s.owed && !inTick_)
        return s.last;
    // As TakeDue and the worker's tick below would place it.
    const int64_t due = period_ != s.period ? s.last + period_.Beats(1) : s.anchor + s.period.Beats(s.beats + 1);
    // The sleep after a tick begins once the UI thread has handled it.
    const int64_t sleepEnd = s.sleepEnd.value_or(now + Interval() * 3 / 4 * NsPerMs);
    if (due >= now && due >= sleepEnd)
        return due;
    if (sleepEnd > due)
        return std::max(sleepEnd, now);
    if (s.held || pauses_.load() > 0)
        return now;
    return due; // a late wake-up keeps the beat's own instant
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
    while (!terminated_.load()) {
        // A sleep runs its full length even when paused or when the tempo
        // changes; the pause holds the worker in the wait after it, so a
        // release after the beat was due ticks at once.
        const int sleep = Interval() * 3 / 4;
        const int64_t sleepEnd = ticks_.NowNs() + sleep * NsPerMs;
        {
            std::lock_guard<std::mutex> guard(lock_);
            schedule_.sleepEnd = sleepEnd;
        }
        ticks_.Sleep(sleep);
        while (!terminated_.load() && ticks_.NowNs() < sleepEnd)
            ticks_.SleepUntilNs(sleepEnd);
        // Then the worker sleeps until the beat is due. A tempo change ends
        // that sleep at once, so the new period applies to the beat in
        // progress; a thread that sleeps is woken on time on a busy machine,
        // where one that spins is the first taken off the processor.
        int64_t now = 0, due = 0;
        for (;;) {
            HoldWhilePaused(true);
            if (terminated_.load())
                break;
            due = TakeDue();
            now = ticks_.NowNs();
            if (now >= due)
                break;
            ticks_.SleepUntilNs(due);
        }
        if (terminated_.load())
            break;
        tickNoticed_.store(now, std::memory_order_relaxed);
        const bool notify = hasOnTick_.load();
        {
            std::lock_guard<std::mutex> guard(lock_);
            Schedule &s = schedule_;
            // A worker woken late by a busy machine counts the beat from when
            // it fell due: the late wake-up then moves neither its sound nor
            // the beats after it. What is late on purpose (a release from a
            // pause after the beat was due, a hand-off or a tempo change that
            // ended the sleep past it) counts from now.
            if (now > due && (s.held || sleepEnd > due)) {
                s.anchor = now;
                s.beats = 0;
                s.last = now;
            } else {
                ++s.beats;
                s.last = due;
            }
            s.held = false;
            s.sleepEnd.reset();
            s.owed = notify;
            tickInstant_.store(s.last, std::memory_order_relaxed);
        }
        if (!notify)
            continue;
        HoldWhilePaused(false);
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
        inTick_ = true;
        // The handlers raise nothing; should one, it must not cross Qt's frames.
        try {
            onTick_(this);
        } catch (const std::exception &e) {
            qCritical("Beat: %s", e.what());
        } catch (...) {
            qCritical("Beat: unexpected error");
        }
        inTick_ = false;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        handoffPending_ = false;
        schedule_.owed = false;
    }
    wake_.notify_all();
}
