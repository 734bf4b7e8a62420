#pragma once
// Real-time scheduling for the few threads that keep time (the clock's
// worker, the audio output's callback), never the UI thread: a modest
// round-robin priority, directly where RLIMIT_RTPRIO (or privilege) allows
// it, else through RealtimeKit on the system bus, which desktops run for
// exactly this. Where neither grants it, the thread runs on at normal
// priority, and the log says so once.

#include <QString>

#include <atomic>

namespace platform {

class ThreadPriority {
public:
    virtual ~ThreadPriority() = default;
    // Any thread; `tid` is a thread of this process (its kernel id). May
    // wait for the system bus. True when granted, or when the thread runs
    // at real-time priority already, which it then keeps.
    virtual bool Raise(int tid) = 0;
};

class RealtimePriority final : public ThreadPriority {
public:
    // Low among real-time threads: above every normal one, below the sound
    // server's own, which must run first for the stream to flow.
    static constexpr int Priority = 3;

    bool Raise(int tid) override;

private:
    bool Direct(int tid);
    // Empty when granted; else why not.
    QString ThroughRealtimeKit(int tid);
    std::atomic<bool> told_{false};
};

} // namespace platform
