#pragma once
// The beat clock: a worker thread that wakes once per beat and hands each
// tick to the UI thread, waiting there until the tick has been handled. The
// k-th beat after an anchor falls exactly k periods of 60 s / tempo after it.

#include "platform/time/Ticks.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class TClock : public QObject {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TClock *Sender)>;

    // Create: the worker starts held (pause count one); unless
    // CreateSuspended, it is released at once.
    TClock(bool CreateSuspended, platform::TickSource &ticks);
    // Wakes the worker from any wait and joins it.
    ~TClock() override;

    void SetTempo(int bpm);
    void SetInterval(int ms);
    int Tempo() const { return tempo_; }
    int Interval() const { return interval_.load(std::memory_order_relaxed); }
    // The exact period between beats: 60 s / Tempo, or Interval when that was set alone.
    int64_t PeriodNs() const;
    // The period at `bpm`, as the worker counts a beat from the tick before.
    static int64_t PeriodNsAt(int bpm);

    const TNotifyEvent &OnTick() const { return onTick_; }
    void SetOnTick(TNotifyEvent handler);

    // The pause count nests: Suspend adds one, Resume takes one away and
    // releases the worker when that brings the count to zero.
    // Virtual so tests can see which operations pause the worker.
    virtual void Suspend();
    virtual void Resume();
    // Also ends a sleep under way, so that the worker ends at once.
    void Terminate();
    bool Suspended() const { return pauses_.load() > 0; }
    bool Terminated() const { return terminated_.load(); }

    // For tests to wait on: how often a pause has held the worker, and
    // whether a tick is handed over and waits for the UI thread.
    int Holds() const { return holds_.load(); }
    bool HandOffPending();

    // While OnTick runs: the instant (TickSource::NowNs) at which the tick
    // fell due. Sounds of the beat are placed at it, so the UI thread's delay
    // in reaching the tick adds no jitter.
    int64_t TickInstant() const { return tickInstant_.load(std::memory_order_relaxed); }
    // While OnTick runs: when the worker noticed the tick (for benchmarks).
    int64_t TickNoticed() const { return tickNoticed_.load(std::memory_order_relaxed); }
    // UI thread: the instant the next tick OnTick is given falls due, as the
    // worker places it. That is a tick handed over and not yet handled, if
    // there is one; otherwise anchor + period x (beats + 1), the period
    // counted from the last tick when the tempo changed since; the end of
    // the sleep after a tick, when that comes later; now, when a pause kept
    // the worker past the beat. Before the first release, a period from now.
    int64_t NextTickInstant();

private:
    // The period as a fraction of nanoseconds, so that the k-th beat after an
    // anchor is placed without a rounding that accumulates.
    struct Period {
        int64_t ns = 1000000000; // numerator
        int64_t per = 1;          // denominator
        bool operator!=(const Period &o) const { return ns != o.ns || per != o.per; }
        int64_t Beats(int64_t k) const { return k * ns / per; }
    };
    // Where the worker stands between its ticks: what it places the next
    // one by, and what the UI thread reads to tell when that falls due.
    struct Schedule {
        Period period;         // the one the worker keeps; a new one is taken up at the next wait
        int64_t anchor = 0;
        int64_t beats = 0;     // since the anchor
        int64_t last = 0;      // the previous tick's instant
        std::optional<int64_t> sleepEnd; // when this beat's sleep ends, once it has begun
        bool held = false;     // a pause held the worker since the previous tick
        bool owed = false;     // a tick is handed over, or about to be, and not yet handled
        bool started = false;  // released once: the anchor is set
    };
    void SetPeriod(int ms, Period period);
    Period CurrentPeriod();
    void Execute();
    void DoTick();
    // `beforeTick`: the worker waits for the beat, so a hold makes the beat
    // late on purpose, and it counts from its release.
    void HoldWhilePaused(bool beforeTick);
    // The next beat's instant, taking up a new period from the last tick.
    int64_t TakeDue();

    platform::TickSource &ticks_;
    std::atomic<int> interval_{0};
    int tempo_ = 0;
    TNotifyEvent onTick_;                 // UI thread only
    std::atomic<bool> hasOnTick_{false};  // what the worker may look at
    std::atomic<bool> terminated_{false};

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::atomic<int> pauses_{1};  // written under lock_, read lock-free by the worker
    Period period_;               // guarded by lock_
    Schedule schedule_;           // guarded by lock_; written by the worker after its start
    bool inTick_ = false;         // UI thread: OnTick runs
    bool handoffPending_ = false; // guarded by lock_
    bool abandoned_ = false;      // guarded by lock_: the object is going away
    std::atomic<int64_t> tickInstant_{-1};
    std::atomic<int64_t> tickNoticed_{-1};
    std::atomic<int> holds_{0};
    std::thread worker_;
};
