#include "Clock.h"

#include "platform/widgets/ErrorBox.h"

#include <pthread.h>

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
    if (worker_.joinable())
        worker_.join();
}

void TClock::SetTempo(int bpm)
{
    if (bpm == tempo_)
        return;
    tempo_ = bpm;
    SetInterval(60000 / bpm);
}

void TClock::SetInterval(int ms)
{
    if (ms == Interval())
        return;
    Suspend();
    interval_.store(ms);
    // A worker waiting for the tick reads the new interval at once.
    if (worker_.joinable())
        ticks_.InterruptTickWait();
    Resume();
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
    uint32_t last = ticks_.GetTickCount();
    while (!terminated_.load()) {
        // A sleep runs its full length even when paused; the pause holds the
        // worker in the wait after it, so a release after the beat was due
        // ticks at once.
        const int sleep = Interval() * 3 / 4;
        const int64_t sleepEndNs = ticks_.NowNs() + int64_t(sleep) * 1000000;
        ticks_.Sleep(sleep);
        // Then the tick count is read until more than the interval has
        // passed. Between two reads the worker sleeps until the count can
        // first be past the interval: a tempo change ends that sleep at once,
        // so the interval is still read afresh, and a thread that sleeps is
        // woken on time on a busy machine, where one that spins is the first
        // to be taken off the processor.
        bool held = false;
        uint32_t now;
        for (;;) {
            held = HoldWhilePaused() || held;
            now = ticks_.GetTickCount();
            const int interval = Interval();
            if (int32_t(now - last) > interval)
                break;
            ticks_.SleepUntilTick(last + uint32_t(interval) + 1);
        }
        // A worker that was waiting for the tick when it fell due, but was
        // woken late by a busy machine, counts it from when it fell due: the
        // late wake-up then moves neither its sound nor the beats after it.
        // What is late on purpose (a release from a pause after the tick was
        // due, a hand-off or a tempo change that ended the sleep past it)
        // counts from now.
        tickNoticed_.store(ticks_.NowNs(), std::memory_order_relaxed);
        const uint32_t due = last + uint32_t(Interval()) + 1;
        if (!held && int32_t(now - due) > 0 && sleepEndNs <= ticks_.TickNs(due))
            now = due;
        tickInstant_.store(ticks_.TickNs(now), std::memory_order_relaxed);
        last = now;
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
    finished_.store(true);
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
