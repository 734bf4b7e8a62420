#include "Clock.h"

#include "platform/widgets/ErrorBox.h"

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

void TClock::HoldWhilePaused()
{
    if (pauses_.load(std::memory_order_acquire) == 0)
        return;
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait(guard, [this] { return pauses_.load() == 0; });
}

void TClock::Execute()
{
    uint32_t last = ticks_.GetTickCount();
    while (!terminated_.load()) {
        // A sleep runs its full length even when paused; the pause holds the
        // worker in the spin, so a release after the beat was due ticks at once.
        ticks_.Sleep(Interval() * 3 / 4);
        uint32_t now;
        for (;;) {
            HoldWhilePaused();
            now = ticks_.GetTickCount();
            if (int32_t(now - last) > Interval())
                break;
        }
        tickInstant_.store(ticks_.NowNs(), std::memory_order_relaxed);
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
